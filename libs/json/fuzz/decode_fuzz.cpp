// Any bytes through every decoder: no crash, no runaway recursion, and every
// failure well formed (a text, a position inside the input for bodies).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "json_decode/query.hpp"
#include "json_decode/record.hpp"
#include "json_decode/rejection.hpp"
#include "shared_types/wire/dsp.hpp"
#include "types.hpp"

namespace {

// abort() makes the fuzzer record the input as a crash and, unlike assert, stays active under
// NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void body(std::string_view input) {
  auto r = json_decode::decode_body<T>(input);
  if (r) return;
  const json_decode::DecodeFailure& f = r.error();
  check(!f.text.empty());
  check(f.position.has_value());
  const json_decode::Position end = json_decode::position_of(input, input.size());
  check(f.position->line <= end.line);
  check(!json_decode::reject(json_decode::BodyFailure::decoding(f), json_decode::RejectionForm::envelope)
             .message.empty());
}

template <class T>
void query(std::string_view input) {
  auto r = json_decode::decode_query<T>(input);
  // Query failures must carry no position, the opposite of body().
  if (!r) check(!r.error().position && !r.error().message().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  body<json_test::LoginRequest>(input);
  body<json_test::CreateApiKeyRequest>(input);
  body<json_test::AddNetworkRootRequest>(input);
  body<shared_types::wire::DspNode>(input);
  body<std::vector<shared_types::wire::DspNode>>(input);
  body<json_test::Widths>(input);

  // skip_value() is iterative, so nesting beyond the 127 levels of begin_array() and
  // begin_object() is walked too. finish() is asked only after a whole value, and its result is
  // dropped, as only a crash matters here.
  json_decode::Reader skipper(input);
  if (skipper.skip_value()) (void)skipper.finish();

  query<json_test::KindQuery>(input);
  query<json_test::FacetQuery>(input);
  (void)json_decode::is_json_content_type(input);
  return 0;
}
