#pragma once

// The database handle and its open.

#include <filesystem>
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

// The read pool and the single writer over one database file. Move-only;
// share it by reference counting.
class Db {
 public:
  Db(std::filesystem::path path, pool::Pool pool, writer::WriterHandle writer, writer::JoinHandle task);
  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() = default;

  const std::filesystem::path& path() const noexcept { return path_; }
  const pool::Pool& pool() const noexcept { return pool_; }
  const writer::WriterHandle& writer() const noexcept { return writer_; }

  // Shutdown: closes the read pool (waiting for lent connections), then
  // stops the writer after the jobs still queued have run.
  void close() &&;

 private:
  std::filesystem::path path_;
  pool::Pool pool_;
  writer::WriterHandle writer_;
  std::optional<writer::JoinHandle> task_;
};

struct OpenOptions {
  // Times the slow-mutation warning of the writer (steady clock when empty).
  writer::Clock clock;
};

// The server's open, in order: migrate on a connection of its own (foreign
// keys off), start the writer, run the one-time search backfill as the
// writer's first job, open the read pool of 4. Returns the first failure;
// nothing is logged here.
tl::expected<Db, DbError> open(const std::filesystem::path& path, OpenOptions options = {});

// The scanner program's open: no migration; its own writer, then a read pool
// of 1. Statements fail against a schema the server has not brought up to date.
tl::expected<Db, DbError> open_scanner(const std::filesystem::path& path, OpenOptions options = {});

}  // namespace db
