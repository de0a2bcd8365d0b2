// The HTTP layer in process: body limits and extractors over the wire, and
// the bounded drain at stop.

#include "server_core/extract.hpp"
#include "server_core/http/router.hpp"
#include "server_core/http/server.hpp"
#include "shared_types/log.hpp"
#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

namespace http = server_core::http;
namespace extract = server_core::extract;

namespace {

struct Echo {
  std::string name;
};

struct Page {
  std::optional<std::int64_t> limit;
};

}  // namespace

template <>
struct json_decode::Record<Echo> {
  static constexpr std::string_view name = "Echo";
  static constexpr auto members = json_decode::members(json_decode::required("name", &Echo::name));
};

template <>
struct json_decode::Record<Page> {
  static constexpr std::string_view name = "Page";
  static constexpr auto members = json_decode::members(json_decode::optional("limit", &Page::limit));
};

namespace {

// A latch the blocking handler waits on.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void wait_open() {
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [this] { return open; });
  }
  void wait_entered() {
    std::unique_lock l(m);
    cv.wait(l, [this] { return entered; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

// Counts what a handler has reached, for a test to wait on.
struct Reached {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void mark() {
    std::lock_guard l(m);
    ++count;
    cv.notify_all();
  }
  // A bound for a hung server only.
  bool wait_for(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

struct InProcess {
  Gate gate;
  Reached awaiting_end;  // /after-the-end handlers begun
  std::shared_ptr<http::Router> router = std::make_shared<http::Router>();
  std::unique_ptr<http::Server> server;
  std::uint16_t port = 0;
  std::promise<void> ran;
  std::shared_future<void> finished = ran.get_future().share();  // run() has returned
  std::thread runner;

  explicit InProcess(std::chrono::milliseconds drain, std::function<void(int)> before_early_send = {},
                     std::chrono::milliseconds idle = std::chrono::milliseconds(60000)) {
    router->add("POST", "/echo", [](http::Request& r) {
      auto v = extract::map_json_rejection<Echo>(r);
      if (!v) return v.error().into_response();
      return http::Response::text(200, std::to_string(v->name.size()));
    });
    router->add("PUT", "/plain", [](http::Request& r) {
      auto v = extract::json_body_plain<Echo>(r);
      if (!v) return v.error();
      return http::Response::text(200, v->name);
    });
    router->add("GET", "/page", [](http::Request& r) {
      auto v = extract::query_or_malformed<Page>(r);
      if (!v) return v.error().into_response();
      return http::Response::text(200, v->limit ? std::to_string(*v->limit) : "none");
    });
    router->add("GET", "/slow", [this](http::Request&) {
      gate.wait_open();
      return http::Response::text(200, "late");
    });
    router->add("GET", "/small", [](http::Request&) { return http::Response::text(200, "small answer"); });
    // Answers once the layer has seen the client end its side (a bound for a
    // hung test only).
    router->add("GET", "/after-the-end", [this](http::Request& r) {
      awaiting_end.mark();
      return http::Response::text(200, r.cancel.wait_for(std::chrono::seconds(30)) ? "seen" : "not seen");
    });
    // More than the socket takes at once: the network thread sends the rest
    // and then reads for the next request itself.
    router->add("GET", "/large", [](http::Request&) { return http::Response::text(200, std::string(8u << 20, 'x')); });
    router->add("GET", "/file", [](http::Request&) {
      // The test binary itself: a file that is there.
      auto f = http::FileRange::open("/proc/self/exe", 0, 4096);
      if (!f) return http::Response::text(500, f.error());
      return http::Response::file(200, std::move(*f));
    });
    http::ServerOptions o;
    o.before_early_send = std::move(before_early_send);
    o.network_threads = 2;
    o.blocking_threads = 4;
    o.drain_deadline = drain;
    o.idle_timeout = idle;
    auto r = router;
    o.body_limit = [r](std::string_view m, std::string_view p) { return r->body_limit(m, p); };
    server = std::make_unique<http::Server>([r](http::Request& req) { return r->handle(req); }, std::move(o));
    auto bound = server->bind(*server_core::config::SocketAddress::parse("127.0.0.1:0"));
    EXPECT_TRUE(bound);
    port = bound->port;
    runner = std::thread([this] {
      server->run();
      ran.set_value();
    });
  }
  ~InProcess() {
    gate.release();
    server->stop();
    runner.join();
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

int kept_alive_connection(std::uint16_t port);

std::string json_of_size(std::size_t size) {
  const std::string head = R"({"name":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

// The server takes the hand-off form its environment forces (the *.asio
// registration of these suites), else the build's: epoll on Linux. A suite
// that forced the portable form and ran the other would pass for nothing.
TEST(HttpServer, TakesTheHandOffFormItsEnvironmentForces) {
  shared_types::log::Recorder rec;
  InProcess s(std::chrono::milliseconds(2000));
  const auto logged = rec.find("server_core::http", "потоки обработчиков запущены");
  ASSERT_EQ(logged.size(), 1u);
  const char* forced = std::getenv("CORVANTIQUE_HTTP_HANDOFF");
#ifdef __linux__
  const std::string built = "epoll";
#else
  const std::string built = "asio";
#endif
  const std::string wanted = forced && std::string_view(forced) == "asio" ? "asio" : built;
  std::string form;
  for (const auto& f : logged[0].fields)
    if (f.name == "handoff") form = f.value;
  EXPECT_EQ(form, wanted);
}

TEST(HttpServer, JsonBodyLimitAndRejections) {
  InProcess s(std::chrono::milliseconds(2000));
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string contains;
  };
  const std::string malformed = R"({"error":{"code":"validation.malformed","message":")";
  const Case cases[] = {
      {json, json_of_size(65536), 200, "65525"},
      {json, json_of_size(65537), 413,
       R"({"error":{"code":"validation.too_large","message":"Failed to buffer the request body: length limit exceeded")"},
      {{{"Content-Type", "application/json; charset=utf-8"}}, R"({"name":"a"})", 200, "1"},
      {{{"Content-Type", "application/vnd.x+json"}}, R"({"name":"a"})", 200, "1"},
      {{{"Content-Type", "text/plain"}},
       R"({"name":"a"})",
       400,
       malformed + "Expected request with `Content-Type: application/json`\""},
      {{}, R"({"name":"a"})", 400, malformed + "Expected request with `Content-Type: application/json`\""},
      {json, "", 400, malformed + "Failed to parse the request body as JSON: "},
      {json, R"({"name":"a"}x)", 400, malformed + "Failed to parse the request body as JSON: "},
      {json, "{\"name\":\"a\"} \r\n\t", 200, "1"},
      {json, R"({"name":5})", 400, malformed + "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    auto a = server_test::http_request(s.port, "POST", "/echo", c.headers, c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(a.body.substr(0, c.contains.size()), c.contains) << a.body;
  }
}

TEST(HttpServer, PlainTextRejectionsAndQueries) {
  InProcess s(std::chrono::milliseconds(2000));
  struct Case {
    std::string content_type;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"text/plain", R"({"name":"a"})", 415},        {"application/json", "{", 400},
      {"application/json", R"({"name":1})", 422},    {"application/json", json_of_size(70000), 413},
      {"application/json", R"({"name":"ok"})", 200},
  };
  for (const auto& c : cases) {
    auto a = server_test::http_request(s.port, "PUT", "/plain", {{"Content-Type", c.content_type}}, c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 20);
    if (c.status != 200) {
      EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.body.find("{\"error\""), std::string::npos);
    }
  }
  EXPECT_EQ(server_test::http_request(s.port, "GET", "/page").body, "none");
  EXPECT_EQ(server_test::http_request(s.port, "GET", "/page?limit=7").body, "7");
  auto bad = server_test::http_request(s.port, "GET", "/page?limit=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(
      bad.body.rfind(R"({"error":{"code":"validation.malformed","message":"Failed to deserialize query string: )", 0),
      0u)
      << bad.body;
}

TEST(HttpServer, ChunkedBodyOverTheLimitIsRefused) {
  InProcess s(std::chrono::milliseconds(2000));
  int fd = server_test::connect_loopback(s.port);
  std::string req =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunk(40000, 'x');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (int i = 0; i < 2; ++i) req += size + chunk + "\r\n";
  req += "0\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  auto answer = read_all(fd);
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 80);
}

// Reads up to the end of one head ("\r\n\r\n"); what came, even short.
std::string read_head(int fd) {
  std::string out;
  char ch;
  while (out.size() < 4 || out.compare(out.size() - 4, 4, "\r\n\r\n") != 0) {
    if (::recv(fd, &ch, 1, 0) != 1) break;
    out += ch;
  }
  return out;
}

TEST(HttpServer, ExpectContinueIsAnsweredBeforeTheBody) {
  InProcess s(std::chrono::milliseconds(2000));
  struct Case {
    std::string expect;
    std::size_t size;
    std::string first;  // the status line the head alone draws
    std::string last;   // the final answer's status line, after the body when one was asked for
  };
  const Case cases[] = {
      {"100-continue", 100, "HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"},
      {"100-Continue", 65536, "HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"},
      // Too large: refused at once, with no invitation to send it.
      {"100-continue", 70000, "HTTP/1.1 413", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const int fd = server_test::connect_loopback(s.port);
    timeval bound{30, 0};  // for a hung server only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const std::string body = json_of_size(c.size);
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: " + c.expect +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string first = read_head(fd);
    EXPECT_EQ(first.rfind(c.first, 0), 0u) << c.size << ": " << first;
    if (c.first != c.last) {
      ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
      const std::string last = read_head(fd);
      EXPECT_EQ(last.rfind(c.last, 0), 0u) << c.size << ": " << last;
    }
    ::close(fd);
  }
}

TEST(HttpServer, StopLetsARequestInProgressFinish) {
  InProcess s(std::chrono::milliseconds(60000));
  int idle = server_test::connect_loopback(s.port);  // keep-alive connection with nothing sent
  auto answer = std::async(std::launch::async, [&] { return server_test::http_request(s.port, "GET", "/slow"); });
  s.gate.wait_entered();
  s.server->stop();
  EXPECT_EQ(read_all(idle), "");  // closed at once, without waiting for the drain
  ::close(idle);
  s.gate.release();
  auto a = answer.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "late");
}

TEST(HttpServer, DrainDeadlineClosesWhatIsStillRunning) {
  InProcess s(std::chrono::milliseconds(0));
  auto answer = std::async(std::launch::async, [&] { return server_test::http_request(s.port, "GET", "/slow"); });
  s.gate.wait_entered();
  s.server->stop();
  auto a = answer.get();  // the connection is cut while the handler still runs
  EXPECT_EQ(a.status, 0);
  s.gate.release();
}

// A handler thread holds an answer it is about to write while the drain
// deadline cuts its connection. The socket's descriptor number must stay
// taken until that thread is done with it: if the cut freed it, the next
// open would get it and the answer would be written there. Once the thread
// is done the descriptor is closed. For a first request and for one read
// from the handler threads' set after a kept-alive answer.
TEST(HttpServer, DrainCutWaitsForTheThreadWritingTheAnswer) {
  for (const bool kept_alive : {false, true}) {
    for (const std::string target : {"/small", "/file"}) {
      SCOPED_TRACE(target + (kept_alive ? " kept alive" : " first"));
      Gate held;
      std::atomic<bool> holding{false};
      std::atomic<int> sender_fd{-1};
      auto s = std::make_unique<InProcess>(std::chrono::milliseconds(0), [&](int fd) {
        if (!holding) return;
        sender_fd = fd;
        held.wait_open();
      });
      const int client = kept_alive ? kept_alive_connection(s->port) : server_test::connect_loopback(s->port);
      ASSERT_GE(client, 0);
      holding = true;
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      held.wait_entered();
      s->server->stop();
      EXPECT_EQ(read_all(client), "");  // the cut reaches the client before any answer
      ::close(client);

      // Another open now: where the number is free it lands on it.
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      const int fd = sender_fd;
      const bool freed = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
      if (freed) {
        ASSERT_EQ(::dup2(pair[0], fd), fd);
      }
      held.release();
      s.reset();  // joins the handler threads: the sender has finished

      char got[256];
      const ssize_t n = ::recv(pair[1], got, sizeof got, MSG_DONTWAIT);
      EXPECT_LE(n, 0) << "the answer went to a descriptor opened after the cut: "
                      << std::string(got, static_cast<std::size_t>(std::max<ssize_t>(n, 0))).substr(0, 40);
      if (freed) {
        ::close(fd);
      } else {
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the cut connection's descriptor was left open";
      }
      ::close(pair[0]);
      ::close(pair[1]);
    }
  }
}

// Answers sent whole from the handler thread leave the session waiting for
// the next request without a read of its own: requests that follow at once
// or in one segment are all answered, and stop still closes the idle
// connection at once rather than at the drain deadline.
TEST(HttpServer, KeepAliveAfterAnswersSentWhole) {
  InProcess s(std::chrono::milliseconds(600000));
  const int fd = server_test::connect_loopback(s.port);
  const std::string one = "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string answer_end = "small answer";
  auto read_answers = [&](std::size_t count) {
    std::string got;
    char buf[4096];
    std::size_t seen = 0;
    while (seen < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) break;  // a bound for a hung server only
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      seen = 0;
      for (auto at = got.find(answer_end); at != std::string::npos; at = got.find(answer_end, at + 1)) ++seen;
    }
    return seen;
  };
  for (std::size_t pipelined : {1u, 2u, 3u, 1u}) {
    std::string requests;
    for (std::size_t i = 0; i < pipelined; ++i) requests += one;
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
    EXPECT_EQ(read_answers(pipelined), pipelined);
  }
  s.server->stop();
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the idle connection was not closed at stop";
  char b;
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
  ::close(fd);
}

namespace {

// One answer of a keep-alive connection, head and content-length body;
// nothing when the connection ends first (a bound of 30 s for a hung server).
std::optional<std::string> read_one_answer(int fd, std::string& buffered, bool head_only = false) {
  char buf[65536];
  auto fill = [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  while ((head_end = buffered.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  const std::string head = buffered.substr(0, head_end);
  std::size_t length = 0;
  for (const std::string name : {"content-length: ", "Content-Length: "})
    if (auto at = head.find(name); at != std::string::npos && !head_only)
      length = std::stoul(head.substr(at + name.size()));
  const std::size_t total = head_end + 4 + length;
  while (buffered.size() < total)
    if (!fill()) return std::nullopt;
  std::string answer = buffered.substr(0, total);
  buffered.erase(0, total);
  return answer;
}

}  // namespace

// A keep-alive connection stays open while requests keep coming, however
// long that goes on, and closes once it has waited the idle timeout for the
// next one: after an answer sent whole from the handler thread (parked, for
// memory and file bodies) and after one the network thread finished itself.
TEST(HttpServer, KeepAliveConnectionClosesAfterTheIdleTimeout) {
  using clock = std::chrono::steady_clock;
  for (const std::string target : {"/small", "/file", "/large"}) {
    // A connection cut while requests keep coming is a fault, unless the
    // machine stalled the server past the timeout meanwhile: such a run
    // tells nothing, and a longer timeout is tried.
    bool conclusive = false;
    for (auto idle = std::chrono::milliseconds(200); !conclusive && idle <= std::chrono::milliseconds(6400);
         idle *= 2) {
      InProcess s(std::chrono::milliseconds(2000), {}, idle);
      const int fd = server_test::connect_loopback(s.port);
      ASSERT_GE(fd, 0);
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
      std::string buffered;
      const auto began = clock::now();
      auto last_sent = began;
      bool served = true;
      int answers = 0;
      // Requests back to back for twice the timeout: past the deadline of
      // the first answer's wait.
      while (served && clock::now() - began < 2 * idle) {
        last_sent = clock::now();
        served = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        auto answer = served ? read_one_answer(fd, buffered) : std::nullopt;
        served = answer && answer->rfind("HTTP/1.1 200", 0) == 0;
        answers += served;
      }
      // One answer that alone took the whole time (an 8 MiB body on a loaded
      // machine) tells nothing either: no request came past a deadline.
      if (!served || answers < 2) {
        ::close(fd);
        continue;
      }
      conclusive = true;
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 30000), 1) << target << ": still open 30 s after the last answer";
      const auto closed = clock::now();
      char b;
      EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << target;
      EXPECT_GE(closed - last_sent, idle) << target << ": closed before it had waited the timeout";
      ::close(fd);
    }
    EXPECT_TRUE(conclusive)
        << target << ": the connection was cut while requests kept coming, or the exchange stalled at every timeout";
  }
}

// A client that ends its side after an answer finds the server ending its
// side too: the connection must not sit half-closed until its idle timeout,
// holding a descriptor. Over many connections, since the end can come
// before or after the answer is parked.
TEST(HttpServer, ClientEndingAfterAnAnswerEndsTheConnection) {
  InProcess s(std::chrono::milliseconds(2000));
  for (const std::string path : {"/small", "/file"}) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(path + " round " + std::to_string(round));
      const int fd = server_test::connect_loopback(s.port);
      ASSERT_GE(fd, 0);
      const timeval bound{30, 0};  // ends a hung test only; the idle timeout is 60 s
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      const std::string one = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_EQ(::send(fd, one.data(), one.size(), MSG_NOSIGNAL), static_cast<ssize_t>(one.size()));
      std::string buffered;
      auto a = read_one_answer(fd, buffered);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->rfind("HTTP/1.1 200", 0), 0u);
      ::shutdown(fd, SHUT_WR);
      char b;
      EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "the server kept the connection open";
      ::close(fd);
    }
  }
}

// The next request can reach the server while the handler still works on
// this one: the client-gone watch takes its bytes off the socket, and the
// session answers it after this one, for an answer in memory and a file.
TEST(HttpServer, RequestReadWhileTheHandlerWorksIsAnsweredNext) {
  for (const std::string first : {"/small", "/file"}) {
    std::promise<void> first_answered, second_sent;
    auto answering = first_answered.get_future();
    auto sent = second_sent.get_future().share();
    std::atomic<bool> consumed{false};
    std::atomic<int> held{0};
    // Holds the first answer until the watch has taken the second request
    // off the server's socket.
    InProcess s(std::chrono::milliseconds(2000), [&](int fd) {
      if (held++ != 0) return;
      first_answered.set_value();
      sent.wait();
      for (int i = 0; i < 30000; ++i) {  // a bound for a hung server only
        int queued = -1;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) {
          consumed = true;
          return;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
      }
    });
    const int fd = server_test::connect_loopback(s.port);
    ASSERT_GE(fd, 0);
    const std::string one = "GET " + first + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string two = "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, one.data(), one.size(), MSG_NOSIGNAL), static_cast<ssize_t>(one.size()));
    // Not before the server has read the first head: both would then sit in
    // the session's buffer instead.
    answering.wait();
    ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
    second_sent.set_value();
    std::string buffered;
    auto a = read_one_answer(fd, buffered);
    ASSERT_TRUE(a) << first;
    EXPECT_EQ(a->rfind("HTTP/1.1 200", 0), 0u) << first;
    EXPECT_TRUE(consumed) << first << ": the watch did not take the second request";
    auto b = read_one_answer(fd, buffered);
    ASSERT_TRUE(b) << first << ": the request read while the handler worked was not answered";
    EXPECT_NE(b->find("small answer"), std::string::npos) << first;
    ::close(fd);
  }
}

namespace {

// Sockets open in this process (the server's and the test's).
int open_sockets() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).rfind("socket:", 0) == 0)
        ++n;
    }
    ::closedir(d);
  }
  return n;
}

