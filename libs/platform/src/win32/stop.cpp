#include "platform/stop.hpp"

#include "windows.hpp"

namespace platform::stop {
namespace {

std::atomic<std::atomic<bool>*> flag_to_set{nullptr};
std::atomic<DWORD> last_request{CTRL_C_EVENT};
HANDLE requested = nullptr;  // set once, before any thread, by hold_requests

std::atomic<bool> only_interrupt{false};  // Held::interrupt_and_terminate

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (only_interrupt.load()) return FALSE;  // the system's default: the process ends
      break;
    default: return FALSE;
  }
  last_request.store(type);
  if (auto* flag = flag_to_set.load()) flag->store(true);
  if (requested) ::SetEvent(requested);
  // The system ends the process as soon as this returns from a close,
  // logoff or shutdown: wait here while the program stops (the system's own
  // limit still applies), and the process ends when main returns.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

std::string_view last_request_name() {
  switch (last_request.load()) {
    case CTRL_C_EVENT: return "ctrl-c";
    case CTRL_BREAK_EVENT: return "ctrl-break";
    case CTRL_CLOSE_EVENT: return "close";
    case CTRL_LOGOFF_EVENT: return "logoff";
    default: return "shutdown";
  }
}

}  // namespace

// Windows never ends a process for a write to a closed pipe or socket: the
// write fails, with nothing to set up.
void hold_requests(Held held) {
  only_interrupt.store(held == Held::interrupt_and_terminate);
  requested = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::string_view wait_for_stop() {
  ::WaitForSingleObject(requested, INFINITE);
  return last_request_name();
}

std::optional<std::string_view> wait_for_stop(std::chrono::milliseconds timeout) {
  if (::WaitForSingleObject(requested, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  return last_request_name();
}

void set_flag_on_request(std::atomic<bool>& flag) {
  flag_to_set.store(&flag);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform::stop
