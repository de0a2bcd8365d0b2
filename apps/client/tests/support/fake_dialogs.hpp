/*
 * Both choosers hand back the answer fixed at construction, at once and without a window. The
 * counters are atomic and the suggested name sits behind a mutex, so a test can read them while
 * another thread opens the dialogs.
 */
#pragma once

// Dialogs that answer from a script and count how often they were opened.

#include "corvantique_client_lib/pick/dialogs.hpp"

#include <atomic>
#include <mutex>
#include <string>

namespace client_test {

class FakeDialogs final : public corvantique_client_lib::pick::Dialogs {
 public:
  using Choice = corvantique_client_lib::pick::Choice;
  explicit FakeDialogs(Choice answer = corvantique_client_lib::pick::Cancelled{}) : answer_(std::move(answer)) {}

  Choice choose_folder() override {
    ++folder_opened;
    return answer_;
  }
  Choice choose_save_file(std::string_view suggested) override {
    ++save_opened;
    std::lock_guard lock(mutex_);
    suggested_ = std::string(suggested);
    return answer_;
  }
  // Copied under the lock; empty until a save dialog was asked for.
  std::string suggested() const {
    std::lock_guard lock(mutex_);
    return suggested_;
  }

  std::atomic<int> folder_opened{0};
  std::atomic<int> save_opened{0};

 private:
  Choice answer_;
  mutable std::mutex mutex_;
  std::string suggested_;
};

}  // namespace client_test
