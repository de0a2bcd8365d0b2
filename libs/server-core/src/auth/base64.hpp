#pragma once

// Base64 without padding, in the two alphabets credentials use: the URL-safe
// one of signed tokens and API keys, the standard one of stored password
// hashes.

#include <optional>
#include <string>
#include <string_view>

namespace server_core::auth::base64 {

enum class Alphabet { url, standard };

std::string encode(std::string_view bytes, Alphabet alphabet);

// Nothing when a character is outside the alphabet, padding is present, the
// length cannot come from an encoding, or the unused low bits are not zero.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet);

}  // namespace server_core::auth::base64
