#include "server_core/library/registry.hpp"

#include "server_core/dto/scan.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/process.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/wire/scan_progress.hpp"

#include "db/db.hpp"
#include "db/library.hpp"
#include "db/scan/jobs.hpp"
#include "db/transaction.hpp"
#include "scanner/covers/store.hpp"
#include "scanner/pipeline/job.hpp"
#include "shared_types/expected.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace server_core::library::registry {
namespace {

constexpr std::string_view kTarget = "server_core::library::registry";
constexpr std::string_view kProgram = "corvantique-scanner";

using Flag = std::shared_ptr<std::atomic<bool>>;

void finish(const Flag& running, const events::EventBus& bus, const std::string& job_id, bool clean) {
  running->store(false);
  auto payload = dto::JsonValue::object();
  payload.set("clean", clean);
  payload.set("jobId", job_id);
  bus.publish("library.updated", std::move(payload));
}

void publish_progress(const events::EventBus& bus, const dto::ScanProgress& record) {
  bus.publish("scan.progress", dto::scan_progress_payload(record));
}

}  // namespace

// The running child's process group, so that the registry's end stops it.
struct ScanRegistry::Shared {
  std::mutex mutex;
  std::condition_variable ended;  // the reader let go of the child and the database
  pid_t child = -1;
  bool reading = false;
  std::string job;  // of the last scan started
};

namespace {

// Splits the output into lines and publishes every progress record. Answers
// false once the output can no longer be read as text (not UTF-8).
class LineReader {
 public:
  LineReader(const events::EventBus& bus, bool& finished_seen) : bus_(bus), finished_seen_(finished_seen) {}

  bool feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(buffer_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!take(line)) return false;
    }
    buffer_.erase(0, start);
    return true;
  }

  // The text after the last line feed counts as a last line.
  bool end() {
    if (buffer_.empty()) return true;
    std::string rest = std::move(buffer_);
    buffer_.clear();
    return take(rest);
  }

 private:
  bool take(std::string_view line) {
    if (!shared_types::text::is_valid_utf8(line)) return false;
    if (shared_types::text::trim(line).empty()) return true;
    auto record = shared_types::wire::read_scan_progress(line);
    if (!record) {
      shared_types::log::warn(kTarget, "строка сканера не похожа на прогресс — в лог, клиенту не уходит",
                              {{"error", record.error().message}, {"line", line}});
      return true;
    }
    if (record->finished) finished_seen_ = true;
    publish_progress(bus_, *record);
    return true;
  }

  const events::EventBus& bus_;
  bool& finished_seen_;
  std::string buffer_;
};

// The scan error of a job its scanner left open: how the scanner ended.
std::string why_unclosed(const std::optional<std::string>& cut,
                         const tl::expected<int, shared_types::process::ProcessError>& status) {
  if (cut) return "задача не закрыта сканером: " + *cut;
  if (!status) return "задача не закрыта сканером: " + status.error().message;
  if (*status > 128) return fmt::format("задача не закрыта сканером: он убит сигналом {}", *status - 128);
  return fmt::format("задача не закрыта сканером: он завершился с кодом {}", *status);
}

struct ReaderTask {
  shared_types::process::Child child;
  int out = -1;
  std::shared_ptr<db::Db> database;
  std::string job_id;
  Flag running;
  events::EventBus bus;
  std::shared_ptr<ScanRegistry::Shared> shared;
  std::chrono::milliseconds stall;
  std::chrono::milliseconds grace;

