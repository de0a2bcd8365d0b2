#include "db/writer.hpp"

#include <deque>
#include <exception>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "shared_types/log.hpp"

namespace db::writer {

namespace {
constexpr std::string_view kTarget = "db::writer";
constexpr std::chrono::milliseconds kSlowMutation{50};
}  // namespace

namespace detail {

struct Shared {
  Clock clock;
  std::atomic<std::size_t> queued{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Job>> jobs;
  bool closed = false;
  std::string failure;  // why the task ended abnormally; empty when it did not
};

struct Sender {
  explicit Sender(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  ~Sender() {
    {
      std::lock_guard lock(shared->mutex);
      shared->closed = true;
    }
    shared->changed.notify_all();
  }
  std::shared_ptr<Shared> shared;
};

std::chrono::steady_clock::time_point now(const Shared& shared) {
  return shared.clock ? shared.clock() : std::chrono::steady_clock::now();
}

std::size_t queued(const Shared& shared) { return shared.queued.load(); }

void replied(const Shared& shared, std::chrono::steady_clock::time_point started,
             std::chrono::steady_clock::time_point answered) {
  auto elapsed = answered - started;
  if (elapsed > kSlowMutation) warn_slow_mutation(elapsed, queued(shared));
}

void continuation_threw(const char* what) noexcept {
  try {
    shared_types::log::error(kTarget, "продолжение результата мутации бросило исключение", {{"error", what}});
  } catch (...) {
  }
}

void unclaimed() { shared_types::log::debug(kTarget, "результат мутации некому отдать — вызывающий ушёл"); }

bool send(Shared& shared, std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.closed) {
      shared.jobs.push_back(std::move(job));
      shared.changed.notify_all();
      return true;
    }
  }
  job.reset();  // its reply answers WriterStopped
  return false;
}

}  // namespace detail

void warn_slow_mutation(std::chrono::nanoseconds elapsed, std::size_t queued) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  shared_types::log::warn(kTarget, "долгая мутация", {{"elapsed_ms", ms}, {"queued", queued}});
}

std::size_t WriterHandle::queued() const { return sender_ ? detail::queued(*sender_->shared) : 0; }

std::shared_ptr<detail::Shared> WriterHandle::shared() const { return sender_ ? sender_->shared : nullptr; }

struct JoinHandle::Task {
  std::thread thread;
  std::shared_ptr<detail::Shared> shared;
  ~Task() {
    if (thread.joinable()) thread.detach();
  }
};

JoinHandle::JoinHandle() noexcept = default;
JoinHandle::JoinHandle(JoinHandle&&) noexcept = default;
JoinHandle& JoinHandle::operator=(JoinHandle&&) noexcept = default;
JoinHandle::~JoinHandle() = default;

namespace {

void run(Connection connection, std::shared_ptr<detail::Shared> shared) {
  auto& s = *shared;
  for (;;) {
    std::unique_ptr<detail::Job> job;
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&] { return !s.jobs.empty() || s.closed; });
      if (s.jobs.empty()) break;
      job = std::move(s.jobs.front());
      s.jobs.pop_front();
    }
    s.queued.fetch_add(1);
    std::string failure;
    try {
      job->run(connection);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    job.reset();
    // A job that failed or returned before its COMMIT must not leave half a
    // transaction to the next one.
    if (connection.raw() && connection.in_transaction()) (void)connection.execute_script("ROLLBACK");
    s.queued.fetch_sub(1);
    if (!failure.empty()) {
      // Aborted: the queued jobs are dropped (their submitters get
      // WriterStopped) and later submissions fail at once.
      std::deque<std::unique_ptr<detail::Job>> dropped;
      {
        std::lock_guard lock(s.mutex);
        s.failure = failure.empty() ? "job failed" : failure;
        s.closed = true;
        dropped.swap(s.jobs);
      }
      dropped.clear();
      break;
    }
  }
  if (auto closed = connection.close(); !closed) {
    shared_types::log::warn(kTarget, "соединение писателя закрылось с ошибкой", {{"error", closed.error().text()}});
  }
}

}  // namespace

tl::expected<Spawned, DbError> start(Connection connection, Clock clock) {
  auto shared = std::make_shared<detail::Shared>();
  shared->clock = std::move(clock);
  Spawned out;
  out.handle.sender_ = std::make_shared<detail::Sender>(shared);
  out.task.task_ = std::make_unique<JoinHandle::Task>();
  out.task.task_->shared = shared;
  out.task.task_->thread = std::thread(run, std::move(connection), shared);
  return out;
}

tl::expected<Spawned, DbError> spawn(const std::filesystem::path& path, Clock clock) {
  auto connection = Connection::open(pool::write_options(path));
  if (!connection) return tl::unexpected(connection.error());
  return start(std::move(*connection), std::move(clock));
}

void shutdown(WriterHandle handle, JoinHandle task) {
  handle.sender_.reset();
  if (!task.task_) return;
  if (task.task_->thread.joinable()) task.task_->thread.join();
  std::string failure;
  {
    std::lock_guard lock(task.task_->shared->mutex);
    failure = task.task_->shared->failure;
  }
  if (!failure.empty()) shared_types::log::error(kTarget, "задача писателя завершилась аварийно", {{"error", failure}});
}

bool is_unique_violation(const DbError& error) {
  const QueryFailure* f = error.failure();
  if (!f || f->kind != QueryFailure::Kind::Database) return false;
  if (f->code == 2067) return true;
  return f->message.find("UNIQUE constraint failed") != std::string::npos;
}

}  // namespace db::writer
