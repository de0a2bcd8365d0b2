#include "db/writer.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <sqlite3.h>

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "db/pool.hpp"
#include "shared_types/log.hpp"
#include "platform/path_text.hpp"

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
  // Dropped without shutdown(): joining here would wait until every copy of
  // the WriterHandle is gone (only then does the queue close), which a copy
  // held by the dropper's own caller makes a wait without end. The thread
  // owns all it touches (its connection, the log copier and a share of the
  // queue), so detached it runs the queued jobs and ends by itself once the
  // last handle lets go.
  ~Task() {
    if (thread.joinable()) thread.detach();
  }
};

JoinHandle::JoinHandle() noexcept = default;
JoinHandle::JoinHandle(JoinHandle&&) noexcept = default;
JoinHandle& JoinHandle::operator=(JoinHandle&&) noexcept = default;
JoinHandle::~JoinHandle() = default;

namespace {

namespace log = shared_types::log;

std::int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

std::uint64_t log_file_bytes(const std::filesystem::path& database, std::error_code& ec) {
  return std::filesystem::file_size(platform::with_suffix(database, "-wal"), ec);
}

// Copies of the writer's log into the database file, on their own thread
// and connection. A copy only reads the log and writes the database file, so
// the writer appends to the log meanwhile; SQLite keeps a copy from passing
// what a reader still needs.
//
// Its connection is opened for the first copy: a writer that ends before its
// log needs one (a rescan that changed little) never reads the schema for it.
class LogCopier {
 public:
  LogCopier(ConnectOptions options, Checkpoints policy, std::int64_t page_bytes)
      : options_(std::move(options)), policy_(policy), page_bytes_(page_bytes > 0 ? page_bytes : 4096) {
    measure();
    thread_ = std::thread([this] { loop(); });
  }

  // The log's bound in pages as the database's length last gave it.
  std::uint32_t bound() const noexcept { return bound_.load(); }
  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;
  ~LogCopier() { stop(); }

