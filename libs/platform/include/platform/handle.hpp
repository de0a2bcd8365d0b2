#pragma once

// Owned handles of open files and pipe ends, and the reads and writes the
// tree does on them. A handle closes when its owner goes; every handle the
// layer opens is kept from child processes (close-on-exec, not inheritable).
//
//   auto file = platform::open_file(path, platform::OpenMode::create_new);
//   if (file) auto done = platform::write_all(*file, bytes);

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;
#endif

class Handle {
 public:
  Handle() noexcept;
  explicit Handle(NativeHandle native) noexcept : native_(native) {}
  Handle(Handle&& other) noexcept : native_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  bool valid() const noexcept;
  NativeHandle native() const noexcept { return native_; }
  // Gives up ownership; the handle is then empty.
  NativeHandle release() noexcept;
  void reset() noexcept;

 private:
  NativeHandle native_;
};

// This process's standard output. The process owns it: a Handle made over
// it is released, never closed.
NativeHandle standard_output() noexcept;

// Reads what is there, at most out.size() bytes; 0 at the end of the stream.
tl::expected<std::size_t, Error> read_some(Handle& handle, std::span<std::uint8_t> out);
// Reads to the end of the stream. Of a child's two pipes each needs a reader
// of its own (a thread), or the child blocks on the one nobody drains.
tl::expected<std::string, Error> read_all(Handle& handle);
// Writes every byte, however many calls that takes.
tl::expected<void, Error> write_all(Handle& handle, std::span<const std::uint8_t> bytes);
tl::expected<void, Error> write_all(Handle& handle, std::string_view text);

// Closes the handle and says whether the system took every write before it
// (a file system may report a failed write only here); empty afterwards
// either way.
tl::expected<void, Error> close(Handle& handle);

// Positioned reads and writes of a file: several threads may share one
// handle. A read returns less than asked only at the end of the file. (POSIX
// leaves the file's offset alone; Windows moves it, so a handle is read
// either by position or in sequence, never both.)
tl::expected<std::size_t, Error> read_at(const Handle& file, std::span<std::uint8_t> out, std::uint64_t offset);
tl::expected<void, Error> write_at(const Handle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Cuts or extends the file to `size` bytes.
tl::expected<void, Error> resize(const Handle& file, std::uint64_t size);

// Waits until a pipe has something to read (or its writer is gone): true,
// or false when `timeout` ran out first.
tl::expected<bool, Error> wait_readable(const Handle& pipe, std::chrono::milliseconds timeout);

}  // namespace platform
