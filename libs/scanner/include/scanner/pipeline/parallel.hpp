#pragma once

// File work of a scan spread over a few threads: reading tags and pictures
// is most of a phase's time, and the files are independent of each other.

#include <cstddef>
#include <functional>

namespace scanner::pipeline {

// As many files at a time as the probe reads.
inline constexpr std::size_t kFileSlots = 8;

// Calls work(i) for every i below n, on at most `slots` threads, and returns
// once all calls have returned. The first exception a call throws stops the
// calls not yet started and is thrown here, as it would have been by a loop.
// Where no thread can be started the calls run on this thread.
void for_each_index(std::size_t n, std::size_t slots, const std::function<void(std::size_t)>& work);
// The same, telling each call which of the threads (0 to slots - 1) runs it,
// for work that keeps something per thread.
void for_each_index(std::size_t n, std::size_t slots, const std::function<void(std::size_t, std::size_t)>& work);

// Hands the free pages of every allocator arena back to the system: pages
// freed on one thread (a worker's reads, a connection's cache) are not
// reused by another.
void give_back_free_memory() noexcept;

}  // namespace scanner::pipeline
