#pragma once

// Names and priorities of the calling thread.

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error.hpp"

namespace platform::thread {

// Shown by debuggers and process lists; Linux keeps the first 15 bytes.
// Best effort: a name that cannot be set is no failure of the work.
void set_name(std::string_view name) noexcept;

enum class Priority {
  normal,
  // An audio render thread that must be served ahead of every ordinary
  // thread: Windows' THREAD_PRIORITY_TIME_CRITICAL; Linux's SCHED_FIFO at
  // its lowest level, which needs the privilege (denied without it).
  time_critical,
};

tl::expected<void, Error> set_priority(Priority priority);

// Runs `work` on a thread of its own with a stack of at least `stack_bytes`
// and waits for it: for work that needs more stack than the system gives a
// thread by default. Fails, without running it, when no such thread is had.
tl::expected<void, Error> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace platform::thread
