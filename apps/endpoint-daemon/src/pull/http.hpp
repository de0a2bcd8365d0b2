#pragma once

// The one HTTP client call the pull makes: a GET with a Range header whose
// body is handed over as it arrives. Only http and https are spoken, also
// after a redirect. libcurl stays behind this header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace endpoint_daemon::pull {

struct HttpClient {
  std::chrono::milliseconds connect_timeout{5000};
  // No byte for this long ends a request as a transport failure.
  std::chrono::milliseconds read_timeout{15000};
};

struct HttpOutcome {
  enum class Kind : std::uint8_t { answered, refused, transport };
  Kind kind = Kind::transport;
  long status = 0;                           // answered and refused
  std::optional<std::string> content_range;  // answered
  std::string body;                          // refused: the body as text (its start)
  std::string error;                         // transport, or a failed body read while answered
  bool body_failed = false;                  // answered: the body read failed (error says why)
};

// For a 206 answer every body piece goes to on_body as it arrives; false
// from it abandons the rest without a failure. The body of any other
// answered status is not read.
HttpOutcome http_get(const HttpClient& client, const std::string& url, const std::string& range,
                     const std::function<bool(std::span<const std::uint8_t>)>& on_body);

}  // namespace endpoint_daemon::pull
