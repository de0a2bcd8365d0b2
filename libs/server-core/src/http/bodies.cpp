/*
 * Moves a body to the socket piece by piece and reports true only when all that was promised went
 * out; after false the connection must not serve another request, as the client could not tell
 * where this answer ends. send_file walks a range by offset and remaining count, while
 * send_produced takes one Chunk at a time from pull_blocking or pull_async and writes it before
 * asking for the next. pull_async and await_later both wait on a locked slot that is filled once,
 * with a timer as the wake signal.
 */
#include "impl.hpp"

// Bodies that are not in memory: a file range (sendfile in the epoll form,
// reads on the body threads otherwise) and produced bodies, pulled as the
// socket takes them; and the wait for a deferred answer.

#include "platform/socket_io.hpp"

namespace server_core::http {

// already_sent counts the file bytes that left with the head from the handler's thread. For a
// range starting at 1000 with length 500 and 200 already sent, this goes on at offset 1200 with
// 300 remaining.
asio::awaitable<bool> Server::Impl::send_file(const std::shared_ptr<Connection>& c, const Request& req,
                                              const FileRange& f, std::uint64_t already_sent) {
  error_code ec;
  std::uint64_t offset = f.start() + already_sent;
  std::uint64_t remaining = f.length() - already_sent;
  // Without the epoll form's sendfile the file is read on the body threads.
  bool use_sendfile = c->fast;
  while (remaining > 0) {
    if (req.cancel.cancelled()) co_return false;
    if (use_sendfile) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSendfileStep));
      const auto n = platform::net::send_file(c->stream.socket().native_handle(), f.handle(), offset, step);
      if (n && *n > 0) {
        offset += *n;
        remaining -= *n;
        continue;
      }
      if (n) break;  // the file ended early
      if (n.error().kind == platform::ErrorKind::would_block) {
        // The call above does not wait, so a full socket is waited for here, and the same offset
        // is then tried again.
        co_await c->stream.socket().async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        continue;
      }
      // The switch is allowed only while this call has sent nothing. With length 100 and 30
      // already sent, remaining is 70 and 100 - 70 equals 30; after 10 more bytes the difference
      // is 40, and the error ends the answer instead.
      if (n.error().kind == platform::ErrorKind::unsupported && f.length() - remaining == already_sent) {
        use_sendfile = false;  // a file system without sendfile: read and write instead
        continue;
      }
      co_return false;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadChunk));
    // The job keeps a pointer into f, so the range must stay alive until on_pool returns; the
    // coroutine is suspended here meanwhile.
    const platform::Handle* file = &f.handle();
    const std::uint64_t at = offset;
    auto read = [file, at, want]() {
      std::string buf(want, '\0');
      auto n = platform::read_at(*file, {reinterpret_cast<std::uint8_t*>(buf.data()), want}, at);
      // A failed read and the end of the file both become an empty buffer, which stops the loop
      // below with bytes still remaining.
      buf.resize(n ? *n : 0);
      return buf;
    };
    auto got = co_await on_pool<std::string>(bodies, read);
    if (got.empty()) break;
    co_await asio::async_write(c->stream, asio::buffer(got), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    offset += got.size();
    remaining -= got.size();
  }
  if (remaining > 0 && !req.cancel.cancelled()) {
    log::warn(kTarget, "файл кончился раньше обещанного диапазона",
              {{"expected", static_cast<std::uint64_t>(remaining)}, {"request_id", req.request_id.value_or("")}});
  }
  co_return remaining == 0;
}

// The job holds its own copies of the function and the token, since it runs on a pool thread. A
// std::exception from the producer becomes a failed chunk, so send_produced has one way to handle
// errors.
asio::awaitable<Chunk> Server::Impl::pull_blocking(const Producer& p, const CancelToken& token) {
  auto next = p.blocking_next();
  auto job = [next, token]() {
    try {
      return next(token);
    } catch (const std::exception& e) {
      return Chunk::failed(e.what());
    }
  };
  Chunk got = co_await on_pool<Chunk>(bodies, job);
  co_return got;
}

