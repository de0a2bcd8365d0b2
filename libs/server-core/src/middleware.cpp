/*
 * Wraps request handling in two layers: request_log gives each request an id, turns exceptions
 * into error responses and logs the result, and check_origin filters browser origins and adds the
 * CORS headers. Both attach their final work with http::then, so it also applies to an answer that
 * is completed later. The id is stored on the request, where inner layers can read it, and ends up
 * in the response header and in JSON error bodies.
 */
#include "server_core/middleware.hpp"

#include "server_core/dto/json_writer.hpp"
#include "server_core/error.hpp"
#include "server_core/text.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"

#include <algorithm>
#include <chrono>

namespace server_core::middleware {
namespace {

constexpr std::string_view kTarget = "server_core::middleware";
// The largest error body, in bytes, that is still parsed to add the request id.
constexpr std::size_t kErrorBodyLimit = 16384;

// Accepts 1 to 64 letters, digits, dashes, dots and underscores. A client's id is copied into
// logs, a header and JSON, so "req-7.a" passes while one with a space or line break does not.
bool valid_request_id(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// The rewritten body, or nothing to keep the original bytes.
std::optional<std::string> with_request_id(std::string_view body, const std::string& id) {
  // The body is rewritten only if it is a JSON object holding an "error" object. An id already
  // there is kept; a missing or null one is filled in, so {"error":{"code":"x"}} gains a requestId
  // beside code.
  auto value = dto::JsonValue::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto* root = value->as_object();
  auto err = root->find("error");
  if (err == root->end() || !err->second.is_object()) return std::nullopt;
  const dto::JsonValue* existing = err->second.find("requestId");
  if (existing && !existing->is_null()) return std::nullopt;
  err->second.set("requestId", dto::JsonValue(id));
  return dto::to_json(*value);
}

}  // namespace

// An id already on the request wins, then a valid x-request-id header, then a new one. An invalid
// header is ignored rather than refused.
std::string request_id_for(const http::Request& request) {
  if (request.request_id) return *request.request_id;
  if (auto h = request.headers.get("x-request-id"); h && valid_request_id(*h)) return std::string(*h);
  return shared_types::new_id("req");
}

http::Response request_log(http::Request& request, const http::Service& next) {
  const std::string id = request_id_for(request);
  // Set before next() runs, so that check_origin can name the request when it logs a refusal.
  request.request_id = id;
  std::string agent = "-";
  if (auto ua = request.headers.get("user-agent"); ua && text::visible_ascii(*ua)) agent = std::string(*ua);
  const auto started = std::chrono::steady_clock::now();

  // Every event logged while this request runs on this thread names it.
  shared_types::log::Scope scope({{"request_id", id}});
  http::Response response;
  // A thrown exception becomes an ordinary error response, so it still passes through finish below
  // and gets its log line and request id.
  try {
    response = next(request);
  } catch (const std::exception& e) {
    response = ApiError::internal("internal.runtime", "handler", e.what()).into_response();
  } catch (...) {
    response = ApiError::internal("internal.runtime", "handler", "unknown exception").into_response();
  }

  // A deferred answer is logged and finished when it comes.
  auto finish = [id, method = request.method, path = request.path, agent, started](http::Response& response) {
    // Time is taken when the answer is ready, so a deferred one includes its wait. The lambda
    // holds copies because it may run after request_log has returned.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The facade has no spans: the span's fields travel on the event itself.
    // Built only when the line is written: six copied texts a request.
    if (shared_types::log::enabled(kTarget, shared_types::log::Level::info))
      shared_types::log::info(kTarget, "запрос обработан",
                              {{"method", method},
                               {"path", path},
                               {"request_id", id},
                               {"agent", agent},
                               {"status", static_cast<int>(response.status)},
                               {"elapsed_ms", static_cast<std::int64_t>(elapsed.count())}});
    response.headers.set("x-request-id", id);

    if (response.status >= 400 && response.status <= 599) {
      // A body of exactly 16384 bytes is still rewritten. A longer one is sent empty, while its
      // status and x-request-id header stay.
      if (response.body.size() > kErrorBodyLimit) {
        shared_types::log::warn(kTarget, "тело ошибки не прочиталось — отдаём его пустым", {{"request_id", id}});
        response.body.clear();
      } else if (auto rewritten = with_request_id(response.body, id)) {
        response.body = std::move(*rewritten);
      }
    }
  };
  return http::then(std::move(response), std::move(finish));
}

void add_cors_headers(http::Response& response, std::string_view origin) {
  // An origin with control characters other than tab is not echoed into the header; "null" is sent
  // instead.
  bool usable = std::none_of(origin.begin(), origin.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != 9) || c == 127;
  });
  response.headers.append("access-control-allow-origin", usable ? origin : "null");
  // Tells caches that the response depends on the Origin header, so one origin's copy is not
  // served to another.
  response.headers.append("vary", "Origin");
  response.headers.append("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  response.headers.append("access-control-allow-headers", "authorization, content-type, x-request-id");
  response.headers.append("access-control-max-age", "600");
}

http::Response check_origin(http::Request& request, const http::Service& next) {
  auto header = request.headers.get("origin");
  if (!header || !text::visible_ascii(*header)) return next(request);
  const std::string origin(*header);
  // The whole string must match an allowed entry, so a different scheme or port counts as a
  // different origin.
  if (std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) == kAllowedOrigins.end()) {
    shared_types::log::warn(kTarget, "запрос из чужого источника отклонён",
                            {{"origin", origin}, {"request_id", request.request_id.value_or("")}});
    return ApiError("auth.origin_forbidden", "The page that sent this request is not the Corvantique client")
        .into_response();
  }
  // A preflight from an allowed origin is answered here and does not reach the handlers. An
  // OPTIONS request without an Origin header has already gone on to next().
  if (request.method == "OPTIONS") {
    http::Response r = http::Response::empty(204);
    add_cors_headers(r, origin);
    return r;
  }
  return http::then(next(request), [origin](http::Response& r) { add_cors_headers(r, origin); });
}

}  // namespace server_core::middleware
