#pragma once

// Where UI commands run: each call is a task of its own, and work that blocks
// (process starts, socket waits, dialogs) goes to a separate pool, so the
// event loop never waits for a command. Both pools grow on demand up to their
// limit and keep idle threads for reuse.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

namespace corvantique_client_lib::lib {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  // Finishes the queued jobs, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

// The text of an exception that ended a piece of work.
std::string abnormal_end_text(std::exception_ptr error);

class Runtime {
 public:
  Runtime() : tasks_(16), blocking_(64) {}

  // Starts a task and returns at once.
  void spawn(std::function<void()> task) { tasks_.post(std::move(task)); }

  // From a task: runs `work` on the blocking pool and waits for it. An
  // exception that ends the work comes back as its text.
  template <class T>
  tl::expected<T, std::string> blocking(std::function<T()> work) {
    auto job = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto done = job->get_future();
    blocking_.post([job] { (*job)(); });
    try {
      return done.get();
    } catch (...) {
      return tl::unexpected(abnormal_end_text(std::current_exception()));
    }
  }

 private:
  WorkerPool tasks_;
  WorkerPool blocking_;
};

}  // namespace corvantique_client_lib::lib
