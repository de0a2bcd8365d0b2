// The WebSocket upgrade over the wire, with an echo route: handshake,
// messages both ways, close codes, many sessions at once and shutdown.

#include "server_core/http/router.hpp"
#include "server_core/http/server.hpp"
#include "support/in_process.hpp"
#include "support/server_process.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace http = server_core::http;
using namespace std::chrono_literals;

namespace {

// What the sessions saw, for the test to wait on.
struct Journal {
  std::mutex m;
  std::condition_variable cv;
  int opened = 0;
  std::vector<std::pair<std::uint16_t, std::string>> closes;

  void wait_closes(std::size_t n) {
    std::unique_lock l(m);
    cv.wait_for(l, 20s, [&] { return closes.size() >= n; });
  }
};

// Echoes every message; "close:<code>" makes the server close with that code.
class Echo final : public http::WebSocketSession {
 public:
  explicit Echo(Journal& j) : journal_(j) {}
  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = std::move(socket);
    std::lock_guard l(journal_.m);
    ++journal_.opened;
    journal_.cv.notify_all();
  }
  void on_message(std::string_view payload, bool text) override {
    if (payload.rfind("close:", 0) == 0) {
      socket_->close(static_cast<std::uint16_t>(std::stoi(std::string(payload.substr(6)))), "asked");
      return;
    }
    socket_->send_text((text ? "text:" : "binary:") + std::string(payload));
  }
  void on_close(std::uint16_t code, std::string_view reason) override {
    EXPECT_FALSE(socket_->send_text("too late"));
    std::lock_guard l(journal_.m);
    journal_.closes.emplace_back(code, std::string(reason));
    journal_.cv.notify_all();
  }

 private:
  Journal& journal_;
  std::shared_ptr<http::WebSocket> socket_;
};

// The in-process server with the echo route.
struct Served : server_test::InProcessServer {
  Journal journal;

  explicit Served(std::chrono::milliseconds drain = 2000ms) {
    router->add("GET", "/echo", [this](http::Request& r) {
      if (r.query == "refuse") return http::Response::text(401, "no");
      // Upgrades once the layer has seen the client end its side (a bound
      // for a hung test only).
      if (r.query == "after-the-end") r.cancel.wait_for(30s);
      if (!http::is_websocket_upgrade(r)) return http::Response::text(400, "not a handshake");
      auto resp = http::Response::websocket_upgrade(std::make_shared<Echo>(journal));
      resp.headers.set("x-request-id", "rid-ws");
      return resp;
    });
    start(drain);
  }
};

struct WsClient {
  server_test::WsClient ws;

  std::optional<std::string> open(std::uint16_t port, const std::string& target = "/echo") {
    return ws.open(port, target);
  }
  std::string read() {
    auto m = ws.read();
    return m ? *m : "error:" + ws.error();
  }
};

}  // namespace

TEST(WebSocket, EchoBothWaysAndTheHandshakeAnswer) {
  Served s;
  WsClient c;
  ASSERT_FALSE(c.open(s.port));
  EXPECT_EQ(c.ws.status(), 101);
  EXPECT_EQ(c.ws.header("x-request-id"), "rid-ws");
  EXPECT_FALSE(c.ws.header("Date").empty());
  struct Case {
    std::string payload;
    bool text;
    std::string echo;
  };
  const Case cases[] = {
      {"hello", true, "text:hello"},
      {std::string("\x01\x02", 2), false, std::string("binary:\x01\x02", 9)},
      {std::string(200000, 'z'), true, "text:" + std::string(200000, 'z')},
      {"", true, "text:"},
  };
  for (const auto& k : cases) {
    ASSERT_FALSE(c.ws.write(k.payload, k.text));
    EXPECT_EQ(c.read(), k.echo);
  }
  ASSERT_FALSE(c.ws.close(1000));
  s.journal.wait_closes(1);
  ASSERT_EQ(s.journal.closes.size(), 1u);
  EXPECT_EQ(s.journal.closes[0].first, 1000);
}

TEST(WebSocket, RefusalsStayPlainHttp) {
  Served s;
  const std::vector<std::pair<std::string, std::string>> handshake = {{"Connection", "Upgrade"},
                                                                      {"Upgrade", "websocket"},
                                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                                      {"Sec-WebSocket-Version", "13"}};
  struct Case {
    std::string target;
    bool with_handshake;
    int status;
  };
  const Case cases[] = {{"/echo?refuse", true, 401}, {"/echo", false, 400}};
  for (const auto& k : cases) {
    auto a = server_test::http_request(s.port, "GET", k.target, k.with_handshake ? handshake : decltype(handshake){});
    EXPECT_EQ(a.status, k.status) << k.target;
  }
  EXPECT_EQ(s.journal.opened, 0);
}

