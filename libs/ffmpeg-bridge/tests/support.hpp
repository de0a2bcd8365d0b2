#pragma once

// Test helpers: a clock that jumps instead of waiting, temporary folders,
// stub programs and environment changes undone at scope exit.

#include <filesystem>

#include "fixture_gen/temp_dir.hpp"
#include <functional>
#include <optional>
#include <string>

#include "ffmpeg_bridge/clock.hpp"

namespace bridge_test {

class FakeClock final : public ffmpeg_bridge::Clock {
 public:
  ffmpeg_bridge::Instant now() const override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override {
    if (on_sleep) on_sleep();
    now_ += d;
  }
  // Jumps to the deadline, as if nobody gave a slot back, unless a hook is
  // set: then the hook runs (without the lock) in place of the wait.
  void wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                  ffmpeg_bridge::Instant deadline) override;
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - ffmpeg_bridge::Instant{});
  }
  void advance(std::chrono::milliseconds d) { now_ += d; }

  std::function<void()> on_wait;
  std::function<void()> on_sleep;  // runs before each jump of sleep_for

 private:
  ffmpeg_bridge::Instant now_{};
};

using TempDir = fixture_gen::TempDir;

// Writes an executable /bin/sh script.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// Sets (or with nothing, unsets) a variable until the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// True when the program is found on the search path.
bool on_path(const std::string& program);

// Runs a shell line (for making fixtures with sox); true on exit code 0.
bool shell(const std::string& line);

}  // namespace bridge_test
