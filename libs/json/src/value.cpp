#include "json_decode/value.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace json_decode {

namespace detail {

float nearest_float(double d) noexcept {
  constexpr double max = std::numeric_limits<float>::max();
  // Half a unit in the last place of the largest float (2^104 / 2); a tie
  // rounds to even, which is infinity.
  constexpr double halfway = max + 0x1p103;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(d) > max) {
    const float limit = std::fabs(d) < halfway ? std::numeric_limits<float>::max()
                                               : std::numeric_limits<float>::infinity();
    return d < 0 ? -limit : limit;
  }
  return static_cast<float>(d);
}

Result<void> finish_variant_object(Reader& r, std::string_view spelling) {
  if (auto c = r.read_colon(); !c) return c;
  // The value must be null ("expected unit" otherwise); a failure here names
  // the spelling as its member.
  auto unit = r.read_null();
  if (!unit) {
    DecodeFailure f = std::move(unit.error());
    f.path.prepend(PathSegment::member(spelling));
    return tl::unexpected(std::move(f));
  }
  if (r.close_object()) return {};
  if (r.peek() == Token::end) return tl::unexpected(r.syntax_at_peek(Syntax::eof_object));
  return tl::unexpected(r.syntax_at(Syntax::expected_value, r.offset()));
}

}  // namespace detail

Result<void> skip_nested(Reader& r) {
  std::vector<bool> open;  // per level opened here: true for an object
  std::string scratch;
  std::string_view key;
  bool need_value = true;
  for (;;) {
    if (need_value) {
      need_value = false;
      const Token t = r.peek();
      if (t == Token::object || t == Token::array) {
        auto b = t == Token::object ? r.begin_object() : r.begin_array();
        if (!b) return b;
        open.push_back(t == Token::object);
      } else if (auto s = r.skip_value(); !s) {
        return s;
      }
    }
    if (open.empty()) return {};
    Result<bool> more = open.back() ? r.next_key(key, scratch) : r.next_element();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) {
      open.pop_back();
    } else if (open.back()) {
      if (auto c = r.read_colon(); !c) return c;
      need_value = true;
    } else {
      need_value = true;
    }
  }
}

Result<void> read_finite_f32(Reader& r, float& out) {
  if (r.peek() != Token::number) return tl::unexpected(r.invalid_type("f32"));
  auto n = r.read_number();
  if (!n) return tl::unexpected(std::move(n.error()));
  const float f = detail::nearest_float(n->as_double());
  if (std::isinf(f)) return tl::unexpected(r.invalid_value(*n, "f32"));
  out = f;
  return {};
}

}  // namespace json_decode