// No co_return of a local from an inner scope in these coroutines: GCC 12
// then destroys such locals twice.
asio::awaitable<Chunk> Server::Impl::pull_async(const asio::any_io_executor& ex, const Producer& p,
                                                const CancelToken& token) {
  // The sink may run on any thread: it parks the chunk and wakes this
  // coroutine through a timer on the connection's strand.
  struct Slot {
    // The timer is set to the largest time point and so does not expire by itself; only cancelling
    // it ends a wait.
    explicit Slot(asio::any_io_executor e) : wake(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::mutex m;
    std::optional<Chunk> chunk;
  };
  auto slot = std::make_shared<Slot>(ex);
  auto deliver = [slot](Chunk chunk) {
    {
      std::lock_guard lock(slot->m);
      // The first delivery wins. A chunk that comes after a cancellation, or a second call of the
      // sink, is dropped; the sink shares ownership of the slot, so a late call still finds it
      // alive.
      if (slot->chunk) return;
      slot->chunk = std::move(chunk);
    }
    // Timers must not be touched from several threads at once, so the cancel is posted to the
    // timer's executor.
    asio::post(slot->wake.get_executor(), [slot] { slot->wake.cancel(); });
  };
  // With a token that has already fired, the callback runs right here and fills the slot; the
  // check below then keeps the producer from being asked at all.
  auto on_cancel = token.on_cancel([deliver] { deliver(Chunk::failed("cancelled")); });
  if (!token.cancelled()) {
    try {
      p.async_next()(token, deliver);
    } catch (const std::exception& e) {
      deliver(Chunk::failed(e.what()));
    }
  }
  // The slot is checked before each wait. A chunk parked between the check and the wait is not
  // missed: its posted cancel can run only once this coroutine has suspended, and so finds the
  // timer waiting.
  for (;;) {
    {
      std::lock_guard lock(slot->m);
      if (slot->chunk) break;
    }
    error_code ec;
    co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  Chunk got;
  {
    std::lock_guard lock(slot->m);
    got = std::move(*slot->chunk);
  }
  co_return got;
}

// Nothing when the token fired first: the connection then closes.
asio::awaitable<std::optional<Response>> Server::Impl::await_later(const asio::any_io_executor& ex,
                                                                   const std::shared_ptr<const Later>& later,
                                                                   const CancelToken& token) {
  struct Slot {
    explicit Slot(asio::any_io_executor e) : wake(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::mutex m;
    // A separate flag is needed because an empty answer is a valid outcome here: it stands for
    // cancellation.
    bool done = false;
    std::optional<Response> answer;
  };
  auto slot = std::make_shared<Slot>(ex);
  auto settle = [slot](std::optional<Response> answer) {
    {
      std::lock_guard lock(slot->m);
      // Cancellation and the handler's answer may race; whichever settles first is kept.
      if (slot->done) return;
      slot->done = true;
      slot->answer = std::move(answer);
    }
    asio::post(slot->wake.get_executor(), [slot] { slot->wake.cancel(); });
  };
  auto on_cancel = token.on_cancel([settle] { settle(std::nullopt); });
  if (!token.cancelled()) {
    try {
      (*later)(token, [settle](Response r) { settle(std::move(r)); });
    } catch (const std::exception& e) {
      log::error(kTarget, "обработчик упал", {{"error", e.what()}});
      // If the handler answered before it threw, that answer is already in the slot and this one
      // is ignored.
      settle(Response::text(500, "Internal failure"));
    }
  }
  for (;;) {
    {
      std::lock_guard lock(slot->m);
      if (slot->done) break;
    }
    error_code ec;
    co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::optional<Response> got;
  {
    std::lock_guard lock(slot->m);
    got = std::move(slot->answer);
  }
  co_return got;
}

asio::awaitable<bool> Server::Impl::send_produced(const std::shared_ptr<Connection>& c, const Request& req,
                                                  const Producer& p, std::optional<std::uint64_t> length,
                                                  bool chunked) {
  std::uint64_t sent = 0;
  error_code ec;
  const asio::any_io_executor ex = c->loop;
  start_watch(c);
  struct Unwatch {
    const std::shared_ptr<Connection>& c;
    // Runs on each way out of the coroutine, including the early returns and an exception.
    ~Unwatch() { stop_watch(c); }
  } unwatch{c};
  for (;;) {
    if (req.cancel.cancelled()) co_return false;
    Chunk chunk;
    if (p.is_blocking())
      chunk = co_await pull_blocking(p, req.cancel);
    else
      chunk = co_await pull_async(ex, p, req.cancel);
    // Checked again after the pull, because a cancelled pull comes back as a failed chunk and
    // would otherwise be logged as a broken body.
    if (req.cancel.cancelled()) co_return false;
    if (chunk.kind == Chunk::Kind::failed) {
      log::warn(kTarget, "тело ответа оборвалось",
                {{"error", chunk.error}, {"request_id", req.request_id.value_or("")}});
      co_return false;
    }
    if (chunk.kind == Chunk::Kind::end) {
      // Too few bytes would leave the client waiting for the rest, so the answer counts as failed.
      // sent holds body bytes only, without the chunk framing.
      if (length && sent != *length) {
        log::warn(kTarget, "тело ответа короче content-length",
                  {{"expected", *length}, {"sent", sent}, {"request_id", req.request_id.value_or("")}});
        co_return false;
      }
      if (chunked) {
        auto last = bhttp::make_chunk_last();
        co_await asio::async_write(c->stream, last, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
      }
      co_return true;
    }
    // In chunked coding a chunk of length zero marks the end of the body, so an empty piece must
    // not be written.
    if (chunk.bytes.empty()) continue;
    // Checked before writing: with length 10, 8 sent and a piece of 3, none of the 3 bytes leave,
    // since surplus bytes would be read as the start of the next answer.
    if (length && sent + chunk.bytes.size() > *length) {
      log::warn(kTarget, "тело ответа длиннее content-length",
                {{"expected", *length}, {"request_id", req.request_id.value_or("")}});
      co_return false;
    }
    if (chunked) {
      auto framed = bhttp::make_chunk(asio::buffer(chunk.bytes));
      co_await asio::async_write(c->stream, framed, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(c->stream, asio::buffer(chunk.bytes), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return false;
    sent += chunk.bytes.size();
  }
}

}  // namespace server_core::http
