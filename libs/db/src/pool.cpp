#include "db/pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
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
  return o;
}

ConnectOptions read_options(const std::filesystem::path& path) {
  ConnectOptions o = write_options(path);
  o.query_only = true;
  return o;
}

namespace detail {

struct Idle {
  Connection connection;
  TimePoint created;
  TimePoint last_used;
};

struct State {
  Options options;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::uint64_t> waiters;  // tickets in arrival order
  std::uint64_t next_ticket = 0;
  std::vector<Idle> idle;             // most recently used last
  std::size_t open = 0;               // idle + lent + being opened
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
      } else {
        idle.push_back(Idle{std::move(connection), created, t});
      }
      auto more = take_expired(t);
      for (auto& c : more) retired.push_back(std::move(c));
    }
    changed.notify_all();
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
  std::unique_lock lock(s.mutex);
  if (s.closed) return tl::unexpected(DbError::query({QueryFailure::Kind::PoolClosed, 0, {}}));
  const std::uint64_t ticket = s.next_ticket++;
  s.waiters.push_back(ticket);
  auto my_turn = [&] {
    return s.closed || (s.waiters.front() == ticket && (!s.idle.empty() || s.open < s.options.max_connections));
  };
  auto leave = [&] {
    for (auto it = s.waiters.begin(); it != s.waiters.end(); ++it) {
      if (*it == ticket) {
        s.waiters.erase(it);
        break;
      }
    }
  };
  if (!s.changed.wait_until(lock, deadline, my_turn)) {
    leave();
    lock.unlock();
    s.changed.notify_all();
    return tl::unexpected(DbError::query({QueryFailure::Kind::PoolTimeout, 0, {}}));
  }
  leave();
  if (s.closed) {
    lock.unlock();
    s.changed.notify_all();
    return tl::unexpected(DbError::query({QueryFailure::Kind::PoolClosed, 0, {}}));
  }

  auto warn_if_slow = [&] {
    auto elapsed = s.now() - started;
    if (elapsed > s.options.slow_acquire) {
      shared_types::log::warn(kTarget, "долгое ожидание соединения",
                              {{"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}});
    }
  };

  // Reuse the most recently used idle connection that is still good.
  while (!s.idle.empty()) {
    detail::Idle c = std::move(s.idle.back());
    s.idle.pop_back();
    bool good = !s.expired(c, s.now());
    lock.unlock();
    if (good) good = c.connection.fetch_one<std::int64_t>("SELECT 1").has_value();
    if (good) {
      s.changed.notify_all();
      warn_if_slow();
      return Lease(state_, std::move(c.connection), c.created);
    }
    { Connection dead = std::move(c.connection); }
    lock.lock();
    --s.open;
  }
  ++s.open;
  lock.unlock();
  s.changed.notify_all();
  auto connection = Connection::open(s.options.connect);
  if (!connection) {
    {
      std::lock_guard relock(s.mutex);
      --s.open;
    }
    s.changed.notify_all();
    return tl::unexpected(connection.error());
  }
  warn_if_slow();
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
  lock.unlock();
  s.changed.notify_all();
  idle.clear();
  lock.lock();
  s.changed.wait(lock, [&] { return s.open == 0; });
}

std::size_t Pool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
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
