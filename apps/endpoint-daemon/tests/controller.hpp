#pragma once

// A test controller: a loopback TCP connection that writes frames and reads
// them back with a deadline, and the real daemon started as a child.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/endpoint/frame.hpp"
#include "protocol/endpoint/rendezvous.hpp"
#include "platform/process.hpp"

namespace endpoint_test {

class TestController {
 public:
  // Connects to 127.0.0.1:port; fd() < 0 when that failed.
  explicit TestController(std::uint16_t port);
  // Takes an already connected socket.
  static TestController adopt(int fd);
  TestController(TestController&& o) noexcept;
  TestController(const TestController&) = delete;
  TestController& operator=(const TestController&) = delete;
  ~TestController();

  int fd() const noexcept { return fd_; }
  bool send(const protocol::endpoint::Frame& frame);
  bool send_bytes(const std::string& bytes);
  // The next frame, or nothing when the deadline passed or the peer closed
  // (closed() tells which). The default deadline only ends a hung test: a
  // loaded machine can hold the daemon back for seconds.
  std::optional<protocol::endpoint::Frame> next(std::chrono::milliseconds within = std::chrono::seconds(30));
  // True when the peer closes without sending anything further in time.
  bool closes_silently(std::chrono::milliseconds within = std::chrono::seconds(30));
  bool closed() const noexcept { return closed_; }
  void close();

 private:
  TestController() = default;
  int fd_ = -1;
  bool closed_ = false;
  protocol::endpoint::FrameDecoder decoder_;
  std::vector<protocol::endpoint::Frame> ready_;
};

// The daemon started with --data-dir, until endpoint.json reads.
struct Daemon {
  platform::process::Child child;
  protocol::endpoint::Rendezvous rendezvous;
  std::filesystem::path log;
};
// env is added to the daemon's environment.
std::optional<Daemon> start_daemon(const std::filesystem::path& data_dir,
                                   std::chrono::milliseconds within = std::chrono::seconds(30),
                                   std::vector<std::pair<std::string, std::string>> env = {});

// The daemon in dir/endpoint with the stand-in outputs of outputs_json
// (written to dir/outputs.json) as its only outputs.
std::optional<Daemon> start_with_standins(const std::filesystem::path& dir, const std::string& outputs_json);

// A controller that has authenticated and read its hello; none otherwise.
std::optional<TestController> authenticate(const Daemon& daemon);

}  // namespace endpoint_test
