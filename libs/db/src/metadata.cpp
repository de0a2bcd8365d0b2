/*
 * Keeps a queue of metadata requests, one per kind and mbid, and the response bodies in a table of
 * their own under the same key. A request enters as queued, is handed out by due_requests, and
 * then either leaves the queue through settle or stays in it through defer; requeue puts a settled
 * one back. Changes run on the caller's writer connection, lookups on the pool.
 */
#include "db/metadata.hpp"

#include "db/row.hpp"
#include "shared_types/expected.hpp"

namespace db::metadata {

namespace {

// Ends in a space because request_select appends the WHERE clause directly.
constexpr std::string_view kRequestColumns =
    "SELECT kind, mbid, state, outcome, attempts, last_error, created_at, updated_at FROM metadata_requests ";

std::string request_select(std::string_view rest) { return std::string(kRequestColumns) + std::string(rest); }

}  // namespace

// True only when a row was added. A request that already exists, settled or not, stays as it is
// and gives false; requeue is the way to run it again.
tl::expected<bool, DbError> enqueue(Connection& writer, std::string_view kind, std::string_view mbid,
                                    std::string_view now) {
  auto n = writer.execute(
      "INSERT INTO metadata_requests (kind, mbid, state, attempts, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?) "
      "ON CONFLICT(kind, mbid) DO NOTHING",
      kind, mbid, std::string_view("queued"), now, now);
  if (!n) return shared_types::forward_error(n);
  return *n == 1;
}

// Keeps attempts and created_at, so the request returns to its old place: created at 10 and
// requeued at 50, it still comes before one created at 20. False means there is no such request.
tl::expected<bool, DbError> requeue(Connection& writer, std::string_view kind, std::string_view mbid,
                                    std::string_view now) {
  auto n = writer.execute(
      "UPDATE metadata_requests SET state = ?, outcome = NULL, last_error = NULL, updated_at = ? "
      "WHERE kind = ? AND mbid = ?",
      std::string_view("queued"), now, kind, mbid);
  if (!n) return shared_types::forward_error(n);
  return *n == 1;
}

// Oldest first, with kind and mbid settling ties so the order is stable. Reading claims nothing:
// until a request is settled, later calls can return it again. A negative limit means no limit to
// SQLite.
tl::expected<std::vector<MetadataRequestRow>, DbError> due_requests(const pool::Pool& pool, std::int64_t limit) {
  static const std::string sql = request_select("WHERE state = ? ORDER BY created_at, kind, mbid LIMIT ?");
  return pool.read(
      [&](Connection& c) { return c.fetch_all<MetadataRequestRow>(sql, std::string_view("queued"), limit); });
}

// Makes up to two writes, which are atomic only inside a transaction the caller holds. Without a
// body, a response cached earlier stays. The result is the number of requests updated; it can be 0
// although the body was stored.
tl::expected<std::int64_t, DbError> settle(Connection& writer, std::string_view kind, std::string_view mbid,
                                           std::string_view outcome, const std::optional<std::string>& body,
                                           const std::optional<std::string>& last_error, std::string_view now) {
  if (body) {
    auto cached = writer.execute(
        "INSERT INTO metadata_responses (kind, mbid, body, fetched_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(kind, mbid) DO UPDATE SET body = excluded.body, fetched_at = excluded.fetched_at",
        kind, mbid, std::string_view(*body), now);
    // Returning here leaves the request queued, so it stays due.
    if (!cached) return shared_types::forward_error(cached);
  }
  return writer.execute(
      "UPDATE metadata_requests SET state = ?, outcome = ?, attempts = attempts + 1, last_error = ?, updated_at = ? "
      "WHERE kind = ? AND mbid = ?",
      std::string_view("settled"), outcome, last_error, now, kind, mbid);
}

// Counts the attempt and records the error but leaves the state alone, so the request is due again
// at once. The check on state keeps a late failure from altering a request that has been settled
// meanwhile; the result is then 0.
tl::expected<std::int64_t, DbError> defer(Connection& writer, std::string_view kind, std::string_view mbid,
                                          std::string_view last_error, std::string_view now) {
  return writer.execute(
      "UPDATE metadata_requests SET attempts = attempts + 1, last_error = ?, updated_at = ? "
      "WHERE kind = ? AND mbid = ? AND state = ?",
      last_error, now, kind, mbid, std::string_view("queued"));
}

tl::expected<Counts, DbError> Counts::from_row(const Row& row) {
  Counts r;
  Decoder d(row);
  d("queued", r.queued)("found", r.found)("not_found", r.not_found)("refused", r.refused)("error", r.error);
  return d.finish(std::move(r));
}

tl::expected<Counts, DbError> counts(const pool::Pool& pool) {
  return pool.read([&](Connection& c) {
    // Each comparison gives 1, 0 or NULL, and SUM adds up the matches. SUM is NULL when the table
    // is empty or no row has an outcome yet, hence COALESCE. The texts are bound by position and
    // must stay in the order of the columns.
    return c.fetch_one<Counts>(
        "SELECT COALESCE(SUM(state = ?), 0) AS queued, COALESCE(SUM(outcome = ?), 0) AS found, "
        "COALESCE(SUM(outcome = ?), 0) AS not_found, COALESCE(SUM(outcome = ?), 0) AS refused, "
        "COALESCE(SUM(outcome = ?), 0) AS error FROM metadata_requests",
        std::string_view("queued"), std::string_view("found"), std::string_view("not_found"),
        std::string_view("refused"), std::string_view("error"));
  });
}

tl::expected<std::optional<std::string>, DbError> entity_mbid(const pool::Pool& pool, EntityKind kind,
                                                              std::string_view entity_id) {
  // Fixed texts per kind: nothing of the request reaches the statement.
  const std::string_view sql = kind == EntityKind::album ? "SELECT mbid_release_group FROM albums WHERE id = ?"
                                                         : "SELECT pid FROM artists WHERE id = ?";
  auto found = pool.read([&](Connection& c) { return c.fetch_optional<std::optional<std::string>>(sql, entity_id); });
  if (!found) return shared_types::forward_error(found);
  // Three cases end as an empty optional: no such entity, a NULL column and an empty text. The
  // outer optional stands for the row, the inner one for the column.
  if (!*found || !**found || (**found)->empty()) return std::optional<std::string>{};
  return std::move(**found);
}

tl::expected<std::optional<MetadataRequestRow>, DbError> find_request(const pool::Pool& pool, std::string_view kind,
                                                                      std::string_view mbid) {
  static const std::string sql = request_select("WHERE kind = ? AND mbid = ?");
  return pool.read([&](Connection& c) { return c.fetch_optional<MetadataRequestRow>(sql, kind, mbid); });
}

// Does not look at the request's state: after a requeue the old body is still found until settle
// stores a new one.
tl::expected<std::optional<MetadataResponseRow>, DbError> find_response(const pool::Pool& pool, std::string_view kind,
                                                                        std::string_view mbid) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<MetadataResponseRow>(
        "SELECT body, fetched_at FROM metadata_responses WHERE kind = ? AND mbid = ?", kind, mbid);
  });
}

}  // namespace db::metadata
