#pragma once

// A one-permit wake-up between threads: notify() while nobody waits is kept
// for the next wait, so a notification is never lost.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace server_core {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      permit_ = true;
    }
    cv_.notify_one();
  }

  // True (and the permit taken) when notified within the timeout.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return permit_; })) return false;
    permit_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace server_core
