#include "db/first_fill.hpp"

#include <sqlite3.h>

#include "db/counts.hpp"
#include "db/search.hpp"
#include "db/settings.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::first_fill {

namespace {

// The open fill's scan job, as a settings row: it commits with the fill's
// first state and goes with its last.
constexpr std::string_view kKey = "first_fill_job";

}  // namespace

tl::expected<std::optional<std::string>, DbError> open_job(Connection& c) { return settings::get(c, kKey); }

tl::expected<bool, DbError> open_for(Connection& c, std::string_view job_id) {
  auto job = open_job(c);
  if (!job) return shared_types::forward_error(job);
  return *job && **job == job_id;
}

tl::expected<bool, DbError> begin(Connection& c, std::string_view job_id, std::string_view now) {
  return detail::atomically(c, [&]() -> tl::expected<bool, DbError> {
    auto job = open_job(c);
    if (!job) return shared_types::forward_error(job);
    if (*job) return false;
    auto tracks = c.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM tracks)");
    if (!tracks) return shared_types::forward_error(tracks);
    if (*tracks != 0) return false;
    if (auto r = settings::put(c, kKey, job_id, now); !r) return shared_types::forward_error(r);
    if (auto r = counts::restart_build(c); !r) return shared_types::forward_error(r);
    return true;
  });
}

tl::expected<void, DbError> note_group(Connection& c) {
  auto r = c.execute("UPDATE folder_tree_state SET source_version = source_version + 1");
  if (!r) return shared_types::forward_error(r);
  return {};
}

tl::expected<bool, DbError> finish(Connection& c) {
  return detail::atomically(c, [&]() -> tl::expected<bool, DbError> {
    auto job = open_job(c);
    if (!job) return shared_types::forward_error(job);
    if (!*job) return false;
    // Closed first: the counts' build below would otherwise leave it to the
    // fill.
    if (auto r = c.execute("DELETE FROM settings WHERE key = ?", kKey); !r) return shared_types::forward_error(r);
    if (auto r = counts::recount_all(c); !r) return shared_types::forward_error(r);
    if (auto r = search::rebuild_index(c); !r) return shared_types::forward_error(r);
    if (auto r = note_group(c); !r) return shared_types::forward_error(r);
    return true;
  });
}

tl::expected<bool, DbError> finish_abandoned(Connection& c, std::optional<std::string_view> running_job) {
  auto job = open_job(c);
  if (!job) return shared_types::forward_error(job);
  if (!*job || (running_job && **job == *running_job)) return false;
  auto running = c.fetch_optional<std::int64_t>("SELECT state = 'running' FROM scan_jobs WHERE id = ?", **job);
  if (!running) return shared_types::forward_error(running);
  // A job still running when no scan of ours is (running_job set) was left
  // so by a scan that ended without closing it.
  if (!running_job && *running && **running) return false;
  return finish(c);
}

bool triggers_on(Connection& c) noexcept {
  int on = 1;
  sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &on);
  return on != 0;
}

void set_triggers(Connection& c, bool on) noexcept {
  if (triggers_on(c) != on) sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, nullptr);
}

}  // namespace db::first_fill
