#pragma once

// The API's error value and its envelope. Every handler, extractor and
// middleware failure leaves the server through ApiError::into_response; the
// HTTP status of a code is decided only here (ErrorCode::status).

#include "server_core/dto/json_value.hpp"
#include "server_core/http/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace db {
class DbError;
}

namespace server_core {

// Dotted code: area, a point, reason ("library.track_not_found").
class ErrorCode {
 public:
  ErrorCode(std::string_view text) : text_(text) {}
  ErrorCode(const char* text) : text_(text) {}
  ErrorCode(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // The table of listed codes first, then the area: auth 401, validation
  // 400, search 400, conflict 409, not_found 404, anything else 500.
  std::uint16_t status() const;
  // Only internal.busy and auth.rate_limited.
  bool retryable() const;
  std::string debug() const;
  bool operator==(const ErrorCode&) const = default;

 private:
  std::string text_;
};

struct ApiError {
  ErrorCode code;
  std::string message;
  std::optional<dto::JsonValue> details;
  std::optional<std::pair<std::string, std::string>> header;

  ApiError(ErrorCode c, std::string_view m) : code(std::move(c)), message(m) {}

  // Logs "внутренняя ошибка" (target server_core::error) with code, context
  // and the cause's text; the client only sees "Internal failure".
  static ApiError internal(ErrorCode code, std::string_view context, std::string_view cause);

  // Sets details.field; non-object details other than absent stay as they are.
  ApiError with_field(std::string_view name) &&;
  ApiError with_details(dto::JsonValue value) &&;
  // Content-Range: bytes */<total>.
  ApiError with_content_range(std::uint64_t total) &&;
  // Retry-After: <seconds>, for a refusal that a later try passes.
  ApiError with_retry_after(std::int64_t seconds) &&;

  // Status of the code, the envelope {"error":{code,message,retryable,...}}
  // as application/json, and the extra header when its value is usable.
  http::Response into_response() const;
  std::string debug() const;
};

// validation.field with details {"field": name}.
ApiError validation_field(std::string_view field, std::string_view message);

// A database failure: WriterStopped gives internal.busy, every other kind
// internal.database; both log the cause (context "database").
ApiError from_db_error(db::DbError error);
ApiError from_write_error(const db::DbError& error);

// The compact envelope text of an error (requestId absent).
std::string envelope_json(const ApiError& e);

}  // namespace server_core
