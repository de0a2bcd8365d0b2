#pragma once

// Reads of files over the platform's handles: positioned reads over one open
// file, and a bounded read of a whole file. Failures carry the operating
// system's text (and its code where a caller tells causes apart).

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.hpp"
#include "platform/handle.hpp"

namespace shared_types::file {

// Text used when a file ends before an exact read is complete.
inline constexpr const char* kShortRead = "unexpected end of file";

struct ReadFailure {
  bool end_of_file = false;  // the file ended first; nothing else went wrong
  std::string text;
  int code = 0;  // the system's code of a failed read, 0 at the end of the file
};

// One read-only handle; positioned reads share no file offset, so one
// Reader may serve several readers of the same file.
class Reader {
 public:
  // The system's text when the file cannot be opened.
  static tl::expected<Reader, std::string> open(const std::filesystem::path& path);
  // Takes ownership of an open file.
  explicit Reader(platform::Handle file) noexcept : file_(std::move(file)) {}

  const platform::Handle& handle() const noexcept { return file_; }
  tl::expected<std::uint64_t, std::string> size() const;

  // Reads until out is full or the file ends; returns the count read. A
  // position past any real file counts as its end.
  tl::expected<std::size_t, ReadFailure> read_some(std::uint64_t pos, std::span<std::uint8_t> out) const;

  // Reads out.size() bytes at pos; end_of_file when the file ends first.
  tl::expected<void, ReadFailure> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const;

 private:
  platform::Handle file_;
};

struct WholeReadFailure {
  enum class Kind {
    Unreadable,  // open or read failed (code holds the system's code)
    NotRegular,  // a directory, device, FIFO or socket: never read
    TooLarge,    // more than the cap, counted while reading
  };
  Kind kind = Kind::Unreadable;
  int code = 0;
};

// The whole content of a regular file of at most `cap` bytes. A FIFO is
// refused without waiting for a writer, and a file that grows past the cap
// while it is read is refused too.
tl::expected<std::string, WholeReadFailure> read_whole(const std::filesystem::path& path, std::uint64_t cap);

// A path that may be longer than the system lets a path be, held in a form
// that opens, here and in the programs this one starts (ffprobe): see
// platform::OpenablePath. A path within the limit is held as it is.
class OpenablePath {
 public:
  // The system's text when a folder on the way cannot be opened.
  static tl::expected<OpenablePath, std::string> of(const std::filesystem::path& path);

  const std::filesystem::path& path() const noexcept { return held_.path(); }

 private:
  explicit OpenablePath(platform::OpenablePath held) noexcept : held_(std::move(held)) {}
  platform::OpenablePath held_;
};

// Calls `use` with a form of `path` that opens whatever its length, held for
// the call; with `path` itself when a folder on the way does not open, so
// that the caller's own open meets and tells the failure.
template <class Use>
decltype(auto) with_openable(const std::filesystem::path& path, Use&& use) {
  auto openable = OpenablePath::of(path);
  return std::forward<Use>(use)(openable ? openable->path() : path);
}

// Folders for the owner alone, as platform::make_private_folder makes them,
// with the system's error as an error code (not_a_directory when `dir` is
// something else). create_private_dirs leaves a folder already there as it
// is; make_private_dir takes others' access off `dir` itself.
tl::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);
tl::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir);

}  // namespace shared_types::file
