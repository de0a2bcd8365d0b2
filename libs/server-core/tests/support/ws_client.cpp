/*
 * Drives one Beast WebSocket stream over a plain TCP socket, both held in Impl so that Beast's
 * types stay out of the header. Opening, sending and closing block and pass their error code
 * through failure(), which turns success into nothing; read() keeps its outcome in error_ and
 * closed_ instead. open() comes first, since its handshake fills the answer that status() and
 * header() look at.
 */
#include <utility>  // before Asio: see src/asio.hpp

#include "support/ws_client.hpp"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace server_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  // Declared before ws, which is built on it and so has to be destroyed first.
  asio::io_context io;
  bws::stream<tcp::socket> ws{io};
  bws::response_type answer;
};

namespace {

std::optional<std::string> failure(const beast::error_code& ec) {
  if (!ec) return std::nullopt;
  return ec.message();
}

}  // namespace

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

std::optional<std::string> WsClient::open(std::uint16_t port, const std::string& target) {
  beast::error_code ec;
  impl_->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  // Skipped after a failed connect, so ec still holds the connect's own error.
  if (!ec) impl_->ws.handshake(impl_->answer, "127.0.0.1", target, ec);
  return failure(ec);
}

int WsClient::status() const { return static_cast<int>(impl_->answer.result_int()); }

std::string WsClient::header(std::string_view name) const {
  return std::string(impl_->answer[beast::string_view(name.data(), name.size())]);
}

std::optional<std::string> WsClient::write(std::string_view payload, bool text) {
  beast::error_code ec;
  // The message type is a setting of the stream that lasts until changed, so each write sets it
  // anew.
  impl_->ws.text(text);
  impl_->ws.write(asio::buffer(payload.data(), payload.size()), ec);
  return failure(ec);
}

std::optional<std::string> WsClient::read() {
  beast::flat_buffer b;
  beast::error_code ec;
  impl_->ws.read(b, ec);
  // Beast reports the peer's close frame as error::closed; a connection that just breaks gives
  // another code, which fills error_ but leaves closed_ false.
  closed_ = ec == bws::error::closed;
  error_ = ec ? ec.message() : std::string();
  if (ec) return std::nullopt;
  return beast::buffers_to_string(b.data());
}

std::uint16_t WsClient::close_code() const { return impl_->ws.reason().code; }

std::string WsClient::close_reason() const { return std::string(impl_->ws.reason().reason.c_str()); }

std::optional<std::string> WsClient::close(std::uint16_t code, const std::string& reason) {
  bws::close_reason r(code);
  r.reason = reason;
  beast::error_code ec;
  impl_->ws.close(r, ec);
  return failure(ec);
}

std::optional<std::string> WsClient::close_without_code() {
  beast::error_code ec;
  impl_->ws.close(bws::close_reason(), ec);
  return failure(ec);
}

void WsClient::drop() { impl_->ws.next_layer().close(); }

void WsClient::shutdown() { ::shutdown(impl_->ws.next_layer().native_handle(), SHUT_RDWR); }

std::optional<std::string> WsClient::ping(std::function<void()> on_pong) {
  // Beast handles control frames inside a read, so a pong goes unreported while nobody reads. A
  // later ping() replaces this callback.
  impl_->ws.control_callback([on_pong = std::move(on_pong)](bws::frame_type kind, beast::string_view) {
    if (kind == bws::frame_type::pong) on_pong();
  });
  beast::error_code ec;
  impl_->ws.ping({}, ec);
  return failure(ec);
}

}  // namespace server_test
