#pragma once

// The local-server supervisor: makes sure a server answers on an address of
// this PC, starting corvantique-server from the client's own folder when
// nothing answers, and ends only the server it started itself.

#include "corvantique_client_lib/lib/guarded.hpp"
#include "corvantique_client_lib/lib/host.hpp"
#include "corvantique_client_lib/server/clock.hpp"

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvantique_client_lib::server {

#ifdef _WIN32
inline constexpr const char* kServerProgram = "corvantique-server.exe";
#else
inline constexpr const char* kServerProgram = "corvantique-server";
#endif
inline constexpr const char* kServerLog = "server.log";

struct SupervisorOptions {
  lib::Host host = lib::Host::real();
  std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  // The listen host given to the server with the port. Every network
  // interface, so that other players at home reach the same server; tests
  // keep their servers on the loopback.
  std::string bind_host = "0.0.0.0";
  std::chrono::milliseconds probe_pause{500};
  std::chrono::seconds start_limit{40};
};

// True when a TCP connection to one of the host's addresses on the port is
// accepted (tried in the resolver's order; each a plain blocking connect).
bool probe(const std::string& host, std::uint16_t port);

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options = {});
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The work of ensure_local_server. Nothing is done for an address that is
  // not this PC's, nor when the recorded server runs for the same port, nor
  // when something already answers (that is not recorded). Otherwise starts
  // the server and waits until its port answers; records it on success.
  // Fails with one of the "server.*" strings (detail after "|"), or with the
  // bare text when the client's own path cannot be learned. Holds the lock
  // for its whole run; throws only what the clock throws.
  tl::expected<void, std::string> ensure(std::string_view url);

  // At exit: terminates and waits for the recorded server, if any.
  void shutdown();

  // The recorded server's process id and port (tests and logs).
  std::optional<std::pair<platform::process::ProcessId, std::uint16_t>> recorded();

 private:
  struct RunningServer {
    platform::process::Child child;
    std::uint16_t port = 0;
  };
  struct State {
    std::optional<RunningServer> running;
  };

  tl::expected<platform::process::Child, std::string> spawn_and_wait(const std::string& host, std::uint16_t port);

  SupervisorOptions options_;
  lib::Guarded<State> state_;
};

}  // namespace corvantique_client_lib::server
