#include "impl.hpp"

namespace server_core::http {

asio::awaitable<Response> Server::Impl::call_service(const std::shared_ptr<Connection>& c, Request& request,
                                                     bool keep_alive) {
  c->early = Connection::EarlySend{};
  Request* req = &request;
  // Resumes the session on its strand with the answer: at once, or parked
  // when the answer went out whole (see Connection::parked).
  auto start = [this, c, req, keep_alive](auto handler) {
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    handlers.post([this, c, req, keep_alive, resume] {
      Request& request = *req;
      auto r = std::make_shared<Response>(run_service(request));
      send_early(*c, request, *r, keep_alive);
      const bool whole = c->early.complete && keep_alive && !request.cancel.cancelled();
      if (whole) r->source = std::monostate{};  // the file is done with: close it here
      // A handler thread that served later requests from the pool's set may
      // resume the session with an answer of its own (Connection::handed_response).
      std::function<void()> go = [resume, r, conn = c.get()] {
        if (conn->handed_response) {
          *r = std::move(*conn->handed_response);
          conn->handed_response.reset();
        }
        (*resume)(std::move(*r));
      };
      if (!whole || !park(c, go)) asio::post(c->stream.get_executor(), std::move(go));
    });
  };
  Response out = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Response)>(start,
                                                                                              asio::use_awaitable);
  co_return out;
}

