#pragma once

// The two layers around the router: the request log (request id, log line,
// x-request-id, requestId in error envelopes) outside, the origin check
// (allow-list, CORS headers, preflight) inside it.

#include "server_core/http/message.hpp"

#include <array>
#include <string>
#include <string_view>

namespace server_core::middleware {

// The desktop shell's three origins (its custom scheme on localhost, and
// http/https on its own .localhost host) and the UI development server's two.
inline constexpr std::array<std::string_view, 5> kAllowedOrigins = {
    "corvantique://localhost", "http://corvantique.localhost", "https://corvantique.localhost",
    "http://localhost:1420",   "http://127.0.0.1:1420",
};

// Keeps a request id already set, else a valid x-request-id (1-64 of
// [A-Za-z0-9._-]), else "req_" + 32 hex digits. Logs "запрос обработан"
// with status and elapsed_ms; sets x-request-id on the response; for
// statuses 400-599 writes requestId into a JSON error envelope (members then
// in key order), and sends an unreadable or over-16 KiB error body empty.
// Every log event of the request's thread carries its request_id while it
// runs; a handler that throws is answered internal.runtime "Internal
// failure" (the exception's text only goes to the log).
http::Response request_log(http::Request& request, const http::Service& next);

// No usable Origin: passed on untouched. An allowed origin: OPTIONS answered
// 204 with the CORS headers, other methods passed on and CORS headers
// appended to the answer. Any other origin: 403 auth.origin_forbidden.
http::Response check_origin(http::Request& request, const http::Service& next);

// Appends the five CORS headers for the origin (allow-origin "null" when the
// origin has a control character other than tab).
void add_cors_headers(http::Response& response, std::string_view origin);

// The id rule of request_log alone.
std::string request_id_for(const http::Request& request);

}  // namespace server_core::middleware
