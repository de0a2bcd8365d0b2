#pragma once

// What the walk of one library path reads of its media rows and the scan
// errors it resolves once the path is cleaned.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::scan {

// The media rows of the library path: every one, or the present ones only.
tl::expected<std::int64_t, DbError> count_media_files(Connection& connection, std::string_view library_path_id);
tl::expected<std::int64_t, DbError> count_present_media_files(Connection& connection, std::string_view library_path_id);

// The relative paths of the present media files below `folder` (a relative
// path without a trailing "/").
tl::expected<std::vector<std::string>, DbError> present_files_below(Connection& connection,
                                                                    std::string_view library_path_id,
                                                                    std::string_view folder);

// Writer step: resolves the open errors of the files the cleaning marked
// missing at `missing_since` (their display path is `prefix` followed by
// the relative path). Answers the errors resolved.
tl::expected<std::int64_t, DbError> resolve_missing_file_errors(Connection& connection,
                                                                std::string_view library_path_id,
                                                                std::string_view prefix,
                                                                std::string_view missing_since);

}  // namespace db::scan
