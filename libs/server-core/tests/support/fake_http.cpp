/*
 * Polls a listening socket on one thread and gives each accepted connection to a worker, which
 * reads a request head, logs it, asks the handler for a reply and writes that out. The atomic stop
 * flag is what ends all of these threads: waits are cut into short steps that look at it, so the
 * destructor can join them. The request log is shared between workers and the test and is touched
 * only under the mutex.
 */
#include "support/fake_http.hpp"

#include "shared_types/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// The socket has a short send timeout, so a client that stops reading never
// holds this thread past the server's end.
bool send_all(int fd, std::string_view data, const std::atomic<bool>& stop) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the whole test program.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // A send timeout only means the client's buffers are full, so it tries again until the server
    // is stopping.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stop) continue;
    if (n <= 0) return false;
    // send may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (shared_types::text::equal_ascii_nocase(k, name)) return v;
  return {};
}

FakeHttp::FakeHttp(Handler handler, std::string address) : handler_(std::move(handler)), address_(std::move(address)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zeroed, so the port stays 0 and the system picks a free one; getsockname below reads back
  // which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("fake http: bad address");
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("fake http: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listener at once and a throw above must not leave a
  // running thread behind.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttp::~FakeHttp() {
  // Set before any join, since the loops end only once they see it.
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // Only the acceptor adds workers, so once it has ended the list can be walked without the lock.
  acceptor_.join();
  for (auto& t : workers_) t.join();
}

std::string FakeHttp::base() const { return "http://" + address_ + ":" + std::to_string(port_); }

std::vector<FakeRequest> FakeHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttp::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms limit bounds how long a stop goes unnoticed; a timeout and an error both lead
    // back to the loop's test.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // The worker owns the descriptor and closes it on every way out of serve(); for a streamed
    // reply that close is what marks the end of the body.
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FakeHttp::serve(int fd) {
  timeval timeout{0, 100 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buf[4096];
  // The head may arrive in several parts, so it is gathered until the blank line. A request body
  // is not waited for, and body bytes that came along are ignored.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (stop_ || ::poll(&p, 1, 100) < 0) return;
    if (!(p.revents & POLLIN)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  FakeRequest req;
  req.at = std::chrono::steady_clock::now();
  std::string_view rest(head);
  const auto line_end = rest.find("\r\n");
  const std::string_view line = rest.substr(0, line_end);
  const auto sp1 = line.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4, "/a?b=1", which splits into path "/a" and query "b=1".
  const auto sp2 = line.find(' ', sp1 + 1);
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  rest.remove_prefix(line_end + 2);
  // What is left starting with a line break is the blank line that ends the headers.
  while (!rest.empty() && rest.substr(0, 2) != "\r\n") {
    const auto end = rest.find("\r\n");
    const std::string_view h = rest.substr(0, end);
    const auto colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    rest.remove_prefix(end + 2);
  }
  {
    // Logged before the handler runs, so requests that get no answer are seen too. The lock is
    // dropped first, which lets a handler call requests() itself.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  // Runs on the worker's thread: connections that overlap call the handler at the same time, so
  // state it shares needs its own locking.
  FakeReply reply = handler_(req);
  if (reply.delay.count() > 0) {
    // Slept in 10 ms steps so that a long delay does not hold up the destructor.
    const auto until = std::chrono::steady_clock::now() + reply.delay;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reply.close_without_answer || stop_) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n";
  if (reply.pieces.empty()) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    send_all(fd, out, stop_);
    return;
  }
  out += "\r\n";
  if (!send_all(fd, out, stop_)) return;
  // The pieces are sent at least once, and again only when endless. The list is not empty here, so
  // each round reaches the stop test.
  do {
    for (const auto& piece : reply.pieces) {
      if (stop_) return;
      if (!send_all(fd, piece, stop_)) {
        ++gone_;
        return;
      }
      // Counts what the system accepted for sending, which may be more than the client has read.
      streamed_ += piece.size();
      if (reply.piece_gap.count() > 0) std::this_thread::sleep_for(reply.piece_gap);
    }
  } while (reply.endless);
}

}  // namespace test_support
