#pragma once

// A daemon stand-in on a thread of the test: it publishes endpoint.json the
// way a case asks (whole, half then whole, late, naming another process, or
// never), accepts one controller at a time and answers each message with the
// writes its script returns.

#include "corvantique_client_lib/endpoint/controller.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/endpoint/frame.hpp"

namespace client_test {

// One write of the stand-in: the frames go out in one send; then it may
// close the connection, or wait before its next step.
struct Write {
  Write() = default;
  Write(std::vector<protocol::endpoint::FromEndpoint> f, std::chrono::milliseconds pause = {}, bool close_after = false)
      : frames(std::move(f)), pause_before(pause), close(close_after) {}
  std::vector<protocol::endpoint::FromEndpoint> frames;
  std::chrono::milliseconds pause_before{0};
  bool close = false;
  std::string raw;  // bytes sent after the frames, as they are
};

enum class Publish { whole, half_then_whole, late, other_pid, never };

class FakeDaemon {
 public:
  using Script = std::function<std::vector<Write>(const protocol::endpoint::FromController&)>;

  FakeDaemon(Publish publish, Script script);
  ~FakeDaemon();

  // The launcher the controller is given; each launch records a start.
  corvantique_client_lib::endpoint::Launcher launcher();

  // The controller's pause between two looks at endpoint.json: a file
  // published half or late becomes whole at the first pause after a start,
  // so the controller has seen it half or missing once.
  void controller_paused();

  int starts() const { return starts_.load(); }
  int connections() const { return connections_.load(); }
  // Writes the controller's side has taken in: its system acknowledged
  // every byte, so they wait in its socket.
  int writes_delivered() const { return writes_delivered_.load(); }
  std::vector<protocol::endpoint::FromController> received();

  static constexpr const char* kSecret = "s3cret-of-this-run";

 private:
  void serve();

  Publish publish_;
  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path dir_;
  std::atomic<bool> stop_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> writes_delivered_{0};
  std::mutex mutex_;
  std::vector<protocol::endpoint::FromController> received_;  // guarded by mutex_
  // The whole file still to be published, and where.
  std::optional<std::pair<std::filesystem::path, std::string>> unpublished_;  // guarded by mutex_
  std::thread server_;
};

// A socket listening on 127.0.0.1 at a port the system chose.
int loopback_listener(std::uint16_t& port);

// The greeting and the status the stand-in answers with by default.
protocol::endpoint::Hello hello(std::uint32_t version = 4);
protocol::endpoint::Heartbeat heartbeat(protocol::endpoint::TransportState state);
protocol::endpoint::Event error_event(std::string detail);

}  // namespace client_test
