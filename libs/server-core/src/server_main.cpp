#include "server_core/main.hpp"

#include "server_core/http/server.hpp"
#include "server_core/mdns.hpp"
#include "server_core/routes.hpp"
#include "server_core/stream/cache.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/version.hpp"

#include "ffmpeg_bridge/availability.hpp"

#include <fmt/core.h>

#include "platform/environment.hpp"
#include "platform/limits.hpp"
#include "platform/process.hpp"
#include "platform/stop.hpp"

#include "platform/heap.hpp"
#include "platform/path_text.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace server_core::main {
namespace {

namespace log = shared_types::log;
constexpr std::string_view kTarget = "corvantique_server";
// The SQL layer (connections, pool) and the tag reader log below warn and
// error only when asked to.
constexpr std::string_view kDefaultFilter = "info,db::connection=warn,db::pool=warn,scanner::tags=error";

void print_error(const std::string& debug) { std::fprintf(stderr, "Error: %s\n", debug.c_str()); }

// Waits for Ctrl-C (SIGINT), SIGTERM or the reset signal (whichever comes
// first), logs which, and stops the server. Ends quietly when `done` is set.
void shutdown_signal(const std::shared_ptr<WakeSignal>& reset, http::Server& server, const std::atomic<bool>& done) {
  while (!done) {
    if (const auto request = platform::stop::wait_for_stop(std::chrono::milliseconds(50))) {
      // Only the two are held: anything but SIGTERM is the Ctrl-C.
      log::info(kTarget, *request == "SIGTERM" ? "получен SIGTERM" : "получен Ctrl-C");
      break;
    }
    if (reset->wait_for(std::chrono::milliseconds(0))) {
      log::info(kTarget, "получен запрос заводского сброса");
      break;
    }
  }
  // Running ffmpeg builds end now rather than hold the drain: their requests
  // are cut anyway, and none may go on writing after the server.
  library::transcode::stop_builds();
  server.stop();
}

}  // namespace

void init_logging() {
  log::Options options;
  options.default_filter = std::string(kDefaultFilter);
  options.console_stdout = true;
  const auto file = platform::environment::get("CORVANTIQUE_LOG_FILE");
  if (!file || file->empty()) {
    log::init(options);
    return;
  }
  const std::filesystem::path path = platform::path_from_utf8(*file);
  std::string failure;
  // Folders made here hold the log alone (or become the data folder).
  tl::expected<void, std::error_code> folder;
  if (path.has_parent_path()) folder = shared_types::file::create_private_dirs(path.parent_path());
  if (!folder) {
    failure = folder.error().message();
  } else {
    log::Options with_file = options;
    with_file.file = path;
    with_file.rotate = true;
    with_file.color = false;
    if (auto e = log::init(with_file)) failure = *e;
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "журнал %s: %s — пишу в stdout\n", platform::utf8_of(path).c_str(), failure.c_str());
    log::init(options);
  }
}

// A home server on a small box gives back what large requests took once
// they are over. SQLite keeps its page caches (64 MiB for each read
// connection, 48 MiB for the writer) and malloc what large answers left
// free: four rounds of ten large imports left 400 MB of a 70 MB server
// resident for good. Every 10 s, caches past 1 MiB go back, and then free
// heap past 4 MiB; a burst of large views reads its pages again at most
// once in that time. (At 4 MiB each of the five connections kept the pages
// of a 10,000-item queue view, 14 MB in all.)
void give_memory_back(const db::Db& database, const std::atomic<bool>& done) {
  constexpr std::size_t kKeptCache = 1u << 20;
  [[maybe_unused]] constexpr std::size_t kKeptFree = 4u << 20;
  while (!done) {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) break;
    database.release_memory(kKeptCache);
    if (platform::heap::free_bytes() > kKeptFree) platform::heap::give_back();
  }
}

int run() {
  // Stop requests are taken by the shutdown waiter only: held before any
  // thread exists, so that every thread inherits that. A closed standard
  // output (the log's console) or a client gone mid-write then fails that
  // write instead of ending the process.
  platform::stop::hold_requests(platform::stop::Held::interrupt_and_terminate);
  // Debian's soft limit of 1,024 descriptors is a handful of idle clients
  // away: take what the hard limit allows.
  platform::limits::raise_descriptor_limit();

  auto config = config::Config::from_env();
  if (!config) {
    print_error(config.error().report());
    return 1;
  }
  init_logging();

  const auto bind = config->bind;
  const bool discovery = config->discovery;
  const std::string data_dir = platform::utf8_of(config->data_dir);
  auto built = state::AppState::build(std::move(*config), {.ffmpeg_available = &ffmpeg_bridge::ffmpeg_available});
  if (!built) {
    print_error(built.error().debug());
    return 1;
  }
  std::shared_ptr<state::AppState> app = std::move(*built);
  log::info(kTarget, "ядро сервера поднимается",
            {{"bind", bind.to_string()},
             {"data_dir", data_dir},
             {"version", shared_types::kVersion},
             {"rev", shared_types::revision()}});

  std::unique_ptr<Announcement> announcement;
  bool abandoned = false;
  {
    auto routes = std::make_shared<const http::Router>(router(app));
    http::ServerOptions options;
    options.body_limit = [routes](std::string_view method, std::string_view path) {
      return routes->body_limit(method, path);
    };
    http::Server server(service(routes), std::move(options));
    auto bound = server.bind(bind);
    if (!bound) {
      print_error(bound.error());
      return 1;
    }
    // With port 0 configured this is the only place the real port shows; the
    // pid tells this run's line from an earlier run's in the same file.
    log::info(
        kTarget, "сервер принимает соединения",
        {{"addr", bound->to_string()}, {"pid", static_cast<std::int64_t>(platform::process::current_process_id())}});
    if (discovery) {
      // The listener's own port: a bind to port 0 announces what it got.
      auto outcome = mdns_service_info(*bound, app->info.api_version, app->info.version);
      if (auto* made = std::get_if<std::unique_ptr<Announcement>>(&outcome)) {
        announcement = std::move(*made);
        log::info(kTarget, "сервер объявлен в LAN (mDNS)", {{"service_type", kServiceType}});
      } else if (auto* failed = std::get_if<Failed>(&outcome)) {
        log::warn(kTarget, "mDNS-анонс пропущен", {{"reason", failed->reason}});
      }
    }
    std::atomic<bool> done{false};
    std::thread waiter(shutdown_signal, app->reset_signal, std::ref(server), std::cref(done));
    std::thread keeper(give_memory_back, std::cref(*app->db), std::cref(done));
    server.run();
    done = true;
    waiter.join();
    keeper.join();
    // A build removes its half-written file once its ffmpeg has ended.
    library::transcode::stop_builds();
    if (!library::transcode::builds_ended(std::chrono::seconds(5)))
      log::warn(kTarget, "сборки транскода не закончились к выходу — их временные файлы уберёт чистка кэша");
    abandoned = server.abandoned() > 0;
  }
  // The server, the router and their state clones are gone: only `app` holds
  // the database now, so the writer can be stopped after its queue.
  const bool writer_stopped = state::AppState::shutdown(std::move(app));
  if (announcement) announcement->stop();
  const int status = writer_stopped ? 0 : 1;
  if (abandoned) {
    // Handlers left running past the drain still use what static
    // destructors would tear down: end without running them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace server_core::main
