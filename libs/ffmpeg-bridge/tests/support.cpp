/*
 * Test helpers that replace waiting with a settable clock, write stub programs, change environment
 * variables for one scope and run shell lines.
 */
#include "support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

#include <unistd.h>

namespace bridge_test {

void FakeClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                           ffmpeg_bridge::Instant deadline) {
  if (!on_wait) {
    now_ = deadline;
    return;
  }
  // The hook runs unlocked so that it can take the same mutex; the lock is held again on return,
  // as after a real condition wait.
  lock.unlock();
  on_wait();
  lock.lock();
}

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anyone can run it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, as setenv may invalidate the pointer; a variable set to empty text comes back empty,
  // not unset.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

bool on_path(const std::string& program) { return shell("command -v " + program + " >/dev/null 2>&1"); }

bool shell(const std::string& line) { return std::system(line.c_str()) == 0; }

}  // namespace bridge_test
