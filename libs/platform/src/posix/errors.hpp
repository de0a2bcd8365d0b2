/*
 * Turns errno codes into Error values that hold a kind, the code itself and strerror's text.
 * last_error reads errno, so it must run before any call that could change it.
 */
#pragma once

#include <cerrno>
#include <cstring>

#include "platform/error.hpp"

namespace platform::posix {

inline ErrorKind kind_of(int code) noexcept {
  switch (code) {
    case ENOENT: return ErrorKind::not_found;
    case EACCES:
    case EPERM: return ErrorKind::denied;
    case EEXIST: return ErrorKind::exists;
    case ENOTDIR: return ErrorKind::not_a_directory;
    case EAGAIN:
    case ETIMEDOUT: return ErrorKind::timed_out;
    default: return ErrorKind::other;
  }
}

inline Error error_from(int code) { return Error{kind_of(code), code, std::strerror(code)}; }
inline Error last_error() { return error_from(errno); }

}  // namespace platform::posix
