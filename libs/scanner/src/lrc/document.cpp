/*
 * Parses LRC lyrics text into timed lines and ID tags. The input is cut into lines, and the
 * bracketed tags at the head of each are tried first as times, then as ID tags, and otherwise kept
 * as text. Each time on a line adds its own copy of the text, in the order read; nothing is sorted
 * here. The offset is stored in the document and not added to the times.
 */
#include "scanner/lrc/document.hpp"

#include <limits>
#include <optional>

#include "shared_types/text.hpp"

namespace scanner::lrc {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Decimal digits only, at least one, fitting 32 bits unsigned.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow before the limit is noticed.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// minutes ':' seconds [('.' | ',') fraction], without any white space.
std::optional<std::int64_t> time_tag(std::string_view tag) {
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view minutes_text = tag.substr(0, colon);
  if (!minutes_text.empty() && minutes_text.front() == '+') minutes_text.remove_prefix(1);
  const auto minutes = read_u32(minutes_text);
  if (!minutes) return std::nullopt;

  std::string_view rest = tag.substr(colon + 1);
  const std::size_t separator = rest.find_first_of(".,");
  // Without a separator the position is npos, and the whole rest is taken as seconds.
  const auto seconds = read_u32(rest.substr(0, separator));
  if (!seconds) return std::nullopt;

  std::int64_t fraction = 0;
  if (separator != std::string_view::npos) {
    const std::string_view digits = rest.substr(separator + 1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
    }
    static constexpr std::int64_t weights[3] = {100, 10, 1};
    // Digits weigh by place, so ".5" is 500 ms and ".25" is 250; digits past the third are checked
    // above but dropped.
    for (std::size_t i = 0; i < digits.size() && i < 3; ++i) fraction += (digits[i] - '0') * weights[i];
  }
  // Seconds are not capped at 59: "01:02.5" gives 62500 and "0:90" gives 90000.
  return static_cast<std::int64_t>(*minutes) * 60000 + static_cast<std::int64_t>(*seconds) * 1000 + fraction;
}

std::optional<std::int64_t> read_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the smallest value still fits.
  std::int64_t v = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const int d = c - '0';
    // Division truncates toward zero, so this is the exact bound: with v at -922337203685477580, a
    // next digit of 8 reaches the minimum and 9 is refused.
    if (v < (min + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (v == min) return std::nullopt;
    v = -v;
  }
  return v;
}

bool ascii_letters(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// An ID tag updates the document and reports true; anything else is false.
bool id_tag(std::string_view tag, LrcDocument& doc) {
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name_text = shared_types::text::trim(tag.substr(0, colon));
  if (!ascii_letters(name_text)) return false;
  std::string name(name_text);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view value = shared_types::text::trim(tag.substr(colon + 1));
  if (name == "offset") {
    // An unreadable offset leaves the earlier value, yet the tag still counts as handled and stays
    // out of the text.
    if (auto v = read_i64(value)) doc.offset_ms = *v;
  } else {
    doc.tags[name] = std::string(value);
  }
  return true;
}

void parse_line(std::string_view line, LrcDocument& doc) {
  std::vector<std::int64_t> times;
  std::string prefix;
  std::size_t rest = 0;  // just after the last complete tag
  std::size_t i = 0;
  while (i < line.size()) {
    i = shared_types::text::skip_space(line, i);
    if (i >= line.size()) break;
    if (line[i] != '[') break;
    const std::size_t close = line.find(']', i + 1);
    if (close == std::string_view::npos) break;
    const std::string_view tag = line.substr(i + 1, close - i - 1);
    if (auto t = time_tag(tag)) {
      times.push_back(*t);
    } else if (!id_tag(tag, doc)) {
      // "[00:01][Chorus] la" keeps its second bracket and becomes "[Chorus] la" at 1000 ms.
      prefix += '[';
      prefix += tag;
      prefix += ']';
    }
    i = close + 1;
    rest = i;
  }
  // A line without a time adds no lyrics, but its ID tags have already been stored.
  if (times.empty()) return;
  doc.synced = true;
  const std::string text = prefix + std::string(line.substr(rest));
  for (std::int64_t t : times) doc.lines.push_back(LrcLine{text, t});
}

}  // namespace

LrcDocument parse(std::string_view input) {
  LrcDocument doc;
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t end = input.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = input.substr(start);
      start = input.size();
    } else {
      line = input.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // Also covers a last line that ends in a carriage return without a newline.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    parse_line(line, doc);
  }
  return doc;
}

}  // namespace scanner::lrc
