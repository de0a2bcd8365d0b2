/*
 * Puts epoll and eventfd behind ReadySet and Waker, so one thread can sleep until a socket, a
 * nested set or a waker has something to report. The caller's 64-bit id goes into the kernel's
 * event record on add or modify and comes back out of wait, so no table from descriptor to id is
 * kept here. A Waker added to a set ends a wait early: signal makes its descriptor readable, and
 * it stays readable until drain.
 */
#include "platform/ready_set.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "errors.hpp"

namespace platform::net {
namespace {

using posix::last_error;

// Hang-ups and errors are not asked for because epoll reports them regardless, even for an
// Interest with nothing set.
std::uint32_t events_of(Interest interest) {
  std::uint32_t events = 0;
  if (interest.readable) events |= EPOLLIN;
  if (interest.peer_closed) events |= EPOLLRDHUP;
  // After one report the descriptor stays silent until modify arms it again.
  if (interest.once) events |= EPOLLONESHOT;
  if (interest.edge) events |= EPOLLET;
  return events;
}

tl::expected<void, Error> control(int set, int op, int fd, std::uint64_t id, Interest interest) {
  epoll_event ev{};
  ev.events = events_of(interest);
  ev.data.u64 = id;
  if (::epoll_ctl(set, op, fd, &ev) != 0) return tl::unexpected(last_error());
  return {};
}

}  // namespace

tl::expected<Waker, Error> Waker::create() {
  Waker w;
  // Non-blocking, so a drain with no signal pending returns at once instead of hanging.
  w.handle_ = Handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!w.handle_.valid()) return tl::unexpected(last_error());
  return w;
}

void Waker::signal() noexcept {
  const std::uint64_t one = 1;
  // Signals add up in the counter: three before a drain make one wake-up, and the single read in
  // drain takes the count from 3 back to 0.
  [[maybe_unused]] const ssize_t n = ::write(handle_.native(), &one, sizeof one);
}

void Waker::drain() noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(handle_.native(), &count, sizeof count);
}

tl::expected<ReadySet, Error> ReadySet::create() {
  ReadySet set;
  set.handle_ = Handle(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.handle_.valid()) return tl::unexpected(last_error());
  return set;
}

tl::expected<void, Error> ReadySet::add(NativeSocket socket, std::uint64_t id, Interest interest) {
  return control(handle_.native(), EPOLL_CTL_ADD, socket, id, interest);
}

tl::expected<void, Error> ReadySet::modify(NativeSocket socket, std::uint64_t id, Interest interest) {
  return control(handle_.native(), EPOLL_CTL_MOD, socket, id, interest);
}

void ReadySet::remove(NativeSocket socket) noexcept { ::epoll_ctl(handle_.native(), EPOLL_CTL_DEL, socket, nullptr); }

tl::expected<void, Error> ReadySet::add(const ReadySet& inner, std::uint64_t id, Interest interest) {
  return control(handle_.native(), EPOLL_CTL_ADD, inner.handle_.native(), id, interest);
}

tl::expected<void, Error> ReadySet::modify(const ReadySet& inner, std::uint64_t id, Interest interest) {
  return control(handle_.native(), EPOLL_CTL_MOD, inner.handle_.native(), id, interest);
}

tl::expected<void, Error> ReadySet::add(const Waker& waker, std::uint64_t id, Interest interest) {
  return control(handle_.native(), EPOLL_CTL_ADD, waker.handle().native(), id, interest);
}

tl::expected<std::size_t, Error> ReadySet::wait(std::span<Readiness> out, std::chrono::milliseconds timeout) const {
  epoll_event evs[32];
  // At most 32 events are taken per call, however large out is; the others stay ready for the next
  // call.
  const int want = static_cast<int>(std::min<std::size_t>(out.size(), 32));
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  const int n = ::epoll_wait(handle_.native(), evs, want, ms);
  if (n < 0) {
    // An interrupted wait looks like a timeout, so callers must expect zero before the time is up.
    if (errno == EINTR) return 0;
    return tl::unexpected(last_error());
  }
  for (int i = 0; i < n; ++i) {
    out[static_cast<std::size_t>(i)] = Readiness{evs[i].data.u64, (evs[i].events & EPOLLIN) != 0,
                                                 (evs[i].events & EPOLLRDHUP) != 0,
                                                 (evs[i].events & (EPOLLHUP | EPOLLERR)) != 0};
  }
  return static_cast<std::size_t>(n);
}

}  // namespace platform::net
