#pragma once

#include "wire.hpp"

#include "server_core/http/websocket.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace server_core::http {

// The layer's end of one WebSocket. Sends are queued under the mutex from any
// thread and written one at a time on the connection's strand.
struct WsConn final : WebSocket, std::enable_shared_from_this<WsConn> {
  explicit WsConn(beast::tcp_stream s) : ws(std::move(s)) {}

  bws::stream<beast::tcp_stream> ws;

  mutable std::mutex mutex;
  std::deque<std::pair<std::string, std::function<void(bool)>>> out;
  std::size_t queued = 0;
  bool close_requested = false;
  std::uint16_t close_code = 0;
  std::string close_reason;
  bool ended = false;
  // Strand only.
  bool writing = false;
  bool close_sent = false;
  bool close_done = false;  // our close frame was answered

  bool send_text(std::string text, std::function<void(bool)> done) override {
    {
      std::lock_guard lock(mutex);
      if (close_requested || ended) return false;
      queued += text.size();
      out.emplace_back(std::move(text), std::move(done));
    }
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->pump(); });
    return true;
  }

  void close(std::uint16_t code, std::string reason) override {
    {
      std::lock_guard lock(mutex);
      if (close_requested || ended) return;
      close_requested = true;
      close_code = code;
      close_reason = std::move(reason);
    }
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  std::size_t queued_bytes() const override {
    std::lock_guard lock(mutex);
    return queued;
  }

  void pump() {
    if (writing || close_sent) return;
    std::unique_lock lock(mutex);
    if (ended) return;
    if (!out.empty()) {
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
          self->abort_socket();
          return;
        }
        self->pump();
      });
      return;
    }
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

  // Strand only: the read side has ended; sends are refused from now on.
  void finish() {
    std::deque<std::pair<std::string, std::function<void(bool)>>> dropped;
    {
      std::lock_guard lock(mutex);
      ended = true;
      dropped.swap(out);
      queued = 0;
    }
    for (auto& m : dropped)
      if (m.second) m.second(false);
  }

  void abort_socket() {
    error_code ignored;
    auto& s = beast::get_lowest_layer(ws).socket();
    s.shutdown(tcp::socket::shutdown_both, ignored);
    s.close(ignored);
  }
};

}  // namespace server_core::http
