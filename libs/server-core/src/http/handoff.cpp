/*
 * Runs posted jobs on a fixed number of handler threads, in one of two pools chosen by make(). In
 * both, post() queues a job under the pool's mutex and wakes an idle thread if there is one, and
 * the job runs with the mutex released. A thread looks at the queue first, then at the stop flag,
 * and idles only when neither holds it, so join() lets queued jobs finish. In the readiness-set
 * pool the idle threads also receive socket events, which go to the Ready callback instead of
 * through the queue.
 */
#include "handoff.hpp"

#include "platform/environment.hpp"
#include "platform/ready_set.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace server_core::http {

HandOffForm handoff_form_wanted() {
  // Only these two exact words count; any other value leaves the choice to the build.
  const auto forced = platform::environment::get("CORVANTIQUE_HTTP_HANDOFF");
  if (forced == "asio") return HandOffForm::asio;
  if (forced == "epoll") return HandOffForm::epoll;
#if defined(CORVANTIQUE_HTTP_HANDOFF_EPOLL)
  return HandOffForm::epoll;
#else
  return HandOffForm::asio;
#endif
}

namespace {

namespace net = platform::net;

// Idle threads wait on a condition of their own each, newest on top.
class QueuePool final : public HandOff {
 public:
  explicit QueuePool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~QueuePool() override { join(); }

  HandOffForm form() const noexcept override { return HandOffForm::asio; }

  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_one_locked();
  }

