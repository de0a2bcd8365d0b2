/*
 * Runs a hook when the process gets a fatal signal, then lets the signal take its earlier course.
 * on_fault installs on_signal and saves the actions it replaces, which on_signal later puts back.
 * ThreadStack gives a thread an alternate signal stack, so that the handler can run even when the
 * normal stack has overflowed.
 */
#include "platform/fault.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform::fault {
namespace {

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kFaultCount = sizeof kFaults / sizeof kFaults[0];
struct sigaction previous_actions[kFaultCount];
std::atomic<Hook> installed{nullptr};

constexpr std::size_t kStackSize = 64 * 1024;

// The signal is blocked while its handler runs, so the raised one arrives after this returns,
// under the restored action.
void on_signal(int sig) {
  if (const Hook hook = installed.load()) hook();
  // The earlier action is put back and the signal raised again.
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    if (kFaults[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  }
  ::raise(sig);
}

}  // namespace

void on_fault(Hook hook) {
  static std::once_flag once;
  // Only the first call's hook is kept; later calls change nothing.
  std::call_once(once, [hook] {
    // Stored before the handlers go in, so that a signal in between finds the hook.
    installed.store(hook);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // On the alternate stack where the thread has one (ThreadStack).
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (std::size_t i = 0; i < kFaultCount; ++i) ::sigaction(kFaults[i], &action, &previous_actions[i]);
  });
}

bool write_at(const Handle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(file.native(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    // Zero bytes written counts as failure too, or the loop could spin without progress.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ThreadStack::ThreadStack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // the thread has one
  void* mem = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t st{};
  st.ss_sp = mem;
  st.ss_size = kStackSize;
  if (::sigaltstack(&st, nullptr) != 0) {
    ::munmap(mem, kStackSize);
    return;
  }
  // Set only once the stack is in use; the destructor takes null to mean that there is nothing to
  // undo.
  base_ = mem;
}

ThreadStack::~ThreadStack() {
  if (!base_) return;
  // The stack is switched off before it is unmapped, or a signal could land on missing memory.
  // sigaltstack acts on the calling thread, so this must run on the thread that ran the
  // constructor.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(base_, kStackSize);
}

}  // namespace platform::fault
