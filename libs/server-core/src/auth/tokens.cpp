/*
 * Creates and checks HS256-signed JWTs and makes random API keys with their hashes. Issuing fills
 * a set of claims, serialises them and appends an HMAC over the encoded header and payload.
 * Checking runs the other way: signature, strict payload parsing, expiry, then issuer.
 * VerifiedTokens puts a small slot cache in front of that path, guarded by a shared mutex, and
 * stores only tokens that passed. The signing key travels as hex text and must come to exactly 32
 * bytes before it is used.
 */
#include "server_core/auth/tokens.hpp"

#include "base64.hpp"
#include "server_core/dto/json_writer.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include "json_decode/percent.hpp"
#include "json_decode/record.hpp"
#include "platform/digest.hpp"
#include "shared_types/expected.hpp"

#include <jwt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace server_core::auth::tokens {
namespace {

constexpr std::string_view kTarget = "server_core::auth::tokens";
// Encoded as it stands in front of each payload. The algorithm named here, the HMAC in sign_claims
// and the check in verified_payload have to change together, or newly issued tokens would be
// refused.
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";
constexpr std::size_t kKeyBytes = 32;

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0x3c gives '3' and then 'c'. from_hex reads pairs in
    // the same order.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

tl::expected<void, ApiError> random_bytes(unsigned char* out, int n) {
  // RAND_bytes reports success only with 1; failure can be 0 or -1, so a plain test for non-zero
  // would accept an error.
  if (RAND_bytes(out, n) != 1)
    return tl::unexpected(ApiError::internal("internal.runtime", "random generator", "RAND_bytes failed"));
  return {};
}

// The payload as a strict record: each member once and of its type.
struct ClaimsRecord {
  std::string sub, jti, aud, iss;
  std::int64_t iat = 0, exp = 0, epoch = 0;
  std::optional<std::string> scope;
};

}  // namespace
}  // namespace server_core::auth::tokens

// A specialisation has to be declared outside the unnamed namespace, so the surrounding namespaces
// are closed before it and reopened after. The member names must match those written by
// Claims::to_json, or the server could not read its own tokens.
template <>
struct json_decode::Record<server_core::auth::tokens::ClaimsRecord> {
  using C = server_core::auth::tokens::ClaimsRecord;
  static constexpr std::string_view name = "Claims";
  static constexpr auto members = json_decode::members(
      json_decode::required("sub", &C::sub), json_decode::required("jti", &C::jti),
      json_decode::required("aud", &C::aud), json_decode::required("iss", &C::iss),
      json_decode::required("iat", &C::iat), json_decode::required("exp", &C::exp),
      json_decode::required("epoch", &C::epoch), json_decode::optional("scope", &C::scope));
};

namespace server_core::auth::tokens {
namespace {

tl::expected<Claims, std::string> read_claims(std::string_view json) {
  json_decode::Reader r(json);
  // The record reader also takes the array form; a payload is an object.
  if (r.peek() != json_decode::Token::object) return tl::unexpected(std::string("payload is not an object"));
  auto record = json_decode::decode_body<ClaimsRecord>(json);
  // The parser's message ends up in the debug log through not_valid; the client does not see it.
  if (!record) return tl::unexpected(record.error().message());
  Claims c;
  c.sub = std::move(record->sub);
  c.jti = std::move(record->jti);
  c.aud = std::move(record->aud);
  c.iss = std::move(record->iss);
  c.iat = record->iat;
  c.exp = record->exp;
  c.epoch = record->epoch;
  c.scope = std::move(record->scope);
  return c;
}

// Header and signature through the JWT library (HS256 only), then the
// payload bytes for our own strict reader.
tl::expected<std::string, std::string> verified_payload(const TokenKeys& keys, std::string_view token) {
  // jwt_decode expects a null-terminated string, which a string_view does not promise.
  const std::string text(token);
  jwt_t* raw = nullptr;
  const int rc = jwt_decode(&raw, text.c_str(), keys.key.data(), static_cast<int>(keys.key.size()));
  // Takes ownership at once so that each return below frees the token. When decoding fails and raw
  // stays null, the deleter is not run.
  std::unique_ptr<jwt_t, void (*)(jwt_t*)> jwt(raw, jwt_free);
  if (rc != 0 || !jwt) return tl::unexpected(std::string("malformed or wrongly signed token"));
  // The algorithm is named by the token itself, so a successful decode is not enough; it is pinned
  // here to the one the server signs with.
  if (jwt_get_alg(jwt.get()) != JWT_ALG_HS256) return tl::unexpected(std::string("algorithm is not HS256"));
  const std::size_t first = token.find('.');
  // Without a first dot, first + 1 wraps round to 0 and this search finds nothing either, so
  // testing both results afterwards is enough.
  const std::size_t second = token.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos)
    return tl::unexpected(std::string("not three parts"));
  auto payload = base64::decode(token.substr(first + 1, second - first - 1), base64::Alphabet::url);
  if (!payload) return tl::unexpected(std::string("payload is not base64url"));
  return std::move(*payload);
}

tl::expected<void, ApiError> judge_expiry(const Claims& claims, std::int64_t now) {
  // The leeway tolerates clocks that differ slightly. A token whose exp equals now - kLeewaySecs
  // still passes; one second older and it is refused.
  if (claims.exp < now - kLeewaySecs) return tl::unexpected(ApiError("auth.token_expired", "Session has expired"));
  return {};
}

// Gives the same answer for a bad signature, an unreadable payload and a wrong issuer, and keeps
// the precise reason for the debug log. Expiry has its own error code and does not pass through
// here.
ApiError not_valid(std::string_view why) {
  shared_types::log::debug(kTarget, "токен не прошёл проверку подписи", {{"error", why}});
  return ApiError("auth.invalid_credentials", "Token is not valid");
}

}  // namespace

