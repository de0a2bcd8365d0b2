#pragma once

// A private X server for tests that need a display: Xvfb on a display number
// it picks itself, not listening on TCP, stopped with the object or, should
// the test be killed, when its last client has gone.

#include "platform/process.hpp"

#include <string>
#include <utility>
#include <vector>

namespace client_test {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  platform::process::Child child_;
  std::string display_;
  void* keep_alive_ = nullptr;  // the test's own connection
};

// Sizes of the mapped top-level windows of a display with this title.
std::vector<std::pair<int, int>> shown_windows(const std::string& display, const std::string& title);

}  // namespace client_test
