// Range header values from clients through the parser and its resolution
// against lengths near every edge: no crash, no overflow, and a partial
// answer always lies inside the file.

#include "server_core/stream/range.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace st = server_core::library::stream;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint64_t kLengths[] = {0,          1,    2, 100, 4096, 1ull << 32, (1ull << 63) - 2, (1ull << 63) - 1,
                                      1ull << 63, ~0ull};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto range = st::parse_range_header(value);
  if (range) check(range->start >= 0 ? true : range->end == -1);
  for (const auto length : kLengths) {
    const auto d = st::resolve_range(range, length);
    check(d.total >= 0 && static_cast<std::uint64_t>(d.total) <= length);
    if (!range) check(d.kind == st::RangeDecision::Kind::whole);
    if (d.kind == st::RangeDecision::Kind::partial) {
      check(0 <= d.start && d.start <= d.end && d.end < d.total);
      check(d.length() >= 1 && d.length() <= d.total);
    }
  }
  return 0;
}
