/*
 * Database steps for scan jobs left open: list those still queued or running, and mark one as
 * failed. Reads go through the pool and updates through the writer. A user count is offered beside
 * them.
 */
#include "server_core/library/scan_recovery.hpp"

#include "db/row.hpp"

namespace server_core::library::scan_recovery {
namespace {

// Adapts OpenJob to the row decoder. The names decoded here must match the columns selected in
// open_scan_jobs.
struct JobRow {
  OpenJob job;
  static tl::expected<JobRow, db::DbError> from_row(const db::Row& row) {
    JobRow r;
    db::Decoder d(row);
    d("id", r.job.id)("state", r.job.state)("phase", r.job.phase);
    return d.finish(std::move(r));
  }
};

}  // namespace

// Oldest start first. No open job gives an empty list, not an error.
tl::expected<std::vector<OpenJob>, db::DbError> open_scan_jobs(const db::Db& database) {
  auto rows = database.pool().read([](db::Connection& c) {
    return c.fetch_all<JobRow>(
        "SELECT id, state, phase FROM scan_jobs WHERE state IN ('queued', 'running') ORDER BY started_at");
  });
  if (!rows) return tl::unexpected(std::move(rows.error()));
  std::vector<OpenJob> out;
  for (auto& r : *rows) out.push_back(std::move(r.job));
  return out;
}

// Matches by id alone, whatever state the job is in, and replaces its finish time. The number of
// rows changed is not examined, so an unknown id also succeeds.
tl::expected<void, db::DbError> fail_scan_job(const db::Db& database, const std::string& job_id,
                                              const std::string& finished_at) {
  auto r = database.writer().call([job_id, finished_at](db::Connection& c) -> tl::expected<int, db::DbError> {
    auto n = c.execute("UPDATE scan_jobs SET state = ?, finished_at = ? WHERE id = ?", "failed", finished_at, job_id);
    if (!n) return tl::unexpected(std::move(n.error()));
    return 0;
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return {};
}

tl::expected<std::int64_t, db::DbError> count_users(const db::Db& database) {
  return database.pool().read(
      [](db::Connection& c) { return c.fetch_one<std::int64_t>("SELECT count(*) FROM users"); });
}

}  // namespace server_core::library::scan_recovery
