/*
 * Opens test databases, turning a failed open into an exception, and lets one thread poll
 * another's kernel state until it sleeps.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "db/pool.hpp"

namespace db::test {

Connection open_writable(const std::filesystem::path& path) {
  auto c = Connection::open(pool::write_options(path));
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

#ifndef _WIN32
pid_t this_thread_id() { return ::gettid(); }

namespace {

bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The thread name may itself hold spaces or ')', so search from the end: in "7 (a) b) S 1" the
  // state is two past the last ')'.
  const auto close = line.rfind(')');
  // An exited thread leaves the line empty, which counts as not sleeping.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace

bool blocked_soon(pid_t tid) {
  // Polled with a bound only to end a hung test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!sleeping(tid)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#endif

}  // namespace db::test
