/*
 * Adjusts and queries glibc's malloc; with another C library, tune and give_back do nothing and
 * free_bytes returns 0.
 */
#include "platform/heap.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform::heap {

void tune(const Tuning& tuning) noexcept {
#ifdef __GLIBC__
  // Options left empty are skipped. Setting either threshold also stops glibc from adapting the
  // mmap threshold by itself.
  if (tuning.mmap_threshold) ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(*tuning.mmap_threshold));
  if (tuning.trim_threshold) ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(*tuning.trim_threshold));
  if (tuning.arena_max) ::mallopt(M_ARENA_MAX, *tuning.arena_max);
#else
  (void)tuning;
#endif
}

std::size_t free_bytes() noexcept {
#ifdef __GLIBC__
  return ::mallinfo2().fordblks;
#else
  return 0;
#endif
}

void give_back() noexcept {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace platform::heap
