/*
 * Passes a string whose bytes are tabs or 0x20 to 0x7E; empty passes.
 */
#include "server_core/text.hpp"

namespace server_core::text {

bool visible_ascii(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace server_core::text
