// Hostile query strings through the form decoder and the query readers: no
// crash, every decoded text UTF-8, failures without a position, and the same
// input always gives the same outcome.

#include "json_decode/query.hpp"
#include "types.hpp"

#include "shared_types/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void query(std::string_view input) {
  auto first = json_decode::decode_query<T>(input);
  // Decoding twice exposes state carried over between calls. Two successes are compared only in
  // being successful, not by value.
  auto second = json_decode::decode_query<T>(input);
  check(static_cast<bool>(first) == static_cast<bool>(second));
  if (!first) {
    check(!first.error().position && !first.error().message().empty());
    check(first.error().message() == second.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs above 65536 bytes are ignored, which bounds the work of one run.
  if (size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(shared_types::text::is_valid_utf8(json_decode::form_decode(input)));
  std::size_t pairs = 0;
  json_decode::for_each_form_pair(input, [&](std::string_view key, std::string_view value) {
    // Keys must be views into the input, not copies. The value is left out of this check because a
    // pair without = gets a default view whose data() is null.
    check(key.data() >= input.data() && key.data() + key.size() <= input.data() + input.size());
    check(shared_types::text::is_valid_utf8(json_decode::form_decode(key)));
    check(shared_types::text::is_valid_utf8(json_decode::form_decode(value)));
    ++pairs;
    return true;
  });
  // Each reported pair is non-empty and so takes at least one byte: a&&b has 4 bytes and gives 2
  // pairs.
  check(pairs <= size);
  auto kind = json_decode::decode_query<json_test::KindQuery>(input);
  if (kind) {
    check(shared_types::text::is_valid_utf8(kind->q));
    if (kind->kind) check(shared_types::text::is_valid_utf8(*kind->kind));
  }
  query<json_test::KindQuery>(input);
  query<json_test::FacetQuery>(input);
  query<json_test::ScanErrorsQuery>(input);
  query<json_test::ScanJobsQuery>(input);
  return 0;
}
