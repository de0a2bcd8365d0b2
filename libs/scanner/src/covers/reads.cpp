/*
 * Supplies DecodeError::text to the database lookup of variant states, so callers pass just their
 * keys.
 */
#include "scanner/covers/reads.hpp"

#include "cover_pipeline/image.hpp"

namespace scanner::covers {

tl::expected<KeyStates, db::DbError> variant_key_states(db::Connection& c, const std::vector<std::string>& keys) {
  return db::scan::variant_key_states(c, keys, cover_pipeline::DecodeError::text);
}

}  // namespace scanner::covers
