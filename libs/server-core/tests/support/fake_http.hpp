#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for the tests of outbound
// requests: every connection gets its own thread, one request, and the reply
// the test's function makes for it; every request is logged with its time.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::steady_clock::time_point at;

  // The first header of that name (ASCII case ignored), or empty.
  std::string header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  // When set, the body goes out as these pieces with piece_gap between them,
  // without a content-length (the connection's end ends it); endless repeats
  // them until the client goes away.
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_gap{0};
  bool endless = false;
  bool close_without_answer = false;

  static FakeReply of(int status, std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string body = {}) {
    FakeReply r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  }
};

class FakeHttp {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  // Listens on 127.0.0.1 unless the test names another local address (one
  // it gave an interface of a network namespace of its own).
  explicit FakeHttp(Handler handler, std::string address = "127.0.0.1");
  ~FakeHttp();
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // "http://<address>:<port>"
  std::string base() const;
  std::vector<FakeRequest> requests() const;
  // Streamed replies that ended because the client went away.
  int clients_gone() const noexcept { return gone_.load(); }
  // Bytes written by streamed replies so far.
  std::size_t streamed_bytes() const noexcept { return streamed_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::string address_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> gone_{0};
  std::atomic<std::size_t> streamed_{0};
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace test_support
