#pragma once

// The request and response that middleware and handlers see. The HTTP layer
// (the only code that knows the wire library) converts to and from them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::http {

struct Header {
  std::string name;
  std::string value;
};

// Header list in wire order; names compare case-insensitively.
class Headers {
 public:
  // First value of the header, or nothing.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of the header, in order.
  std::vector<std::string_view> all(std::string_view name) const;
  // Replaces every header of that name by one.
  void set(std::string_view name, std::string_view value);
  // Adds one more, keeping any of the same name.
  void append(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Header>& list() const { return items_; }

 private:
  std::vector<Header> items_;
};

bool iequals(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // path and query as sent
  std::string path;    // target before '?'
  std::string query;   // target after '?', empty when there is none
  Headers headers;
  std::string body;
  // The body went past body_limit while it was read (the rest was not read).
  bool body_too_large = false;
  // The transport failed while the body was read: its description.
  std::optional<std::string> body_error;
  std::uint64_t body_limit = 65536;
  std::string peer;  // "ip:port" of the connection
  // Set by the request log before the request goes in.
  std::optional<std::string> request_id;
  // Percent-decoded captures of the matched route, in route order.
  std::vector<std::string> params;
};

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;

  static Response text(std::uint16_t status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
  static Response json(std::uint16_t status, std::string body);
  static Response empty(std::uint16_t status);
};

// A request in, always a response out. Runs on the blocking pool, never on
// the network threads, so it may wait on the database.
using Service = std::function<Response(Request&)>;

}  // namespace server_core::http
