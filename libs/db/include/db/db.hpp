#pragma once

// The database handle and its open.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/writer.hpp"

namespace db {

// data_dir / "corvantique.db": the one file name both programs use.
std::filesystem::path database_path(const std::filesystem::path& data_dir);

// Creates the data directory (and missing parents) readable by its owner
// only (0700); the settings table holds the token-signing secret. An existing
// directory is left as it is. Query (Connection) on failure.
tl::expected<void, DbError> create_data_dir(const std::filesystem::path& data_dir);

struct OpenOptions {
  // Times the slow-mutation warning of the writer (steady clock when empty).
  writer::Clock clock;
  // Tracks one writer job of the stored counts' build takes in: at 200,000
  // tracks a step of 5,000 held the writer for about half a second on a
  // loaded machine, where other jobs queue behind it.
  std::int64_t count_step = 2000;
};

// The read pool and the single writer over one database file. Move-only;
// share it by reference counting.
class Db {
 public:
  Db(std::filesystem::path path, pool::Pool pool, writer::WriterHandle writer, writer::JoinHandle task);
  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  const std::filesystem::path& path() const noexcept { return path_; }
  const pool::Pool& pool() const noexcept { return pool_; }
  const writer::WriterHandle& writer() const noexcept { return writer_; }

  // Shutdown: stops the stored counts' build between two of its steps,
  // closes the read pool (waiting for lent connections), then stops the
  // writer after the jobs still queued have run.
  void close() &&;

  // Page caches past `keep` bytes go back: the idle read connections' now
  // (Pool::release_memory), the writer's as a job of its own.
  void release_memory(std::size_t keep) const;

  // Returns once the stored counts' build that open started has ended (at
  // once when there was none). Not to be called from two threads at once.
  void wait_for_counts();

 private:
  friend tl::expected<Db, DbError> open(const std::filesystem::path& path, OpenOptions options);
  friend tl::expected<Db, DbError> open_scanner(const std::filesystem::path& path, OpenOptions options);
  struct CountBuild;

  std::filesystem::path path_;
  pool::Pool pool_;
  writer::WriterHandle writer_;
  std::optional<writer::JoinHandle> task_;
  // Last: it stops and goes before the writer does.
  std::unique_ptr<CountBuild> counting_;
};

// The server's open, in order: migrate on a connection of its own (foreign
// keys off), start the writer, run the one-time search backfill as the
// writer's first job, open the read pool of 4. Returns the first failure;
// nothing is logged here. When a migration asked for the stored counts to be
// built, the build runs after open has returned, one writer job of
// `count_step` tracks at a time between the other jobs; until it is done
// the counts are counted from the rows as they are read.
tl::expected<Db, DbError> open(const std::filesystem::path& path, OpenOptions options = {});

// The scanner program's open: no migration; its own writer, then a read pool
// of 1. Statements fail against a schema the server has not brought up to date.
// A stored counts' build left to do is carried on as open does it, between
// the scan's own writer jobs: the server may be building them at the same
// time, and each step takes the write lock before it reads where the build
// stands, so the two programs' steps follow one another and none counts a
// track twice. Closing stops it between two steps.
tl::expected<Db, DbError> open_scanner(const std::filesystem::path& path, OpenOptions options = {});

}  // namespace db
