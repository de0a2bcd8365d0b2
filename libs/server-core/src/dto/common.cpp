/*
 * Renders a decode failure as message text with its path cleared first.
 */
#include "server_core/dto/common.hpp"

namespace server_core::dto {

std::string plain_message(const json_decode::DecodeFailure& failure) {
  json_decode::DecodeFailure copy = failure;
  copy.path = {};
  return copy.message();
}

}  // namespace server_core::dto
