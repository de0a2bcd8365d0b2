#pragma once

// The token signing secret and the keys made from it.

#include "server_core/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::auth::tokens {

// 32 bytes from the system random source as 64 lowercase hex digits;
// internal.runtime ("random generator") when the source fails.
tl::expected<std::string, ApiError> new_signing_secret();

// The HMAC-SHA256 key bytes (signing and verifying alike) and the session
// lifetime.
struct TokenKeys {
  std::vector<std::uint8_t> key;
  std::int64_t session_ttl_secs = 0;

  // Decodes two hex digits per byte. Odd length: internal.runtime, context
  // "signing secret length"; a pair that is not a hex byte: context
  // "signing secret".
  static tl::expected<TokenKeys, ApiError> from_hex(std::string_view secret, std::int64_t session_ttl_secs);
};

}  // namespace server_core::auth::tokens