bool Server::Impl::park(const std::shared_ptr<Connection>& c, std::function<void()>& go) {
  std::lock_guard lock(c->send_mutex);
  if (stopping || c->next_buffered || !c->watch_live || c->closed || c->close_pending) return false;
  c->parked = std::move(go);
  wait_idle_locked(c);
  // The next request of a plain connection is read by a handler thread; a
  // WebSocket's next bytes stay for the session.
  if (!c->peek_only && enter_set_locked(c, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) {
    c->pooled = true;
    detach_locked(*c);
    watch_end_locked(c);
  }
  return true;
}

// Under send_mutex: an answer went out whole and the connection waits for
// its next request, within the idle timeout.
void Server::Impl::wait_idle_locked(const std::shared_ptr<Connection>& c) {
  const auto now = std::chrono::steady_clock::now();
  c->idle_since = now.time_since_epoch().count();
  c->busy = false;
  c->park_deadline = now + options.idle_timeout;
  if (!c->park_timer_armed) arm_park_timer(c);
}

// Under send_mutex: the socket joins the pool's set of sockets watched for
// their end, for the rest of its life. Once a connection: its ends are
// edge-triggered and need no arming again.
void Server::Impl::watch_end_locked(const std::shared_ptr<Connection>& c) {
  if (c->gone_set >= 0 || c->closed || c->pool_id == 0) return;
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLET;
  ev.data.u64 = c->pool_id;
  if (::epoll_ctl(handlers.gone_fd(), EPOLL_CTL_ADD, live_fd(*c), &ev) == 0) c->gone_set = handlers.gone_fd();
}

// Under send_mutex: arms the socket in the pool's set for events (one shot).
bool Server::Impl::enter_set_locked(const std::shared_ptr<Connection>& c, std::uint32_t events) {
  if (c->closed || c->close_pending) return false;
  if (c->pool_id == 0) {
    std::lock_guard lock(pool_mutex);
    c->pool_id = next_pool_id++;
    pool_members.emplace(c->pool_id, c);
    c->pool_set = handlers.epoll_fd();
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = c->pool_id;
  if (::epoll_ctl(c->pool_set, c->in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, live_fd(*c), &ev) != 0) {
    leave_set_locked(*c);
    return false;
  }
  c->in_set = true;
  return true;
}

// A handler thread: a socket of the pool's set is ready. While a request of
// it is served, only its end is watched (the token fires).
void Server::Impl::pool_ready(std::uint64_t id, std::uint32_t events) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(pool_mutex);
    auto it = pool_members.find(id);
    if (it != pool_members.end()) c = it->second.lock();
  }
  if (!c) return;
  {
    std::unique_lock lock(c->send_mutex);
    if (c->pool_serving) {
      if (!(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
      c->client_left = true;  // for a request whose token is still to come
      lock.unlock();
      cancel_pooled_call(*c);  // the client went away
      return;
    }
    if (!c->pooled) return;  // taken back meanwhile
    c->pooled = false;
    c->pool_serving = true;
    c->busy = true;
  }
  serve_pooled(c, events);
}

// The requests of a pooled connection, read and answered on this handler
// thread as the session would, while each is plain: a head with no body to
// come, keep-alive, no upgrade, an answer sent whole. Anything else goes
// back to the session, which carries on from the buffer or the answer.
void Server::Impl::serve_pooled(const std::shared_ptr<Connection>& c, std::uint32_t events) {
  // A client that has ended its side is the session's to answer.
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    hand_back(c, std::nullopt, std::nullopt, std::nullopt);
    return;
  }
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
      if (c->buffer.size() > 0) used = parser.put(c->buffer.data(), ec);
      if (ec && ec != bhttp::error::need_more) {
        ended = true;  // the session answers what does not parse
        break;
      }
      if (parser.is_header_done()) break;
      std::lock_guard lock(c->send_mutex);
      if (c->closed || c->close_pending) {
        ended = true;
        break;
      }
      auto room = room_in(c->buffer);
      const ssize_t n = ::recv(live_fd(*c), room.data(), room.size(), MSG_DONTWAIT);
      if (n > 0) {
        c->buffer.commit(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && c->buffer.size() == 0 && !stopping) {
        // Nothing yet (a wake-up without data): wait on in the set.
        if (enter_set_locked(c, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) {
          c->pool_serving = false;
          c->pooled = true;
          c->busy = false;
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
      std::lock_guard lock(c->send_mutex);
      ended = c->gone_set < 0 && !enter_set_locked(c, EPOLLRDHUP | EPOLLONESHOT);
    }
    if (ended) {
      hand_back(c, std::nullopt, std::nullopt, std::nullopt);
      return;
    }
    c->buffer.consume(used);
    Request req = make_request(parser, *c, options);
    CancelSource cancel;
    req.cancel = cancel.token();
    {
      std::lock_guard lock(c->send_mutex);
      c->pool_cancel = cancel;
      left = c->client_left;
    }
    if (stopping || left) cancel.cancel();
    c->early = Connection::EarlySend{};
    Response r = run_service(req);
    send_early(*c, req, r, true);
    {
      std::lock_guard lock(c->send_mutex);
      c->pool_cancel.reset();
    }
    if (!c->early.complete || req.cancel.cancelled() || stopping) {
      hand_back(c, std::move(req), std::move(r), std::move(cancel));
      return;
    }
    r.source = std::monostate{};         // the file is done with: close it here
    if (c->buffer.size() > 0) continue;  // pipelined: the next is here already
    std::lock_guard lock(c->send_mutex);
    if (stopping || !enter_set_locked(c, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) break;
    c->pool_serving = false;
    c->pooled = true;
    wait_idle_locked(c);
    return;
  }
  hand_back(c, std::nullopt, std::nullopt, std::nullopt);
}

// Ends pool_serving: the session resumes on its strand, with the request
// and answer still to write when there is one, else with the answer before
// already sent whole and what was read of the next request in the buffer.
void Server::Impl::hand_back(const std::shared_ptr<Connection>& c, std::optional<Request> request,
                             std::optional<Response> answer, std::optional<CancelSource> cancel) {
  std::function<void()> go;
  {
    std::lock_guard lock(c->send_mutex);
    leave_set_locked(*c);
    c->pool_serving = false;
    c->handed_request = std::move(request);
    c->handed_response = std::move(answer);
    c->handed_cancel = std::move(cancel);
    go = take_parked_locked(*c);
  }
  if (go) asio::post(c->stream.get_executor(), std::move(go));
}

// Under send_mutex.
void Server::Impl::arm_park_timer(const std::shared_ptr<Connection>& c) {
  c->park_timer_armed = true;
  c->park_timer.expires_at(c->park_deadline);
  c->park_timer.async_wait([c](const error_code& ec) {
    std::function<void()> go;
    {
      std::lock_guard lock(c->send_mutex);
      c->park_timer_armed = false;
      // A handler thread serving from the pool's set arms it again after.
      if (ec || !c->parked || c->pool_serving) return;
      if (std::chrono::steady_clock::now() < c->park_deadline) {
        arm_park_timer(c);  // parked again since: wait on
        return;
      }
      go = take_parked_locked(*c);
    }
    c->cut = true;
    go();
  });
}

std::function<void()> Server::Impl::take_parked(Connection& c) {
  std::lock_guard lock(c.send_mutex);
  return take_parked_locked(c);
}

// Nothing while a handler thread serves from the pool's set: that thread
// resumes the session.
std::function<void()> Server::Impl::take_parked_locked(Connection& c) {
  if (c.pool_serving) return nullptr;
  c.pooled = false;
  leave_set_locked(c);
  attach_locked(c);
  std::function<void()> go = std::move(c.parked);
  c.parked = nullptr;
  return go;
}

// Watches the socket while the connection waits on a handler or a producer:
// end of stream or a socket error means the client went away, which fires
// the request's token. Bytes of a pipelined request end the watch.
void Server::Impl::start_watch(const std::shared_ptr<Connection>& c) {
  auto flag = std::make_shared<bool>(true);
  c->watching = flag;
  // Under the lock: a handler thread parking the connection detaches the
  // socket under it. Detached, the pool's set watches it instead.
  std::lock_guard lock(c->send_mutex);
  if (c->detached) return;
  c->watch_live = true;
  c->stream.socket().async_wait(tcp::socket::wait_read, [c, flag](const error_code& ec) {
    if (!*flag) return;
    *flag = false;
    bool gone = false;
    bool rearm = false;
    std::function<void()> parked;
    {
      std::lock_guard lock(c->send_mutex);
      if (c->pooled || c->pool_serving) {
        c->watch_live = false;  // the pool's set watches it now
        return;
      }
      if (ec) {
        gone = ec != asio::error::operation_aborted;
      } else if (!c->closed) {
        // Read into the session's buffer rather than peeked: the session then
        // parses the next head without a read of its own.
        auto room = c->peek_only ? c->buffer.prepare(1) : room_in(c->buffer);
        const ssize_t n = ::recv(live_fd(*c), room.data(), room.size(), MSG_DONTWAIT | (c->peek_only ? MSG_PEEK : 0));
        const int err = errno;
        if (n > 0 && !c->peek_only) c->buffer.commit(static_cast<std::size_t>(n));
        gone = n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR);
        rearm = n < 0 && !gone;  // woke without data: watch on
        c->next_ready = n > 0;
      }
      if (!rearm) {
        c->watch_live = false;
        parked = take_parked_locked(*c);
      }
    }
    if (rearm) {
      start_watch(c);
      return;
    }
    if (gone && c->cancel) c->cancel->cancel();
    if (parked) parked();
  });
}

void Server::Impl::stop_watch(const std::shared_ptr<Connection>& c) {
  if (c->watching && *c->watching) {
    *c->watching = false;
    cancel_waits(*c);
  }
  c->watching.reset();
}

}  // namespace server_core::http
