#pragma once

// The read pool: a small pool of our own over SQLite connections.
//
// Reads borrow a connection (`acquire`), run their statements and give it
// back when the lease ends. Waiters are served first come, first served: a
// returned connection goes straight to the first waiter, and only that one
// is woken. An idle connection is checked before it is handed out again (a
// live handle outside any transaction; no statement runs), closed after the
// idle timeout and retired at the end of its lifetime.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "shared_types/expected.hpp"

namespace db::pool {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Options {
  ConnectOptions connect;
  std::size_t max_connections = 1;
  std::chrono::milliseconds acquire_timeout{10000};
  std::chrono::milliseconds slow_acquire{2000};  // logged at warning level above this
  std::chrono::milliseconds idle_timeout{600000};
  std::chrono::milliseconds max_lifetime{1800000};
  // Judges idle time and lifetime; the steady clock when empty.
  Clock clock;
};

// Read connections: WAL, synchronous NORMAL, busy timeout 10 s, foreign keys
// ON, query_only ON, 100 cached statements, a 64 MiB page cache, no memory map,
// plans that do not depend on bound values (the browse statements' plans
// are the same with their values known).
// Nothing is opened.
ConnectOptions read_options(const std::filesystem::path& path);
// Migration and writer connections: the same without query_only and the
// memory map, with statement journals in memory, a 48 MiB page cache, a
// checkpoint every 4000 WAL pages (the writer copies its log itself), a
// log file cut back to 32 MiB when it starts over and log appends gathered.
ConnectOptions write_options(const std::filesystem::path& path);
// The writer's page cache in KiB: what a scan transaction may dirty is sized
// from it. It is the one part of a scan's memory that grows with the
// library until it is full; at 200,000 files 48 MiB scanned as fast as
// 64 MiB (with the log kept at its length and its appends gathered, pages
// read back cost little), 32 MiB a fifth slower.
inline constexpr std::int64_t kWriterCacheKib = 48 * 1024;

namespace detail {
struct State;
}

// A borrowed connection; returns to its pool when destroyed.
class Lease {
 public:
  Lease(std::shared_ptr<detail::State> pool, Connection connection,
        std::chrono::steady_clock::time_point created) noexcept;
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  Connection& operator*() noexcept { return *connection_; }
  Connection* operator->() noexcept { return &*connection_; }

 private:
  std::shared_ptr<detail::State> pool_;
  std::optional<Connection> connection_;
  std::chrono::steady_clock::time_point created_;
};

// A shared handle: copies refer to the same pool.
class Pool {
 public:
  // Opens the pool eagerly: one connection is opened and checked within the
  // acquire timeout, so an unusable file fails here (Query).
  static tl::expected<Pool, DbError> open(Options options);

  // A connection, waiting in arrival order up to the acquire timeout
  // (Query PoolTimeout), or Query PoolClosed after close().
  tl::expected<Lease, DbError> acquire() const;

  // A connection without waiting, only while nobody waits and another one
  // stays free for whoever comes next (idle, or room to open it): for work
  // that splits over several connections without taking them from others.
  std::optional<Lease> try_acquire_spare() const;

  // Runs f(Connection&) -> tl::expected<T, DbError> on a borrowed connection.
  template <class F>
  auto read(F&& f) const -> std::invoke_result_t<F, Connection&> {
    auto lease = acquire();
    if (!lease) return shared_types::forward_error(lease);
    return std::forward<F>(f)(**lease);
  }

  // Stops handing out connections, waits until every lent one is back, and
  // closes them all. Idempotent.
  void close() const;

  // Each idle connection whose page cache holds more than `keep` bytes
  // gives it back (sqlite3_db_release_memory); lent ones are left alone.
  // Pages are read again on demand. Answers how many gave theirs back.
  std::size_t release_memory(std::size_t keep) const;

  // Connections open now (idle and lent), and idle ones.
  std::size_t size() const;
  std::size_t idle() const;
  std::size_t max_connections() const;

 private:
  explicit Pool(std::shared_ptr<detail::State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::State> state_;
};

// One connection's part of Pool::release_memory: 1 when it gave back its
// page cache, 0 when that held `keep` bytes or less.
std::size_t release_memory(Connection& connection, std::size_t keep);

// The read pool over read_options(path) with at most max(n, 1) connections.
tl::expected<Pool, DbError> connect(const std::filesystem::path& path, std::size_t n);

}  // namespace db::pool
