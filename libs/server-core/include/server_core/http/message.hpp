#pragma once

// The request and response that middleware and handlers see. The HTTP layer
// (the only code that knows the wire library) converts to and from them.

#include "server_core/http/body.hpp"
#include "server_core/http/websocket.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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
  // The route's limit, set by the layer when a body follows the head.
  std::uint64_t body_limit = 65536;
  std::string peer;       // "ip:port" of the connection
  unsigned version = 11;  // HTTP version times ten
  // Fires when the client goes away or shutdown begins.
  CancelToken cancel;
  // Set by the request log before the request goes in.
  std::optional<std::string> request_id;
  // Percent-decoded captures of the matched route, in route order.
  std::vector<std::string> params;
  // What a handler keeps for the next request on the same connection, gone
  // with the connection. The requests of one connection never run at once,
  // so it takes no lock. None for a request built by hand.
  std::shared_ptr<void>* keep = nullptr;
};

// Where a response's body comes from: `body` in memory (monostate), a file
// range, or a producer.
using BodySource = std::variant<std::monostate, FileRange, Producer>;

struct Response;
// Delivers the real answer of a deferred response; callable from any thread,
// once (later calls are ignored).
using Answer = std::function<void(Response)>;
// Starts the wait of a deferred response (see Response::deferred).
using Later = std::function<void(const CancelToken&, Answer)>;

// Every body kind gets content-length when its length is known (memory,
// file; a producer when the handler set the header) and goes out chunked
// otherwise; a HEAD request gets the same head and no body. The layer adds
// Date; statuses 1xx, 204 and 304 never carry a body.
struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;  // the body when `source` holds nothing
  BodySource source;
  // Status 101: the session the layer runs once the handshake is answered.
  std::shared_ptr<WebSocketSession> websocket;
  // Set by deferred(): nothing else here counts until the real answer comes.
  std::shared_ptr<const Later> later;

  bool in_memory() const noexcept { return std::holds_alternative<std::monostate>(source); }

  static Response text(std::uint16_t status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
  static Response json(std::uint16_t status, std::string body);
  static Response empty(std::uint16_t status);
  // The range's bytes; content-length is the range's length.
  static Response file(std::uint16_t status, FileRange range);
  // A pulled body; set content-length on the headers when the length is known.
  static Response stream(std::uint16_t status, Producer producer);
  // Answers the handshake (101) and hands the connection to session. Only for
  // a request that passed is_websocket_upgrade; otherwise the layer answers
  // 500. Headers set here (x-request-id, CORS) go out on the 101 answer.
  static Response websocket_upgrade(std::shared_ptr<WebSocketSession> session);
  // An answer that is not known yet (a build, a device), waited for without
  // a handler thread: the layer calls start once, off the handler threads;
  // start must not block and arranges for the Answer to be called, now or
  // later from any thread, with the real response (which may be deferred
  // again). When the token fires first (the client went away, shutdown) the
  // layer closes the connection and drops a later answer.
  static Response deferred(Later start);
};

// Applies finish to the response now, or to its real answer once that comes
// when the response is deferred: how middleware post-processes every answer.
Response then(Response response, std::function<void(Response&)> finish);

// A request in, always a response out. Runs on the handler threads, never on
// the network threads; it may wait on the database but should not wait for
// long (a body that waits for data is a Producer). A handler that throws is
// answered 500 internal.runtime by the request log.
using Service = std::function<Response(Request&)>;

}  // namespace server_core::http
