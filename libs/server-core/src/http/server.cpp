#include "impl.hpp"

// Listening, room near the descriptor limit, the drain, and the Server's
// own calls.

#include "platform/limits.hpp"
#include "platform/socket_io.hpp"

namespace server_core::http {

asio::awaitable<void> Server::Impl::accept_loop() {
  for (;;) {
    error_code ec;
    // A connection's loop has one thread: it is the connection's strand.
    auto& loop = *loops[next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
    tcp::socket socket = co_await acceptor.async_accept(loop.get_executor(),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) co_return;
      const auto pause = std::chrono::milliseconds(50);
      if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
        std::size_t open = 0;
        {
          std::lock_guard lock(mutex);
          open = connections.size();
        }
        // The rest of the process holds more descriptors than the reserve
        // assumed: what the connections have now, less a margin for the
        // files requests open, is their limit from here on. Room for one
        // descriptor at a time let a crowd of idle connections lock a
        // newcomer out for seconds.
        if (open > kLearnedMargin * 2) {
          const std::size_t learned = open - kLearnedMargin;
          if (connection_limit == 0 || learned < connection_limit) connection_limit = learned;
          make_room(connection_limit - 1);
          // The closes run on the connections' loops: the first that is
          // done frees a descriptor and ends this wait.
          awaiting_room = true;
        }
      }
      // Out of descriptors and the like: try again shortly instead of spinning.
      room_timer.expires_after(pause);
      co_await room_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      awaiting_room = false;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // Asio accepts without it; nothing of ours is left open across an exec.
    [[maybe_unused]] auto kept = platform::net::keep_from_children(socket.native_handle());
    // The calls made without waiting (a handler thread's early answer, the
    // watch's read) rely on it; Asio's own waits work either way.
    socket.non_blocking(true, ec);
    if (ec) continue;
    const auto local = socket.local_endpoint(ec);
    if (ec) continue;  // gone already
    auto c = std::make_shared<Connection>(std::move(socket), local.protocol(), loop, *handlers);
    // Its session sets this too, later: until then it would pass for the
    // longest idle and be the first closed for room.
    c->idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    bool full = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
      connections.insert(c);
      full = connection_limit > 0 && connections.size() > connection_limit;
    }
    if (full) make_room(connection_limit);
    asio::co_spawn(c->loop, session(c), asio::detached);
  }
}

void Server::Impl::make_room(std::size_t keep) {
  std::vector<std::shared_ptr<Connection>> chosen;
  std::size_t open = 0;
  {
    std::lock_guard lock(mutex);
    open = connections.size();
    std::size_t staying = 0;
    for (const auto& c : connections) {
      if (c->evicted) continue;
      ++staying;
      if (idle_phase(c->phase_now())) chosen.push_back(c);  // a WebSocket is never idle
    }
    const std::size_t excess = std::min(staying > keep ? staying - keep : 0, chosen.size());
    if (excess > 0)
      std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(excess - 1), chosen.end(),
                       [](const auto& a, const auto& b) { return a->idle_since < b->idle_since; });
    chosen.resize(excess);
    for (auto& c : chosen) c->evicted = true;
  }
  if (!limit_logged.exchange(true))
    log::warn(kTarget, "предел соединений достигнут — закрываю самые давние простаивающие",
              {{"limit", static_cast<std::uint64_t>(connection_limit)}, {"open", static_cast<std::uint64_t>(open)}});
  for (auto& oldest : chosen) {
    asio::post(oldest->loop, [this, oldest] {
      if (auto go = take_parked(*oldest)) {
        oldest->session().cut = true;
        go();
      } else if (idle_phase(oldest->phase_now())) {
        cancel_waits(*oldest);
      } else {
        std::lock_guard lock(mutex);
        oldest->evicted = false;  // a request came meanwhile: it stays
      }
    });
  }
}

