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
  would_block,      // a call that must not wait could do nothing now
  unsupported,      // this system (or this file system) has no such call
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  int code = 0;
  std::string message;

  bool not_found() const noexcept { return kind == ErrorKind::not_found; }
};

// The error as a standard error code, for callers that report those: the
// errno's own on POSIX; on Windows the portable condition where there is one,
// else the system's code.
inline std::error_code error_code_of(const Error& error) noexcept {
#ifdef _WIN32
  switch (error.kind) {
    case ErrorKind::not_found: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ErrorKind::denied: return std::make_error_code(std::errc::permission_denied);
    case ErrorKind::exists: return std::make_error_code(std::errc::file_exists);
    case ErrorKind::not_a_directory: return std::make_error_code(std::errc::not_a_directory);
    case ErrorKind::timed_out: return std::make_error_code(std::errc::timed_out);
    case ErrorKind::would_block: return std::make_error_code(std::errc::operation_would_block);
    case ErrorKind::unsupported: return std::make_error_code(std::errc::not_supported);
    case ErrorKind::outside_root:
    case ErrorKind::other: break;
  }
  return {error.code, std::system_category()};
#else
  return {error.code, std::generic_category()};
#endif
}

}  // namespace platform
