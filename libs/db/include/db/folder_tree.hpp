#pragma once

// The folders table as the scan rebuilds it from where the tracks' files
// lie, and the versions that tell whether the stored tree is current.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/folders.hpp"
#include "db/row.hpp"

namespace db::folders {

// A folder row as a rebuild writes it.
struct TreeFolder {
  std::string id;  // folder_key_hash(library path id, relative path)
  std::string library_path_id;
  std::string relative_path;  // "" for a root
  std::string name;
  std::optional<std::string> parent_id;
  std::int64_t depth = 0;
  std::string sort_key;
  std::int64_t track_count = 0;  // tracks directly in the folder
  std::int64_t duration_ms = 0;
  std::optional<std::string> representative_album_id;  // first track anywhere below
};

// Writer job: upserts every row (first_seen_at kept), then with `purge`
// deletes every folder (and its favorites) that is not among the rows;
// without it, only the folders of the library paths in `sweep_paths` (those
// walked whole) that are not among the rows. Answers the number of folder
// rows deleted. With `built_from` (the source version the rows were read
// at) the job records last whether the stored tree is now that version's
// full rebuild. All in one transaction of its own: on the first database
// error the stored folders, favorites and build mark stay as they were.
tl::expected<std::int64_t, DbError> write_folder_tree(Connection& connection, const std::vector<TreeFolder>& rows,
                                                      std::string_view now, bool purge,
                                                      const std::vector<std::string>& sweep_paths = {},
                                                      std::optional<std::int64_t> built_from = std::nullopt);

// The source version of the folder tree and the version its stored rows were
// last fully built at (absent when they are not a full rebuild of any).
struct TreeVersions {
  std::int64_t source = 0;
  std::optional<std::int64_t> built;
  bool current() const { return built && *built == source; }
  static tl::expected<TreeVersions, DbError> from_row(const Row& row);
};
tl::expected<std::optional<TreeVersions>, DbError> tree_versions(Connection& connection);

// Every folder row.
tl::expected<std::int64_t, DbError> count_folders(Connection& connection);

// The location of every track whose chosen stream's file is present (its
// preferred stream, then the first by id), handed to `each` as read, in
// storage order: a million locations are never held at once.
tl::expected<void, DbError> for_each_track_location(Connection& connection,
                                                    const std::function<void(TrackLocationRow)>& each);

}  // namespace db::folders
