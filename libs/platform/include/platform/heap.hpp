#pragma once

// Tuning of the C library's heap, where it has the knobs (glibc); elsewhere
// each call does nothing. Callers keep the measured reasons for their values.

#include <cstddef>
#include <optional>

namespace platform::heap {

struct Tuning {
  std::optional<std::size_t> mmap_threshold;  // blocks from this size get their own mapping
  std::optional<std::size_t> trim_threshold;  // free memory an arena keeps at its top
  std::optional<int> arena_max;               // arenas for threads that allocate at once
};

// Set once at start, before the threads that allocate.
void tune(const Tuning& tuning) noexcept;

// Free heap bytes the C library holds and could give back; 0 where unknown.
std::size_t free_bytes() noexcept;

// Gives the free heap back to the system where the library can.
void give_back() noexcept;

}  // namespace platform::heap
