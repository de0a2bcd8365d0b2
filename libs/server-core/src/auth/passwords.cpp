/*
 * Hashes and checks passwords with Argon2, and validates the names, passwords, labels and expiry
 * times that the auth handlers receive. hash_password writes a text that carries the algorithm,
 * costs, salt and output; check_password_hash parses it and repeats the run with the stored costs,
 * so hashes made with other costs can still be verified. Both go through run_argon2, which limits
 * how many runs happen at once and gives the library its own memory callbacks. Those callbacks
 * share one process-wide store of work memory under a mutex.
 */
#include "server_core/auth/passwords.hpp"

#include "base64.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include "platform/memory.hpp"

#include <argon2.h>
#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <vector>
#include <semaphore>
#include <thread>

namespace server_core::auth::passwords {
namespace {

constexpr std::string_view kTarget = "server_core::auth::passwords";
// These costs apply to new hashes; checking uses the costs stored in the hash. Changing this one
// also changes WorkMemory::kUsual, so hashes made before would then get fresh pages for each run.
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kOutputBytes = 32;

// Each run holds about 19 MiB: a burst of logins waits here instead of
// growing the heap by one run per blocking thread.
std::counting_semaphore<>& hashing_slots() {
  // hardware_concurrency may return 0, and a semaphore without slots would block every run for
  // good, hence at least 1.
  static std::counting_semaphore<> slots(
      static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
  return slots;
}

// Holds one slot for its lifetime and gives it back on an exception too. A copy would release a
// slot it never acquired, so copying is deleted.
struct Slot {
  Slot() { hashing_slots().acquire(); }
  ~Slot() { hashing_slots().release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// Work memory of the usual size is kept for the next run, at most one
// block per hashing slot: page faults of a fresh 19 MiB per login cost more
// than the hash, and from malloc each blocking thread's arena would keep
// its own copy. Other sizes (hashes made with other costs) are mapped for
// the one run. The blocks are pages of their own, kept out of the swap file
// where the system allows; the library wipes a block before it hands it
// back.
struct WorkMemory {
  // 19456 KiB times 1024 is 19922944 bytes, the size Argon2 asks for at the usual cost with one
  // lane.
  static constexpr std::size_t kUsual = std::size_t{kMemoryKib} * 1024;
  std::mutex mutex;
  std::vector<platform::memory::LockedPages> idle;
  std::vector<platform::memory::LockedPages> in_use;

  static std::size_t kept_at_most() { return std::max(1u, std::thread::hardware_concurrency()); }

  // Room for every block kept: the library's callbacks must not throw.
  WorkMemory() {
    // The slots allow no more runs at once than this number, and a run takes one block, so in_use
    // stays within its reserved room and push_back need not reallocate.
    idle.reserve(kept_at_most());
    in_use.reserve(kept_at_most());
  }

  static WorkMemory& get() {
    static WorkMemory memory;
    return memory;
  }
};

// The library hands back only a pointer, so the start address is what identifies a block. It has
// to stay the same when a LockedPages is moved between the vectors.
std::uint8_t* start_of(const platform::memory::LockedPages& pages) {
  return reinterpret_cast<std::uint8_t*>(pages.bytes().data());
}

// Reuses the most recently returned idle block if the size is the usual one, and otherwise maps
// new pages. Mapping happens outside the lock, so it does not hold up other runs. in_use owns the
// block while the library works with the bare pointer.
int take_memory(std::uint8_t** memory, std::size_t bytes) {
  auto& m = WorkMemory::get();
  std::optional<platform::memory::LockedPages> pages;
  {
    std::lock_guard lock(m.mutex);
    if (bytes == WorkMemory::kUsual && !m.idle.empty()) {
      pages = std::move(m.idle.back());
      m.idle.pop_back();
    }
  }
  if (!pages) {
    auto fresh = platform::memory::LockedPages::allocate(bytes);
    if (!fresh) return ARGON2_MEMORY_ALLOCATION_ERROR;
    pages = std::move(*fresh);
  }
  std::uint8_t* start = start_of(*pages);
  // An exception must not pass through the C library, so it becomes an error code; the pages are
  // then freed with the local optional.
  try {
    std::lock_guard lock(m.mutex);
    m.in_use.push_back(std::move(*pages));
  } catch (const std::bad_alloc&) {
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  *memory = start;
  return ARGON2_OK;
}

void give_back_memory(std::uint8_t* memory, std::size_t bytes) {
  auto& m = WorkMemory::get();
  // Locals are destroyed in reverse order, so declaring this before the guard is what keeps the
  // unmapping outside the mutex.
  std::optional<platform::memory::LockedPages> unkept;  // released after the lock
  std::lock_guard lock(m.mutex);
  const auto it = std::find_if(m.in_use.begin(), m.in_use.end(),
                               [memory](const auto& p) { return start_of(p) == memory; });
  if (it == m.in_use.end()) return;
  // Blocks of another size, or beyond the number kept, go to unkept. The erase below then removes
  // only the moved-from entry.
  if (bytes == WorkMemory::kUsual && m.idle.size() < WorkMemory::kept_at_most())
    m.idle.push_back(std::move(*it));
  else
    unkept = std::move(*it);
  m.in_use.erase(it);
}

// One Argon2 run into out (its size is the output length), in a slot.
int run_argon2(argon2_type type, std::uint32_t version, std::uint32_t passes, std::uint32_t memory_kib,
               std::uint32_t lanes, std::string_view password, std::string_view salt, std::string& out) {
  // Argon2 takes mutable pointers and, with the clear flag, overwrites the password, so it gets
  // copies and the caller's text stays intact.
  std::string pwd(password);
  std::string salt_copy(salt);
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(salt_copy.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt_copy.size());
  ctx.t_cost = passes;
  ctx.m_cost = memory_kib;
  ctx.lanes = lanes;
  ctx.threads = lanes;
  ctx.version = version;
  ctx.allocate_cbk = take_memory;
  ctx.free_cbk = give_back_memory;
  ctx.flags = ARGON2_FLAG_CLEAR_PASSWORD;
  int rc = 0;
  {
    // The inner scope gives the slot back as soon as the run ends. Taking one may block the
    // calling thread until another run finishes.
    Slot slot;
    rc = argon2_ctx(&ctx, type);
  }
  // The library can return before its own wiping, for example when it rejects a parameter, so the
  // copy is wiped here whatever rc is.
  OPENSSL_cleanse(pwd.data(), pwd.size());
  return rc;
}

// Code points of valid UTF-8 (the JSON reader hands over nothing else).
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. For é, the bytes C3 A9: C3 is below E0, so n is 2; C3 & 1F
    // is 3, and (3 << 6) | 29 gives E9, its code point (all in hex).
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps a sequence cut off at the end from being read past the text.
    n = std::min(n, s.size() - i);
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(cp);
    i += n;
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_code_point(s, [&](char32_t) { ++n; });
  return n;
}

// Folds only A to Z; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Does no bounds check of its own: at + n must lie within s. That is why fixed_utc_form tests for
// the size of 20 first.
bool digits_at(std::string_view s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// YYYY-MM-DDTHH:MM:SSZ exactly.
bool fixed_utc_form(std::string_view s) {
  return s.size() == 20 && digits_at(s, 0, 4) && s[4] == '-' && digits_at(s, 5, 2) && s[7] == '-' &&
         digits_at(s, 8, 2) && s[10] == 'T' && digits_at(s, 11, 2) && s[13] == ':' && digits_at(s, 14, 2) &&
         s[16] == ':' && digits_at(s, 17, 2) && s[19] == 'Z';
}

ApiError weak(std::string_view message) { return ApiError("auth.password_too_weak", message).with_field("password"); }

// "name=<decimal>" at the front of s, consumed.
std::optional<std::uint32_t> take_param(std::string_view& s, std::string_view name) {
  // With "m=19456,t=2" and the name m, "m=" is dropped, 19456 is read and ",t=2" is left in s. A
  // sign, a missing digit or a value above 32 bits gives nullopt; s may have lost the name by
  // then, so callers must not go on parsing it.
  if (s.substr(0, name.size()) != name || s.size() <= name.size() || s[name.size()] != '=') return std::nullopt;
  s.remove_prefix(name.size() + 1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return v;
}

}  // namespace

// Success has two forms: an empty optional for a missing or blank label, and the trimmed text
// otherwise. The limit counts code points, so 100 Cyrillic letters in 200 bytes still fit.
tl::expected<std::optional<std::string>, ApiError> validate_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  const std::string_view trimmed = shared_types::text::trim(*label);
  if (trimmed.empty()) return std::nullopt;
  if (char_count(trimmed) > 100)
    return tl::unexpected(validation_field("label", "Label must be at most 100 characters"));
  return std::string(trimmed);
}

// The exact form is demanded before parsing and the text is returned unchanged, so the caller
// receives expiry times of one fixed shape. A time equal to now is refused as well.
tl::expected<std::optional<std::string>, ApiError> validate_expires_at(const std::optional<std::string>& expires_at,
                                                                       std::int64_t now) {
  if (!expires_at) return std::nullopt;
  auto parsed = fixed_utc_form(*expires_at) ? shared_types::parse_utc(*expires_at) : std::nullopt;
  if (!parsed)
    return tl::unexpected(
        validation_field("expiresAt", "Expected an ISO-8601 UTC timestamp like 2026-12-31T00:00:00Z"));
  if (*parsed <= now) return tl::unexpected(validation_field("expiresAt", "Timestamp must be in the future"));
  return *expires_at;
}

tl::expected<void, ApiError> validate_username(std::string_view username) {
  const std::size_t n = char_count(username);
  if (n < 2 || n > 64) return tl::unexpected(validation_field("username", "Username must be 2–64 characters"));
  bool bad = false;
  // Refuses the controls below 20 and from 7F to 9F (hex) and the comma. Spaces are allowed, and
  // outer ones count towards the length, as nothing is trimmed here.
  for_each_code_point(username, [&](char32_t c) { bad = bad || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U','; });
  if (bad)
    return tl::unexpected(validation_field("username", "Username must not contain control characters or commas"));
  return {};
}

// The length is that of the password as typed; the later tests look at the trimmed text. With the
// username "librarian", the password "  Librarian " is long enough but trims and folds to the
// username, so it is refused.
tl::expected<void, ApiError> validate_password(std::string_view username, std::string_view password) {
  const std::size_t n = char_count(password);
  if (n < 8) return tl::unexpected(weak("Password must be at least 8 characters"));
  if (n > 1024) return tl::unexpected(weak("Password must be at most 1024 characters"));
  const std::string_view trimmed = shared_types::text::trim(password);
  if (trimmed.empty()) return tl::unexpected(weak("Password must not be whitespace"));
  if (ascii_iequal(trimmed, username)) return tl::unexpected(weak("Password must not repeat the username"));
  return {};
}

ApiError wrong_credentials() { return ApiError("auth.invalid_credentials", "Username or password is wrong"); }

tl::expected<std::string, ApiError> hash_password(std::string_view password) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1)
    return tl::unexpected(ApiError::internal("internal.runtime", "random generator", "RAND_bytes failed"));
  const std::string_view salt_bytes(reinterpret_cast<const char*>(salt), sizeof salt);
  std::string output(kOutputBytes, '\0');
  const int rc = run_argon2(Argon2_id, ARGON2_VERSION_13, kPasses, kMemoryKib, kLanes, password, salt_bytes, output);
  if (rc != ARGON2_OK)
    return tl::unexpected(ApiError::internal("internal.runtime", "password hashing", argon2_error_message(rc)));
  const std::string salt_text = base64::encode(salt_bytes, base64::Alphabet::standard);
  // 16 bytes are 128 bits, which take 22 base64 characters without padding. A padded text would
  // have 24 and ends here as an internal failure instead of being stored.
  if (salt_text.size() != 22)
    return tl::unexpected(ApiError::internal("internal.runtime", "salt encoding", "unexpected salt length"));
  // v=19 is 0x13 in decimal and must agree with the version given to run_argon2 above. The text
  // begins $argon2id$v=19$m=19456,t=2,p=1$, followed by the salt, another $ and the output.
  return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", kMemoryKib, kPasses, kLanes, salt_text,
                     base64::encode(output, base64::Alphabet::standard));
}

// Consumes s from the front, field by field, so m, t and p are accepted in this order only. The
// error text says which part failed, and check_password_hash logs it.
tl::expected<PhcHash, std::string> parse_phc(std::string_view s) {
  PhcHash h;
  auto fail = [](const char* why) { return tl::unexpected(std::string(why)); };
  if (s.empty() || s[0] != '$') return fail("does not start with $");
  s.remove_prefix(1);
  const std::size_t id_end = s.find('$');
  if (id_end == std::string_view::npos) return fail("no parameters");
  const std::string_view id = s.substr(0, id_end);
  if (id == "argon2id")
    h.variant = PhcHash::Variant::argon2id;
  else if (id == "argon2i")
    h.variant = PhcHash::Variant::argon2i;
  else if (id == "argon2d")
    h.variant = PhcHash::Variant::argon2d;
  else
    return fail("unknown algorithm identifier");
  s.remove_prefix(id_end + 1);
  // The version field may be absent; h.version then keeps the default of PhcHash.
  if (s.substr(0, 2) == "v=") {
    auto v = take_param(s, "v");
    if (!v || s.empty() || s[0] != '$') return fail("bad version field");
    h.version = *v;
    s.remove_prefix(1);
  }
  auto m = take_param(s, "m");
  if (!m || s.empty() || s[0] != ',') return fail("bad m parameter");
  s.remove_prefix(1);
  auto t = take_param(s, "t");
  if (!t || s.empty() || s[0] != ',') return fail("bad t parameter");
  s.remove_prefix(1);
  auto p = take_param(s, "p");
  if (!p) return fail("bad p parameter");
  h.memory_kib = *m;
  h.passes = *t;
  h.lanes = *p;
  if (s.empty()) return h;  // neither salt nor output: parseable, not usable
  if (s[0] != '$') return fail("bad parameter list");
  s.remove_prefix(1);
  const std::size_t salt_end = s.find('$');
  // Without a further $, salt_end is npos and substr takes all the rest as the salt. The output
  // then stays empty, and check_password_hash refuses such a hash.
  auto salt = base64::decode(s.substr(0, salt_end), base64::Alphabet::standard);
  if (!salt) return fail("salt is not base64");
  h.salt = std::move(*salt);
  if (salt_end == std::string_view::npos) return h;
  auto out = base64::decode(s.substr(salt_end + 1), base64::Alphabet::standard);
  if (!out) return fail("hash output is not base64");
  h.output = std::move(*out);
  return h;
}

bool check_password_hash(std::string_view password, std::string_view stored) {
  auto phc = parse_phc(stored);
  if (!phc) {
    shared_types::log::error(kTarget, "stored password hash is not parseable", {{"error", phc.error()}});
    return false;
  }
  if (phc->version != 0x13 && phc->version != 0x10) return false;
  // Such a hash can parse but leaves nothing to compare with, so no password matches it.
  if (phc->salt.empty() || phc->output.empty()) return false;
  const argon2_type type = phc->variant == PhcHash::Variant::argon2id  ? Argon2_id
                           : phc->variant == PhcHash::Variant::argon2i ? Argon2_i
                                                                       : Argon2_d;
  // Sized from the stored output, because run_argon2 takes the output length from this buffer;
  // both sides of the comparison below therefore have equal length.
  std::string computed(phc->output.size(), '\0');
  if (run_argon2(type, phc->version, phc->passes, phc->memory_kib, phc->lanes, password, phc->salt, computed) !=
      ARGON2_OK)
    return false;
  // Unlike memcmp, CRYPTO_memcmp takes a time that does not depend on where the bytes differ.
  return CRYPTO_memcmp(computed.data(), phc->output.data(), computed.size()) == 0;
}

// Turns an exception, such as a failed allocation, into a refusal, so callers handle only true and
// false. A false therefore also covers an unreadable stored hash or a failed run, which the
// handlers answer as wrong credentials.
bool verify_password(std::string_view password, std::string_view stored) {
  try {
    return check_password_hash(password, stored);
  } catch (const std::exception& e) {
    shared_types::log::error(kTarget, "проверка пароля не выполнилась", {{"error", e.what()}});
  } catch (...) {
    shared_types::log::error(kTarget, "проверка пароля не выполнилась", {{"error", "unknown exception"}});
  }
  return false;
}

}  // namespace server_core::auth::passwords
