#include "corvantique_client_lib/server/supervisor.hpp"

#include "corvantique_client_lib/paths/data_dir.hpp"
#include "corvantique_client_lib/server/parse_host_port.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/expected.hpp"

#include <system_error>
#include <thread>

#include "platform/file.hpp"
#include "platform/socket.hpp"
#include "platform/path_text.hpp"

namespace corvantique_client_lib::server {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
namespace log = shared_types::log;
constexpr std::string_view kTarget = "corvantique_client_lib::server";

// The recorded child goes: terminated when it still runs, then waited for.
void end_child(process::Child& child) {
  child.kill();
  (void)child.wait();
}

// The log file can be appended to: the server's error output goes there,
// else nowhere.
bool can_append(const fs::path& file) {
  return platform::open_file(file, platform::OpenMode::append, platform::Visibility::owner_only).has_value();
}

}  // namespace

void SteadyClock::sleep_for(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

bool probe(const std::string& host, std::uint16_t port) { return platform::net::connect(host, port).has_value(); }

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {}

Supervisor::~Supervisor() = default;

tl::expected<void, std::string> Supervisor::ensure(std::string_view url) {
  tl::expected<void, std::string> result;
  const bool held = state_.with([&](State& state) {
    const auto address = parse_host_port(url);
    if (!address) return;

    if (state.running) {
      auto ended = state.running->child.try_wait();
      const bool runs = !ended || !ended->has_value();
      if (runs && state.running->port == address->port) return;
      RunningServer old = std::move(*state.running);
      state.running.reset();
      end_child(old.child);
      log::info(kTarget, "записанный сервер снят", {{"port", old.port}, {"was_running", runs}});
    }

    if (probe(address->host, address->port)) return;

    auto child = spawn_and_wait(address->host, address->port);
    if (!child) {
      result = shared_types::forward_error(child);
      return;
    }
    state.running = RunningServer{std::move(*child), address->port};
  });
  if (!held) return tl::unexpected(std::string("server.busy"));
  return result;
}

tl::expected<process::Child, std::string> Supervisor::spawn_and_wait(const std::string& host, std::uint16_t port) {
  auto program_path = options_.host.program_path();
  if (!program_path) return tl::unexpected(program_path.error());
  if (!program_path->has_parent_path()) return tl::unexpected(std::string("server.no_exe_path"));
  const fs::path folder = program_path->parent_path();
  const fs::path program = folder / kServerProgram;
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return tl::unexpected("server.exe_missing|" + platform::utf8_of(folder) + " (no " + kServerProgram + ")");

  const auto data = paths::data_dir(options_.host);
  if (!data) return tl::unexpected(std::string("server.no_data_dir_env"));
  // The server puts its signing secret and its log here: owner only.
  if (auto made = shared_types::file::make_private_dir(*data); !made)
    return tl::unexpected("server.data_dir_failed|" + platform::utf8_of(*data) + " (" + made.error().message() + ")");

  const auto log_env = options_.host.env("CORVANTIQUE_LOG_FILE");
  const fs::path log_file = log_env ? platform::path_from_utf8(*log_env) : *data / kServerLog;

  process::Options spawn_options;
  spawn_options.env = {
      {"CORVANTIQUE_BIND", options_.bind_host + ":" + std::to_string(port)},
      {"CORVANTIQUE_DATA_DIR", platform::utf8_of(*data)},
      {"CORVANTIQUE_LOG_FILE", platform::utf8_of(log_file)},
  };
  spawn_options.out = process::Sink::null();
  spawn_options.err = can_append(log_file) ? process::Sink::append_to(log_file) : process::Sink::null();

  auto child = process::spawn(program, {}, spawn_options);
  if (!child)
    return tl::unexpected("server.start_failed|" + platform::utf8_of(program) + " (" + child.error().message + ")");
  log::info(kTarget, "локальный сервер запущен",
            {{"pid", child->id()}, {"port", port}, {"log", platform::utf8_of(log_file)}});

  Clock& clock = *options_.clock;
  const auto deadline = clock.now() + options_.start_limit;
  for (;;) {
    if (probe(host, port)) return std::move(*child);
    auto ended = child->try_wait();
    if (ended && ended->has_value()) {
      log::warn(kTarget, "сервер завершился, не открыв порт", {{"port", port}, {"status", **ended}});
      return tl::unexpected("server.port_not_taken|" + std::to_string(port) + " log=" + platform::utf8_of(log_file));
    }
    if (clock.now() >= deadline) {
      end_child(*child);
      log::warn(kTarget, "сервер не ответил вовремя и снят", {{"port", port}});
      return tl::unexpected("server.start_timeout|" + std::to_string(options_.start_limit.count()) +
                            "s log=" + platform::utf8_of(log_file));
    }
    clock.sleep_for(options_.probe_pause);
  }
}

void Supervisor::shutdown() {
  (void)state_.with([](State& state) {
    if (!state.running) return;
    RunningServer server = std::move(*state.running);
    state.running.reset();
    end_child(server.child);
  });
}

std::optional<std::pair<process::ProcessId, std::uint16_t>> Supervisor::recorded() {
  std::optional<std::pair<process::ProcessId, std::uint16_t>> out;
  (void)state_.with([&](State& state) {
    if (state.running) out = std::make_pair(state.running->child.id(), state.running->port);
  });
  return out;
}

}  // namespace corvantique_client_lib::server
