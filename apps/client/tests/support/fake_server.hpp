#pragma once

// Test helpers for the supervisor: a program folder holding a stand-in (or
// the real) server, loopback listeners, a clock that only pretends to sleep.

#include "corvantique_client_lib/lib/host.hpp"
#include "corvantique_client_lib/server/clock.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <sys/types.h>

namespace client_test {

std::filesystem::path build_bin_dir();
std::filesystem::path test_bin_dir();

// A Host whose program is <folder>/corvantique-client and whose environment
// is the given map only.
corvantique_client_lib::lib::Host host_in(const std::filesystem::path& folder,
                                          std::map<std::string, std::string> env = {});

// Puts the stand-in server into `folder` under the server's name, set to
// `mode` (listen, never, exit).
void install_fake_server(const std::filesystem::path& folder, const std::string& mode);
// Links the real corvantique-server into `folder`.
void install_real_server(const std::filesystem::path& folder);

// How often the stand-in in `folder` was started.
int fake_starts(const std::filesystem::path& folder);
std::string read_file(const std::filesystem::path& file);

// A socket bound to 127.0.0.1:port; listening or only bound (a port taken
// that refuses connections). Closed with the object.
class PortHolder {
 public:
  explicit PortHolder(bool listen);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

bool process_alive(pid_t pid);

// Time moves only by sleep_for; each sleep also yields `real_pause` of real
// time so that a child process can get on.
class StepClock final : public corvantique_client_lib::server::Clock {
 public:
  explicit StepClock(std::chrono::milliseconds real_pause = std::chrono::milliseconds(0)) : real_pause_(real_pause) {}
  time_point now() override { return start_ + std::chrono::milliseconds(elapsed_ms_.load()); }
  void sleep_for(std::chrono::milliseconds span) override;
  int sleeps() const { return sleeps_.load(); }
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(elapsed_ms_.load()); }

 private:
  time_point start_ = std::chrono::steady_clock::now();
  std::atomic<long long> elapsed_ms_{0};
  std::atomic<int> sleeps_{0};
  std::chrono::milliseconds real_pause_;
};

}  // namespace client_test
