#include "server_core/library/registry.hpp"

#include "server_core/dto/scan.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/wire/scan_progress.hpp"

#include "db/db.hpp"
#include "db/library.hpp"
#include "db/scan/jobs.hpp"
#include "db/transaction.hpp"
#include "platform/handle.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "scanner/covers/store.hpp"
#include "scanner/pipeline/job.hpp"
#include "shared_types/expected.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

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

// The running child, so that the registry's end stops it and what it
// started. Its reader takes it out before the wait: a stop request must not
// meet a child being reaped.
struct ScanRegistry::Shared {
  std::mutex mutex;
  std::condition_variable ended;  // the reader let go of the child and the database
  platform::process::Child child;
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
std::string why_unclosed(const std::optional<std::string>& cut, const tl::expected<int, platform::Error>& status) {
  if (cut) return "задача не закрыта сканером: " + *cut;
  if (!status) return "задача не закрыта сканером: " + status.error().message;
  if (*status > 128) return fmt::format("задача не закрыта сканером: он убит сигналом {}", *status - 128);
  return fmt::format("задача не закрыта сканером: он завершился с кодом {}", *status);
}

struct ReaderTask {
  platform::Handle out;
  std::shared_ptr<db::Db> database;
  std::string job_id;
  Flag running;
  events::EventBus bus;
  std::shared_ptr<ScanRegistry::Shared> shared;
  std::chrono::milliseconds stall;
  std::chrono::milliseconds grace;

  void stop_child(bool at_once) {
    std::lock_guard lock(shared->mutex);
    if (at_once)
      shared->child.kill();
    else
      shared->child.terminate();
  }

  void operator()() {
    bool finished_seen = false;
    // Why the output ended, when not at the scanner's own end.
    std::optional<std::string> cut;
    LineReader lines(bus, finished_seen);
    std::uint8_t chunk[8192];
    for (bool more = true; more;) {
      const auto ready = platform::wait_readable(out, stall);
      if (!ready) break;
      if (!*ready) {
        shared_types::log::error(kTarget, "сканер молчит слишком долго: процесс остановлен",
                                 {{"job", job_id}, {"timeout_ms", static_cast<std::int64_t>(stall.count())}});
        cut = fmt::format("он молчал дольше {} мс и был остановлен", stall.count());
        // Asked first, so that the batch in hand is applied; killed when it
        // does not end within the grace.
        stop_child(false);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (;;) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
          const auto end = left.count() > 0 ? platform::wait_readable(out, left) : false;
          if (!end || !*end) {
            stop_child(true);
            break;
          }
          const auto n = platform::read_some(out, chunk);
          if (!n || *n == 0) break;  // the output's end: the scanner is gone
        }
        break;
      }
      const auto n = platform::read_some(out, chunk);
      if (!n || *n == 0) {
        if (n) lines.end();
        break;
      }
      more = lines.feed(std::string_view(reinterpret_cast<const char*>(chunk), *n));
      if (!more) cut = "его вывод не читается как текст";
    }
    out.reset();
    platform::process::Child child;
    {
      std::lock_guard lock(shared->mutex);
      child = std::move(shared->child);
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
  shared_->child.terminate();
  const auto done = [&] { return !shared_->reading; };
  if (shared_->ended.wait_for(lock, stop_grace_, done)) return;
  shared_->child.kill();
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
      // Detached: the job's end is told by `running` and the bus, and the
      // thread holds shared copies of all it uses.
      std::thread([database, database_file, job_id, running = running_, bus = bus_] {
        platform::thread::set_name("scanner");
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

  platform::process::Options options;
  options.out = platform::process::Sink::pipe();
  // Its log lines go to the server's log as it is now: the standard error
  // the server inherited may be a file its log has since rotated away.
  const auto log = shared_types::log::log_file();
  options.err = log ? platform::process::Sink::append_to(*log) : platform::process::Sink::inherit();
  auto child = platform::process::spawn(mode_.program, {"--db", platform::utf8_of(database_file), "--job", job_id},
                                        options);
  if (!child) {
    running_->store(false);
    return tl::unexpected(ApiError::internal("internal.runtime", "scanner spawn",
                                             platform::utf8_of(mode_.program) + ": " + child.error().message));
  }
  auto out = child->take_stdout();
  if (!out.valid()) {
    running_->store(false);
    return tl::unexpected(ApiError("internal.runtime", "Scanner started without an stdout pipe"));
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->child = std::move(*child);
    shared_->reading = true;
  }
  try {
    // Detached: the registry's end waits for `reading` to fall, within the
    // stop grace and after killing the child, rather than joining a reader
    // that may sit in a read of a stalled pipe.
    std::thread(ReaderTask{std::move(out), database, job_id, running_, bus_, shared_, stall_timeout_, stop_grace_})
        .detach();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->child = platform::process::Child();  // killed and reaped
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
