#pragma once

// Counts the heap allocations of the calling thread while an object lives.

#include <cstdint>

namespace engine_test {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  std::uint64_t so_far() const;
};

}  // namespace engine_test
