#include "impl.hpp"

// A request's trip to a handler thread and back, and the hand-off of
// kept-alive connections: an answer sent whole from the handler thread
// parks the session's resumption until the next request comes, which the
// session's watch sees on the network thread (both forms) or the hand-off's
// set hands to a handler thread directly (the epoll form).

namespace server_core::http {

asio::awaitable<Response> Server::Impl::call_service(const std::shared_ptr<Connection>& c, Request& request,
                                                     bool keep_alive) {
  c->session().early = Connection::SessionSide::EarlySend{};
  Request* req = &request;
  // Resumes the session on its strand with the answer: at once, or parked
  // when the answer went out whole (see Connection::Shared::parked).
  auto start = [this, c, req, keep_alive](auto handler) {
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    handlers->post([this, c, req, keep_alive, resume] {
      Request& request = *req;
      auto r = std::make_shared<Response>(run_service(request));
      send_early(*c, request, *r, keep_alive);
      const bool whole = c->session().early.complete && keep_alive && !request.cancel.cancelled();
      if (whole) r->source = std::monostate{};  // the file is done with: close it here
      // A handler thread that served later requests from the pool's set may
      // resume the session with an answer of its own (SessionSide::handed_response).
      // Whoever takes the session out of serving, parked or pooled moves it
      // to answering before go runs: go itself takes no lock.
      std::function<void()> go = [resume, r, conn = c.get()] {
        auto& s = conn->session();
        if (s.handed_response) {
          *r = std::move(*s.handed_response);
          s.handed_response.reset();
        }
        (*resume)(std::move(*r));
      };
      if (!whole || !park(c, go)) {
        c->move_to(Phase::answering);
        asio::post(c->loop, std::move(go));
      }
    });
  };
  Response out = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Response)>(start,
                                                                                              asio::use_awaitable);
  co_return out;
}

bool Server::Impl::park(const std::shared_ptr<Connection>& c, std::function<void()>& go) {
  auto& s = c->session();  // still this thread's: the strand waits on it
  const bool peek_only = s.peek_only;
  if (stopping || s.next_buffered) return false;
  auto l = c->lock();
  if (!l->watch_live || l->hold == Hold::closed || l->close_pending) return false;
  l->parked = std::move(go);
  wait_idle_locked(c, l);
  // The next request of a plain connection is read by a handler thread; a
  // WebSocket's next bytes stay for the session.
  if (!peek_only && handlers->keeps_sockets() && enter_set_locked(l, true)) {
    l.move_to(Phase::pooled);
    release_locked(l);
    watch_end_locked(l);
  } else {
    l.move_to(Phase::parked);
  }
  return true;
}

// Under the lock: an answer went out whole and the connection waits for its
// next request, within the idle timeout.
void Server::Impl::wait_idle_locked(const std::shared_ptr<Connection>& c, Locked& l) {
  const auto now = std::chrono::steady_clock::now();
  c->idle_since = now.time_since_epoch().count();
  l->park_deadline = now + options.idle_timeout;
  if (!l->park_timer_armed) arm_park_timer(c, l);
}

// Under the lock: the socket joins the hand-off's set of sockets watched
// for their end, for the rest of its life. Once a connection: its ends are
// edge-triggered and need no arming again.
void Server::Impl::watch_end_locked(Locked& l) {
  if (l->watching_end || l->hold == Hold::closed || l->pool_id == 0) return;
  l->watching_end = handlers->watch_end(live_fd(l), l->pool_id);
}

// Under the lock: arms the socket in the hand-off's set (one shot), for the
// next request and its end, or for its end alone.
bool Server::Impl::enter_set_locked(Locked& l, bool request) {
  if (l->hold == Hold::closed || l->close_pending) return false;
  auto& c = l.conn();
  if (l->pool_id == 0) {
    std::lock_guard lock(pool_mutex);
    l->pool_id = next_pool_id++;
    pool_members.emplace(l->pool_id, c.weak_from_this());
  }
  if (!handlers->arm(live_fd(l), l->pool_id, l->in_set, request)) {
    if (l->in_set) handlers->leave(live_fd(l));
    l->in_set = false;
    return false;
  }
  l->in_set = true;
  return true;
}

