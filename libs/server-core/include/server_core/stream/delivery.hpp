#pragma once

// A library file as an HTTP answer: the range header and its resolution, the
// check that the file lies under its root, the media headers, and the 200,
// 206 and 416 shapes. The bytes go out as a file range of the HTTP layer
// (sendfile, bounded reads), never whole in memory.

#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/stream/range.hpp"

#include "platform/contained.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <initializer_list>
#include <string_view>

namespace server_core::library::stream {

// The raw value of the first non-empty `mt` of the target's query, not
// percent-decoded; none without one.
std::optional<std::string> media_token_param(std::string_view target);

// The request's first range header when all of it is visible ASCII or tabs,
// parsed; none otherwise.
std::optional<RangeRequest> request_range(const http::Headers& headers);

// The range, unless an If-Range names another version than the tags given
// (compared strongly, so a weak tag or a date never matches, as no date is
// sent): a client resuming a file that changed gets it whole.
std::optional<RangeRequest> range_if_unchanged(const std::optional<RangeRequest>& range, const http::Headers& headers,
                                               std::initializer_list<std::string_view> current);

// media.range_not_satisfiable with contentLength and content-range bytes */T.
ApiError range_not_satisfiable(std::int64_t total);

// By the stored container name, exact; application/octet-stream otherwise.
std::string_view media_content_type(const std::optional<std::string>& container) noexcept;

void insert_media_headers(http::Headers& headers, std::string_view content_type, std::string_view etag);
void insert_content_length(http::Headers& headers, std::uint64_t count);

// The canonical path of root/relative when it stays under the canonical root
// (compared by components); media.file_missing otherwise. Blocking.
tl::expected<std::filesystem::path, ApiError> resolve_under_root(const std::string& root, const std::string& relative);

// internal.runtime for a blocking delivery step that threw.
ApiError delivery_task_failed(std::string_view cause);

// The 200 or 206 answer for [start, start + length) of the file at path, or
// media.file_missing "The file is not readable" when it does not open.
tl::expected<http::Response, ApiError> open_range_body(const std::filesystem::path& path, std::uint16_t status,
                                                       std::uint64_t start, std::uint64_t length);

// A finished file (the original or a complete rendition): its size now, then
// 200, 206 or 416 by the range. Blocking.
tl::expected<http::Response, ApiError> serve_complete_file(const std::filesystem::path& path,
                                                           const std::optional<RangeRequest>& range,
                                                           std::string_view content_type, std::string_view etag);

// The original file of a stream: what resolve_under_root followed by
// serve_complete_file answers, with the file opened once beneath its root.
// Where it does not open there (the root or the file is missing, the path
// leads out) the two steps run as they are and tell the failures apart. With
// `keep` (a connection's Request::keep) the root is kept there for the next
// call, and used again only while the root path still leads to that same
// folder. `method` is the system's fastest containment by default; tests
// force the portable one too. Blocking.
tl::expected<http::Response, ApiError> serve_library_file(
    const std::string& root, const std::string& relative, const std::optional<RangeRequest>& range,
    std::string_view content_type, std::string_view etag, std::shared_ptr<void>* keep = nullptr,
    platform::Root::Method method = platform::Root::Method::beneath);

}  // namespace server_core::library::stream
