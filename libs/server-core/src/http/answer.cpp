#include "impl.hpp"

// Writing an answer: its head, a body in memory, and the start of an answer
// sent from the handler thread (file and produced bodies: bodies.cpp).

#include "wire_date.hpp"

#include <sstream>

namespace server_core::http {
namespace {

// The head of a body that is not in memory: content-length when the length
// is known, chunked otherwise (HTTP/1.1), else the connection's end.
bhttp::response<bhttp::empty_body> stream_head(const Request& req, const Response& resp,
                                               std::optional<std::uint64_t> length, bool head_only, bool& keep_alive,
                                               bool& chunked) {
  bhttp::response<bhttp::empty_body> res;
  res.version(req.version);
  res.result(resp.status);
  for (const auto& h : resp.headers.list())
    if (!iequals(h.name, "content-length") && !iequals(h.name, "transfer-encoding")) res.insert(h.name, h.value);
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, wire_date());
  chunked = false;
  if (!bodiless_status(resp.status)) {
    if (length) {
      res.content_length(*length);
    } else if (req.version >= 11) {
      if (!head_only) chunked = true;
    } else {
      keep_alive = false;  // HTTP/1.0: the end of the body is the end of the connection
    }
  }
  res.keep_alive(keep_alive);
  if (chunked) res.chunked(true);
  return res;
}

// The head of a 200 or 206 file answer written as stream_head serialises
// it, byte for byte, without building the wire library's message and a
// stream for it: a tenth of a range request's processor time. False for
// what it does not cover (a Connection header of the handler's, another
// status), which then goes the long way.
bool file_head(const Request& req, const Response& resp, std::uint64_t length, bool keep_alive, std::string& out) {
  if ((resp.status != 200 && resp.status != 206) || req.version < 10 || req.version > 11) return false;
  const auto& headers = resp.headers.list();
  bool dated = false;
  std::size_t size = 96;
  for (const auto& h : headers) {
    if (iequals(h.name, "connection")) return false;
    dated = dated || iequals(h.name, "date");
    size += h.name.size() + h.value.size() + 4;
  }
  out.clear();
  out.reserve(size);
  out += req.version == 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += resp.status == 200 ? "200 OK\r\n" : "206 Partial Content\r\n";
  for (const auto& h : headers) {
    if (iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding")) continue;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (!dated) {
    out += "Date: ";
    out += wire_date();
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(length);
  out += "\r\n";
  if (req.version == 11 && !keep_alive) out += "Connection: close\r\n";
  if (req.version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return true;
}

// An answer in memory, whole, as it goes on the wire.
bhttp::response<bhttp::string_body> memory_message(const Request& req, Response& resp, bool keep_alive) {
  const bool head_only = req.method == "HEAD" || bodiless_status(resp.status);
  bhttp::response<bhttp::string_body> res;
  res.version(req.version);
  res.result(resp.status);
  for (const auto& h : resp.headers.list()) res.insert(h.name, h.value);
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, wire_date());
  if (bodiless_status(resp.status)) {
    res.erase(bhttp::field::content_length);
  } else if (head_only) {
    res.content_length(resp.body.size());
  } else {
    res.body() = std::move(resp.body);
    res.prepare_payload();
  }
  res.keep_alive(keep_alive);
  return res;
}

}  // namespace

// An answer in memory or a file answer leaves from the handler's thread as
// far as the socket takes it without waiting (the head and body, or the head
// and the file's first bytes), so that the client has it without waiting
// for a trip back to the network thread; the strand sends whatever is left.
// The socket is non-blocking from its start, and the strand only waits for
// readability meanwhile.
void Server::Impl::send_early(Connection& c, const Request& req, Response& resp, bool keep_alive) {
  if (resp.later || resp.status == 101 || stopping || req.cancel.cancelled()) return;
  const FileRange* file = std::get_if<FileRange>(&resp.source);
  const bool memory = resp.in_memory();
  if (!memory && (!file || file->length() == 0 || req.method == "HEAD" || bodiless_status(resp.status))) return;
  keep_alive = keep_alive && !stopping;
  auto& e = c.session().early;
  std::string message;
  if (memory || !file_head(req, resp, file->length(), keep_alive, message)) {
    std::ostringstream os;
    if (memory) {
      os << memory_message(req, resp, keep_alive);
    } else {
      bool chunked = false;
      os << stream_head(req, resp, file->length(), false, keep_alive, chunked).base();
    }
    message = os.str();
  }
  // Without sendfile the file's first bytes are read here, to leave in the
  // head's segment; a failed read leaves the body to the strand.
  std::string first;
  if (file && !c.fast) {
    first.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file->length(), kReadChunk)));
    auto got = platform::read_at(file->handle(), {reinterpret_cast<std::uint8_t*>(first.data()), first.size()},
                                 file->start());
    first.resize(got ? *got : 0);
  }
  Sending out(c);
  if (!out) return;
  if (options.before_early_send) options.before_early_send(out.fd());
  e.started = true;
  const auto sent = out.send(message, first, file != nullptr);
  if (!sent && sent.error() != platform::ErrorKind::would_block) {
    e.failed = true;
    return;
  }
  const std::size_t n = sent.value_or(0);
  if (n < message.size()) {
    e.head_rest.assign(message.substr(n));
    return;
  }
  e.body_sent = n - message.size();
  e.complete = memory || e.body_sent == file->length();
  if (memory || !c.fast || e.complete) return;
  while (e.body_sent < file->length()) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(file->length() - e.body_sent, kSendfileStep));
    const auto put = out.send_file(*file, file->start() + e.body_sent, step);
    // Waiting, an early end of the file, a file system without sendfile:
    // all are the strand's to handle.
    if (!put || *put == 0) break;
    e.body_sent += *put;
  }
  e.complete = e.body_sent == file->length();
}

