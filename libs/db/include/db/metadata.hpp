#pragma once

// The external metadata queue: one request row per (kind, mbid) that records
// the intent and the outcome of the last attempt, and the cache of the last
// answer 200 per pair. A row is taken by the worker while its state is
// "queued"; a settled row waits until someone re-queues it.
//
// Writes run inside writer jobs on the writer's connection; reads take the
// read pool. `now` is the caller's UTC text, one value per call. A failed
// statement is DbError Query.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/user_data.hpp"

namespace db::metadata {

using MetadataRequestRow = user_data::MetadataRequestRow;
using MetadataResponseRow = user_data::MetadataResponseRow;

// Inserts a queued row; false when the pair had one (left untouched).
tl::expected<bool, DbError> enqueue(Connection& writer, std::string_view kind, std::string_view mbid,
                                    std::string_view now);

// Sets an existing row back to queued, clearing outcome and last_error;
// attempts and created_at stay. True when a row changed.
tl::expected<bool, DbError> requeue(Connection& writer, std::string_view kind, std::string_view mbid,
                                    std::string_view now);

// The queued rows by created_at, kind, mbid; at most `limit`.
tl::expected<std::vector<MetadataRequestRow>, DbError> due_requests(const pool::Pool& pool, std::int64_t limit);

// Records one final attempt: caches `body` first when given (a failure there
// leaves both tables as they were), then settles the row with the outcome.
// Returns the number of request rows changed.
tl::expected<std::int64_t, DbError> settle(Connection& writer, std::string_view kind, std::string_view mbid,
                                           std::string_view outcome, const std::optional<std::string>& body,
                                           const std::optional<std::string>& last_error, std::string_view now);

// Records an attempt that will be tried again: attempts + 1 and the failure
// text, the row stays queued without an outcome. Only a queued row changes.
tl::expected<std::int64_t, DbError> defer(Connection& writer, std::string_view kind, std::string_view mbid,
                                          std::string_view last_error, std::string_view now);

struct Counts {
  std::int64_t queued = 0;
  std::int64_t found = 0;
  std::int64_t not_found = 0;
  std::int64_t refused = 0;
  std::int64_t error = 0;

  static tl::expected<Counts, DbError> from_row(const Row& row);
};

// Queued rows by state, the rest by outcome; zeros on an empty table.
tl::expected<Counts, DbError> counts(const pool::Pool& pool);

enum class EntityKind { artist, album };

// artists.pid or albums.mbid_release_group of one entity; none when the row
// is gone, the column is NULL or the text is empty. The text is as stored.
tl::expected<std::optional<std::string>, DbError> entity_mbid(const pool::Pool& pool, EntityKind kind,
                                                              std::string_view entity_id);

tl::expected<std::optional<MetadataRequestRow>, DbError> find_request(const pool::Pool& pool, std::string_view kind,
                                                                      std::string_view mbid);
tl::expected<std::optional<MetadataResponseRow>, DbError> find_response(const pool::Pool& pool, std::string_view kind,
                                                                        std::string_view mbid);

}  // namespace db::metadata
