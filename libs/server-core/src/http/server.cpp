#include "server_core/http/server.hpp"

#include "../asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/core.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace server_core::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);

std::string os_error_debug(const boost::system::error_code& ec) {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", ec.value(), ec.message());
}

asio::ip::address to_asio(const config::SocketAddress& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.bytes.begin(), a.bytes.end(), b.begin());
    return asio::ip::address_v6(b);
  }
  return asio::ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
}

config::SocketAddress from_asio(const tcp::endpoint& ep) {
  config::SocketAddress a;
  a.port = ep.port();
  if (ep.address().is_v6()) {
    a.v6 = true;
    auto b = ep.address().to_v6().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  } else {
    auto b = ep.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  }
  return a;
}

bool bodiless_status(unsigned s) { return (s >= 100 && s < 200) || s == 204 || s == 304; }

}  // namespace

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  // Touched only on the connection's strand (the stream's executor).
  bool busy = false;
};

struct Server::Impl {
  Impl(Service s, ServerOptions o)
      : service(std::move(s)),
        options(std::move(o)),
        pool(options.blocking_threads ? options.blocking_threads : 1),
        acceptor(io),
        drain_timer(io),
        guard(asio::make_work_guard(io)) {}

  Service service;
  ServerOptions options;
  asio::io_context io;
  asio::thread_pool pool;
  tcp::acceptor acceptor;
  asio::steady_timer drain_timer;
  asio::executor_work_guard<asio::io_context::executor_type> guard;

  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>> connections;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(std::shared_ptr<Connection> c);
  asio::awaitable<Response> call_service(Request& request);
  void begin_stop();
  void forget(const std::shared_ptr<Connection>& c);
};

asio::awaitable<void> Server::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: try again shortly instead of spinning.
      asio::steady_timer t(io, std::chrono::milliseconds(50));
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto c = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
      connections.insert(c);
    }
    asio::co_spawn(c->stream.get_executor(), session(c), asio::detached);
  }
}

asio::awaitable<Response> Server::Impl::call_service(Request& request) {
  // Hop onto the blocking pool for the service, then back to the strand.
  co_return co_await asio::co_spawn(
      pool,
      [this, &request]() -> asio::awaitable<Response> {
        try {
          co_return service(request);
        } catch (const std::exception& e) {
          co_return Response::text(500, fmt::format("Internal failure: {}", e.what()));
        }
      },
      asio::use_awaitable);
}

// Reads what the client still sends before closing, so that closing with
// unread data does not reset the connection under the answer just written.
asio::awaitable<void> drain_input(Connection& c) {
  boost::system::error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.stream.expires_after(std::chrono::seconds(1));
  std::vector<char> sink(8192);
  std::size_t drained = 0;
  while (drained < (1u << 20)) {
    std::size_t n = co_await c.stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  std::string peer;
  {
    boost::system::error_code ec;
    auto ep = c->stream.socket().remote_endpoint(ec);
    if (!ec) peer = from_asio(ep).to_string();
  }
  for (;;) {
    if (stopping) break;
    c->busy = false;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit while the head is read (the route decides it); Beast 1.74
    // compares a Content-Length against an empty limit as exceeded, so the
    // largest value stands for none.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    c->stream.expires_after(kIdleTimeout);
    co_await bhttp::async_read_header(c->stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    c->busy = true;

    Request req;
    const auto& head = parser.get();
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : head) req.headers.append(f.name_string(), f.value());
    req.peer = peer;
    if (options.body_limit) req.body_limit = options.body_limit(req.method, req.path);

    bool close_after = false;
    if (auto len = parser.content_length(); len && *len > req.body_limit) {
      req.body_too_large = true;
      close_after = true;
    } else if (!parser.is_done()) {
      parser.body_limit(req.body_limit);
      co_await bhttp::async_read(c->stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        req.body_too_large = true;
        close_after = true;
      } else if (ec) {
        req.body_error = ec.message();
        close_after = true;
      }
    }
    if (!req.body_too_large && !req.body_error) req.body = std::move(parser.get().body());
    const bool keep_alive = parser.get().keep_alive() && !close_after;
    const unsigned version = parser.get().version();
    c->stream.expires_never();

    Response resp = co_await call_service(req);

    bhttp::response<bhttp::string_body> res;
    res.version(version);
    res.result(resp.status);
    for (const auto& h : resp.headers.list()) res.insert(h.name, h.value);
    if (bodiless_status(resp.status)) {
      res.erase(bhttp::field::content_length);
    } else {
      res.body() = std::move(resp.body);
      res.prepare_payload();
    }
    res.keep_alive(keep_alive && !stopping);
    c->stream.expires_after(kIdleTimeout);
    co_await bhttp::async_write(c->stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) {
      if (!ec && close_after) co_await drain_input(*c);
      break;
    }
  }
  boost::system::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  c->stream.socket().close(ignored);
  forget(c);
}

void Server::Impl::forget(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  connections.erase(c);
  if (stopping && connections.empty()) asio::post(io, [this] { drain_timer.cancel(); });
}

void Server::Impl::begin_stop() {
  // Runs on the io context.
  boost::system::error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.assign(connections.begin(), connections.end());
  }
  for (auto& c : open) {
    asio::post(c->stream.get_executor(), [c] {
      boost::system::error_code ignored;  // the session may have closed it meanwhile
      if (!c->busy) c->stream.socket().cancel(ignored);
    });
  }
  drain_timer.expires_after(options.drain_deadline);
  drain_timer.async_wait([this](const boost::system::error_code&) {
    std::vector<std::shared_ptr<Connection>> left;
    {
      std::lock_guard lock(mutex);
      left.assign(connections.begin(), connections.end());
    }
    for (auto& c : left) {
      asio::post(c->stream.get_executor(), [c] {
        boost::system::error_code e;
        c->stream.socket().shutdown(tcp::socket::shutdown_both, e);
        c->stream.socket().close(e);
      });
    }
    guard.reset();
  });
  std::lock_guard lock(mutex);
  if (connections.empty()) drain_timer.cancel();
}

Server::Server(Service service, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(service), std::move(options))) {}

Server::~Server() {
  stop();
  impl_->pool.join();
}

tl::expected<config::SocketAddress, std::string> Server::bind(const config::SocketAddress& address) {
  boost::system::error_code ec;
  tcp::endpoint ep(to_asio(address), address.port);
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && address.v6) a.set_option(asio::ip::v6_only(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    a.close();
    return tl::unexpected(os_error_debug(ec));
  }
  auto local = a.local_endpoint(ec);
  if (ec) return tl::unexpected(os_error_debug(ec));
  return from_asio(local);
}

void Server::run() {
  auto& im = *impl_;
  if (im.acceptor.is_open()) asio::co_spawn(im.io, im.accept_loop(), asio::detached);
  std::size_t n = im.options.network_threads ? im.options.network_threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < n; ++i) threads.emplace_back([&im] { im.io.run(); });
  im.io.run();
  for (auto& t : threads) t.join();
  // Service calls still running finish before anything they use is released.
  im.pool.join();
}

void Server::stop() {
  auto& im = *impl_;
  bool expected = false;
  if (!im.stopping.compare_exchange_strong(expected, true)) return;
  asio::post(im.io, [&im] { im.begin_stop(); });
}

}  // namespace server_core::http
