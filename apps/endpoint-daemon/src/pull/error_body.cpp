/*
 * Turns the JSON body of an error answer into an ErrorEnvelope and builds the coded failure texts
 * of a pull. The two Record specialisations tell json_decode which fields to expect, and
 * read_error_envelope applies them to a whole body. status_failure uses that result to choose
 * between the server's own code and a general one. Both text builders pass the address through
 * session::without_query first.
 */
#include "pull/error_body.hpp"

#include "json_decode/record.hpp"
#include "session/session.hpp"

namespace {

// details: any value, kept as the text it was sent as.
json_decode::Result<void> read_raw(json_decode::Reader& r, std::string& out) {
  r.peek();
  const std::size_t start = r.offset();
  // The text is cut from the input between the two offsets, not rebuilt from parsed values, so
  // number spelling and inner spacing stay as sent.
  if (auto v = json_decode::skip_nested(r); !v) return v;
  out.assign(r.input().substr(start, r.offset() - start));
  return {};
}

}  // namespace

namespace json_decode {

template <>
struct Record<endpoint_daemon::pull::ErrorBody> {
  using T = endpoint_daemon::pull::ErrorBody;
  static constexpr std::string_view name = "ErrorBody";
  // A body lacking code, message or retryable fails to decode, and status_failure then falls back
  // to "daemon.status".
  static constexpr auto members = json_decode::members(
      required("code", &T::code), required("message", &T::message), required("retryable", &T::retryable),
      optional("requestId", &T::request_id), optional("details", &T::details, &read_raw));
};

template <>
struct Record<endpoint_daemon::pull::ErrorEnvelope> {
  using T = endpoint_daemon::pull::ErrorEnvelope;
  static constexpr std::string_view name = "ErrorEnvelope";
  static constexpr auto members = json_decode::members(required("error", &T::error));
};

}  // namespace json_decode

namespace endpoint_daemon::pull {

tl::expected<ErrorEnvelope, std::string> read_error_envelope(std::string_view body) {
  auto r = json_decode::decode_body<ErrorEnvelope>(body);
  if (!r) return tl::unexpected(r.error().text);
  return std::move(*r);
}

std::string status_failure(std::string_view address, int status, std::string_view body) {
  const std::string where = session::without_query(address) + " HTTP " + std::to_string(status);
  // Only the code is taken from the envelope: a 404 with code "gone" gives "gone|<address> HTTP
  // 404", and message and details are dropped.
  if (auto envelope = read_error_envelope(body)) return envelope->error.code + "|" + where;
  return "daemon.status|" + where;
}

std::string no_response_failure(std::string_view address, std::string_view error) {
  return "daemon.no_response|" + session::without_query(address) + " (" + std::string(error) + ")";
}

}  // namespace endpoint_daemon::pull
