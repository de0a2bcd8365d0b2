/*
 * Names the calling thread, sets its priority, and runs a piece of work on a new thread with a
 * chosen stack size. Naming gives up quietly when it can't be done, while the other two report the
 * system's error to the caller.
 */
#include "platform/thread.hpp"

#include "windows.hpp"

namespace platform::thread {

void set_name(std::string_view name) noexcept {
  // SetThreadDescription came with Windows 10 1607: looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  try {
    set(::GetCurrentThread(), win32::widen(name).c_str());
  } catch (...) {
    // No memory for the name: the thread runs unnamed.
  }
}

tl::expected<void, Error> set_priority(Priority priority) {
  const int level = priority == Priority::time_critical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL;
  if (!::SetThreadPriority(::GetCurrentThread(), level)) return tl::unexpected(win32::last_error());
  return {};
}

namespace {

DWORD WINAPI run_work(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return 0;
}

}  // namespace

// Blocks until the work has ended, which is why the new thread can use the caller's function by
// address, without a copy.
tl::expected<void, Error> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // Without this flag the size would be the memory committed at the start, not the address space
  // reserved.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, &run_work, const_cast<std::function<void()>*>(&work),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return tl::unexpected(win32::last_error());
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

}  // namespace platform::thread
