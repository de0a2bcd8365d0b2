#include "db/first_fill.hpp"

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "db/counts.hpp"
#include "db/search.hpp"
#include "db/row.hpp"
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

// Indexes a fill goes without: keys in no order the walk follows (names,
// identities, the random ids of tracks and files), so that each row landed
// at a random page of each, where one CREATE INDEX at the close is a sort.
// None of the fill's own statements reads by them (its lookups go by the
// unique keys and by the album and artist indexes, which a fill fills an
// album at a time and keeps); a reader meanwhile scans instead. Statements
// naming an index (INDEXED BY) keep theirs.
constexpr std::array<std::string_view, 7> kDeferredIndexes = {
    "idx_media_files_basename", "idx_media_files_content", "idx_media_files_match",      "idx_media_files_pid",
    "idx_tracks_title_key",     "idx_streams_media",       "idx_streams_track_preferred"};
// A deferred index's own text, under this prefix and its name, until the
// close makes it again: the schema then reads as the migrations wrote it.
constexpr std::string_view kIndexKeyPrefix = "first_fill_index:";
constexpr std::string_view kIndexKeyEnd = "first_fill_index;";  // the prefix's last byte plus one

tl::expected<void, DbError> defer_indexes(Connection& c, std::string_view now) {
  for (std::string_view name : kDeferredIndexes) {
    auto sql = c.fetch_optional<std::string>("SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?", name);
    if (!sql) return shared_types::forward_error(sql);
    if (!*sql) continue;
    if (auto r = settings::put(c, std::string(kIndexKeyPrefix) + std::string(name), **sql, now); !r)
      return shared_types::forward_error(r);
    if (auto r = c.execute("DROP INDEX " + std::string(name)); !r) return shared_types::forward_error(r);
  }
  return {};
}

struct DeferredIndex {
  std::string key;
  std::string sql;
  static tl::expected<DeferredIndex, DbError> from_row(const Row& row) {
    DeferredIndex d;
    Decoder decode(row);
    decode("key", d.key)("value", d.sql);
    return decode.finish(std::move(d));
  }
};

// Makes the first deferred index left again; false when none was left.
tl::expected<bool, DbError> restore_index(Connection& c) {
  auto next = c.fetch_optional<DeferredIndex>(
      "SELECT key, value FROM settings WHERE key > ? AND key < ? ORDER BY key LIMIT 1", kIndexKeyPrefix, kIndexKeyEnd);
  if (!next) return shared_types::forward_error(next);
  if (!*next) return false;
  if (auto r = c.execute((*next)->sql); !r) return shared_types::forward_error(r);
  if (auto r = c.execute("DELETE FROM settings WHERE key = ?", (*next)->key); !r) return shared_types::forward_error(r);
  return true;
}

}  // namespace

tl::expected<void, DbError> restore_indexes(Connection& c) {
  return detail::atomically(c, [&]() -> tl::expected<void, DbError> {
    for (;;) {
      auto restored = restore_index(c);
      if (!restored) return shared_types::forward_error(restored);
      if (!*restored) return {};
    }
  });
}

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
    if (auto r = defer_indexes(c, now); !r) return shared_types::forward_error(r);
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
    // The indexes first: the counting reads by them.
    auto restored = restore_index(c);
    if (!restored) return shared_types::forward_error(restored);
    if (*restored) return false;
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
  auto since_pause = std::chrono::steady_clock::now();
  for (;;) {
    auto closed = close_step(c, steps);
    if (!closed) return closed;
    if (*closed) return true;
    if (c.in_transaction() || std::chrono::steady_clock::now() - since_pause < steps.hold) continue;
    std::this_thread::sleep_for(steps.pause);
    since_pause = std::chrono::steady_clock::now();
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
  if (triggers_on(c) == on) return;
  sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, nullptr);
  // Unlike its pragma, this takes effect inside a transaction too.
  sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_ENABLE_FKEY, on ? 1 : 0, nullptr);
}

}  // namespace db::first_fill
