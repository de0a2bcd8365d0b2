#pragma once

// Reads of files through POSIX descriptors: positioned reads over one open
// file, and a bounded read of a whole file. Failures carry the operating
// system's text (and its errno where a caller tells causes apart).

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace shared_types::file {

// Text used when a file ends before an exact read is complete.
inline constexpr const char* kShortRead = "unexpected end of file";

struct ReadFailure {
  bool end_of_file = false;  // the file ended first; nothing else went wrong
  std::string text;
  int code = 0;  // errno of a failed read, 0 at the end of the file
};

// One read-only descriptor; positioned reads share no file offset, so one
// Reader may serve several readers of the same file.
class Reader {
 public:
  // The system's text when the file cannot be opened.
  static tl::expected<Reader, std::string> open(const std::filesystem::path& path);
  // Takes ownership of an open descriptor.
  explicit Reader(int fd) noexcept : fd_(fd) {}

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  int fd() const noexcept { return fd_; }
  tl::expected<std::uint64_t, std::string> size() const;

  // Reads until out is full or the file ends; returns the count read. A
  // position past any real file counts as its end.
  tl::expected<std::size_t, ReadFailure> read_some(std::uint64_t pos, std::span<std::uint8_t> out) const;

  // Reads out.size() bytes at pos; end_of_file when the file ends first.
  tl::expected<void, ReadFailure> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const;

 private:
  int fd_ = -1;
};

struct WholeReadFailure {
  enum class Kind {
    Unreadable,  // open or read failed (code holds errno)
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
// that opens: its folder opened part by part and the file named below that
// descriptor's entry in /proc, which other processes of this user (ffprobe)
// may open too. A path within the limit is held as it is. The folder stays
// open while the object lives.
class OpenablePath {
 public:
  // The system's text when a folder on the way cannot be opened.
  static tl::expected<OpenablePath, std::string> of(const std::filesystem::path& path);
  OpenablePath(OpenablePath&& other) noexcept;
  OpenablePath& operator=(OpenablePath&& other) noexcept;
  OpenablePath(const OpenablePath&) = delete;
  OpenablePath& operator=(const OpenablePath&) = delete;
  ~OpenablePath();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  OpenablePath(std::filesystem::path path, int folder) noexcept : path_(std::move(path)), folder_(folder) {}
  std::filesystem::path path_;
  int folder_ = -1;
};

// Calls `use` with a form of `path` that opens whatever its length, held for
// the call; with `path` itself when a folder on the way does not open, so
// that the caller's own open meets and tells the failure.
template <class Use>
decltype(auto) with_openable(const std::filesystem::path& path, Use&& use) {
  auto openable = OpenablePath::of(path);
  return std::forward<Use>(use)(openable ? openable->path() : path);
}

// Folders and files for the owner alone (what the data folder and the logs
// hold: the signing secret, user names, client addresses, library paths).
// Creates `dir` and every missing parent with mode 0700; folders already
// there keep their mode. Fails with the system's error; not_a_directory when
// `dir` is something else.
tl::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then takes group and other access off `dir` itself
// when it was there already open to them.
tl::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir);

// Takes group and other access off an open file.
tl::expected<void, std::error_code> make_private(int fd);

}  // namespace shared_types::file
