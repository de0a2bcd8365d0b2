/*
 * Hands trimming to shared_types::text, keeping no white space rule here.
 */
#include "tags_text.hpp"

#include "shared_types/text.hpp"

namespace scanner::tags {

std::string_view trim_space(std::string_view text) { return shared_types::text::trim(text); }

}  // namespace scanner::tags
