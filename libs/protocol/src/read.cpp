/*
 * Decodes one payload in up to three passes over the same text: a syntax check, a search for the
 * tag, and a typed read by the alternative that the tag selects. Each pass starts its own Reader,
 * so none depends on where another stopped. Only a syntax failure keeps the reader's message;
 * failures of the later passes all end as NO_VARIANT_TEXT.
 */
#include <utility>
#include <vector>

#include "protocol/endpoint/frame.hpp"
#include "records.hpp"

namespace protocol::endpoint {
namespace {

using json_decode::Reader;
using json_decode::Result;
using json_decode::Token;

// The whole text is one JSON value nested at most 127 deep, then white space.
Result<void> check_syntax(std::string_view json) {
  Reader r(json);
  if (auto v = json_decode::skip_nested(r); !v) return v;
  return r.finish();
}

// The value of the one "t" member of a top-level object, or nothing when the
// text is no object, has no "t" or two, or its "t" is not a string.
std::optional<std::string> find_tag(std::string_view json) {
  Reader r(json);
  if (r.peek() != Token::object || !r.begin_object()) return std::nullopt;
  std::string scratch;
  std::string_view key;
  std::optional<std::string> tag;
  int seen = 0;
  for (;;) {
    auto more = r.next_key(key, scratch);
    if (!more) return std::nullopt;
    if (!*more) break;
    const bool is_tag = key == "t";
    if (!r.read_colon()) return std::nullopt;
    // Every "t" is counted, whatever its value, but only a first one holding a string is stored.
    // {"t":"play","t":"stop"} ends with seen at 2 and gives nothing; {"t":5} ends with seen at 1
    // and an empty tag.
    if (is_tag && ++seen == 1 && r.peek() == Token::string) {
      std::string value;
      if (!r.read_string_into(value)) return std::nullopt;
      tag = std::move(value);
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  if (seen != 1) return std::nullopt;
  return tag;
}

// Reads the whole object again as alternative I. message starts from its in-memory defaults, which
// is what a defaulted member keeps when it is absent.
template <class Variant, std::size_t I>
std::optional<Variant> read_alternative(std::string_view json) {
  using M = std::variant_alternative_t<I, Variant>;
  Reader r(json);
  M message{};
  if (!json_decode::read_value(r, message) || !r.finish()) return std::nullopt;
  return Variant(std::in_place_index<I>, std::move(message));
}

// Tag and reader are matched by index alone: "heartbeat" is entry 2, so it runs read_alternative
// for alternative 2. The assertion compares counts, not order, so a new alternative needs its tag
// at the same position in the table.
template <class Variant, std::size_t N, std::size_t... Is>
std::optional<Variant> read_family(std::string_view json, std::string_view tag,
                                   const std::array<std::string_view, N>& tags, std::index_sequence<Is...>) {
  static_assert(sizeof...(Is) == N);
  using Reader = std::optional<Variant> (*)(std::string_view);
  static constexpr Reader readers[] = {&read_alternative<Variant, Is>...};
  for (std::size_t i = 0; i < N; ++i) {
    if (tags[i] == tag) return readers[i](json);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<Frame, FrameError> decode_payload(std::string_view json) {
  if (auto syntax = check_syntax(json); !syntax)
    return tl::unexpected(FrameError::json_error(syntax.error().message()));
  // A known tag with a bad body also ends below: {"t":"seek"} passes the syntax check and selects
  // Seek, but positionMs is required, so the result is NO_VARIANT_TEXT.
  if (const auto tag = find_tag(json)) {
    if (auto e = read_family<FromEndpoint>(json, *tag, detail::endpoint_tags,
                                           std::make_index_sequence<detail::endpoint_tags.size()>{})) {
      return Frame(std::move(*e));
    }
    if (auto c = read_family<FromController>(json, *tag, detail::controller_tags,
                                             std::make_index_sequence<detail::controller_tags.size()>{})) {
      return Frame(std::move(*c));
    }
  }
  return tl::unexpected(FrameError::json_error(NO_VARIANT_TEXT));
}

}  // namespace protocol::endpoint
