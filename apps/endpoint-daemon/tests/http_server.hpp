#pragma once

// A loopback HTTP server for the pull's tests: serves one byte blob with
// ranges, one connection at a time, and logs each request's path and Range
// header. Its misbehaviours are switched on by Options.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace endpoint_test {

class TestHttpServer {
 public:
  struct Options {
    std::string body{};
    bool unknown_total = false;  // Content-Range ".../*"
    bool ignore_range = false;   // 200 with the whole body
    int refuse_status = 0;       // every request refused with this status
    std::string refuse_body{};
    std::size_t max_piece = 0;           // answer at most this many bytes (0: as asked)
    bool stall = false;                  // after the probe: headers, then no byte at all
    std::uint64_t stall_from = 0;        // as stall, for ranges that start here or later (0: never)
    bool no_length = false;              // a request without Range: 200 with no Content-Length, ended by the close
    std::uint64_t bytes_per_second = 0;  // the body comes no faster (0: as fast as it goes)
  };

  explicit TestHttpServer(Options options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  std::string url(const std::string& path_and_query) const;
  std::vector<std::string> ranges() const;
  std::vector<std::string> paths() const;

 private:
  void serve();
  void answer(int fd);

  Options options_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> ranges_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

}  // namespace endpoint_test
