#include "db/first_fill.hpp"

#include <string>
#include <thread>

#include <sqlite3.h>

#include "db/counts.hpp"
#include "db/search.hpp"
#include "db/settings.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/time.hpp"

namespace db::first_fill {

namespace {

// The open fill's scan job, as a settings row: it commits with the fill's
// first state and goes with its last.
constexpr std::string_view kKey = "first_fill_job";
// The close's progress through the index: the last document indexed.
constexpr std::string_view kIndexedKey = "first_fill_indexed";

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

tl::expected<bool, DbError> close_step(Connection& c, const CloseSteps& steps) {
  return detail::atomically(c, [&]() -> tl::expected<bool, DbError> {
    auto job = open_job(c);
    if (!job) return shared_types::forward_error(job);
    if (!*job) return true;
    auto counted = counts::built(c);
    if (!counted) return shared_types::forward_error(counted);
    if (!*counted) {
      if (auto r = counts::count_step(c, steps.tracks); !r) return shared_types::forward_error(r);
      return false;
    }
    auto indexed = settings::get(c, kIndexedKey);
    if (!indexed) return shared_types::forward_error(indexed);
    std::optional<std::int64_t> after;
    if (*indexed) after = std::stoll(**indexed);
    auto next = search::rebuild_index_step(c, after, steps.docs);
    if (!next) return shared_types::forward_error(next);
    if (*next) {
      if (auto r = settings::put(c, kIndexedKey, std::to_string(**next), shared_types::now_utc()); !r)
        return shared_types::forward_error(r);
      return false;
    }
    if (auto r = note_group(c); !r) return shared_types::forward_error(r);
    // The fill's own row last: until it goes, the next scan or counts build
    // takes the close up where it stopped.
    if (auto r = c.execute("DELETE FROM settings WHERE key = ?", kIndexedKey); !r)
      return shared_types::forward_error(r);
    if (auto r = c.execute("DELETE FROM settings WHERE key = ?", kKey); !r) return shared_types::forward_error(r);
    return true;
  });
}

tl::expected<bool, DbError> finish(Connection& c, const CloseSteps& steps) {
  auto job = open_job(c);
  if (!job) return shared_types::forward_error(job);
  if (!*job) return false;
  for (;;) {
    auto closed = close_step(c, steps);
    if (!closed) return closed;
    if (*closed) return true;
    if (!c.in_transaction()) std::this_thread::sleep_for(steps.pause);
  }
}

tl::expected<bool, DbError> abandoned(Connection& c, std::optional<std::string_view> running_job) {
  auto job = open_job(c);
  if (!job) return shared_types::forward_error(job);
  if (!*job || (running_job && **job == *running_job)) return false;
  auto running = c.fetch_optional<std::int64_t>("SELECT state = 'running' FROM scan_jobs WHERE id = ?", **job);
  if (!running) return shared_types::forward_error(running);
  // A job still running when no scan of ours is (running_job set) was left
  // so by a scan that ended without closing it.
  return running_job || !*running || !**running;
}

tl::expected<bool, DbError> finish_abandoned(Connection& c, std::optional<std::string_view> running_job,
                                             const CloseSteps& steps) {
  auto left = abandoned(c, running_job);
  if (!left || !*left) return left;
  return finish(c, steps);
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
