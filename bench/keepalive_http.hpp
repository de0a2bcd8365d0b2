#pragma once

// The benches' HTTP side: one kept-alive loopback connection to the server
// and the query escaping of the values they put in a target.

#include "support/server_process.hpp"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace bench_http {

// One kept-alive connection; answers carry Content-Length (the server never
// chunks JSON).
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(server_test::connect_loopback(port)) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Status and body of one GET, or status 0 on a transport failure.
  std::pair<int, std::string> get(const std::string& target, const std::string& token) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    req += "\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return {0, {}};
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {0, {}};
    const std::string head = buf_.substr(0, head_end);
    int status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    buf_.erase(0, head_end + 4);
    while (buf_.size() < length)
      if (!fill()) return {0, {}};
    std::string body = buf_.substr(0, length);
    buf_.erase(0, length);
    return {status, std::move(body)};
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

inline std::string query_escape(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

}  // namespace bench_http
