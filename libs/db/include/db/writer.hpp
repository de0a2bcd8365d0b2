#pragma once

// The single writer: every change to the database is a job run, one at a
// time and in the order the sends succeeded, on the writer's own connection.
//
//   auto reply = db.writer().submit([&](db::Connection& c) -> tl::expected<int, db::DbError> { ... });
//   auto result = reply.get();          // or reply.then(callback)
//
// A mutation is any callable Connection& -> tl::expected<T, DbError>. The
// writer opens no transaction around it; a job that needs one opens it with
// db::Transaction, and whatever a job leaves open is rolled back before the
// next job runs. A reply taken more than 50 ms after the submission (the wait
// in the queue included) logs the warning "долгая мутация".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::writer {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Logs WARN "долгая мутация" (target db::writer) with `elapsed_ms` and `queued`.
void warn_slow_mutation(std::chrono::nanoseconds elapsed, std::size_t queued);

namespace detail {

// The writer's queue, counter and clock, shared by every handle and the task.
struct Shared;
std::chrono::steady_clock::time_point now(const Shared& shared);
std::size_t queued(const Shared& shared);
// Called with the reply in hand: the slow-mutation check over the time from
// the submission to the moment the reply was sent.
void replied(const Shared& shared, std::chrono::steady_clock::time_point started,
             std::chrono::steady_clock::time_point answered);
// Logs that nobody waits for a result any more.
void unclaimed();
// Logs a continuation that threw; the writer goes on with the next job.
void continuation_threw(const char* what) noexcept;

class Job {
 public:
  virtual ~Job() = default;
  virtual void run(Connection& connection) = 0;
};

// False when the queue is closed; the job is destroyed unrun then.
bool send(Shared& shared, std::unique_ptr<Job> job);

// One-shot reply channel.
template <class T>
struct OneShot {
  using Result = tl::expected<T, DbError>;
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result> value;
  bool abandoned = false;  // the sender went away without a value
  bool receiver_gone = false;
  std::chrono::steady_clock::time_point answered{};
  std::function<void(Result, bool, std::chrono::steady_clock::time_point)> continuation;

  void deliver(Result result, bool lost, std::chrono::steady_clock::time_point at = {}) {
    std::unique_lock lock(mutex);
    if (continuation) {
      auto f = std::move(continuation);
      continuation = nullptr;
      lock.unlock();
      f(std::move(result), lost, at);
      return;
    }
    if (receiver_gone) {
      lock.unlock();
      if (!lost) unclaimed();
      return;
    }
    value = std::move(result);
    abandoned = lost;
    answered = at;
    lock.unlock();
    ready.notify_all();
  }
};

template <class T, class F>
class MutationJob final : public Job {
 public:
  MutationJob(F mutation, std::shared_ptr<OneShot<T>> reply, const Shared* shared)
      : mutation_(std::move(mutation)), reply_(std::move(reply)), shared_(shared) {}
  ~MutationJob() override {
    if (reply_) reply_->deliver(tl::unexpected(DbError::writer_stopped()), true);
  }
  void run(Connection& connection) override {
    auto result = mutation_(connection);
    auto reply = std::move(reply_);
    reply->deliver(std::move(result), false, now(*shared_));
  }

 private:
  F mutation_;
  std::shared_ptr<OneShot<T>> reply_;
  const Shared* shared_;  // outlives every job: the writer task holds it
};

struct Sender;

}  // namespace detail

class JoinHandle;
struct Spawned;
class WriterHandle;

// When the writer's log is copied into the database file. The copies run on
// a thread and connection of their own (SQLite's passive checkpoint), so the
// writer goes on appending while they sync; the writer waits only when the
// log has reached `wait_pages`, until a copy has caught up with it, so that
// its next transaction starts the log over instead of growing it further.
// When the writer ends, the log is copied and cut to nothing, unless
// readers still use it or it is shorter than one copy, log and file alike
// (then it stays as the writer would have left it running on).
struct Checkpoints {
  // Log pages written since the last copy that start the next one. Each
  // copy writes every page changed since the one before once, however often
  // it changed meanwhile: rarer copies write the hot index pages fewer times.
  std::uint32_t copy_pages = 32000;
  // The bound of the log: some 512 MiB of 4 KiB pages (plus at most one
  // transaction). Each wait there costs a copy's syncs; every page read
  // that misses the cache searches the log's index, which grows with it.
  std::uint32_t wait_pages = 128000;
  // The log file keeps its length up to the bound when it starts over,
  // instead of the connection's journal_size_limit: cut back each time, it
  // was given back to the file system and claimed again page by page while
  // the writer appended, a third of a large scan's writer time.
  // A log shorter than one copy also stays when this writer's connection is
  // the file's last one to close.
  bool keep_log_to_bound = false;
  // The bound follows the database: `size_multiple` times the database
  // file's length, at least `floor_pages`, never above `wait_pages`, so that
  // a scan of a small library needs little more disk than it writes (a 33 MB
  // database kept a 280 MB log at the fixed bound). Copies start at a
  // quarter of the bound when that is less than `copy_pages`.
  std::uint32_t floor_pages = 16384;  // 64 MiB of 4 KiB pages
  std::uint32_t size_multiple = 2;
  // How often, with no copy asked for, the log's length is looked at: one
  // that a reader held past the bound is cut once no reader needs it.
  std::chrono::milliseconds log_check{1000};
};

