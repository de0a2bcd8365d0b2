#pragma once

// A migrated database in a temporary directory, opened as the server opens
// it, with shortcuts for seeding rows through the writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../fixture.hpp"
#include "db/db.hpp"

namespace db::test {

class QueryDb {
 public:
  QueryDb();
  ~QueryDb();
  QueryDb(const QueryDb&) = delete;
  QueryDb& operator=(const QueryDb&) = delete;

  Db& db() { return *db_; }
  const pool::Pool& pool() const { return db_->pool(); }

  // Runs a mutation on the writer; fails the test on a DbError.
  template <class F>
  auto write(F mutation) {
    auto r = db_->writer().call(std::move(mutation));
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().text());
    return r;
  }

  // One statement through the writer; the test fails on error.
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    std::string text(sql);
    write([&](Connection& c) { return c.execute(text, args...); });
  }

  // One value of the first column of the first row (on the writer's
  // connection, so it sees everything committed before).
  template <class T, class... A>
  T value(std::string_view sql, const A&... args) {
    std::string text(sql);
    auto r = write([&](Connection& c) { return c.fetch_one<T>(text, args...); });
    return r ? *r : T{};
  }

  std::int64_t count(std::string_view table, std::string_view where = "1") {
    return value<std::int64_t>("SELECT count(*) FROM " + std::string(table) + " WHERE " + std::string(where));
  }

  // Seeds: a library path, a media file of it, and simple catalogue rows.
  std::string add_library_path(std::string_view path = "/music", std::string_view added_at = "2026-01-01T00:00:00Z");
  std::string add_media_file(std::string_view path_id, std::string_view relative_path,
                             std::optional<std::int64_t> bit_depth = std::nullopt,
                             std::optional<std::int64_t> sample_rate = std::nullopt, bool missing = false);
  std::string add_artist(std::string_view name);
  std::string add_album(std::string_view artist_id, std::string_view title);
  std::string add_track(std::string_view album_id, std::string_view artist_id, std::string_view title,
                        std::optional<std::int64_t> duration_ms = std::nullopt);
  // n bare tracks in one writer job; answers their ids.
  std::vector<std::string> add_tracks(std::string_view album_id, std::string_view artist_id, int n);
  std::string add_stream(std::string_view track_id, std::string_view media_file_id, bool preferred = true);
  std::string add_user(std::string_view username = "owner");

 private:
  TempDir dir_;
  std::optional<Db> db_;
};

}  // namespace db::test
