/*
 * Carries one upgraded connection from handshake to end. run_websocket moves the stream into a
 * WsConn, accepts the handshake and hands each message read to the session object. Sends and close
 * requests change state under the mutex and post pump, whose write handler calls it again while
 * there is more to send. The read loop decides when the connection is over, then calls finish and,
 * last, on_close.
 */
#include "impl.hpp"

// A connection taken over by a WebSocket, run on its network thread.

#include "wire_date.hpp"

namespace server_core::http {

// False means the message was not taken and done will not be called; after true, done runs from
// the write handler or from finish.
bool WsConn::send_text(std::string text, std::function<void(bool)> done) {
  {
    std::lock_guard lock(mutex);
    if (close_requested || ended) return false;
    queued += text.size();
    out.emplace_back(std::move(text), std::move(done));
  }
  asio::post(ws.get_executor(), [self = shared_from_this()] { self->pump(); });
  return true;
}

void WsConn::close(std::uint16_t code, std::string reason) {
  {
    std::lock_guard lock(mutex);
    if (close_requested || ended) return;
    close_requested = true;
    close_code = code;
    close_reason = std::move(reason);
  }
  asio::post(ws.get_executor(), [self = shared_from_this()] { self->pump(); });
}

std::size_t WsConn::queued_bytes() const {
  std::lock_guard lock(mutex);
  return queued;
}

void WsConn::pump() {
  // Beast allows one write at a time: a pump that finds one under way returns, and that write's
  // handler pumps again.
  if (writing || close_sent) return;
  std::unique_lock lock(mutex);
  if (ended) return;
  if (!out.empty()) {
    // The text must outlive the asynchronous write, so the handler shares its ownership.
    auto msg = std::make_shared<std::pair<std::string, std::function<void(bool)>>>(std::move(out.front()));
    out.pop_front();
    lock.unlock();
    writing = true;
    ws.text(true);
    ws.async_write(asio::buffer(msg->first), [self = shared_from_this(), msg](error_code ec, std::size_t) {
      self->writing = false;
      {
        std::lock_guard l(self->mutex);
        self->queued -= msg->first.size();
      }
      if (msg->second) msg->second(!ec);
      if (ec) {
        // Messages still queued stay there: the cut socket ends the pending read, and finish then
        // reports them as failed.
        self->abort_socket();
        return;
      }
      self->pump();
    });
    return;
  }
  // Reached only with an empty queue, so messages accepted before the close go out first: two
  // texts and a close make three writes, the close frame last.
  if (close_requested) {
    bws::close_reason reason;
    reason.code = close_code;
    reason.reason = close_reason;
    lock.unlock();
    close_sent = true;
    writing = true;
    ws.async_close(reason, [self = shared_from_this()](error_code ec) {
      self->writing = false;
      self->close_done = !ec;
      if (ec) self->abort_socket();
    });
  }
}

void WsConn::finish() {
  std::deque<std::pair<std::string, std::function<void(bool)>>> dropped;
  {
    std::lock_guard lock(mutex);
    ended = true;
    dropped.swap(out);
    queued = 0;
  }
  // Outside the lock, since a callback may call send_text, which takes the same mutex.
  for (auto& m : dropped)
    if (m.second) m.second(false);
}

void WsConn::abort_socket() {
  error_code ignored;
  auto& s = beast::get_lowest_layer(ws).socket();
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

asio::awaitable<void> Server::Impl::run_websocket(const std::shared_ptr<Connection>& c,
                                                  const bhttp::request<bhttp::string_body>& head, Response& resp) {
  c->session().cancel.reset();
  c->move_to(Phase::websocket);
  auto conn = std::make_shared<WsConn>(std::move(c->stream));
  // The socket now lives in conn; close_now looks here to cut it.
  c->session().ws = conn;
  conn->ws.set_option(bws::stream_base::timeout::suggested(beast::role_type::server));
  conn->ws.read_message_max(resp.websocket->message_limit());
  auto headers = resp.headers;
  conn->ws.set_option(bws::stream_base::decorator([headers](bws::response_type& res) {
    for (const auto& h : headers.list()) res.insert(h.name, h.value);
    res.set(bhttp::field::date, wire_date());
  }));
  error_code ec;
  co_await conn->ws.async_accept(head, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto session = std::move(resp.websocket);
  session->on_open(conn);
  if (stopping) conn->close(kCloseGoingAway, {});
  beast::flat_buffer buffer;
  std::uint16_t code = kCloseAbnormal;
  std::string reason;
  for (;;) {
    co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // After our own close frame the read may end with the socket's teardown
      // rather than "closed": the handshake still took place.
      if (ec == bws::error::closed || conn->close_sent) {
        // The peer's code comes first; failing that, an answered close of ours reports the code we
        // sent, or no status if that was 0.
        const auto& got = conn->ws.reason();
        if (got.code != bws::close_code::none) {
          code = static_cast<std::uint16_t>(got.code);
          reason = std::string(got.reason.c_str());
        } else if (conn->close_done) {
          std::lock_guard lock(conn->mutex);
          code = conn->close_code ? conn->close_code : kCloseNoStatus;
          reason = conn->close_reason;
        } else if (ec == bws::error::closed) {
          code = kCloseNoStatus;
        }
      }
      break;
    }
    std::string payload = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    session->on_message(payload, conn->ws.got_text());
  }
  // Before on_close, so that dropped sends are reported first and a send from on_close is refused.
  conn->finish();
  session->on_close(code, reason);
}

}  // namespace server_core::http
