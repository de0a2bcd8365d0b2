#include "impl.hpp"

// A connection's session on its network thread: requests read, handed to a
// handler thread, answered, until the connection ends.

#include "wire_date.hpp"

#include "shared_types/id.hpp"

#include "platform/socket_io.hpp"

namespace server_core::http {

// On a handler thread: the service's answer, a failure of it as a 500.
Response Server::Impl::run_service(Request& request) {
  // The lock is shared by every handler thread: the text is made and the
  // entry freed outside it.
  std::string what = fmt::format("{} {} {}", request.method, request.path, request.peer);
  std::uint64_t id;
  {
    std::lock_guard lock(mutex);
    id = next_call++;
    running.emplace(id, std::move(what));
  }
  Response r;
  try {
    r = service(request);
  } catch (const std::exception& e) {
    log::error(kTarget, "обработчик упал", {{"error", e.what()}, {"path", request.path}});
    r = Response::text(500, "Internal failure");
  } catch (...) {
    log::error(kTarget, "обработчик упал", {{"error", "unknown exception"}, {"path", request.path}});
    r = Response::text(500, "Internal failure");
  }
  decltype(running)::node_type done;
  {
    std::lock_guard lock(mutex);
    done = running.extract(id);
  }
  return r;
}

Request make_request(const bhttp::request_parser<bhttp::string_body>& parser, Connection& c,
                     const ServerOptions& options) {
  Request req;
  const auto& head = parser.get();
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : head) req.headers.append(f.name_string(), f.value());
  req.peer = c.peer;
  req.keep = &c.session().keep;
  req.version = head.version();
  // The route's limit matters only to a body still to come: finding it
  // matches the route, once more than a request without a body needs.
  if (options.body_limit && !parser.is_done()) req.body_limit = options.body_limit(req.method, req.path);
  return req;
}

namespace {

// Parses the request head from what is buffered and what the socket holds
// now, without waiting. After a parked answer the watch woke because the next
// request is there; the asynchronous read would cost another turn of the
// event loop and two changes of the read timer. True when the head is
// complete; false with ec clear when it has to wait (or the peer ended,
// which the asynchronous read then reports), with ec set when the head does
// not parse.
bool read_head_now(tcp::socket& socket, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::string_body>& parser,
                   error_code& ec) {
  for (;;) {
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == bhttp::error::need_more)
        ec = {};
      else if (ec)
        return false;
      if (parser.is_header_done()) return true;
    }
    auto room = room_in(buffer);
    // Non-blocking from the start: nothing waits here.
    error_code got;
    const std::size_t n = socket.receive(room, 0, got);
    if (got || n == 0) return false;
    buffer.commit(n);
  }
}