// Starts the writer on a connection already open (clock as for spawn); the
// checkpoints open their connection with the same options.
tl::expected<Spawned, DbError> start(Connection connection, Clock clock, Checkpoints checkpoints = {});
void shutdown(WriterHandle handle, JoinHandle task);

// The receiving half of one job's reply. Take it once, with get() or then();
// dropping it untaken leaves the job to run to its end all the same.
template <class T>
class Reply {
 public:
  using Result = tl::expected<T, DbError>;

  Reply(std::shared_ptr<detail::OneShot<T>> state, std::shared_ptr<detail::Shared> shared,
        std::chrono::steady_clock::time_point started)
      : state_(std::move(state)), shared_(std::move(shared)), started_(started) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  ~Reply() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Blocks until the job answered; WriterStopped when it never will.
  Result get() {
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->ready.wait(lock, [&] { return state->value.has_value(); });
    Result result = std::move(*state->value);
    bool lost = state->abandoned;
    auto answered = state->answered;
    lock.unlock();
    if (!lost) detail::replied(*shared_, started_, answered);
    return result;
  }

  // Calls f with the result, on the writer's thread (or here, when the result
  // is already in). f must not wait for another writer job; what it throws is
  // logged and goes no further.
  void then(std::function<void(Result)> f) {
    auto state = std::move(state_);
    auto finish = [shared = shared_, started = started_, f = std::move(f)](
                      Result result, bool lost, std::chrono::steady_clock::time_point answered) {
      if (!lost) detail::replied(*shared, started, answered);
      // It runs on the writer's thread: what it throws must not end the writer.
      try {
        f(std::move(result));
      } catch (const std::exception& e) {
        detail::continuation_threw(e.what());
      } catch (...) {
        detail::continuation_threw("not an exception");
      }
    };
    std::unique_lock lock(state->mutex);
    if (state->value) {
      Result result = std::move(*state->value);
      bool lost = state->abandoned;
      auto answered = state->answered;
      lock.unlock();
      finish(std::move(result), lost, answered);
      return;
    }
    state->continuation = std::move(finish);
  }

 private:
  std::shared_ptr<detail::OneShot<T>> state_;
  std::shared_ptr<detail::Shared> shared_;
  std::chrono::steady_clock::time_point started_;
};

// The submitters' handle: cheap to copy; the queue closes when the last copy
// is released (jobs already in it still run).
class WriterHandle {
 public:
  WriterHandle() = default;

  template <class F>
  auto submit(F mutation) const {
    using Result = std::invoke_result_t<F&, Connection&>;
    using T = typename Result::value_type;
    auto state = std::make_shared<detail::OneShot<T>>();
    if (!sender_) {
      state->deliver(tl::unexpected(DbError::writer_stopped()), true);
      return Reply<T>(std::move(state), shared(), {});
    }
    auto started = detail::now(*shared());
    auto to = shared();
    detail::send(*to, std::make_unique<detail::MutationJob<T, F>>(std::move(mutation), state, to.get()));
    return Reply<T>(std::move(state), shared(), started);
  }

  // submit(mutation).get()
  template <class F>
  auto call(F mutation) const {
    return submit(std::move(mutation)).get();
  }

  // Jobs taken by the writer and not yet finished: 1 while one runs.
  std::size_t queued() const;

  // True while this handle holds the sending side.
  explicit operator bool() const noexcept { return sender_ != nullptr; }

 private:
  friend void shutdown(WriterHandle handle, JoinHandle task);
  friend tl::expected<Spawned, DbError> start(Connection connection, Clock clock, Checkpoints checkpoints);
  std::shared_ptr<detail::Shared> shared() const;
  std::shared_ptr<detail::Sender> sender_;
};

// The writer task. Dropping it without shutdown() leaves the task to end by
// itself once the queue closes.
class JoinHandle {
 public:
  JoinHandle() noexcept;
  JoinHandle(JoinHandle&&) noexcept;
  JoinHandle& operator=(JoinHandle&&) noexcept;
  ~JoinHandle();

 private:
  struct Task;
  friend void shutdown(WriterHandle handle, JoinHandle task);
  friend tl::expected<Spawned, DbError> start(Connection connection, Clock clock, Checkpoints checkpoints);
  std::unique_ptr<Task> task_;
};

struct Spawned {
  WriterHandle handle;
  JoinHandle task;
};

// Opens the writer's connection with pool::write_options(path) and starts the
// writer on it; Query when the connection, or the second one its checkpoints
// run on, cannot be opened (nothing started). The clock times the
// slow-mutation warning (steady clock when empty).
tl::expected<Spawned, DbError> spawn(const std::filesystem::path& path, Clock clock = {}, Checkpoints checkpoints = {});

// Releases the handle, lets the queued jobs run, waits for the task to end.
// Logs ERROR "задача писателя завершилась аварийно" when a job aborted it.
void shutdown(WriterHandle handle, JoinHandle task);

// A Query error reported by SQLite as a unique-constraint violation
// (extended code SQLITE_CONSTRAINT_UNIQUE, or the message "UNIQUE constraint
// failed", which a primary key's violation carries too).
bool is_unique_violation(const DbError& error);

}  // namespace db::writer