// A handler thread: a socket of the hand-off's set is ready. While a
// request of it is served, only its end is watched (the token fires).
void Server::Impl::pool_ready(std::uint64_t id, bool ended) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(pool_mutex);
    auto it = pool_members.find(id);
    if (it != pool_members.end()) c = it->second.lock();
  }
  if (!c) return;
  {
    auto l = c->lock();
    if (l.phase() == Phase::pool_serving) {
      if (!ended) return;
      l->client_left = true;  // for a request whose token is still to come
      l.unlock();
      cancel_pooled_call(*c);  // the client went away
      return;
    }
    if (l.phase() != Phase::pooled) return;  // taken back meanwhile
    l.move_to(Phase::pool_serving);
  }
  serve_pooled(c, ended);
}

// The requests of a pooled connection, read and answered on this handler
// thread as the session would, while each is plain: a head with no body to
// come, keep-alive, no upgrade, an answer sent whole. Anything else goes
// back to the session, which carries on from the buffer or the answer.
void Server::Impl::serve_pooled(const std::shared_ptr<Connection>& c, bool ended_already) {
  // A client that has ended its side is the session's to answer.
  if (ended_already) {
    hand_back(c, std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  auto& s = c->session();
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The head is parsed from the buffer without taking it: a request that
    // goes back to the session is parsed there again, whole.
    std::size_t used = 0;
    bool ended = false;  // the client ended its side, or the socket failed
    for (;;) {
      error_code ec;
      if (s.buffer.size() > 0) used = parser.put(s.buffer.data(), ec);
      if (ec && ec != bhttp::error::need_more) {
        ended = true;  // the session answers what does not parse
        break;
      }
      if (parser.is_header_done()) break;
      auto l = c->lock();
      if (l->hold == Hold::closed || l->close_pending) {
        ended = true;
        break;
      }
      auto room = room_in(s.buffer);
      const auto n = receive_now(l, room, false);
      if (n && *n > 0) {
        s.buffer.commit(*n);
        continue;
      }
      if (!n && n.error() == platform::ErrorKind::would_block && s.buffer.size() == 0 && !stopping) {
        // Nothing yet (a wake-up without data): wait on in the set.
        if (enter_set_locked(l, true)) {
          l.move_to(Phase::pooled);
          return;
        }
      }
      ended = true;  // the end, an error, a head still coming: the session's
      break;
    }
    if (ended || stopping || !parser.is_done() || !parser.get().keep_alive() || bws::is_upgrade(parser.get())) {
      hand_back(c, std::nullopt, std::nullopt, std::nullopt);
      return;
    }
    bool left = false;
    {
      // Without the set of ends the first set watches for it meanwhile.
      auto l = c->lock();
      ended = !l->watching_end && !enter_set_locked(l, false);
    }
    if (ended) {
      hand_back(c, std::nullopt, std::nullopt, std::nullopt);
      return;
    }
    s.buffer.consume(used);
    Request req = make_request(parser, *c, options);
    CancelSource cancel;
    req.cancel = cancel.token();
    {
      auto l = c->lock();
      l->pool_cancel = cancel;
      left = l->client_left;
    }
    if (stopping || left) cancel.cancel();
    s.early = Connection::SessionSide::EarlySend{};
    Response r = run_service(req);
    send_early(*c, req, r, true);
    {
      auto l = c->lock();
      l->pool_cancel.reset();
    }
    if (!s.early.complete || req.cancel.cancelled() || stopping) {
      hand_back(c, std::move(req), std::move(r), std::move(cancel));
      return;
    }
    r.source = std::monostate{};        // the file is done with: close it here
    if (s.buffer.size() > 0) continue;  // pipelined: the next is here already
    auto l = c->lock();
    if (stopping || !enter_set_locked(l, true)) break;
    l.move_to(Phase::pooled);
    wait_idle_locked(c, l);
    return;
  }
  hand_back(c, std::nullopt, std::nullopt, std::nullopt);
}

// Ends pool_serving: the session resumes on its strand, with the request
// and answer still to write when there is one, else with the answer before
// already sent whole and what was read of the next request in the buffer.
void Server::Impl::hand_back(const std::shared_ptr<Connection>& c, std::optional<Request> request,
                             std::optional<Response> answer, std::optional<CancelSource> cancel) {
  auto& s = c->session();
  s.handed_request = std::move(request);
  s.handed_response = std::move(answer);
  s.handed_cancel = std::move(cancel);
  std::function<void()> go;
  {
    auto l = c->lock();
    if (l->in_set) handlers->leave(live_fd(l));
    l->in_set = false;
    attach_locked(l);
    l.move_to(Phase::answering);
    go = std::move(l->parked);
    l->parked = nullptr;
  }
  if (go) asio::post(c->stream.get_executor(), std::move(go));
}

// Under the lock.
void Server::Impl::arm_park_timer(const std::shared_ptr<Connection>& c, Locked& l) {
  l->park_timer_armed = true;
  c->park_timer.expires_at(l->park_deadline);
  c->park_timer.async_wait([c](const error_code& ec) {
    std::function<void()> go;
    {
      auto l = c->lock();
      l->park_timer_armed = false;
      // A handler thread serving from the pool's set arms it again after.
      if (ec || !l->parked || l.phase() == Phase::pool_serving) return;
      if (std::chrono::steady_clock::now() < l->park_deadline) {
        arm_park_timer(c, l);  // parked again since: wait on
        return;
      }
      go = take_parked_locked(l);
    }
    if (!go) return;
    c->session().cut = true;
    go();
  });
}

std::function<void()> Server::Impl::take_parked(Connection& c) {
  auto l = c.lock();
  return take_parked_locked(l);
}

// The session's resumption, when it is parked; nothing else (a handler
// thread serving from the hand-off's set resumes the session itself).
std::function<void()> Server::Impl::take_parked_locked(Locked& l) {
  const Phase p = l.phase();
  if (p != Phase::parked && p != Phase::pooled) return nullptr;
  if (l->in_set) l.conn().handoff.leave(live_fd(l));
  l->in_set = false;
  attach_locked(l);
  l.move_to(Phase::answering);
  std::function<void()> go = std::move(l->parked);
  l->parked = nullptr;
  return go;
}

// Watches the socket while the connection waits on a handler or a producer:
// end of stream or a socket error means the client went away, which fires
// the request's token. Bytes of a pipelined request end the watch.
void Server::Impl::start_watch(const std::shared_ptr<Connection>& c) {
  auto flag = std::make_shared<bool>(true);
  c->session().watching = flag;
  // Under the lock: a handler thread parking the connection releases the
  // socket under it. Released, the hand-off's set watches it instead.
  auto l = c->lock();
  if (l->hold != Hold::reactor) return;
  l->watch_live = true;
  c->stream.socket().async_wait(tcp::socket::wait_read, [c, flag](const error_code& ec) {
    if (!*flag) return;
    *flag = false;
    auto& s = c->session();
    bool gone = false;
    bool rearm = false;
    std::function<void()> parked;
    {
      auto l = c->lock();
      if (l.phase() == Phase::pooled || l.phase() == Phase::pool_serving) {
        l->watch_live = false;  // the hand-off's set watches it now
        return;
      }
      if (ec) {
        gone = ec != asio::error::operation_aborted;
      } else if (l->hold != Hold::closed) {
        // Read into the session's buffer rather than peeked: the session then
        // parses the next head without a read of its own.
        auto room = s.peek_only ? s.buffer.prepare(1) : room_in(s.buffer);
        const auto n = receive_now(l, room, s.peek_only);
        if (n && *n > 0 && !s.peek_only) s.buffer.commit(*n);
        gone = n ? *n == 0 : n.error() != platform::ErrorKind::would_block;
        rearm = !n && !gone;  // woke without data: watch on
        s.next_ready = n && *n > 0;
      }
      if (!rearm) {
        l->watch_live = false;
        parked = take_parked_locked(l);
      }
    }
    if (rearm) {
      start_watch(c);
      return;
    }
    if (gone && s.cancel) s.cancel->cancel();
    if (parked) parked();
  });
}

void Server::Impl::stop_watch(const std::shared_ptr<Connection>& c) {
  auto& s = c->session();
  if (s.watching && *s.watching) {
    *s.watching = false;
    cancel_waits(*c);
  }
  s.watching.reset();
}

bool Server::Impl::cancel_pooled_call(Connection& c) {
  std::optional<CancelSource> cancel;
  {
    auto l = c.lock();
    if (l.phase() != Phase::pool_serving) return false;
    cancel = l->pool_cancel;
  }
  if (cancel) cancel->cancel();  // its callbacks may take the lock
  return true;
}

}  // namespace server_core::http
