/*
 * Derives text identities for files from name, size and content, and converts times between Unix
 * nanoseconds, 100 ns ticks and UTC text. file_pid hashes metadata alone, passing the name through
 * name_key first, while content_key reads the file itself. Both append plain hex to a prefix that
 * tells the kind of key. The functions keep no state between calls.
 */
#include "scanner/pipeline/identity.hpp"

#include "platform/digest.hpp"
#include "scanner/probe/head.hpp"
#include "shared_types/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "shared_types/time.hpp"

namespace scanner::pipeline {
namespace {

constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

}  // namespace

// Lower-cases with the root locale, so the key does not vary with the machine's language settings.
std::string name_key(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string file_pid(std::string_view name, std::int64_t size_bytes, std::optional<std::int64_t> duration_ms) {
  platform::digest::Hasher hasher(platform::digest::Algorithm::sha256);
  const auto feed = [&](std::string_view piece) { hasher.update(piece); };
  static constexpr char zero = '\0';
  feed("corvantique-file-v1");
  // The zero bytes keep fields apart: without them, name "a1" with size 2 and name "a" with size
  // 12 would feed the same bytes. Changing the tag, order or separators changes every id.
  feed({&zero, 1});
  feed(name_key(name));
  feed({&zero, 1});
  feed(std::to_string(size_bytes));
  feed({&zero, 1});
  // An unknown duration feeds nothing, which stays distinct from a duration of 0, fed as "0".
  if (duration_ms) feed(std::to_string(*duration_ms));
  const std::vector<std::uint8_t> digest = hasher.finish();

  return "local:" + shared_types::text::hex_lower(digest);
}

std::optional<std::string> content_key(const std::filesystem::path& path, std::int64_t size_bytes) {
  constexpr std::size_t kEnd = 64 * 1024;
  const std::string size = ":" + std::to_string(size_bytes);
  // "fLaC", then the STREAMINFO block (type 0, 34 bytes) whose last 16
  // bytes are the MD5; an encoder that did not compute it leaves zeros.
  auto head = probe::read_window(path, kEnd);
  if (!head) return std::nullopt;
  const probe::Bytes& h = *head;
  // Marker 4, block header 4 and block 34 bytes make 42, so the MD5 fills offsets 26 to 41. The
  // mask drops the last-block flag from the type byte.
  if (h.size() >= 42 && std::equal(h.begin(), h.begin() + 4, "fLaC") && (h[4] & 0x7F) == 0 && h[5] == 0 && h[6] == 0 &&
      h[7] == 34 && std::any_of(h.begin() + 26, h.begin() + 42, [](std::uint8_t b) { return b != 0; }))
    return "f" + shared_types::text::hex_lower(std::span<const std::uint8_t>(h.data() + 26, 16)) + size;

  platform::digest::Hasher hasher(platform::digest::Algorithm::sha256);
  hasher.update(h);
  const std::uint64_t total = size_bytes > 0 ? static_cast<std::uint64_t>(size_bytes) : 0;
  if (total > kEnd) {
    // Starting no earlier than kEnd keeps the tail from overlapping the head: at 100 KiB it starts
    // at 64 KiB, at 200 KiB at 136 KiB.
    auto tail = probe::read_window(path, kEnd, std::max<std::uint64_t>(kEnd, total - kEnd));
    if (!tail) return std::nullopt;
    hasher.update(*tail);
  }
  const std::vector<std::uint8_t> digest = hasher.finish();
  // Half the digest is plenty to tell files apart, and every row carries it.
  return "e" + shared_types::text::hex_lower(std::span<const std::uint8_t>(digest).first(16)) + size;
}

FileTime file_time_from_unix_ns(std::int64_t unix_ns) noexcept {
  // Ticks are 100 ns; round towards minus infinity so whole seconds survive.
  std::int64_t ticks = unix_ns / 100;
  // Division truncates towards zero: -150 ns gives -1 with remainder -50, corrected to -2.
  if (unix_ns % 100 < 0) --ticks;
  if (ticks < -static_cast<std::int64_t>(kUnixEpochTicks)) return 0;
  return static_cast<FileTime>(ticks + static_cast<std::int64_t>(kUnixEpochTicks));
}

std::string file_time_text(FileTime time) {
  std::int64_t seconds = 0;
  // The subtraction is unsigned, so each branch takes the smaller value from the larger and the
  // sign is applied afterwards.
  if (time >= kUnixEpochTicks) {
    seconds = static_cast<std::int64_t>((time - kUnixEpochTicks) / kTicksPerSecond);
  } else {
    seconds = -static_cast<std::int64_t>((kUnixEpochTicks - time) / kTicksPerSecond);
  }
  return shared_types::format_utc(seconds);
}

}  // namespace scanner::pipeline
