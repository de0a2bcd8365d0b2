#pragma once

// A value behind one lock that remembers a holder that failed: once a call
// under the lock has thrown, the lock counts as poisoned and every later call
// is refused, because the value may be half changed.

#include <mutex>
#include <utility>

namespace corvantique_client_lib::lib {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(value) with the lock held, waiting for another holder. False,
  // without running fn, when the lock is poisoned. An exception from fn
  // poisons the lock and goes on to the caller.
  template <class F>
  bool with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      fn(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace corvantique_client_lib::lib