// Reads what the client still sends before closing, so that closing with
// unread data does not reset the connection under the answer just written.
asio::awaitable<void> drain_input(Connection& c) {
  error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.stream.expires_after(std::chrono::seconds(1));
  std::vector<char> sink(8192);
  std::size_t drained = 0;
  while (drained < (1u << 20)) {
    std::size_t n = co_await c.stream.async_read_some(asio::buffer(sink),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

}  // namespace

asio::awaitable<void> Server::Impl::answer_unparsed(Connection& c, unsigned status, const error_code& cause,
                                                    const std::string& peer) {
  const std::string id = shared_types::new_id("req");
  log::warn(kTarget, "запрос не разобран — соединение закрывается",
            {{"status", static_cast<int>(status)}, {"error", cause.message()}, {"peer", peer}, {"request_id", id}});
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.result(status);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::date, wire_date());
  res.set("x-request-id", id);
  res.body() = status == 431 ? "Request header fields too large" : "Bad request";
  res.keep_alive(false);
  res.prepare_payload();
  error_code ec;
  c.stream.expires_after(options.idle_timeout);
  co_await bhttp::async_write(c.stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await drain_input(c);
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Connection> c) {
  std::string peer;
  {
    error_code ec;
    auto ep = c->stream.socket().remote_endpoint(ec);
    if (!ec) peer = from_asio(ep).to_string();
    c->peer = peer;
  }
  // Set when the head did not parse: answered after the loop (GCC 12
  // mis-destroys loop locals around a co_await nested in if/else here).
  unsigned refuse = 0;
  error_code refused_for;
  // The first wait counts from the accept: a session started late behind a
  // crowd would otherwise pass for younger than connections accepted after
  // it, and a newcomer be the one closed for room.
  for (bool first = true;; first = false) {
    if (!first) c->idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    if (c->phase_now() != Phase::reading) c->move_to(Phase::reading);
    if (stopping || c->session().cut) break;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit while the head is read (the route decides it); Beast 1.74
    // compares a Content-Length against an empty limit as exceeded, so the
    // largest value stands for none.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    const bool ready = c->session().next_ready || c->session().buffer.size() > 0;
    c->session().next_ready = false;
    if (!ready || !read_head_now(c->stream.socket(), c->session().buffer, parser, ec)) {
      if (!ec) {
        c->stream.expires_after(options.idle_timeout);
        co_await bhttp::async_read_header(c->stream, c->session().buffer, parser,
                                          asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    if (ec) {
      refuse = ec == bhttp::error::header_limit ? 431 : malformed_request(ec) ? 400 : 0;
      refused_for = ec;
      break;
    }
    c->move_to(Phase::serving);

    // No reference locals in coroutines: GCC 12 keeps them badly in the frame.
    Request req = make_request(parser, *c, options);
    c->session().cancel.emplace();
    req.cancel = c->session().cancel->token();
    if (stopping) c->session().cancel->cancel();

    bool close_after = false;
    if (auto len = parser.content_length(); len && *len > req.body_limit) {
      req.body_too_large = true;
      close_after = true;
    } else if (!parser.is_done()) {
      parser.body_limit(req.body_limit);
      // A client that waits to be asked for its body is asked, or it would
      // hang (or wait its own delay) before every upload.
      if (wants_continue(parser.get())) {
        co_await asio::async_write(c->stream, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
        ec.clear();
      }
      co_await bhttp::async_read(c->stream, c->session().buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        req.body_too_large = true;
        close_after = true;
      } else if (ec) {
        req.body_error = ec.message();
        close_after = true;
      }
    }
    if (!req.body_too_large && !req.body_error) req.body = std::move(parser.get().body());
    bool keep_alive = parser.get().keep_alive() && !close_after;
    c->stream.expires_never();

    c->session().next_buffered = c->session().buffer.size() > 0;
    c->session().peek_only = bws::is_upgrade(parser.get());
    start_watch(c);
    Response resp = co_await call_service(c, req, keep_alive);
    if (c->session().handed_request) {
      // Served from the pool's set and handed back: that request's answer is
      // the one to carry on.
      req = std::move(*c->session().handed_request);
      c->session().handed_request.reset();
      c->session().cancel = std::move(c->session().handed_cancel);
      c->session().handed_cancel.reset();
      if (!c->session().cancel) c->session().cancel.emplace();
      if (stopping) c->session().cancel->cancel();
      keep_alive = true;
      if (resp.later) {
        stop_watch(c);
        c->session().next_buffered = c->session().buffer.size() > 0;
        c->session().peek_only = false;
        start_watch(c);
      }
    }
    // A deferred answer waits here, on no handler thread.
    bool gone = false;
    while (resp.later && !gone) {
      const asio::any_io_executor ex = c->loop;
      const std::shared_ptr<const Later> later = resp.later;
      std::optional<Response> got = co_await await_later(ex, later, req.cancel);
      if (got)
        resp = std::move(*got);
      else
        gone = true;
    }
    stop_watch(c);
    if (gone) break;

    if (resp.status == 101) {
      if (resp.websocket && bws::is_upgrade(parser.get()) && !stopping) {
        co_await run_websocket(c, parser.get(), resp);
        break;
      }
      log::error(kTarget, "ответ 101 без рукопожатия WebSocket", {{"path", req.path}});
      resp = Response::text(500, "Internal failure");
    }

    bool kept = co_await write_response(c, req, resp, keep_alive);
    c->session().cancel.reset();
    if (!kept) {
      if (close_after) co_await drain_input(*c);
      break;
    }
  }
  if (refuse) co_await answer_unparsed(*c, refuse, refused_for, peer);
  close_now(*c);
  {
    auto l = c->lock();
    c->park_timer.cancel();  // it holds the connection and its loop's work
    l.move_to(Phase::done);
  }
  forget(c);
}

void Server::Impl::close_now(Connection& c) {
  if (c.session().ws) {
    c.session().ws->abort_socket();
    return;
  }
  auto l = c.lock();
  if (l->hold == Hold::closed) return;
  platform::net::shutdown_both(live_fd(l));
  if (l->sending) {
    l->close_pending = true;
    return;
  }
  close_socket_locked(l);
}

}  // namespace server_core::http
