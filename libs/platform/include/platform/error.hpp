#pragma once

// The one error type of the platform layer: what kind of failure, the
// system's own code (errno on POSIX, GetLastError or WSAGetLastError on
// Windows) and the system's text for it.

#include <string>
#include <system_error>

namespace platform {

enum class ErrorKind {
  not_found,        // no such file, folder or program
  denied,           // permission or privilege refused
  exists,           // a file that must be new is already there
  not_a_directory,  // a folder was needed
  outside_root,     // a contained open would leave its root
  timed_out,        // a wait or a socket timeout ran out
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  int code = 0;
  std::string message;

  bool not_found() const noexcept { return kind == ErrorKind::not_found; }
};

// The same failure as a std::error_code, for interfaces that speak in those.
inline std::error_code error_code_of(const Error& error) noexcept {
#ifdef _WIN32
  return {error.code, std::system_category()};
#else
  return {error.code, std::generic_category()};
#endif
}

}  // namespace platform
