#include "db/db.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <sqlite3.h>

#include "db/counts.hpp"
#include "platform/file.hpp"
#include "db/migrate.hpp"
#include "db/read_scope.hpp"
#include "db/search.hpp"
#include "db/track_order.hpp"
#include "db/transaction.hpp"
#include "shared_types/log.hpp"
#include "shared_types/expected.hpp"
#include "platform/path_text.hpp"

namespace db {

// The stored counts' build: one writer job per step, each its own
// transaction, on a thread of its own that waits for each in turn, so that
// other jobs queued meanwhile run between two steps.
struct Db::CountBuild {
  std::atomic<bool> stop{false};
  std::thread thread;

  static std::unique_ptr<CountBuild> start(writer::WriterHandle writer, std::int64_t step) {
    auto build = std::make_unique<CountBuild>();
    build->thread = std::thread([writer = std::move(writer), step, stop = &build->stop] {
      while (!stop->load()) {
        auto done = writer.call([step](Connection& c) -> tl::expected<bool, DbError> {
          auto tx = Transaction::begin(c);
          if (!tx) return shared_types::forward_error(tx);
          auto d = counts::build_step(c, step);
          if (!d) return d;
          if (auto r = tx->commit(); !r) return shared_types::forward_error(r);
          return *d;
        });
        // Left for the next open; the counts are counted as they are read
        // meanwhile.
        if (!done) {
          shared_types::log::warn("db::counts", "счётчики не достроены", {{"error", done.error().text()}});
          return;
        }
        if (*done) return;
      }
    });
    return build;
  }
  ~CountBuild() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

void Db::release_memory(std::size_t keep) const {
  pool_.release_memory(keep);
  // Not waited for: a writer busy with a long job gives its cache back after it.
  writer_.submit([keep](Connection& c) -> tl::expected<std::size_t, DbError> { return pool::release_memory(c, keep); })
      .then([](auto) {});
}

void Db::wait_for_counts() {
  if (counting_ && counting_->thread.joinable()) counting_->thread.join();
}

std::filesystem::path database_path(const std::filesystem::path& data_dir) { return data_dir / "corvantique.db"; }

tl::expected<void, DbError> create_data_dir(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(data_dir, ec)) return {};
  if (data_dir.has_parent_path() && data_dir.parent_path() != data_dir) {
    std::filesystem::create_directories(data_dir.parent_path(), ec);
    if (ec)
      return tl::unexpected(
          DbError::connection("cannot create " + platform::utf8_of(data_dir.parent_path()) + ": " + ec.message()));
  }
  // Its parents are there now: only the data folder itself is made, owner only.
  if (auto made = platform::make_private_folder(data_dir, false); !made)
    return tl::unexpected(
        DbError::connection("cannot create " + platform::utf8_of(data_dir) + ": " + made.error().message));
  return {};
}

Db::Db(std::filesystem::path path, pool::Pool pool, writer::WriterHandle writer, writer::JoinHandle task)
    : path_(std::move(path)), pool_(std::move(pool)), writer_(std::move(writer)), task_(std::move(task)) {}

void Db::close() && {
  counting_.reset();
  pool_.close();
  if (task_) {
    writer::JoinHandle task = std::move(*task_);
    task_.reset();
    writer::shutdown(std::move(writer_), std::move(task));
  }
}

tl::expected<Db, DbError> open(const std::filesystem::path& path, OpenOptions options) {
  if (auto r = migrate(path); !r) return tl::unexpected(r.error());
  auto w = writer::spawn(path, std::move(options.clock));
  if (!w) return tl::unexpected(w.error());
  // On a later failure the handle is dropped: the queue closes and the
  // writer task ends by itself.
  auto backfill = w->handle.call([](Connection& c) { return search::backfill_docs(c); });
  if (!backfill) return tl::unexpected(backfill.error());
  auto title_keys = w->handle.call([](Connection& c) { return track_order::fill_title_keys(c); });
  if (!title_keys) return tl::unexpected(title_keys.error());
  auto built = w->handle.call([](Connection& c) { return counts::built(c); });
  if (!built) return tl::unexpected(built.error());
  auto pool = pool::connect(path, 4);
  if (!pool) return tl::unexpected(pool.error());
  Db db(path, std::move(*pool), std::move(w->handle), std::move(w->task));
  if (!*built) db.counting_ = Db::CountBuild::start(db.writer_, options.count_step);
  return db;
}

tl::expected<Db, DbError> open_scanner(const std::filesystem::path& path, OpenOptions options) {
  // A scan fills the log to its bound again and again; the log is cut to
  // nothing when the scanner's writer ends, unless it is shorter than one
  // copy (a rescan that changed little).
  writer::Checkpoints scan;
  scan.keep_log_to_bound = true;
  // Unmapped: a scan reads whole tables once (the folder tree, the lyrics),
  // and every mapped page it touched would stay in its resident set, which
  // then grows with the database instead of with the page cache's bound.
  // The bound stays small: each writer commit empties this connection's
  // cache at its next read anyway, so a large one only filled up between
  // commits, and a sort (the lyrics' read of every track) holds as many
  // bytes as the cache before it spills. 16 MiB held 32 MiB more at the
  // peak of a 200,000-file scan for a third fewer page reads, each a copy
  // from the system's file cache.
  pool::Options o;
  o.connect = pool::read_options(path);
  o.connect.mmap_bytes = 0;
  o.connect.cache_kib = 2 * 1024;
  o.max_connections = 1;
  // The read connection opens beside the writer's: each reads the schema
  // first, a few milliseconds that a short scan feels.
  std::optional<tl::expected<pool::Pool, DbError>> pool;
  std::thread reads([&] { pool.emplace(pool::Pool::open(std::move(o))); });
  auto w = writer::spawn(path, std::move(options.clock), scan);
  reads.join();
  if (!w) return tl::unexpected(w.error());
  if (!*pool) return tl::unexpected(pool->error());
  // A schema the server has not brought up to date has no build to carry
  // on; the scan's own statements fail against it as they would.
  auto built = w->handle.call([](Connection& c) { return counts::built(c); });
  Db db(path, std::move(**pool), std::move(w->handle), std::move(w->task));
  if (built && !*built) db.counting_ = Db::CountBuild::start(db.writer_, options.count_step);
  return db;
}

pool::Reads::Reads(const Db& db) noexcept : pool_(&db.pool()) {}

}  // namespace db
