#pragma once

// The server's outbound HTTP client over libcurl: whole answers read into
// memory with a size cap (directory and metadata requests), and answers
// pulled piece by piece as the caller takes them (the radio relay). Only
// http and https are spoken. Redirects are followed here, one hop at a time,
// so that the caller can judge every target before a connection is made.
// Blocking: call it from a handler or a body thread, never a network thread.

#include "server_core/state.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::outbound {

struct Header {
  std::string name;
  std::string value;
};

// What a caller lets a connection go to: nothing (the URL as it is), or the
// addresses the host must be reached at ("host:port:addr[,addr]" entries as
// libcurl's resolve list takes them), so that what was checked is what is
// connected to.
struct Admission {
  std::vector<std::string> pins;
};

struct Refusal {
  std::string message;
};

// Judges the first URL and every redirect target before it is contacted.
using Admit = std::function<tl::expected<Admission, Refusal>(std::string_view url)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Bounds the whole exchange, from connecting to the last body byte; zero
  // for none (a live relay).
  std::chrono::milliseconds timeout{0};
  // Bounds each hop's wait for the head of its answer, from the start of
  // that hop; zero for none. A peer that accepts and never answers then
  // fails as a timeout even where the exchange itself has no limit.
  std::chrono::milliseconds head_timeout{0};
  // fetch only: a longer body is an error, not a crash.
  std::size_t max_body = 4 * 1024 * 1024;
  int max_redirects = 10;
  Admit admit;
  // Asked while the head of an answer is awaited: true gives up (the caller
  // went away), so a silent upstream holds no thread for long.
  std::function<bool()> abandoned;
};

struct Error {
  enum class Kind { transport, timeout, refused, too_large, too_many_redirects, abandoned };
  Kind kind = Kind::transport;
  std::string text;  // libcurl's text, the refusal's message, or ours
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in arrival order
  std::string body;

  // The first header of that name (ASCII case ignored), or null.
  const std::string* header(std::string_view name) const noexcept;
};

// One whole exchange. Errors: transport (also a failed body read), timeout,
// refused (admit said no), too_large, too_many_redirects, abandoned.
tl::expected<Response, Error> fetch(const state::HttpClient& client, const Request& request);

// An answer whose head has arrived and whose body is pulled as the caller
// wants it; the connection stays open until the stream is destroyed.
class Stream {
 public:
  struct Impl;

  // Follows redirects until an answer that is not one; any status then
  // opens the stream (the caller reads status()). Errors as for fetch.
  static tl::expected<Stream, Error> open(const state::HttpClient& client, Request request);

  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  long status() const noexcept;
  const std::vector<Header>& headers() const noexcept;
  const std::string* header(std::string_view name) const noexcept;

  enum class Step { data, idle, end, failed };
  // data: `out` holds the next bytes; idle: nothing arrived within `wait`
  // (ask again, after checking for cancellation); end: the body is complete;
  // failed: the connection broke (`out` holds the text). The upstream is
  // read only while the caller keeps asking, so a slow reader slows it.
  Step next(std::string& out, std::chrono::milliseconds wait);

 private:
  explicit Stream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "application/x-www-form-urlencoded" of the pairs, in order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// One path segment: every byte but ASCII letters, digits, "-", ".", "_" and
// "~" percent-encoded.
std::string encode_path_segment(std::string_view text);

}  // namespace server_core::outbound