  // The writer's commit hook: `pages` is the length of the log after the
  // commit. Asks for a copy once enough was written since the last one; at
  // the bound, waits for a copy that began after this commit, so the
  // writer's next transaction finds the log copied whole and starts it over.
  void committed(std::uint32_t pages) {
    std::unique_lock lock(mutex_);
    log_pages_ = pages;
    if (pages < asked_at_) asked_at_ = 0;  // the log started over
    const std::uint32_t wait_pages = bound_.load();
    const std::uint32_t copy_pages = copy_length();
    const bool full = pages >= wait_pages;
    // Within a copy's length of the bound, copies follow one another, so
    // the one the writer waits for at the bound has little left to copy.
    const bool chase = done_ == asked_ && pages + copy_pages >= wait_pages && pages - asked_at_ >= copy_pages / 8;
    if (!full && !chase && pages - asked_at_ < copy_pages) return;
    asked_at_ = pages;
    const std::uint64_t mine = ++asked_;
    wake_.notify_all();
    if (!full) return;
    const auto started = std::chrono::steady_clock::now();
    // Bounded: a copier that cannot finish must not stop the writer for good.
    copied_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ >= mine || stopping_; });
    log::debug(kTarget, "писатель дождался копии журнала", {{"log_pages", pages}, {"elapsed_ms", ms_since(started)}});
  }

  // True when the log, as long as the last commit left it and its file,
  // is shorter than one copy: the length a running writer leaves uncopied.
  bool log_shorter_than_a_copy() {
    std::uint32_t pages = 0;
    {
      std::lock_guard lock(mutex_);
      pages = log_pages_;
    }
    const std::uint64_t copy = copy_length();
    std::error_code ec;
    const auto bytes = log_file_bytes(options_.path, ec);
    return !ec && pages < copy && bytes < copy * static_cast<std::uint64_t>(page_bytes_ + 24);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    copied_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (connection_) (void)connection_->close();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!wake_.wait_for(lock, policy_.log_check, [&] { return asked_ > done_ || stopping_; })) {
        lock.unlock();
        cut_if_past_bound();
        lock.lock();
        continue;
      }
      if (stopping_) return;
      const std::uint64_t serving = asked_;
      lock.unlock();
      const auto started = std::chrono::steady_clock::now();
      int log_pages = 0, copied = 0;
      // Without a connection this request is answered uncopied; the next
      // one tries to open it again.
      if (open_connection()) {
        const int rc = sqlite3_wal_checkpoint_v2(connection_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages,
                                                 &copied);
        // Busy: another connection is copying (the other program's writer);
        // the next request tries again.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
          log::warn(kTarget, "копия журнала в базу не удалась", {{"error", last_error(connection_->raw(), rc).text()}});
        } else {
          log::debug(kTarget, "журнал скопирован в базу",
                     {{"log_pages", log_pages}, {"copied_pages", copied}, {"elapsed_ms", ms_since(started)}});
        }
      }
      measure();
      lock.lock();
      done_ = serving;
      copied_.notify_all();
    }
  }

  // The copier's connection, opened at its first use; false when it cannot
  // open (logged), and the next use tries again.
  bool open_connection() {
    if (connection_) return true;
    auto opened = Connection::open(options_);
    if (!opened) {
      log::warn(kTarget, "соединение копий журнала не открылось", {{"error", opened.error().text()}});
      return false;
    }
    connection_.emplace(std::move(*opened));
    return true;
  }

  // A reader that held one snapshot while the writers went on kept the log
  // past its bound, and nothing else cuts it back while no write comes. Once
  // the log has stopped growing and no reader needs any of it, it is copied
  // and cut; never waiting, so that a reader or a writer (of either
  // program) is never held up by it. A log still growing is the writing
  // writer's own to copy, on its schedule.
  void cut_if_past_bound() {
    std::error_code ec;
    const std::uint64_t bytes = log_file_bytes(options_.path, ec);
    const auto past_bound = [&] {
      const std::uint64_t bound = bound_.load();
      return bytes > 32 + (bound + copy_length()) * static_cast<std::uint64_t>(page_bytes_ + 24);
    };
    const std::uint64_t before = std::exchange(last_log_bytes_, ec ? 0 : bytes);
    if (ec || !past_bound()) return;
    measure();  // the other program's writer may have grown the database meanwhile
    if (!past_bound() || bytes != before || !open_connection()) return;
    sqlite3* h = connection_->raw();
    int log_pages = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied);
    if (rc != SQLITE_OK || log_pages < 0 || copied < log_pages) return;  // still read, or being copied
    sqlite3_busy_timeout(h, 0);
    const int cut = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(h, static_cast<int>(options_.busy_timeout.count()));
    if (cut == SQLITE_OK) log::debug(kTarget, "журнал сверх границы обрезан", {{"log_bytes", bytes}});
  }

  std::uint32_t copy_length() const noexcept {
    return std::min(policy_.copy_pages, std::max<std::uint32_t>(1, bound_.load() / 4));
  }

  void measure() noexcept {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(options_.path, ec);
    const std::uint64_t pages = ec ? 0 : bytes / static_cast<std::uint64_t>(page_bytes_);
    const std::uint64_t wanted = std::max<std::uint64_t>(policy_.floor_pages, pages * policy_.size_multiple);
    bound_.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, policy_.wait_pages)));
  }

  ConnectOptions options_;
  std::optional<Connection> connection_;
  Checkpoints policy_;
  std::int64_t page_bytes_;
  std::atomic<std::uint32_t> bound_{0};
  std::mutex mutex_;
  std::condition_variable wake_, copied_;
  std::uint64_t asked_ = 0, done_ = 0;
  std::uint32_t asked_at_ = 0;        // log length at the last request
  std::uint32_t log_pages_ = 0;       // log length after the last commit
  std::uint64_t last_log_bytes_ = 0;  // the log file's length at the last look
  bool stopping_ = false;
  std::thread thread_;
};

int on_commit(void* copier, sqlite3*, const char*, int pages) {
  static_cast<LogCopier*>(copier)->committed(pages > 0 ? static_cast<std::uint32_t>(pages) : 0);
  return SQLITE_OK;
}

// The end of the writer: what is left of the log goes into the database and
// the log is cut to nothing, so a scan's large log does not stay behind. The
// cut waits briefly for readers and gives up when they stay; the other
// program's writer waits at most that long.
void settle_log(Connection& connection) {
  sqlite3* h = connection.raw();
  if (!h) return;
  (void)sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  sqlite3_busy_timeout(h, 250);
  const int rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(h, static_cast<int>(connection.options().busy_timeout.count()));
  if (rc != SQLITE_OK) log::debug(kTarget, "журнал не обрезан: его читают", {{"error", last_error(h, rc).text()}});
}

