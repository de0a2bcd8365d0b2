#include "db/pool.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "shared_types/log.hpp"

namespace db::pool {

namespace {
constexpr std::string_view kTarget = "db::pool";
using TimePoint = std::chrono::steady_clock::time_point;
}  // namespace

ConnectOptions write_options(const std::filesystem::path& path) {
  ConnectOptions o;
  o.path = path;
  // A statement inside a long transaction journals every page it touches
  // again; spilled to a file, that was two writes per page of each upsert.
  o.temp_in_memory = true;
  // The ids are random, so each transaction of a scan dirties pages all
  // over every index; a scan sizes its transactions to fit this cache, so
  // that they do not spill to the log before their end and read it back.
  o.cache_kib = kWriterCacheKib;
  // A scan rewrites the same index pages batch after batch: checkpoints four
  // times rarer copy them to the file far fewer times, with a quarter of the
  // fsyncs. Durability is the same. The writer copies its log on a thread of
  // its own instead (writer::Checkpoints); this serves the migrations.
  o.wal_autocheckpoint = 4000;
  // The writer's log may grow to some 512 MiB; once it starts over, the
  // file goes back to this, except for the scanner's writer, which keeps it
  // to the bound (writer::Checkpoints).
  o.journal_size_limit = std::int64_t{32} << 20;
  o.gather_log_appends = true;
  // A scan's statements write hundreds of rows each and outgrew SQLite's
  // default slots: the C library's allocator took a twentieth more of a
  // first scan's writer instructions than with these 2.3 MiB.
  o.lookaside_slots = 2000;
  return o;
}

ConnectOptions read_options(const std::filesystem::path& path) {
  ConnectOptions o = write_options(path);
  o.query_only = true;
  o.stable_plans = true;
  o.temp_in_memory = false;
  o.wal_autocheckpoint = 0;
  o.journal_size_limit = 0;
  o.gather_log_appends = false;
  o.lookaside_slots = 0;
  // Browse pages touch thousands of scattered rows of a large catalogue, so
  // each connection gets a cache that holds them, and no memory map: SQLite
  // builds and parses a new page object on every fetch of a mapped page,
  // while a cached one stays parsed. At 200,000 tracks the browse pages were
  // as fast or faster so (faster on a loaded machine), and the server's
  // resident set was half the mapped one's: the cache holds the pages read.
  o.mmap_bytes = 0;
  o.cache_kib = 64 * 1024;
  return o;
}

namespace detail {

struct Idle {
  Connection connection;
  TimePoint created;
  TimePoint last_used;
};

// One thread waiting for a connection. A released connection is handed to
// the first waiter directly and only that waiter is woken: waking every
// waiter on each release made them all fight for the lock.
struct Waiter {
  std::condition_variable cv;
  std::optional<Idle> handed;  // a connection given to this waiter
  bool may_open = false;       // a slot came free: open a connection
  bool closed = false;
  bool done() const { return handed || may_open || closed; }
};

struct State {
  Options options;
  std::mutex mutex;
  std::condition_variable drained;  // open went down (close() waits on it)
  std::deque<Waiter*> waiters;      // in arrival order
  std::vector<Idle> idle;           // most recently used last
  std::size_t open = 0;             // idle + lent + being opened
  bool closed = false;

  TimePoint now() const { return options.clock ? options.clock() : std::chrono::steady_clock::now(); }

  bool expired(const Idle& c, TimePoint t) const {
    return t - c.created >= options.max_lifetime || t - c.last_used >= options.idle_timeout;
  }

  // Takes the idle connections past their time out of the list (under the lock).
  std::vector<Connection> take_expired(TimePoint t) {
    std::vector<Connection> out;
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(*it, t)) {
        out.push_back(std::move(it->connection));
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    return out;
  }

  // A slot was freed (under the lock): the first waiter may open one.
  void slot_freed() {
    drained.notify_all();
    if (waiters.empty()) return;
    Waiter* w = waiters.front();
    waiters.pop_front();
    w->may_open = true;
    w->cv.notify_one();
  }

  void give_back(Connection connection, TimePoint created) {
    // A reader never keeps a transaction across leases.
    if (connection.raw() && connection.in_transaction()) (void)connection.execute("ROLLBACK");
    std::vector<Connection> retired;
    {
      std::lock_guard lock(mutex);
      TimePoint t = now();
      if (closed || t - created >= options.max_lifetime) {
        retired.push_back(std::move(connection));
        --open;
        if (!closed) slot_freed();
        drained.notify_all();
      } else if (!waiters.empty()) {
        Waiter* w = waiters.front();
        waiters.pop_front();
        w->handed.emplace(Idle{std::move(connection), created, t});
        w->cv.notify_one();
      } else {
        idle.push_back(Idle{std::move(connection), created, t});
      }
      auto more = take_expired(t);
      for (auto& c : more) retired.push_back(std::move(c));
      for (std::size_t i = 0; i < more.size(); ++i) slot_freed();
    }
    retired.clear();  // closed outside the lock
  }
};

}  // namespace detail

Lease::Lease(std::shared_ptr<detail::State> pool, Connection connection, TimePoint created) noexcept
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), created_(other.created_) {
  other.connection_.reset();
}

Lease::~Lease() {
  if (pool_ && connection_) pool_->give_back(std::move(*connection_), created_);
}