// A request on a fresh connection, answered: the connection then waits for
// its next request as a kept-alive one does.
int kept_alive_connection(std::uint16_t port) {
  const int fd = server_test::connect_loopback(port);
  const std::string one = "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string buffered;
  if (fd < 0 || ::send(fd, one.data(), one.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(one.size()) ||
      !read_one_answer(fd, buffered) || !buffered.empty()) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// After a kept-alive answer the next requests may be read by a handler
// thread or by the session, and go from one to the other where a body, a
// head in pieces or a file answer comes: whatever the split, every request
// on the connection is answered, in order, with its own answer.
TEST(HttpServer, RequestsAfterKeptAliveAnswersAreAnsweredInOrder) {
  InProcess s(std::chrono::milliseconds(2000));
  const std::string body = R"({"name":"abcd"})";
  struct Ask {
    std::string request;
    std::string answer_has;
    bool head_only = false;
  };
  const std::vector<Ask> asks = {
      {"GET /page?limit=1 HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n1"},
      {"GET /file HTTP/1.1\r\nHost: x\r\n\r\n", "Content-Length: 4096"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body,
       "\r\n\r\n4"},
      {"GET /page?limit=2 HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n2"},
      {"HEAD /small HTTP/1.1\r\nHost: x\r\n\r\n", "Content-Length: 12", true},
      {"GET /small HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\nsmall answer"},
      {"PUT /plain HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body,
       "\r\n\r\nabcd"},
      {"GET /page?limit=3 HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n3"},
  };
  // How the requests go out: each after the answer before, all in one
  // segment, or each in two pieces cut inside its head.
  enum class Send { one_by_one, pipelined, cut_heads };
  for (const Send how : {Send::one_by_one, Send::pipelined, Send::cut_heads}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE("how " + std::to_string(static_cast<int>(how)) + " round " + std::to_string(round));
      const int fd = kept_alive_connection(s.port);
      ASSERT_GE(fd, 0);
      auto put = [&](const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
      };
      std::string all;
      for (const auto& a : asks) all += a.request;
      if (how == Send::pipelined) {
        ASSERT_TRUE(put(all));
      }
      std::string buffered;
      for (std::size_t i = 0; i < asks.size(); ++i) {
        if (how == Send::one_by_one) {
          ASSERT_TRUE(put(asks[i].request));
        }
        if (how == Send::cut_heads) {
          ASSERT_TRUE(put(asks[i].request.substr(0, 7)));
          ASSERT_TRUE(put(asks[i].request.substr(7)));
        }
        auto got = read_one_answer(fd, buffered, asks[i].head_only);
        ASSERT_TRUE(got) << "request " << i << " was not answered";
        EXPECT_EQ(got->rfind("HTTP/1.1 200", 0), 0u) << i << ": " << *got;
        EXPECT_NE(got->find(asks[i].answer_has), std::string::npos) << i << ": " << got->substr(0, 300);
      }
      EXPECT_EQ(buffered, "");
      ::close(fd);
    }
  }
}

// Kept-alive connections whose clients go away, with an end or a reset,
// are closed by the server: no descriptor of theirs stays open.
TEST(HttpServer, KeptAliveConnectionsWhoseClientsLeaveAreClosed) {
  InProcess s(std::chrono::milliseconds(2000));
  const int before = open_sockets();
  std::vector<int> clients;
  for (int i = 0; i < 32; ++i) {
    const int fd = kept_alive_connection(s.port);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (i % 2) {
      const linger reset{1, 0};  // the close sends a reset
      ::setsockopt(clients[i], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(clients[i]);
  }
  // The server closes its ends soon after: a bound of 30 s for a hung server.
  int open = open_sockets();
  for (int i = 0; i < 30000 && open != before; ++i) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 1);
    open = open_sockets();
  }
  EXPECT_EQ(open, before) << "descriptors of departed clients are still open";
}

// Stop reaches kept-alive connections however their next request is
// waited for, and one whose next request a handler is still answering gets
// that answer first: every connection then ends and run() returns, long
// before the drain deadline.
TEST(HttpServer, StopEndsKeptAliveConnectionsPromptly) {
  InProcess s(std::chrono::milliseconds(600000));
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    const int fd = kept_alive_connection(s.port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  const int busy = kept_alive_connection(s.port);
  ASSERT_GE(busy, 0);
  const std::string slow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(busy, slow.data(), slow.size(), MSG_NOSIGNAL), static_cast<ssize_t>(slow.size()));
  s.gate.wait_entered();
  s.server->stop();
  for (const int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "a kept-alive connection was not closed at stop";
    char b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
    ::close(fd);
  }
  s.gate.release();
  std::string buffered;
  auto answer = read_one_answer(busy, buffered);
  ASSERT_TRUE(answer) << "the answer in progress at stop was lost";
  EXPECT_NE(answer->find("\r\n\r\nlate"), std::string::npos) << *answer;
  EXPECT_EQ(read_all(busy), "");
  ::close(busy);
  EXPECT_EQ(s.finished.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "run() waited for the drain deadline";
}

namespace {

// Asks /after-the-end and ends the client's side, with the request or once
// the handler has begun (when given what it reached): what came back, and
// whether the server then ended the connection.
std::pair<std::string, bool> answer_to_an_end(int fd, Reached* begun = nullptr, int count = 0) {
  const timeval bound{30, 0};  // ends a hung test only; the idle timeout is 60 s
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string one = "GET /after-the-end HTTP/1.1\r\nHost: x\r\n\r\n";
  if (::send(fd, one.data(), one.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(one.size())) return {"", false};
  if (begun && !begun->wait_for(count)) return {"", false};
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return {got, n == 0};
}

}  // namespace

// A client that ends its side with its request (as `nc -N` does) still gets
// the answer, and then the end of the connection, not a wait for the next
// request: the end was seen while the handler worked. On a fresh connection
// and after a kept-alive answer.
TEST(HttpServer, ClientEndingWithItsRequestGetsTheAnswerThenTheEnd) {
  InProcess s(std::chrono::milliseconds(2000));
  for (const bool kept_alive : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(kept_alive ? "kept alive" : "fresh") + " round " + std::to_string(round));
      const int fd = kept_alive ? kept_alive_connection(s.port) : server_test::connect_loopback(s.port);
      ASSERT_GE(fd, 0);
      const auto [got, ended] = answer_to_an_end(fd);
      EXPECT_TRUE(ended) << "the server kept the connection open";
      EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
      EXPECT_NE(got.find("\r\n\r\nseen"), std::string::npos) << got;
      ::close(fd);
    }
  }
}

// A client that ends its side while a handler works on its request is seen
// at once, whether the request came on a fresh connection or after a kept-
// alive answer, and gets the answer and then the end.
TEST(HttpServer, ClientEndingWhileItsRequestIsServedIsSeen) {
  InProcess s(std::chrono::milliseconds(2000));
  int begun = 0;
  for (const bool kept_alive : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(kept_alive ? "kept alive" : "fresh") + " round " + std::to_string(round));
      const int fd = kept_alive ? kept_alive_connection(s.port) : server_test::connect_loopback(s.port);
      ASSERT_GE(fd, 0);
      const auto [got, ended] = answer_to_an_end(fd, &s.awaiting_end, ++begun);
      EXPECT_TRUE(ended) << "the server kept the connection open";
      EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
      EXPECT_NE(got.find("\r\n\r\nseen"), std::string::npos) << got;
      ::close(fd);
    }
  }
}
