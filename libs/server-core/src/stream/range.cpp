/*
 * Reads a Range header and resolves it against a known length, in two steps so that parsing needs
 * no file. The parsed form uses a negative start for "the last n bytes" and kOpenEnd for a range
 * without an end. resolve_range replaces both with concrete positions, first and last byte
 * included.
 */
#include "server_core/stream/range.hpp"

#include "shared_types/text.hpp"

#include <charconv>
#include <system_error>

namespace server_core::library::stream {
namespace {

// A signed decimal with an optional leading sign; none for a lone sign,
// another character or overflow.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // The end pointer must reach the end of the text, or "12x" would pass as 12. A second sign, as
  // in "+-5", fails too, since from_chars accepts no minus for an unsigned type.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(kOpenEnd);
  if (negative) {
    if (magnitude > limit + 1) return std::nullopt;
    // The lowest 64-bit value has no positive counterpart, so it is returned directly instead of
    // by negating a cast magnitude.
    return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<RangeRequest> parse_range_header(std::string_view value) {
  value = shared_types::text::trim(value);
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  std::string_view first_range = value.substr(kUnit.size());
  // Only the first range of a list is honoured: "bytes=0-99,200-299" is read as 0-99.
  first_range = shared_types::text::trim(first_range.substr(0, first_range.find(',')));
  const auto dash = first_range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = first_range.substr(0, dash);
  const std::string_view second = first_range.substr(dash + 1);
  if (!first.empty()) {
    auto start = parse_signed(first);
    if (!start || *start < 0) return std::nullopt;
    if (second.empty()) return RangeRequest{*start, kOpenEnd};
    auto end = parse_signed(second);
    if (!end) return std::nullopt;
    return RangeRequest{*start, *end};
  }
  if (second.empty()) return std::nullopt;
  auto n = parse_signed(second);
  if (!n || *n <= 0) return std::nullopt;
  // "bytes=-500" is stored as start -500. The -1 is only a filler, as resolve_range does not look
  // at the end of a suffix.
  return RangeRequest{-*n, -1};
}

RangeDecision resolve_range(const std::optional<RangeRequest>& range, std::uint64_t length) noexcept {
  RangeDecision d;
  d.total = length > static_cast<std::uint64_t>(kOpenEnd) ? kOpenEnd : static_cast<std::int64_t>(length);
  if (!range) return d;
  // Set in advance, so each early return below reports an unsatisfiable range, including every
  // range on an empty file.
  d.kind = RangeDecision::Kind::unsatisfiable;
  if (d.total == 0) return d;
  // Adding 1 before negating keeps the lowest 64-bit value from overflowing. With 1000 bytes and
  // start -300, n is 299 + 1 = 300 and the result is 700 to 999.
  if (range->start < 0) {
    // RFC 9110: a suffix longer than the representation selects all of it.
    const std::uint64_t n = static_cast<std::uint64_t>(-(range->start + 1)) + 1;
    d.kind = RangeDecision::Kind::partial;
    d.start = n >= static_cast<std::uint64_t>(d.total) ? 0 : d.total - static_cast<std::int64_t>(n);
    d.end = d.total - 1;
    return d;
  }
  if (range->start >= d.total) return d;
  // An end past the file is cut to the last byte: 900-5000 of 1000 bytes becomes 900-999. An end
  // before the start stays unsatisfiable.
  const std::int64_t end = range->end < d.total - 1 ? range->end : d.total - 1;
  if (end < range->start) return d;
  d.kind = RangeDecision::Kind::partial;
  d.start = range->start;
  d.end = end;
  return d;
}

}  // namespace server_core::library::stream
