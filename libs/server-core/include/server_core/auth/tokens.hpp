#pragma once

// Credentials in their byte forms: the signing secret and its keys, signed
// tokens (JWS compact form, HS256 only) with their claims, API keys and the
// SHA-256 digest they are stored under. Plain functions of their inputs and
// the immutable keys: nothing here touches the database or the network.

#include "server_core/error.hpp"

#include "db/auth.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::auth::tokens {

using db::auth::Audience;

inline constexpr std::string_view kIssuer = "corvantique";
inline constexpr std::string_view kMediaScope = "media";
inline constexpr std::int64_t kLeewaySecs = 60;
// Every API key starts with these three characters; the authenticator tells
// keys from signed tokens by them.
inline constexpr std::string_view kApiKeyPrefix = "cv_";

// "native" / "subsonic".
std::string_view audience_text(Audience audience) noexcept;
// The whole text, byte for byte; anything else is unknown (nothing).
std::optional<Audience> parse_audience(std::string_view text) noexcept;

// The payload of a signed token; written in member order, scope left out
// when absent.
struct Claims {
  std::string sub;
  std::string jti;
  std::string aud;
  std::string iss;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
  std::int64_t epoch = 0;
  std::optional<std::string> scope;

  // Compact JSON: {"sub":..,"jti":..,"aud":..,"iss":..,"iat":..,"exp":..,"epoch":..[,"scope":..]}
  std::string to_json() const;
};

struct IssuedToken {
  std::string token;
  std::string token_id;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
};

struct NewApiKey {
  std::string key;   // prefix + 43 base64url characters; shown once
  std::string hash;  // sha256_hex(key); the stored form
};

// 32 bytes from the system random source as 64 lowercase hex digits;
// internal.runtime ("random generator") when the source fails.
tl::expected<std::string, ApiError> new_signing_secret();

// The HMAC-SHA256 key bytes (signing and verifying alike) and the session
// lifetime. Immutable once built; read by every request without locks.
struct TokenKeys {
  std::vector<std::uint8_t> key;
  std::int64_t session_ttl_secs = 0;

  // Decodes two hex digits per byte (either case). Odd length:
  // internal.runtime, context "signing secret length"; a pair that is not
  // ASCII or not hexadecimal: context "signing secret"; a key that is not
  // 32 bytes long: context "signing secret length".
  static tl::expected<TokenKeys, ApiError> from_hex(std::string_view secret, std::int64_t session_ttl_secs);

  // Verifies a presented token at the Unix second now: HS256 header and
  // signature first, then the claims (strict: each member once, right
  // types), then expiry (exp < now - 60 is expired) and issuer.
  // auth.token_expired "Session has expired", or auth.invalid_credentials
  // "Token is not valid" for every other fault (logged at DEBUG).
  tl::expected<Claims, ApiError> decode(std::string_view token, std::int64_t now) const;
  // decode at the current second.
  tl::expected<Claims, ApiError> decode(std::string_view token) const;
};

// Signed tokens that TokenKeys::decode accepted, by their text and key: the
// same bytes under the same key always give the same claims, so a token seen
// before skips the JWT library's parse and HMAC and has its expiry judged
// alone. A player pulling a track by ranges shows one media token for every
// range, and verifying it each time was a fifth of such a request's CPU.
// Refused tokens are never kept. Thread-safe; at most kSlots tokens, a new
// one taking the slot its text hashes to.
class VerifiedTokens {
 public:
  static constexpr std::size_t kSlots = 256;

  // What keys.decode(token, now) answers.
  tl::expected<Claims, ApiError> decode(const TokenKeys& keys, std::string_view token, std::int64_t now);

 private:
  struct Slot {
    std::string token;
    std::vector<std::uint8_t> key;
    Claims claims;
  };
  // Every request of every client reads here; only a miss writes.
  std::shared_mutex mutex_;
  std::array<Slot, kSlots> slots_;
};

// Header {"typ":"JWT","alg":"HS256"}, the claims, HMAC-SHA256; each part
// base64url without padding. internal.runtime ("token signing") on failure.
tl::expected<std::string, ApiError> sign_claims(const TokenKeys& keys, const Claims& claims);

// exp = now + the session lifetime, no scope.
tl::expected<IssuedToken, ApiError> issue_session_token(const TokenKeys& keys, std::string_view user_id,
                                                        std::string_view token_id, Audience audience,
                                                        std::int64_t epoch, std::int64_t now);
// exp = now + lifetime, scope "media".
tl::expected<IssuedToken, ApiError> issue_media_token(const TokenKeys& keys, std::string_view user_id,
                                                      std::string_view token_id, Audience audience, std::int64_t epoch,
                                                      std::int64_t now, std::int64_t lifetime);

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string sha256_hex(std::string_view text);

// internal.runtime ("random generator") when the random source fails.
tl::expected<NewApiKey, ApiError> new_api_key();

}  // namespace server_core::auth::tokens