  void operator()() {
    bool finished_seen = false;
    // Why the output ended, when not at the scanner's own end.
    std::optional<std::string> cut;
    LineReader lines(bus, finished_seen);
    char chunk[8192];
    for (bool more = true; more;) {
      pollfd p{out, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(stall.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        shared_types::log::error(kTarget, "сканер молчит слишком долго: процесс остановлен",
                                 {{"job", job_id}, {"timeout_ms", static_cast<std::int64_t>(stall.count())}});
        cut = fmt::format("он молчал дольше {} мс и был остановлен", stall.count());
        // Asked first, so that the batch in hand is applied; killed when it
        // does not end within the grace.
        child.terminate();
        pollfd end{out, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (;;) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
          if (left.count() <= 0 || ::poll(&end, 1, static_cast<int>(left.count())) == 0) {
            child.kill();
            break;
          }
          if (::read(out, chunk, sizeof chunk) <= 0) break;  // the output's end: the scanner is gone
        }
        break;
      }
      if (ready < 0) break;
      const ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) lines.end();
        break;
      }
      more = lines.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
      if (!more) cut = "его вывод не читается как текст";
    }
    ::close(out);
    {
      std::lock_guard lock(shared->mutex);
      shared->child = -1;
    }
    auto status = child.wait();
    if (!finished_seen) close_interrupted_scan(*database, job_id, kTarget, why_unclosed(cut, status));
    shared_types::log::info(
        kTarget, "процесс сканера завершён",
        {{"job_id", job_id}, {"status", status ? std::to_string(*status) : status.error().message}});
    finish(running, bus, job_id, finished_seen);
    // The server's shutdown closes the database once the registry is gone.
    database.reset();
    {
      std::lock_guard lock(shared->mutex);
      shared->reading = false;
    }
    shared->ended.notify_all();
  }
};

void run_in_process(const std::shared_ptr<db::Db>& database, const std::filesystem::path& database_file,
                    const std::string& job_id, const Flag& running, const events::EventBus& bus) {
  const auto dirs = scanner::covers::data_subdirs(database_file);
  auto summary = scanner::pipeline::run_job(database->pool(), database->writer(), {dirs.images, dirs.transcode}, job_id,
                                            [&bus](const dto::ScanProgress& p) { publish_progress(bus, p); });
  if (!summary) {
    shared_types::log::error(kTarget, "обход прерван", {{"job", job_id}, {"error", summary.error().text()}});
    close_interrupted_scan(*database, job_id);
    finish(running, bus, job_id, false);
    return;
  }
  shared_types::log::info(kTarget, "обход завершён (dev-режим)",
                          {{"job", job_id},
                           {"state", db::library::state_text(summary->state)},
                           {"seen", summary->files_seen},
                           {"changed", summary->files_changed},
                           {"errors", summary->errors}});
  finish(running, bus, job_id, summary->state == db::library::ScanJobState::finished);
}

}  // namespace

std::filesystem::path own_program_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path();
}

ScannerMode resolve_scanner(const std::optional<std::string>& configured, const std::filesystem::path& own_dir) {
  if (configured && *configured == "in-process") return ScannerMode{true, {}};
  if (configured && !configured->empty() && *configured != "auto") {
    // A bare name must not reach the search path: it names a file here.
    std::filesystem::path program(*configured);
    if (program.is_relative()) program = std::filesystem::path(".") / program;
    return ScannerMode{false, program};
  }
  if (!own_dir.empty()) {
    std::error_code ec;
    const auto beside = own_dir / kProgram;
    if (std::filesystem::is_regular_file(beside, ec)) return ScannerMode{false, beside};
  }
  shared_types::log::warn(kTarget,
                          "сканер не найден: обход пойдёт в процессе сервера (dev-режим, R-39). Соберите "
                          "`corvantique-scanner` или укажите его путь в `CORVANTIQUE_SCANNER`");
  return ScannerMode{true, {}};
}

ScanRegistry::ScanRegistry(ScannerMode mode, events::EventBus bus, std::chrono::milliseconds stall_timeout,
                           std::chrono::milliseconds stop_grace)
    : mode_(std::move(mode)),
      bus_(std::move(bus)),
      stall_timeout_(stall_timeout),
      stop_grace_(stop_grace),
      running_(std::make_shared<std::atomic<bool>>(false)),
      force_full_(std::make_shared<std::atomic<bool>>(false)),
      shared_(std::make_shared<Shared>()) {}

ScanRegistry::~ScanRegistry() {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->reading) return;
  // The scanner ends its job after the batch in hand on SIGTERM; only one
  // that does not end within the grace is killed.
  if (shared_->child > 0) ::kill(-shared_->child, SIGTERM);
  const auto done = [&] { return !shared_->reading; };
  if (shared_->ended.wait_for(lock, stop_grace_, done)) return;
  if (shared_->child > 0) ::kill(-shared_->child, SIGKILL);
  shared_->ended.wait_for(lock, stop_grace_, done);
}