void Server::Impl::forget(const std::shared_ptr<Connection>& c) {
  std::uint64_t pool_id = 0;
  {
    auto l = c->lock();
    pool_id = l->pool_id;
  }
  if (pool_id != 0) {
    std::lock_guard lock(pool_mutex);
    pool_members.erase(pool_id);
  }
  std::lock_guard lock(mutex);
  connections.erase(c);
  if (awaiting_room.exchange(false)) asio::post(io, [this] { room_timer.cancel(); });
  if (stopping && connections.empty()) asio::post(io, [this] { drain_timer.cancel(); });
}

void Server::Impl::begin_stop() {
  // Runs on the io context.
  error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.assign(connections.begin(), connections.end());
  }
  for (auto& c : open) {
    asio::post(c->loop, [c] {
      if (c->session().ws) {
        c->session().ws->close(kCloseGoingAway, {});
      } else if (auto go = take_parked(*c)) {
        go();  // the session sees the stop and closes
      } else if (cancel_pooled_call(*c)) {
        // a handler thread serves it from the pool's set and hands it back
      } else if (idle_phase(c->phase_now())) {
        cancel_waits(*c);  // the session may have closed it meanwhile
      } else if (c->session().cancel) {
        c->session().cancel->cancel();
      }
    });
  }
  drain_timer.expires_after(options.drain_deadline);
  drain_timer.async_wait([this](const error_code&) {
    std::vector<std::shared_ptr<Connection>> left;
    {
      std::lock_guard lock(mutex);
      left.assign(connections.begin(), connections.end());
    }
    for (auto& c : left) {
      asio::post(c->loop, [c] {
        if (c->session().cancel) c->session().cancel->cancel();
        cancel_pooled_call(*c);
        close_now(*c);
      });
    }
    release_loops();
    if (left.empty()) return;
    // A connection whose handler still runs holds work on its loop until
    // the handler returns: stop them outright once the cuts went out.
    drain_timer.expires_after(std::chrono::milliseconds(100));
    drain_timer.async_wait([this](const error_code&) { stop_loops(); });
  });
  std::lock_guard lock(mutex);
  if (connections.empty()) drain_timer.cancel();
}

Server::Server(Service service, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(service), std::move(options))) {}

Server::~Server() {
  stop();
  // Handler calls left running past the drain still use the Impl (service,
  // pools, io context): it stays, reachable, for the rest of the process.
  if (abandoned() > 0) {
    static auto* left_behind = new std::vector<std::shared_ptr<Impl>>();
    static std::mutex m;
    std::lock_guard lock(m);
    left_behind->push_back(std::move(impl_));
  }
}

tl::expected<config::SocketAddress, std::string> Server::bind(const config::SocketAddress& address) {
  error_code ec;
  tcp::endpoint ep(to_asio(address), address.port);
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) [[maybe_unused]]
    auto kept = platform::net::keep_from_children(a.native_handle());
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
  im.connection_limit = im.options.max_connections;
  if (im.connection_limit == 0) {
    if (const auto limit = platform::limits::descriptor_limit())
      im.connection_limit = static_cast<std::size_t>(*limit > kDescriptorReserve * 2 ? *limit - kDescriptorReserve
                                                                                     : *limit / 2);
  }
  if (im.acceptor.is_open()) asio::co_spawn(im.io, im.accept_loop(), asio::detached);
  std::vector<std::thread> threads;
  for (auto& loop : im.loops) threads.emplace_back([l = loop.get()] { l->run(); });
  im.io.run();
  for (auto& t : threads) t.join();
  // Handlers still running past the drain are left behind: their tasks keep
  // what they use alive, and the process may exit without them.
  std::lock_guard lock(im.mutex);
  for (const auto& [id, what] : im.running)
    log::warn(kTarget, "обработчик не закончил к сроку остановки — оставлен", {{"request", what}});
}

std::size_t Server::abandoned() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running.size();
}

void Server::stop() {
  auto& im = *impl_;
  bool expected = false;
  if (!im.stopping.compare_exchange_strong(expected, true)) return;
  asio::post(im.io, [&im] { im.begin_stop(); });
}

}  // namespace server_core::http