  void join() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      // Busy threads need no wake-up: they see the flag under the mutex before they would idle.
      stopping_ = true;
      while (!idle_.empty()) wake_one_locked();
    }
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  bool keeps_sockets() const noexcept override { return false; }
  bool arm(net::NativeSocket, std::uint64_t, bool, bool) override { return false; }
  void leave(net::NativeSocket) noexcept override {}
  bool watch_end(net::NativeSocket, std::uint64_t) override { return false; }
  void unwatch_end(net::NativeSocket) noexcept override {}

 private:
  // Lives on its thread's stack. The pointer in idle_ stays valid because a thread cannot leave
  // work() before a waker has taken it off.
  struct Sleeper {
    std::condition_variable cv;
    bool woken = false;
  };

  void wake_one_locked() {
    if (idle_.empty()) return;
    Sleeper* s = idle_.back();
    idle_.pop_back();
    // The flag, not the notification, ends the wait, so a spurious wake-up leaves the thread
    // asleep and still listed. With A idle before B, the first post wakes B and the second A.
    s->woken = true;
    s->cv.notify_one();
  }

  void work() {
    Sleeper me;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // One wake-up takes one job: the next idle thread takes the rest.
        if (!queue_.empty()) wake_one_locked();
        lock.unlock();
        job();
        job = nullptr;  // what it captured goes before the thread idles
        lock.lock();
        continue;
      }
      if (stopping_) return;
      me.woken = false;
      idle_.push_back(&me);
      me.cv.wait(lock, [&] { return me.woken; });
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<Sleeper*> idle_;  // under mutex_; the last idled wakes first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Idle threads wait in the readiness set (it wakes its waiters last in,
// first out).
class SetPool final : public HandOff {
 public:
  SetPool(net::ReadySet set, net::ReadySet gone, net::Waker wake, std::size_t n, Ready ready)
      : ready_(std::move(ready)), set_(std::move(set)), gone_(std::move(gone)), wake_(std::move(wake)) {
    // Each signal wakes one waiter; one waiter takes the ends that are there.
    if (!set_.add(wake_, kWakeId, {.readable = true, .edge = true}) ||
        !set_.add(gone_, kGoneId, {.readable = true, .once = true}))
      throw std::runtime_error("handler pool: the readiness sets refused their members");
    // Started last, since work() uses the sets, the waker and the queue at once.
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~SetPool() override { join(); }

  HandOffForm form() const noexcept override { return HandOffForm::epoll; }

  void post(std::function<void()> job) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      // A thread counts as idle before it lets go of the mutex to wait, so a signal sent in
      // between still ends its wait. At zero no signal is needed: each thread checks the queue
      // again before waiting.
      wake = idle_ > 0;
    }
    if (wake) wake_.signal();
  }

  void join() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    // One signal is enough: each thread that ends passes it on.
    wake_.signal();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  bool keeps_sockets() const noexcept override { return true; }

  bool arm(net::NativeSocket socket, std::uint64_t id, bool added, bool request) override {
    // After one event the socket stays disarmed until the next arm(), so a single thread gets it.
    // Without request, arriving bytes wake nobody.
    const net::Interest interest{.readable = request, .peer_closed = true, .once = true};
    return static_cast<bool>(added ? set_.modify(socket, id, interest) : set_.add(socket, id, interest));
  }

  void leave(net::NativeSocket socket) noexcept override { set_.remove(socket); }

  bool watch_end(net::NativeSocket socket, std::uint64_t id) override {
    return static_cast<bool>(gone_.add(socket, id, {.peer_closed = true, .edge = true}));
  }

  void unwatch_end(net::NativeSocket socket) noexcept override { gone_.remove(socket); }

 private:
  // Ids of the pool's own members; a socket's id must be neither. The server counts its ids from
  // 1.
  static constexpr std::uint64_t kWakeId = 0;
  static constexpr std::uint64_t kGoneId = std::numeric_limits<std::uint64_t>::max();

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // One wake-up takes one job: the next idle thread takes the rest.
        const bool more = !queue_.empty() && idle_ > 0;
        lock.unlock();
        if (more) wake_.signal();
        job();
        job = nullptr;  // what it captured goes before the thread idles
        lock.lock();
        continue;
      }
      if (stopping_) {
        lock.unlock();
        wake_.signal();  // the next thread ends too
        return;
      }
      ++idle_;
      lock.unlock();
      net::Readiness got[1];
      const auto n = set_.wait(got, std::chrono::milliseconds(-1));
      lock.lock();
      --idle_;
      // A failed or empty wait just goes round again, past the queue and the stop flag.
      if (!n || *n != 1) continue;
      if (got[0].id == kWakeId) {
        // Drained under the mutex and before the queue is read: a job is queued before its signal,
        // so a signal swallowed here has its job seen in the next round.
        wake_.drain();
        continue;
      }
      // The callback may serve a whole request or post a job, which would deadlock under the
      // mutex.
      lock.unlock();
      if (got[0].id == kGoneId)
        take_gone();
      else
        ready_(got[0].id, got[0].peer_closed || got[0].failed);
      lock.lock();
    }
  }

  // A socket in both sets can have its end reported through each, so the callback must bear a
  // repeat.
  void take_gone() {
    net::Readiness got[32];
    std::size_t n = 0;
    do {
      // A full batch may have left more behind: 40 ends take two rounds, 32 and 8. A failed wait
      // counts as none and ends the loop.
      n = gone_.wait(got, std::chrono::milliseconds(0)).value_or(0);
      for (std::size_t i = 0; i < n; ++i) ready_(got[i].id, true);
    } while (n == 32);
    // Armed again after the taking: an end that came meanwhile wakes a
    // waiter then.
    [[maybe_unused]] auto rearmed = set_.modify(gone_, kGoneId, {.readable = true, .once = true});
  }

  Ready ready_;
  net::ReadySet set_;
  net::ReadySet gone_;
  net::Waker wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads waiting in the set
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

// If a set or the waker cannot be created, form() on the result says asio although epoll was asked
// for, and ready is never called.
std::unique_ptr<HandOff> HandOff::make(HandOffForm form, std::size_t threads, Ready ready) {
  if (form == HandOffForm::epoll) {
    auto set = net::ReadySet::create();
    auto gone = net::ReadySet::create();
    auto wake = net::Waker::create();
    // Where the system has none, the portable form.
    if (set && gone && wake)
      return std::make_unique<SetPool>(std::move(*set), std::move(*gone), std::move(*wake), threads, std::move(ready));
  }
  return std::make_unique<QueuePool>(threads);
}

}  // namespace server_core::http
