/*
 * Runs one registered hook when the process meets a fatal exception or an abort. on_fault stores
 * the hook in an atomic that both handlers read, then installs them. Neither handler swallows the
 * event: the exception search goes on, and the abort signal is raised again. Beside them stand a
 * positioned write that reports failure as a plain bool and a per-thread stack reserve.
 */
#include "platform/fault.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

#include "windows.hpp"

namespace platform::fault {
namespace {

std::atomic<Hook> installed{nullptr};

constexpr ULONG kStackKept = 64 * 1024;

bool is_fault(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_STACK_OVERFLOW: return true;
    default: return false;
  }
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (info && info->ExceptionRecord && is_fault(info->ExceptionRecord->ExceptionCode)) {
    if (const Hook hook = installed.load()) hook();
  }
  // Handled as it would have been without us.
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int sig) {
  if (const Hook hook = installed.load()) hook();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void on_fault(Hook hook) {
  static std::once_flag once;
  std::call_once(once, [hook] {
    // The first hook stays: later calls do nothing. It is stored before the handlers go in, so
    // they find it.
    installed.store(hook);
    ::AddVectoredExceptionHandler(1, on_exception);
    std::signal(SIGABRT, on_abort);
  });
}

bool write_at(const Handle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at{};
    // Offset 0x100000005 is split into Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const std::size_t left = bytes.size() - done;
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    // A write of zero bytes counts as failure, or the loop would not end.
    if (!::WriteFile(file.native(), bytes.data() + done, ask, &n, &at) || n == 0) return false;
    done += n;
  }
  return true;
}

ThreadStack::ThreadStack() noexcept {
  // A handler that runs after a stack overflow has only what is kept back.
  ULONG size = kStackKept;
  ::SetThreadStackGuarantee(&size);
}

ThreadStack::~ThreadStack() = default;

}  // namespace platform::fault
