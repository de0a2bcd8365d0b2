#include "scanner/pipeline/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace scanner::pipeline {

void for_each_index(std::size_t n, std::size_t slots, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  const std::size_t wanted = std::min(slots, n);
  std::vector<std::thread> threads;
  if (wanted > 1) {
    threads.reserve(wanted - 1);
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        threads.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // fewer threads: this one still takes its share
      }
    }
  }
  worker();
  for (auto& t : threads) t.join();
}

}  // namespace scanner::pipeline