// The log file keeps its length up to the bound when it starts over; the
// bound follows the database, so the kept length follows it too.
void keep_log_length(Connection& connection, const LogCopier& copier, const Checkpoints& policy,
                     std::int64_t page_bytes, std::uint32_t& kept) {
  const std::uint32_t bound = copier.bound();
  if (!policy.keep_log_to_bound || bound == kept || !connection.raw()) return;
  const std::uint32_t copy = std::min(policy.copy_pages, std::max<std::uint32_t>(1, bound / 4));
  const std::int64_t frames = std::int64_t{bound} + copy;
  if (connection.execute_script("PRAGMA journal_size_limit = " + std::to_string(frames * (page_bytes + 24))))
    kept = bound;
}

void run(Connection connection, std::unique_ptr<LogCopier> copier, std::shared_ptr<detail::Shared> shared,
         Checkpoints policy, std::int64_t page_bytes) {
  auto& s = *shared;
  std::uint32_t kept = 0;
  for (;;) {
    keep_log_length(connection, *copier, policy, page_bytes, kept);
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
      // An empty message must still abort and be reported.
      failure = *e.what() ? e.what() : "job failed";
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
        s.failure = failure;
        s.closed = true;
        dropped.swap(s.jobs);
      }
      dropped.clear();
      break;
    }
  }
  if (connection.raw()) sqlite3_wal_hook(connection.raw(), nullptr, nullptr);
  // A short log stays as a running writer leaves it, for the next writer to
  // append to and copy with its own: copying it now cost a run that changed
  // little (a quick rescan) two syncs and a fifth of its time.
  const bool short_log = copier->log_shorter_than_a_copy();
  copier->stop();
  if (!short_log) {
    settle_log(connection);
  } else if (policy.keep_log_to_bound && connection.raw()) {
    // Nor does the scanner's last connection copy it as it closes: with the
    // server stopped, that copy and the log's new start at the next run cost
    // a rescan of 10,000 unchanged files five syncs, a third of its time.
    // The next program to open the file reads the log back as usual.
    sqlite3_db_config(connection.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  if (auto closed = connection.close(); !closed) {
    shared_types::log::warn(kTarget, "соединение писателя закрылось с ошибкой", {{"error", closed.error().text()}});
  }
}

}  // namespace

tl::expected<Spawned, DbError> start(Connection connection, Clock clock, Checkpoints checkpoints) {
  // The copies' own connection: the options of the writer's, whose cache
  // and statement slots it never fills (a copy reads the log directly).
  ConnectOptions copies = connection.options();
  copies.lookaside_slots = 0;
  auto page = connection.fetch_one<std::int64_t>("PRAGMA page_size");
  if (!page) return tl::unexpected(page.error());
  auto copier = std::make_unique<LogCopier>(std::move(copies), checkpoints, *page);
  // Replaces SQLite's own checkpoint after each commit, which ran on this
  // thread and held up the next job while it synced and copied.
  sqlite3_wal_hook(connection.raw(), on_commit, copier.get());
  auto shared = std::make_shared<detail::Shared>();
  shared->clock = std::move(clock);
  Spawned out;
  out.handle.sender_ = std::make_shared<detail::Sender>(shared);
  out.task.task_ = std::make_unique<JoinHandle::Task>();
  out.task.task_->shared = shared;
  out.task.task_->thread = std::thread(run, std::move(connection), std::move(copier), shared, checkpoints, *page);
  return out;
}

tl::expected<Spawned, DbError> spawn(const std::filesystem::path& path, Clock clock, Checkpoints checkpoints) {
  auto connection = Connection::open(pool::write_options(path));
  if (!connection) return tl::unexpected(connection.error());
  return start(std::move(*connection), std::move(clock), checkpoints);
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
  if (f->code == SQLITE_CONSTRAINT_UNIQUE) return true;
  // A primary key's violation has its own code and the same message.
  return f->message.find("UNIQUE constraint failed") != std::string::npos;
}

}  // namespace db::writer
