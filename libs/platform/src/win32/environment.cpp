#include "platform/environment.hpp"

#include "windows.hpp"

namespace platform::environment {

std::optional<std::string> get(std::string_view name) {
  const std::wstring wide_name = win32::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // 0 is both "not set" and "set empty": only the last error tells them apart.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer gives the size needed, its terminating null counted.
    if (n < value.size()) {
      value.resize(n);
      return win32::narrow(value);
    }
    value.resize(n);
  }
}

}  // namespace platform::environment
