#pragma once

// The cleaning of a library path after a complete walk: the walk state and
// media rows the job did not see, the album artist vote, and the metadata
// requests the new catalogue asks for. Writer steps, in the caller's
// transaction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::scan {

// Deletes the walk states of the library path the job did not mark seen;
// answers how many.
tl::expected<std::int64_t, DbError> drop_unseen_states(Connection& connection, std::string_view library_path_id,
                                                       std::string_view job_id);

// The file walk states of the library path.
tl::expected<std::int64_t, DbError> count_file_states(Connection& connection, std::string_view library_path_id);

// Every walk state of the library path, files and folders.
tl::expected<std::int64_t, DbError> count_states(Connection& connection, std::string_view library_path_id);

// Marks missing (since now) the present media rows of the library path that
// neither their own mark nor their walk state shows seen by the job;
// answers how many.
tl::expected<std::int64_t, DbError> mark_unseen_missing(Connection& connection, std::string_view library_path_id,
                                                        std::string_view job_id, std::string_view now);

// The albums without an album artist that have tracks.
tl::expected<std::vector<std::string>, DbError> albums_without_artist(Connection& connection);

// Gives each of the albums the track artist with the most tracks on it
// (ties: the artist's group key); one statement for the list.
tl::expected<void, DbError> vote_album_artists(Connection& connection, const std::vector<std::string>& album_ids);

// Queues every artist MBID and release-group MBID not yet in the journal;
// answers how many rows it added.
tl::expected<std::int64_t, DbError> queue_metadata_intents(Connection& connection, std::string_view now);

}  // namespace db::scan
