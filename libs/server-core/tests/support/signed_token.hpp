#pragma once

// Signed tokens made the long way for tests, with OpenSSL and a base64url
// of their own, so that a fault shared with the server's signer cannot hide.

#include <string>
#include <string_view>

namespace server_test {

std::string b64url(std::string_view bytes);

// header.payload.signature over the two JSON texts as given. alg "HS256"
// or "HS512" signs with the key bytes; "none" leaves the signature empty.
std::string signed_token(std::string_view header_json, std::string_view payload_json, std::string_view key,
                         std::string_view alg);

// The usual header for alg: {"typ":"JWT","alg":"<alg>"}.
std::string jwt_header(std::string_view alg);

// Bytes of 64 hex digits.
std::string hex_bytes(std::string_view hex);

}  // namespace server_test