// A client that ends its side with its handshake can send no frame: the
// server ends the connection rather than wait for one.
TEST(WebSocket, HandshakeWhoseClientEndedItsSideEndsTheConnection) {
  Served s;
  const int fd = server_test::connect_loopback(s.port);
  ASSERT_GE(fd, 0);
  const timeval bound{30, 0};  // ends a hung test only
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string handshake =
      "GET /echo?after-the-end HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL), static_cast<ssize_t>(handshake.size()));
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the server kept the connection open";
  ::close(fd);
}

TEST(WebSocket, CloseCodesEitherWay) {
  Served s;
  struct Case {
    std::string name;
    std::function<void(WsClient&)> act;
    std::uint16_t server_saw;
    std::string reason;
  };
  const Case cases[] = {
      {"client closes with a code", [](WsClient& c) { EXPECT_FALSE(c.ws.close(4001, "bye")); }, 4001, "bye"},
      {"client closes without a code", [](WsClient& c) { EXPECT_FALSE(c.ws.close_without_code()); },
       http::kCloseNoStatus, ""},
      {"server closes on request",
       [](WsClient& c) {
         EXPECT_FALSE(c.ws.write("close:4100"));
         EXPECT_FALSE(c.ws.read());  // the server's close frame
         EXPECT_TRUE(c.ws.closed()) << c.ws.error();
         EXPECT_EQ(c.ws.close_code(), 4100);
         EXPECT_EQ(c.ws.close_reason(), "asked");
       },
       4100, ""},  // the client's answer repeats the code only
      {"client drops the connection", [](WsClient& c) { c.ws.drop(); }, http::kCloseAbnormal, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WsClient c;
    ASSERT_FALSE(c.open(s.port));
    cases[i].act(c);
    s.journal.wait_closes(i + 1);
    ASSERT_EQ(s.journal.closes.size(), i + 1) << cases[i].name;
    EXPECT_EQ(s.journal.closes[i].first, cases[i].server_saw) << cases[i].name;
    EXPECT_EQ(s.journal.closes[i].second, cases[i].reason) << cases[i].name;
  }
}

TEST(WebSocket, FiveHundredSessionsThenShutdownClosesThemWithinTheDrain) {
  // Long enough for 500 closing handshakes on a loaded machine; sessions
  // left to the deadline would be cut, not closed with 1001.
  const auto drain = 30s;
  auto s = std::make_unique<Served>(drain);
  constexpr int kSessions = 500;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kSessions; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_FALSE(clients.back()->open(s->port)) << i;
  }
  for (int i = 0; i < kSessions; ++i) ASSERT_FALSE(clients[i]->ws.write("n" + std::to_string(i))) << i;
  for (int i = 0; i < kSessions; ++i) EXPECT_EQ(clients[i]->read(), "text:n" + std::to_string(i));

  const auto stop_at = std::chrono::steady_clock::now();
  s->server->stop();
  // Every client gets a close frame with 1001 and answers it.
  for (auto& c : clients) {
    EXPECT_FALSE(c->ws.read());
    EXPECT_TRUE(c->ws.closed()) << c->ws.error();
    EXPECT_EQ(c->ws.close_code(), http::kCloseGoingAway);
  }
  s->runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, drain);
  s->journal.wait_closes(kSessions);
  EXPECT_EQ(s->journal.closes.size(), static_cast<std::size_t>(kSessions));
}

TEST(WebSocket, ShutdownCutsASessionWhoseClientNeverAnswersTheClose) {
  const auto drain = 400ms;
  Served s(drain);
  WsClient c;
  ASSERT_FALSE(c.open(s.port));
  const auto stop_at = std::chrono::steady_clock::now();
  s.server->stop();  // the client reads nothing, so it never answers
  s.runner.join();
  const auto took = std::chrono::steady_clock::now() - stop_at;
  EXPECT_GE(took, drain);
  // Cut at the deadline: a server waiting for the answer would never end;
  // the margin is for a loaded machine.
  EXPECT_LT(took, drain + 20s);
  s.journal.wait_closes(1);
  ASSERT_EQ(s.journal.closes.size(), 1u);
  EXPECT_EQ(s.journal.closes[0].first, http::kCloseAbnormal);
}
