#pragma once

// The checks account requests pass before anything is stored or compared,
// and password hashing (Argon2id, PHC string form). Lengths count Unicode
// scalar values; white space is the Unicode White_Space property.

#include "server_core/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::auth::passwords {

// Trimmed; empty after trimming is no label; over 100 characters:
// validation.field (label) "Label must be at most 100 characters".
tl::expected<std::optional<std::string>, ApiError> validate_label(const std::optional<std::string>& label);

// The fixed 20-character UTC form, strictly after now (Unix seconds);
// returned unchanged. validation.field (expiresAt) with the ISO-8601 text or
// "Timestamp must be in the future".
tl::expected<std::optional<std::string>, ApiError> validate_expires_at(const std::optional<std::string>& expires_at,
                                                                       std::int64_t now);

// The caller trims first. 2 to 64 characters; no control character
// (below U+0020, U+007F to U+009F) and no comma. validation.field (username).
tl::expected<void, ApiError> validate_username(std::string_view username);

// 8 to 1024 characters, not only white space, not the user name again
// (trimmed, ASCII case ignored). auth.password_too_weak (password).
tl::expected<void, ApiError> validate_password(std::string_view username, std::string_view password);

// auth.invalid_credentials "Username or password is wrong", no details.
ApiError wrong_credentials();

// Argon2id v19, m=19456 KiB, t=2, p=1, 16-byte salt, 32-byte output, as
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>". Blocking; waits for a
// free hashing slot. internal.runtime ("random generator", "salt encoding",
// "password hashing") on failure.
tl::expected<std::string, ApiError> hash_password(std::string_view password);

// The parts of a stored PHC string of Argon2 (i, d or id). A missing v=
// means version 19.
struct PhcHash {
  enum class Variant { argon2d, argon2i, argon2id } variant = Variant::argon2id;
  std::uint32_t version = 19;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::string salt;    // raw bytes
  std::string output;  // raw bytes
};
// The identifier, version, m, t, p (in that order), salt and output; the
// reason when the text is not such a string.
tl::expected<PhcHash, std::string> parse_phc(std::string_view text);

// Recomputes with the stored string's own parameters and compares in
// constant time. Anything unreadable or unsupported is false; only an
// unparseable string is logged (ERROR "stored password hash is not
// parseable"). Blocking; waits for a free hashing slot.
bool check_password_hash(std::string_view password, std::string_view stored);

// check_password_hash, with a failure of the check itself logged
// ("проверка пароля не выполнилась") and counted as a mismatch.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace server_core::auth::passwords