// Writes the answer; true when the connection may serve the next request.
asio::awaitable<bool> Server::Impl::write_response(const std::shared_ptr<Connection>& c, Request& req, Response& resp,
                                                   bool keep_alive) {
  const bool head_only = req.method == "HEAD" || bodiless_status(resp.status);
  keep_alive = keep_alive && !stopping;
  if (c->session().early.complete) co_return keep_alive;
  error_code ec;
  if (resp.in_memory()) {
    const auto early = c->session().early;
    if (early.failed) co_return false;
    c->stream.expires_after(options.idle_timeout);
    if (early.started) {
      if (!early.head_rest.empty())
        co_await asio::async_write(c->stream, asio::buffer(early.head_rest),
                                   asio::redirect_error(asio::use_awaitable, ec));
    } else {
      auto res = memory_message(req, resp, keep_alive);
      co_await bhttp::async_write(c->stream, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    c->stream.expires_never();
    co_return !ec && keep_alive;
  }

  const FileRange* file = std::get_if<FileRange>(&resp.source);
  const Producer* producer = std::get_if<Producer>(&resp.source);
  std::optional<std::uint64_t> length;
  if (file) {
    length = file->length();
  } else if (auto v = resp.headers.get("content-length")) {
    length = parse_length(*v);
    if (!length) {
      log::error(kTarget, "content-length потока не число", {{"value", *v}, {"path", req.path}});
      co_return false;
    }
  }
  bool chunked = false;
  auto res = stream_head(req, resp, length, head_only, keep_alive, chunked);
  const auto early = c->session().early;
  if (early.failed) co_return false;
  // The head and the first file bytes leave in one segment, not the head alone.
  HeldSegments held(*c, file && !head_only);
  if (file && early.started) {
    if (!early.head_rest.empty()) {
      c->stream.expires_after(options.idle_timeout);
      co_await asio::async_write(c->stream, asio::buffer(early.head_rest),
                                 asio::redirect_error(asio::use_awaitable, ec));
      c->stream.expires_never();
      if (ec) co_return false;
    }
  } else {
    bhttp::response_serializer<bhttp::empty_body> sr(res);
    c->stream.expires_after(options.idle_timeout);
    co_await bhttp::async_write_header(c->stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    c->stream.expires_never();
    if (ec) co_return false;
  }
  if (head_only) co_return keep_alive;

  // Shutdown or a departed client cuts a body short: wake whatever waits.
  auto token = req.cancel;
  auto wake = token.on_cancel([c] {
    asio::post(c->loop, [c] {
      if (!c->session().ws) cancel_waits(*c);
    });
  });
  bool ok = false;
  const std::uint64_t already = file && early.started ? early.body_sent : 0;
  if (file) ok = co_await send_file(c, req, *file, already);
  if (producer) ok = co_await send_produced(c, req, *producer, length, chunked);
  co_return ok&& keep_alive;
}

}  // namespace server_core::http
