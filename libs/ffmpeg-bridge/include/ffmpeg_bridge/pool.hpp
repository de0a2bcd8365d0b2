#pragma once

// The process-wide bound on simultaneous ffmpeg/ffprobe children.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "ffmpeg_bridge/clock.hpp"

namespace ffmpeg_bridge {

// The slot limit from the text of CORVANTIQUE_FFMPEG_JOBS (null when unset):
// white space trimmed, an unsigned decimal with an optional "+"; anything
// unreadable, 0 or beyond 64 bits gives 4, values above 16 give 16.
std::size_t parse_job_limit(const char* text);

class ProcessPool {
 public:
  explicit ProcessPool(std::size_t limit) : limit_(limit) {}
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t in_use() const;

  // Takes a slot, sleeping until one is free; false when none came free
  // before `deadline` or the pool was closed. The lock is never held while
  // a child runs.
  bool acquire(Clock& clock, Instant deadline);
  // Refuses every later slot and tells the runs holding one to end (they
  // poll closed()). For the shutdown; cannot be undone.
  void close() noexcept;
  bool closed() const;
  // Gives a slot back (never below zero) and wakes every waiting run.
  void release() noexcept;

 private:
  const std::size_t limit_;
  std::size_t in_use_ = 0;
  bool closed_ = false;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
};

// A taken slot, given back when it goes out of scope.
class SlotGuard {
 public:
  explicit SlotGuard(ProcessPool& pool) noexcept : pool_(pool) {}
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { pool_.release(); }

 private:
  ProcessPool& pool_;
};

// The pool of this process, made at first use with the limit read from
// CORVANTIQUE_FFMPEG_JOBS at that moment.
ProcessPool& process_pool();

}  // namespace ffmpeg_bridge