std::string_view audience_text(Audience audience) noexcept {
  return audience == Audience::subsonic ? "subsonic" : "native";
}

// The inverse of audience_text. The match is exact, so an empty string or other letter case yields
// nullopt and the caller must decide what that means.
std::optional<Audience> parse_audience(std::string_view text) noexcept {
  if (text == "native") return Audience::native;
  if (text == "subsonic") return Audience::subsonic;
  return std::nullopt;
}

std::string Claims::to_json() const {
  dto::JsonWriter w;
  w.begin_object()
      .member("sub", sub)
      .member("jti", jti)
      .member("aud", aud)
      .member("iss", iss)
      .member("iat", iat)
      .member("exp", exp)
      .member("epoch", epoch);
  // Left out entirely when unset, which the reader accepts because scope is its one optional
  // member. Session tokens take this form; media tokens carry a scope.
  if (scope) w.member("scope", *scope);
  w.end_object();
  return std::move(w).str();
}

tl::expected<std::string, ApiError> new_signing_secret() {
  unsigned char bytes[kKeyBytes];
  if (auto ok = random_bytes(bytes, sizeof bytes); !ok) return shared_types::forward_error(ok);
  std::string out = to_hex(bytes, sizeof bytes);
  // A plain memset on a buffer about to go out of scope may be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

tl::expected<TokenKeys, ApiError> TokenKeys::from_hex(std::string_view secret, std::int64_t session_ttl_secs) {
  if (secret.size() % 2 != 0)
    return tl::unexpected(
        ApiError::internal("internal.runtime", "signing secret length", "нечётное число hex-разрядов"));
  TokenKeys keys;
  keys.session_ttl_secs = session_ttl_secs;
  keys.key.reserve(secret.size() / 2);
  // Each pair makes one byte: "0a" gives 0 * 16 + 10 = 10 and "ff" gives 255, so a good secret has
  // 64 digits. An empty string skips the loop and is caught by the size check below.
  for (std::size_t i = 0; i < secret.size(); i += 2) {
    const std::string_view pair = secret.substr(i, 2);
    if (!shared_types::text::is_valid_utf8(pair))
      return tl::unexpected(ApiError::internal("internal.runtime", "signing secret", "не-ascii байт в hex"));
    const int hi = json_decode::hex_digit(pair[0]);
    const int lo = json_decode::hex_digit(pair[1]);
    if (hi < 0 || lo < 0)
      return tl::unexpected(ApiError::internal("internal.runtime", "signing secret", "invalid digit found in string"));
    keys.key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  // The server only ever stores 32 bytes; a shorter key (a value edited by
  // hand, an empty one) would sign with a weak secret.
  if (keys.key.size() != kKeyBytes)
    return tl::unexpected(
        ApiError::internal("internal.runtime", "signing secret length", "секрет подписи должен быть 32 байта"));
  return keys;
}

tl::expected<Claims, ApiError> TokenKeys::decode(std::string_view token, std::int64_t now) const {
  auto payload = verified_payload(*this, token);
  if (!payload) return tl::unexpected(not_valid(payload.error()));
  auto claims = read_claims(*payload);
  if (!claims) return tl::unexpected(not_valid(claims.error()));
  // Expiry is judged before the issuer, so an expired token with a foreign issuer is reported as
  // expired. It keeps its own error code rather than being folded into not_valid.
  if (auto live = judge_expiry(*claims, now); !live) return shared_types::forward_error(live);
  if (claims->iss != kIssuer) return tl::unexpected(not_valid("wrong issuer"));
  return std::move(*claims);
}

tl::expected<Claims, ApiError> VerifiedTokens::decode(const TokenKeys& keys, std::string_view token, std::int64_t now) {
  // The hash only picks a place; the byte comparison below decides identity. Two tokens that land
  // in the same slot simply replace each other, which costs a full check but never gives a wrong
  // answer.
  Slot& slot = slots_[std::hash<std::string_view>{}(token) % kSlots];
  {
    std::shared_lock lock(mutex_);
    // The slot holds a token that passed: its bytes are compared in constant
    // time, so how long a refusal takes tells nothing of them.
    const bool same = slot.token.size() == token.size() && !slot.token.empty() &&
                      CRYPTO_memcmp(slot.token.data(), token.data(), token.size()) == 0;
    // A slot never filled holds an empty token and must not match empty input, hence the emptiness
    // test; equal sizes are needed because the comparison reads that many bytes from both.
    // Comparing the key as well makes entries verified under a previous signing key miss.
    if (same && slot.key == keys.key) {
      // Time moves on after a token is stored, so expiry is judged on each hit. Signature and
      // issuer cannot change for the same bytes and key, so they are not checked again.
      if (auto live = judge_expiry(slot.claims, now); !live) return shared_types::forward_error(live);
      return slot.claims;
    }
  }
  // The shared lock is already released here, so the costly verification blocks nobody and the
  // exclusive lock below cannot deadlock against it. Two threads may verify the same token at
  // once; both then store equal claims.
  auto claims = keys.decode(token, now);
  if (claims) {
    std::lock_guard lock(mutex_);
    slot.token.assign(token);
    slot.key = keys.key;
    slot.claims = *claims;
  }
  return claims;
}

tl::expected<Claims, ApiError> TokenKeys::decode(std::string_view token) const {
  return decode(token, shared_types::unix_now());
}

tl::expected<std::string, ApiError> sign_claims(const TokenKeys& keys, const Claims& claims) {
  // The MAC covers the encoded text, header and payload joined by a dot, and not the raw JSON. The
  // third part is appended only after the MAC has been computed.
  std::string signing_input = base64::encode(kHeader, base64::Alphabet::url);
  signing_input += '.';
  signing_input += base64::encode(claims.to_json(), base64::Alphabet::url);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha256(), keys.key.data(), static_cast<int>(keys.key.size()),
            reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac, &mac_len) ||
      mac_len != 32)
    return tl::unexpected(ApiError::internal("internal.runtime", "token signing", "HMAC-SHA256 failed"));
  signing_input += '.';
  signing_input += base64::encode(std::string_view(reinterpret_cast<const char*>(mac), mac_len), base64::Alphabet::url);
  return signing_input;
}

