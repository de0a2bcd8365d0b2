/*
 * Spreads indexed work over the calling thread and extra threads, which draw indices from one
 * shared counter, so a slow item does not hold up the rest. The call returns or throws only after
 * its threads are joined.
 */
#include "scanner/pipeline/parallel.hpp"

#include "platform/heap.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace scanner::pipeline {

void for_each_index(std::size_t n, std::size_t slots, const std::function<void(std::size_t)>& work) {
  for_each_index(n, slots, [&](std::size_t, std::size_t i) { work(i); });
}

// A slot belongs to one thread for the whole call, so work can keep unlocked state per slot.
void for_each_index(std::size_t n, std::size_t slots, const std::function<void(std::size_t, std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::exception_ptr failed;
  auto worker = [&](std::size_t slot) {
    for (std::size_t i = next++; i < n; i = next++) {
      try {
        work(slot, i);
      } catch (...) {
        const std::lock_guard lock(failed_mutex);
        if (!failed) failed = std::current_exception();
        next = n;  // the others stop after their current call
      }
    }
  };
  // With 8 slots and 3 items, two threads join the caller; with 0 or 1 slots the caller does
  // everything as slot 0.
  const std::size_t wanted = std::min(slots, n);
  std::vector<std::thread> threads;
  if (wanted > 1) {
    threads.reserve(wanted - 1);
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        threads.emplace_back(worker, i);
      } catch (const std::system_error&) {
        break;  // fewer threads: this one still takes its share
      }
    }
  }
  worker(0);
  // Joining comes first because the workers use this frame's locals, and failed is then read
  // without the lock.
  for (auto& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

void give_back_free_memory() noexcept { platform::heap::give_back(); }

}  // namespace scanner::pipeline
