#pragma once

// The last word of a thread that faults: a hook run on the faulting thread
// just before the process dies, as it then dies the way it would have
// without it. Faults are POSIX SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT;
// on Windows an access violation, an in-page error, an illegal or privileged
// instruction, an integer division by zero, a stack overflow (seen by a
// vectored exception handler) and abort.
//
//   platform::fault::on_fault(&mark_note);  // once, before the risky work
//   thread_local platform::fault::ThreadStack stack;  // on each such thread

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/handle.hpp"

namespace platform::fault {

using Hook = void (*)() noexcept;

// Installs `hook` for the whole process; a later call keeps the first hook.
// The hook runs inside a signal or exception handler, so it may only do what
// is async-signal-safe: read thread-local state and call write_at below.
// (On Windows it also sees a fault that code under __try would have handled.)
void on_fault(Hook hook);

// The positioned write a hook may make: no allocation, no lock. False when
// not every byte was written.
bool write_at(const Handle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) noexcept;

// Room for the hook on a thread that overflowed its stack: POSIX an
// alternate signal stack of the calling thread (none made when it has one
// already), Windows the stack kept back past the guard page. Held for as long
// as the thread runs the risky work; best effort (none had is no failure).
class ThreadStack {
 public:
  ThreadStack() noexcept;
  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;
  ~ThreadStack();

 private:
  void* base_ = nullptr;
};

}  // namespace platform::fault
