/*
 * Answers HTTP requests on loopback from a single background thread and records what was asked.
 * The constructor opens the listener and starts the thread on serve(), which accepts a connection,
 * hands it to answer() and closes it before taking the next. answer() reads up to the blank line,
 * logs the path and range, picks status, headers and content from options_, then sends them whole,
 * paced, or headers only. The two logs are shared with the test's thread under mutex_, and stop_
 * ends the loops.
 */
#include "http_server.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace endpoint_test {

TestHttpServer::TestHttpServer(Options options) : options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  // With no port set in addr, the kernel picks a free one at bind; getsockname reads it back. It
  // is stored before the thread starts, and connections made before the first accept wait in the
  // backlog.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
  // The order matters: serve() still polls the listener until it sees stop_, so the socket is
  // closed only after the join.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string TestHttpServer::url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

std::vector<std::string> TestHttpServer::ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

std::vector<std::string> TestHttpServer::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

void TestHttpServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms timeout lets the loop look at stop_ again while nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void TestHttpServer::answer(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp1 = request.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from 4:
  // "/a?b=1".
  const std::string path = request.substr(sp1 + 1, request.find(' ', sp1 + 1) - sp1 - 1);
  std::string range;
  const std::size_t r = request.find("\r\nRange: ");
  if (r != std::string::npos) range = request.substr(r + 9, request.find("\r\n", r + 2) - r - 9);
  {
    // Logged before any reply, so a client holding its answer finds the request here. A request
    // without Range adds an empty string, which keeps both logs at matching indexes.
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    ranges_.push_back(range);
  }
  const std::string& body = options_.body;
  std::string head;
  std::string content;
  bool stalls = options_.stall && range != "bytes=0-0";
  if (options_.refuse_status) {
    head = "HTTP/1.1 " + std::to_string(options_.refuse_status) + " Refused\r\nContent-Type: application/json\r\n";
    content = options_.refuse_body;
  } else if (options_.ignore_range || range.rfind("bytes=", 0) != 0) {
    head = "HTTP/1.1 200 OK\r\n";
    content = body;
  } else {
    const std::size_t dash = range.find('-');
    const std::uint64_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
    if (options_.stall_from && first >= options_.stall_from) stalls = true;
    std::uint64_t last = std::strtoull(range.c_str() + dash + 1, nullptr, 10);
    if (first >= body.size()) {
      head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(body.size()) +
             "\r\nContent-Type: application/json\r\n";
      content =
          R"({"error":{"code":"media.range_not_satisfiable","message":"Range not satisfiable","retryable":false}})";
    } else {
      // A 10-byte body asked for 4-99 gives last 9 and 6 bytes. The 416 branch has taken the empty
      // body already, so size() - 1 cannot wrap.
      last = std::min<std::uint64_t>(last, body.size() - 1);
      content = body.substr(first, last - first + 1);
      if (options_.max_piece && content.size() > options_.max_piece) content.resize(options_.max_piece);
      const std::string total = options_.unknown_total ? "*" : std::to_string(body.size());
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
             std::to_string(last) + "/" + total + "\r\n";
    }
  }
  if (!(options_.no_length && range.empty())) head += "Content-Length: " + std::to_string(content.size()) + "\r\n";
  head += "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  if (stalls) {
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  const std::string out = head + content;
  // A slow link: a fiftieth of the rate every 20 ms.
  const std::size_t piece = options_.bytes_per_second ? std::max<std::size_t>(1, options_.bytes_per_second / 50)
                                                      : out.size();
  auto due = std::chrono::steady_clock::now();
  std::size_t at = 0;
  while (at < out.size() && !stop_) {
    const std::size_t end = std::min(out.size(), at + piece);
    while (at < end) {
      // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE that
      // would end the test process.
      const ssize_t n = ::send(fd, out.data() + at, end - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    // Advancing due by fixed steps keeps time spent in send from adding up. At 50000 bytes a
    // second, 1000 go out every 20 ms, headers included.
    if (options_.bytes_per_second) std::this_thread::sleep_until(due += std::chrono::milliseconds(20));
  }
}

}  // namespace endpoint_test
