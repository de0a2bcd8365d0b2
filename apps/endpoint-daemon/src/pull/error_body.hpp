#pragma once

// The server's error envelope as the stream pull reads it, and the failure
// texts of a pull that the session passes on unchanged. Every address in
// them is cut before its '?': the query carries the media token.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace endpoint_daemon::pull {

struct ErrorBody {
  std::string code;
  std::string message;
  bool retryable = false;
  std::optional<std::string> request_id;
  std::optional<std::string> details;  // the JSON text of the value, as sent
};

struct ErrorEnvelope {
  ErrorBody error;
};

// The failure is the JSON reader's text ("missing field `code`",
// "trailing characters", ...).
tl::expected<ErrorEnvelope, std::string> read_error_envelope(std::string_view body);

// An error status: "<code>|<address> HTTP <status>" when the body is the
// envelope, else "daemon.status|<address> HTTP <status>".
std::string status_failure(std::string_view address, int status, std::string_view body);

// No answer at all: "daemon.no_response|<address> (<error>)".
std::string no_response_failure(std::string_view address, std::string_view error);

}  // namespace endpoint_daemon::pull
