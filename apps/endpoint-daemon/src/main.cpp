// corvantique-endpoint: start-up, identity, the control side, then waiting.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "identity.hpp"
#include "net/control.hpp"
#include "platform/environment.hpp"
#include "platform/program.hpp"
#include "platform/stop.hpp"
#include "session/session.hpp"
#include "standin.hpp"
#include "protocol/endpoint/endpoint.hpp"
#include "shared_types/log.hpp"
#include "shared_types/version.hpp"
#include "platform/path_text.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: corvantique-endpoint [--data-dir DIR] [-h | --help | -V | --version]\n"
    "\n"
    "Plays what one controller at a time sends it over a loopback port, whose\n"
    "address and secret it writes to endpoint.json in its folder.\n"
    "  --data-dir DIR                 its folder, else CORVANTIQUE_DATA_DIR\n"
    "  CORVANTIQUE_DATA_DIR           its folder when --data-dir is not given\n"
    "  CORVANTIQUE_STANDIN_OUTPUTS    stand-in output devices instead of the system's\n"
    "  NO_COLOR                       set and not empty: no colours in the log\n"
    "  SPDLOG_LEVEL                   log filter: a level, or target=level, comma-separated\n";

int fail(const std::string& failure) {
  std::fprintf(stderr, "Error: %s\n", failure.c_str());
  return 1;
}

std::optional<std::filesystem::path> data_dir(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--data-dir") {
      if (i + 1 < args.size()) return platform::path_from_utf8(args[i + 1]);
      return std::nullopt;
    }
  }
  if (const auto env = platform::environment::get("CORVANTIQUE_DATA_DIR")) return platform::path_from_utf8(*env);
  return std::nullopt;
}

// A stop request (a termination signal, the console's Ctrl-C or close)
// puts back the device volume this run changed and takes the rendezvous
// file away before the process ends.
void end_on_signal(std::filesystem::path rendezvous) {
  platform::stop::hold_requests();
  std::thread([rendezvous = std::move(rendezvous)] {
    (void)platform::stop::wait_for_stop();
    endpoint_daemon::session::restore_volume_at_exit();
    std::error_code ec;
    std::filesystem::remove(rendezvous, ec);
    std::_Exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace endpoint_daemon;
  const auto args = platform::program::arguments(argc, argv);
  shared_types::check_version_flag("corvantique-endpoint", args);
  shared_types::check_arguments("corvantique-endpoint", args, kUsage, {"--data-dir"});

  shared_types::log::Options log_options;
  const auto no_color = platform::environment::get("NO_COLOR");
  log_options.color = !no_color || no_color->empty();
  if (auto bad = shared_types::log::init(log_options)) return fail(*bad);

  const auto dir = data_dir(args);
  if (!dir) return fail("\"нужен --data-dir или CORVANTIQUE_DATA_DIR\"");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(net::io_error_text(ec.value()));

  std::string id;
  std::string secret;
  try {
    id = identity::load_or_make_endpoint_id(*dir, identity::system_random32);
    secret = identity::new_secret(identity::system_random32);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "нет источника случайности: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }

  if (auto bad = standin::install_from_environment()) return fail(*bad);
  // Before any other thread starts, so that every thread blocks the signals.
  end_on_signal(net::rendezvous_path(*dir));
  auto started = net::start_control(*dir, id, secret);
  if (!started) return fail("Io(" + started.error() + ")");
  shared_types::log::info("corvantique_endpoint", "endpoint-daemon: слушаю control-канал",
                          {{"endpoint_id", id},
                           {"addr", started->address},
                           {"rendezvous", platform::utf8_of(net::rendezvous_path(*dir))},
                           {"protocol", protocol::endpoint::PROTO_VERSION},
                           {"version", std::string(shared_types::kVersion)},
                           {"rev", std::string(shared_types::revision())}});
  started->accept_thread.join();
  started->audio_thread.join();
  session::restore_volume_at_exit();
  std::filesystem::remove(net::rendezvous_path(*dir), ec);
  return 0;
}
