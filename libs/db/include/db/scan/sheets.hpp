#pragma once

// The media rows the sheet phases read (CUE sheets and SACD images, and the
// files a sheet names) and the whole-file streams they replace with the
// sheet's tracks. Reads take any connection; the deletes are writer steps
// in the caller's transaction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/library.hpp"

namespace db::scan {

// The present CUE sheets (container "cue") of the library path, by path.
tl::expected<std::vector<library::MediaFileRow>, DbError> cue_sheets(Connection& connection,
                                                                     std::string_view library_path_id);
// The present SACD images (container "sacd") of the library path, by path.
tl::expected<std::vector<library::MediaFileRow>, DbError> sacd_images(Connection& connection,
                                                                      std::string_view library_path_id);

// The row at the path, or else one whose match key is `match_key`; missing
// ones included.
tl::expected<std::optional<library::MediaFileRow>, DbError> file_named(Connection& connection,
                                                                       std::string_view library_path_id,
                                                                       std::string_view relative_path,
                                                                       std::string_view match_key);
// Present files other than sheets whose match key lies in [from, to): at
// most two in key order (a stem names one file only when it is alone), or
// every one in path order.
tl::expected<std::vector<library::MediaFileRow>, DbError> files_of_stem(Connection& connection,
                                                                        std::string_view library_path_id,
                                                                        std::string_view from, std::string_view to);
tl::expected<std::vector<library::MediaFileRow>, DbError> files_in_key_range(Connection& connection,
                                                                             std::string_view library_path_id,
                                                                             std::string_view from,
                                                                             std::string_view to);

// Deletes the file's streams without offsets (its whole-file track), before
// a CUE sheet's tracks are applied.
tl::expected<void, DbError> delete_untimed_streams(Connection& connection, std::string_view media_file_id);
// The same for an SACD image: its streams without offsets and frames.
tl::expected<void, DbError> delete_whole_file_streams(Connection& connection, std::string_view media_file_id);

}  // namespace db::scan
