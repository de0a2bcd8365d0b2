#pragma once

// Runs a program of the benches' comparisons to its end; false (with its
// error output on stderr) when it cannot start or fails.

#include "platform/process.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline bool run(const std::string& program, const std::vector<std::string>& args, std::string* err_out = nullptr) {
  auto child = platform::process::spawn(program, args);
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), child.error().message.c_str());
    return false;
  }
  std::string err;
  std::thread errs([&] { err = platform::read_all(child->take_stderr()).value_or(std::string()); });
  platform::read_all(child->take_stdout()).value_or(std::string());
  errs.join();
  auto rc = child->wait();
  if (err_out) *err_out = err;
  if (!rc || *rc != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), err.c_str());
    return false;
  }
  return true;
}

}  // namespace bench
