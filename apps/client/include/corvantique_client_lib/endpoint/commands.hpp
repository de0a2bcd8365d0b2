#pragma once

// The three endpoint commands of the UI, as the dispatcher sees them. The
// controller of the local endpoint daemon fills this interface; until it
// exists, Unavailable answers every command with the daemon-not-found text.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include <tl/expected.hpp>

namespace corvantique_client_lib::endpoint {

using Answer = tl::expected<nlohmann::json, std::string>;

class Commands {
 public:
  virtual ~Commands() = default;
  // Each blocks (daemon start, one exchange) and holds the controller's lock
  // throughout; failures are "endpoint.*" strings.
  virtual Answer send(const nlohmann::json& request) = 0;
  virtual Answer list_outputs() = 0;
  virtual Answer endpoint_info() = 0;
  // At exit: closes the connection and ends the daemon it started.
  virtual void shutdown() = 0;
};

#ifdef _WIN32
inline constexpr const char* kDaemonProgram = "corvantique-endpoint.exe";
#else
inline constexpr const char* kDaemonProgram = "corvantique-endpoint";
#endif

class Unavailable final : public Commands {
 public:
  Answer send(const nlohmann::json& request) override;
  Answer list_outputs() override;
  Answer endpoint_info() override;
  void shutdown() override {}
};

}  // namespace corvantique_client_lib::endpoint
