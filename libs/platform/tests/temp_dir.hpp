#pragma once

// What the platform tests share: a folder of the test's own, and raw pipes
// and handle checks made by each system's own calls, not by the layer under
// test.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/handle.hpp"
#include "platform/process.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

// The longest path the system takes plainly.
#ifdef _WIN32
inline constexpr std::size_t kPathLimit = MAX_PATH;
#else
inline constexpr std::size_t kPathLimit = PATH_MAX;
#endif

// A fresh, empty folder of this test process for `name`.
inline std::filesystem::path platform_test_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("platform-" + std::to_string(platform::process::current_process_id()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A pipe's read and write ends, kept from children.
inline std::pair<platform::NativeHandle, platform::NativeHandle> raw_pipe() {
#ifdef _WIN32
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  return {read_end, write_end};
#else
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  return {fds[0], fds[1]};
#endif
}

// Whether the system still has `native` open.
inline bool still_open(platform::NativeHandle native) {
#ifdef _WIN32
  DWORD flags = 0;
  return ::GetHandleInformation(native, &flags) != 0;
#else
  return ::fcntl(native, F_GETFD) != -1;
#endif
}

inline void close_raw(platform::NativeHandle native) {
#ifdef _WIN32
  ::CloseHandle(native);
#else
  ::close(native);
#endif
}

// Whether this Windows is wine, which differs from Windows in a few corners
// a test then leaves out (and says why).
inline bool under_wine() {
#ifdef _WIN32
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Makes a symbolic link; false where the system makes none (wine, or
// Windows without the privilege), where a test leaves its link cases out.
// POSIX always makes them.
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false) {
  std::error_code ec;
  if (folder)
    std::filesystem::create_directory_symlink(target, link, ec);
  else
    std::filesystem::create_symlink(target, link, ec);
#ifndef _WIN32
  if (ec) throw std::filesystem::filesystem_error("cannot make a link", target, link, ec);
#endif
  return !ec;
}

// Sets an environment variable from UTF-8 (none removes it) by the system's
// own call: on Windows in UTF-16, which the C library's putenv cannot give.
inline void set_test_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const auto wide = [](const std::string& text) {
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                              out.data(), static_cast<int>(out.size()))));
    return out;
  };
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}
