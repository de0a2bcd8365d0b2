#pragma once

#include "wire.hpp"

#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace server_core::http {

// Handler threads that wake the one idle the shortest time first. A plain
// pool wakes its threads in turn, so on a single connection each request
// ran on a thread gone cold (its caches, its stack) and every thread of the
// pool woke in turn.
//
// Idle threads wait in one epoll set of the pool's: an eventfd for posted
// jobs and the sockets of kept-alive connections parked there (see
// Server::Impl::pool_ready), so that the next request on such a connection
// wakes a handler thread directly instead of a network thread that then
// wakes a handler thread. epoll wakes its waiters last in, first out, which
// keeps the warm thread in use.
//
// A second set, itself in the first, holds those sockets for their end
// alone (EPOLLRDHUP, edge-triggered), from their first park on: the end of
// a client whose request a handler thread serves is seen there, without
// arming the first set for it at every request.
class HandlerPool {
 public:
  // ready(id, events): a socket added with id as its data is ready.
  using Ready = std::function<void(std::uint64_t id, std::uint32_t events)>;
  HandlerPool(std::size_t n, Ready ready) : ready_(std::move(ready)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    gone_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || gone_ < 0 || wake_ < 0)
      throw std::runtime_error(std::string("handler pool: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;  // each write wakes one waiter
    ev.data.u64 = kWakeId;
    epoll_event gone{};
    gone.events = EPOLLIN | EPOLLONESHOT;  // one waiter takes what is there
    gone.data.u64 = kGoneId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, gone_, &gone) != 0)
      throw std::runtime_error(std::string("handler pool: ") + std::strerror(errno));
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~HandlerPool() {
    join();
    ::close(wake_);
    ::close(gone_);
    ::close(epoll_);
  }
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // The set idle threads wait on; ids other than these go to ready.
  int epoll_fd() const noexcept { return epoll_; }
  // The set of sockets watched for their end: ready gets their events too.
  int gone_fd() const noexcept { return gone_; }
  static constexpr std::uint64_t kWakeId = 0;
  static constexpr std::uint64_t kGoneId = std::numeric_limits<std::uint64_t>::max();

  void post(std::function<void()> job) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      wake = idle_ > 0;
    }
    if (wake) signal();
  }

  // Runs what is queued, then ends the threads.
  void join() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    signal();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void signal() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // One wake-up takes one job: the next idle thread takes the rest.
        const bool more = !queue_.empty() && idle_ > 0;
        lock.unlock();
        if (more) signal();
        job();
        job = nullptr;  // what it captured goes before the thread idles
        lock.lock();
        continue;
      }
      if (stopping_) {
        lock.unlock();
        signal();  // the next thread ends too
        return;
      }
      ++idle_;
      lock.unlock();
      epoll_event ev{};
      const int n = ::epoll_wait(epoll_, &ev, 1, -1);
      lock.lock();
      --idle_;
      if (n != 1) continue;
      if (ev.data.u64 == kWakeId) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
        continue;
      }
      lock.unlock();
      if (ev.data.u64 == kGoneId)
        take_gone();
      else
        ready_(ev.data.u64, ev.events);
      lock.lock();
    }
  }

  void take_gone() {
    epoll_event evs[32];
    int n = 0;
    do {
      n = ::epoll_wait(gone_, evs, 32, 0);
      for (int i = 0; i < n; ++i) ready_(evs[i].data.u64, evs[i].events | EPOLLRDHUP);
    } while (n == 32);
    // Armed again after the taking: an end that came meanwhile wakes a
    // waiter then.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kGoneId;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, gone_, &ev);
  }

  Ready ready_;
  int epoll_ = -1;
  int gone_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads in epoll_wait
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server_core::http