tl::expected<Pool, DbError> Pool::open(Options options) {
  if (options.max_connections == 0) options.max_connections = 1;
  auto state = std::make_shared<detail::State>();
  state->options = std::move(options);
  Pool pool(state);
  auto first = pool.acquire();
  if (!first) return tl::unexpected(first.error());
  return pool;
}

tl::expected<Lease, DbError> Pool::acquire() const {
  auto& s = *state_;
  const TimePoint started = s.now();
  const auto deadline = std::chrono::steady_clock::now() + s.options.acquire_timeout;
  auto closed_error = [] { return tl::unexpected(DbError::query({QueryFailure::Kind::PoolClosed, 0, {}})); };
  auto warn_if_slow = [&] {
    auto elapsed = s.now() - started;
    if (elapsed > s.options.slow_acquire) {
      shared_types::log::warn(kTarget, "долгое ожидание соединения",
                              {{"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}});
    }
  };

  std::unique_lock lock(s.mutex);
  if (s.closed) return closed_error();
  std::optional<detail::Idle> got;
  bool may_open = false;
  if (s.waiters.empty()) {
    // Nobody is ahead: the most recently used idle connection still in its
    // time, else a new one while there is room.
    while (!s.idle.empty() && !got) {
      detail::Idle c = std::move(s.idle.back());
      s.idle.pop_back();
      if (s.expired(c, s.now())) {
        --s.open;
        lock.unlock();
        { Connection dead = std::move(c.connection); }
        lock.lock();
        continue;
      }
      got.emplace(std::move(c));
    }
    if (!got && s.open < s.options.max_connections) {
      ++s.open;
      may_open = true;
    }
  }
  if (!got && !may_open) {
    detail::Waiter me;
    s.waiters.push_back(&me);
    const bool woken = me.cv.wait_until(lock, deadline, [&] { return me.done(); });
    if (!woken) {
      std::erase(s.waiters, &me);
      return tl::unexpected(DbError::query({QueryFailure::Kind::PoolTimeout, 0, {}}));
    }
    if (me.handed) {
      got = std::move(me.handed);
    } else if (me.may_open) {
      ++s.open;
      may_open = true;
    } else {
      return closed_error();
    }
  }
  lock.unlock();

  if (got) {
    // The health check costs no statement: a live handle outside any
    // transaction is good (give_back rolls back what a reader left open).
    if (got->connection.raw() && !got->connection.in_transaction()) {
      warn_if_slow();
      return Lease(state_, std::move(got->connection), got->created);
    }
    { Connection dead = std::move(got->connection); }
    // Its slot is ours: fill it with a new connection.
  }
  auto connection = Connection::open(s.options.connect);
  if (!connection) {
    std::lock_guard relock(s.mutex);
    --s.open;
    s.slot_freed();
    return tl::unexpected(connection.error());
  }
  warn_if_slow();
  return Lease(state_, std::move(*connection), s.now());
}

std::optional<Lease> Pool::try_acquire_spare() const {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.closed || !s.waiters.empty()) return std::nullopt;
  const TimePoint t = s.now();
  while (!s.idle.empty() && s.expired(s.idle.back(), t)) {
    detail::Idle dead = std::move(s.idle.back());
    s.idle.pop_back();
    --s.open;
    lock.unlock();
    { Connection closing = std::move(dead.connection); }
    lock.lock();
  }
  if (s.idle.size() + (s.options.max_connections - s.open) < 2) return std::nullopt;
  if (!s.idle.empty()) {
    detail::Idle c = std::move(s.idle.back());
    s.idle.pop_back();
    lock.unlock();
    if (c.connection.raw() && !c.connection.in_transaction()) return Lease(state_, std::move(c.connection), c.created);
    { Connection dead = std::move(c.connection); }
    lock.lock();
    --s.open;
    s.slot_freed();
    return std::nullopt;
  }
  ++s.open;
  lock.unlock();
  auto connection = Connection::open(s.options.connect);
  if (!connection) {
    std::lock_guard relock(s.mutex);
    --s.open;
    s.slot_freed();
    return std::nullopt;
  }
  return Lease(state_, std::move(*connection), s.now());
}

void Pool::close() const {
  if (!state_) return;
  auto& s = *state_;
  std::vector<detail::Idle> idle;
  std::unique_lock lock(s.mutex);
  s.closed = true;
  idle.swap(s.idle);
  s.open -= idle.size();
  for (auto* w : s.waiters) {
    w->closed = true;
    w->cv.notify_one();
  }
  s.waiters.clear();
  lock.unlock();
  idle.clear();
  lock.lock();
  s.drained.wait(lock, [&] { return s.open == 0; });
}

std::size_t Pool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

namespace {
std::size_t cache_bytes(sqlite3* handle) {
  int used = 0, highest = 0;
  if (sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK) return 0;
  return static_cast<std::size_t>(used);
}
}  // namespace

std::size_t release_memory(Connection& connection, std::size_t keep) {
  if (cache_bytes(connection.raw()) <= keep) return 0;
  sqlite3_db_release_memory(connection.raw());
  return 1;
}

std::size_t Pool::release_memory(std::size_t keep) const {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  std::size_t released = 0;
  for (auto& c : s.idle) released += db::pool::release_memory(c.connection, keep);
  return released;
}

std::size_t Pool::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

std::size_t Pool::max_connections() const { return state_->options.max_connections; }

tl::expected<Pool, DbError> connect(const std::filesystem::path& path, std::size_t n) {
  Options o;
  o.connect = read_options(path);
  o.max_connections = n == 0 ? 1 : n;
  return Pool::open(std::move(o));
}

}  // namespace db::pool
