#include "server_core/auth/tokens.hpp"

#include "server_core/text.hpp"

#include <openssl/rand.h>

namespace server_core::auth::tokens {

tl::expected<std::string, ApiError> new_signing_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return tl::unexpected(ApiError::internal("internal.runtime", "random generator", "RAND_bytes failed"));
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

tl::expected<TokenKeys, ApiError> TokenKeys::from_hex(std::string_view secret, std::int64_t session_ttl_secs) {
  if (secret.size() % 2 != 0)
    return tl::unexpected(ApiError::internal("internal.runtime", "signing secret length", "odd number of digits"));
  TokenKeys keys;
  keys.session_ttl_secs = session_ttl_secs;
  keys.key.reserve(secret.size() / 2);
  for (std::size_t i = 0; i < secret.size(); i += 2) {
    int hi = text::hex_value(secret[i]);
    int lo = text::hex_value(secret[i + 1]);
    if (hi < 0 || lo < 0)
      return tl::unexpected(ApiError::internal("internal.runtime", "signing secret", "not a hexadecimal byte"));
    keys.key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return keys;
}

}  // namespace server_core::auth::tokens