namespace {

tl::expected<IssuedToken, ApiError> issue(const TokenKeys& keys, std::string_view user_id, std::string_view token_id,
                                          Audience audience, std::int64_t epoch, std::int64_t now,
                                          std::int64_t lifetime, std::optional<std::string> scope) {
  Claims c;
  c.sub = std::string(user_id);
  c.jti = std::string(token_id);
  c.aud = std::string(audience_text(audience));
  c.iss = std::string(kIssuer);
  c.iat = now;
  // The lifetime is in seconds: issued at 1000 with a lifetime of 3600, the token carries exp
  // 4600.
  c.exp = now + lifetime;
  c.epoch = epoch;
  c.scope = std::move(scope);
  auto token = sign_claims(keys, c);
  if (!token) return shared_types::forward_error(token);
  // The jti may be moved out only because signing has already serialised the claims.
  return IssuedToken{std::move(*token), std::move(c.jti), c.iat, c.exp};
}

}  // namespace

tl::expected<IssuedToken, ApiError> issue_session_token(const TokenKeys& keys, std::string_view user_id,
                                                        std::string_view token_id, Audience audience,
                                                        std::int64_t epoch, std::int64_t now) {
  // Session lifetime comes from the keys object, whereas media tokens get theirs from the caller.
  // The missing scope is what tells the two kinds apart.
  return issue(keys, user_id, token_id, audience, epoch, now, keys.session_ttl_secs, std::nullopt);
}

tl::expected<IssuedToken, ApiError> issue_media_token(const TokenKeys& keys, std::string_view user_id,
                                                      std::string_view token_id, Audience audience, std::int64_t epoch,
                                                      std::int64_t now, std::int64_t lifetime) {
  return issue(keys, user_id, token_id, audience, epoch, now, lifetime, std::string(kMediaScope));
}

std::string sha256_hex(std::string_view text) {
  const auto digest = platform::digest::of(platform::digest::Algorithm::sha256, text);
  return to_hex(digest.data(), digest.size());
}

tl::expected<NewApiKey, ApiError> new_api_key() {
  unsigned char bytes[32];
  if (auto ok = random_bytes(bytes, sizeof bytes); !ok) return shared_types::forward_error(ok);
  NewApiKey k;
  k.key = std::string(kApiKeyPrefix) +
          base64::encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), base64::Alphabet::url);
  OPENSSL_cleanse(bytes, sizeof bytes);
  // The hash covers the whole key including its prefix, so a presented key must be hashed
  // unstripped to match.
  k.hash = sha256_hex(k.key);
  return k;
}

}  // namespace server_core::auth::tokens
