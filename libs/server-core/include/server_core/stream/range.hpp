#pragma once

// The Range header of a file answer and its resolution against the file's
// length. Pure arithmetic on outside input, no state.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace server_core::library::stream {

inline constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();

// N-M is (N, M); N- is (N, kOpenEnd); the suffix -N is (-N, -1).
struct RangeRequest {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const RangeRequest&, const RangeRequest&) = default;
};

struct RangeDecision {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::int64_t start = 0;  // partial: inclusive bounds
  std::int64_t end = 0;
  std::int64_t total = 0;  // the length, at most kOpenEnd
  std::int64_t length() const noexcept { return end - start + 1; }
};

// The first range of a "bytes=" value; none for anything malformed (which
// the caller serves as no range at all).
std::optional<RangeRequest> parse_range_header(std::string_view value);

// A suffix longer than the file selects the whole file, as a 206.
RangeDecision resolve_range(const std::optional<RangeRequest>& range, std::uint64_t length) noexcept;

}  // namespace server_core::library::stream
