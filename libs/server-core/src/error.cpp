/*
 * Turns error codes into HTTP statuses and API errors into JSON responses. An error starts from a
 * code and message, may gain details and one header through the with_ methods, and ends in
 * into_response. Database failures enter through from_write_error, which picks the code and logs
 * the cause, so the client gets only a general message. The status and the retry flag are both
 * worked out from the code's text.
 */
#include "server_core/error.hpp"

#include "server_core/config.hpp"
#include "server_core/dto/json_writer.hpp"
#include "shared_types/log.hpp"

#include "db/error.hpp"

#include <fmt/core.h>

#include <array>

namespace server_core {
namespace {

struct Listed {
  std::string_view code;
  std::uint16_t status;
};

// Exact codes win over the prefix rules in status(). Prefixes such as library, zone, media or
// radio have no rule there, so a new code under them answers 500 until it gets a row here.
constexpr std::array kListed = {
    Listed{"auth.setup_required", 400},
    Listed{"auth.password_too_weak", 400},
    Listed{"radio.url_rejected", 400},
    Listed{"search.query_too_short", 400},
    Listed{"library.size_unsupported", 400},
    Listed{"auth.origin_forbidden", 403},
    Listed{"auth.audience_mismatch", 403},
    Listed{"fs.denied", 403},
    Listed{"zone.not_found", 404},
    Listed{"zone.endpoint_not_found", 404},
    Listed{"fs.path_not_found", 404},
    Listed{"media.file_missing", 404},
    Listed{"mixer.preset_not_found", 404},
    Listed{"radio.station_not_found", 404},
    Listed{"library.job_not_found", 404},
    Listed{"library.path_not_found", 404},
    Listed{"library.artist_not_found", 404},
    Listed{"library.album_not_found", 404},
    Listed{"library.track_not_found", 404},
    Listed{"library.folder_not_found", 404},
    Listed{"library.image_not_found", 404},
    Listed{"library.image_unavailable", 404},
    Listed{"library.playlist_not_found", 404},
    Listed{"validation.method_not_allowed", 405},
    Listed{"auth.setup_done", 409},
    Listed{"conflict.username_taken", 409},
    Listed{"library.path_in_use", 409},
    Listed{"library.path_duplicate", 409},
    Listed{"library.path_unavailable", 409},
    Listed{"library.scan_running", 409},
    Listed{"metadata.id_missing", 409},
    Listed{"zone.local_immutable", 409},
    Listed{"zone.endpoint_missing", 409},
    Listed{"validation.too_large", 413},
    Listed{"library.image_too_large", 413},
    Listed{"media.image_needs_dsd", 415},
    Listed{"media.format_unsupported", 415},
    Listed{"library.image_unsupported", 415},
    Listed{"media.range_not_satisfiable", 416},
    Listed{"auth.rate_limited", 429},
    Listed{"radio.upstream_unavailable", 502},
};

// Refuses control characters other than tab (9), and DEL (127), so a line break cannot get into a
// header. An empty value passes.
bool usable_header_value(std::string_view v) {
  for (char ch : v) {
    // Where char is signed, bytes from 128 up would be negative and fail the test below 32; the
    // cast lets them through.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != 9) || c == 127) return false;
  }
  return true;
}

}  // namespace

// Looks for the whole code first: auth.setup_required gives 400 from the table, while an unlisted
// auth code falls through to the prefix and gives 401.
std::uint16_t ErrorCode::status() const {
  for (const auto& l : kListed)
    if (l.code == text_) return l.status;
  // Without a dot, find returns npos and substr keeps the whole text, so a bare "auth" also gives
  // 401.
  std::string_view prefix = std::string_view(text_).substr(0, text_.find('.'));
  if (prefix == "auth") return 401;
  if (prefix == "validation" || prefix == "search") return 400;
  if (prefix == "conflict") return 409;
  if (prefix == "not_found") return 404;
  return 500;
}

// Separate from the status: internal.busy may be retried, yet it still answers 500 because no rule
// covers its prefix.
bool ErrorCode::retryable() const { return text_ == "internal.busy" || text_ == "auth.rate_limited"; }

std::string ErrorCode::debug() const { return fmt::format("ErrorCode({})", config::debug_quote(text_)); }

// Context and cause go to the log only; the client sees the fixed message. The code is logged
// before it is moved into the error.
ApiError ApiError::internal(ErrorCode code, std::string_view context, std::string_view cause) {
  shared_types::log::error("server_core::error", "внутренняя ошибка",
                           {{"code", code.text()}, {"context", context}, {"cause", cause}});
  return ApiError(std::move(code), "Internal failure");
}

// Adds to details that are already there. If those are not an object, set does nothing and the
// field is not recorded.
ApiError ApiError::with_field(std::string_view name) && {
  if (!details) details = dto::JsonValue::object();
  details->set("field", dto::JsonValue(name));
  return std::move(*this);
}

// Replaces the details whole, so call it before with_field; the other way round the field is lost.
ApiError ApiError::with_details(dto::JsonValue value) && {
  details = std::move(value);
  return std::move(*this);
}

ApiError ApiError::with_content_range(std::uint64_t total) && {
  header = std::make_pair(std::string("Content-Range"), fmt::format("bytes */{}", total));
  return std::move(*this);
}

ApiError ApiError::with_retry_after(std::int64_t seconds) && {
  header = std::make_pair(std::string("Retry-After"), std::to_string(seconds));
  return std::move(*this);
}

// Gives {"error":{"code":...,"message":...,"retryable":false}}, with a details key added only when
// details are set.
std::string envelope_json(const ApiError& e) {
  dto::JsonWriter w;
  w.begin_object().key("error").begin_object();
  w.member("code", e.code.text()).member("message", e.message).member("retryable", e.code.retryable());
  if (e.details) w.key("details").value(*e.details);
  w.end_object().end_object();
  return std::move(w).str();
}

http::Response ApiError::into_response() const {
  http::Response r = http::Response::json(code.status(), envelope_json(*this));
  // A header with an unusable value is left off, and the response still goes out with its status
  // and body.
  if (header && usable_header_value(header->second)) r.headers.set(header->first, header->second);
  return r;
}

// Unlike envelope_json, this text includes the header; absent parts read as None.
std::string ApiError::debug() const {
  std::string details_text = details ? "Some(" + dto::to_json(*details) + ")" : "None";
  std::string header_text = header ? fmt::format("Some(({}, {}))", config::debug_quote(header->first),
                                                 config::debug_quote(header->second))
                                   : "None";
  return fmt::format("ApiError {{ code: {}, message: {}, details: {}, header: {} }}", code.debug(),
                     config::debug_quote(message), details_text, header_text);
}

ApiError from_write_error(const db::DbError& error) {
  // A full disk is the one database failure the owner can mend: it is told
  // as such, and logged as a warning, since the server goes on.
  if (error.disk_full()) {
    shared_types::log::warn("server_core::error", "диск заполнен: запись в базу не удалась",
                            {{"code", "internal.database"}, {"cause", error.text()}});
    // Built without ApiError::internal, which would log the same failure again as an error. The
    // client gets {"reason":"disk_full"} as details.
    auto details = dto::JsonValue::object();
    details.set("reason", dto::JsonValue("disk_full"));
    return ApiError("internal.database", "Internal failure").with_details(std::move(details));
  }
  // A stopped writer becomes internal.busy, which is marked retryable; other failures become
  // internal.database, which is not. Both answer 500.
  const char* code = error.kind() == db::DbError::Kind::WriterStopped ? "internal.busy" : "internal.database";
  return ApiError::internal(code, "database", error.text());
}

ApiError from_db_error(db::DbError error) { return from_write_error(error); }

// The code is not in the table, so the validation prefix gives 400. A field called name yields the
// details {"field":"name"}.
ApiError validation_field(std::string_view field, std::string_view message) {
  return ApiError("validation.field", message).with_field(field);
}

}  // namespace server_core