tl::expected<void, ApiError> ScanRegistry::start_scan(const std::shared_ptr<db::Db>& database,
                                                      const std::filesystem::path& database_file,
                                                      const std::string& job_id) {
  {
    std::lock_guard lock(shared_->mutex);
    if (running_->exchange(true)) return tl::unexpected(ApiError("library.scan_running", "A scan is already running"));
    shared_->job = job_id;
  }

  if (mode_.in_process) {
    try {
      std::thread([database, database_file, job_id, running = running_, bus = bus_] {
        pthread_setname_np(pthread_self(), "scanner");
        try {
          run_in_process(database, database_file, job_id, running, bus);
        } catch (const std::exception& e) {
          // The scan's own runtime failed under it: the job must not stay
          // open and block every later scan.
          shared_types::log::error(kTarget, "не удалось поднять runtime обхода", {{"error", e.what()}});
          close_interrupted_scan(*database, job_id);
          finish(running, bus, job_id, false);
        }
      }).detach();
    } catch (const std::exception& e) {
      running_->store(false);
      return tl::unexpected(ApiError::internal("internal.runtime", "scanner thread", e.what()));
    }
    return {};
  }

  // The child reports an exec failure only through its exit status, which
  // would look like a scan that ended early: refuse a missing program here.
  if (::access(mode_.program.c_str(), X_OK) != 0) {
    const std::error_code ec(errno, std::generic_category());
    running_->store(false);
    return tl::unexpected(
        ApiError::internal("internal.runtime", "scanner spawn", mode_.program.string() + ": " + ec.message()));
  }
  shared_types::process::Options options;
  options.out = shared_types::process::Sink::pipe();
  // Its log lines go to the server's log as it is now: the standard error
  // the server inherited may be a file its log has since rotated away.
  const auto log = shared_types::log::log_file();
  options.err = log ? shared_types::process::Sink::append_to(*log) : shared_types::process::Sink::inherit();
  auto child = shared_types::process::spawn(mode_.program.string(), {"--db", database_file.string(), "--job", job_id},
                                            options);
  if (!child) {
    running_->store(false);
    return tl::unexpected(ApiError::internal("internal.runtime", "scanner spawn", child.error().message));
  }
  const int out = child->take_stdout();
  if (out < 0) {
    child->kill();
    running_->store(false);
    return tl::unexpected(ApiError("internal.runtime", "Scanner started without an stdout pipe"));
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->child = child->pid();
    shared_->reading = true;
  }
  const pid_t pid = child->pid();
  try {
    std::thread(
        ReaderTask{std::move(*child), out, database, job_id, running_, bus_, shared_, stall_timeout_, stop_grace_})
        .detach();
  } catch (const std::exception& e) {
    ::kill(-pid, SIGKILL);
    ::close(out);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->child = -1;
      shared_->reading = false;
    }
    running_->store(false);
    return tl::unexpected(ApiError::internal("internal.runtime", "scanner thread", e.what()));
  }
  return {};
}

std::optional<std::string> ScanRegistry::running_job() const {
  std::lock_guard lock(shared_->mutex);
  if (!running_->load()) return std::nullopt;
  return shared_->job;
}

void ScanRegistry::finish_scan(const std::string& job_id, bool clean) { finish(running_, bus_, job_id, clean); }

void close_interrupted_scan(const db::Db& database, const std::string& job_id, std::string_view log_target,
                            std::optional<std::string> reason) {
  const std::string now = shared_types::now_utc();
  auto r = database.writer().call([&](db::Connection& c) -> tl::expected<int, db::DbError> {
    auto tx = db::Transaction::begin(c);
    if (!tx) return shared_types::forward_error(tx);
    auto done = db::scan::finish_job(c, job_id, db::library::ScanJobState::failed, now);
    if (!done) return shared_types::forward_error(done);
    if (reason) {
      const std::string id = shared_types::new_id("se");
      if (auto e = db::scan::record_error(c, {id, job_id, "scan", "scan_aborted", *reason, now}); !e)
        return shared_types::forward_error(e);
      if (auto e = db::scan::count_error(c, job_id); !e) return shared_types::forward_error(e);
    }
    if (auto e = tx->commit(); !e) return shared_types::forward_error(e);
    return 0;
  });
  if (!r)
    shared_types::log::error(log_target, "не удалось закрыть прерванный обход",
                             {{"error", r.error().text()}, {"job", job_id}});
}

}  // namespace server_core::library::registry
