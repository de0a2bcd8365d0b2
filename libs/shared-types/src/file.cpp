#include "shared_types/file.hpp"
#include "shared_types/expected.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

namespace shared_types::file {

tl::expected<Reader, std::string> Reader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::string(std::strerror(errno)));
  return Reader(fd);
}

Reader::Reader(Reader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::uint64_t, std::string> Reader::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

tl::expected<std::size_t, ReadFailure> Reader::read_some(std::uint64_t pos, std::span<std::uint8_t> out) const {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t got = 0;
  while (got < out.size()) {
    // Offsets no file can reach (saturated positions of a hostile header) read as the end.
    if (pos > kMaxOffset - got) break;
    const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(pos + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(ReadFailure{false, std::strerror(errno), errno});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

tl::expected<void, ReadFailure> Reader::read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const {
  auto got = read_some(pos, out);
  if (!got) return shared_types::forward_error(got);
  if (*got < out.size()) return tl::unexpected(ReadFailure{true, kShortRead, 0});
  return {};
}

tl::expected<std::string, WholeReadFailure> read_whole(const std::filesystem::path& path, std::uint64_t cap) {
  using Kind = WholeReadFailure::Kind;
  // Non-blocking, so that opening a FIFO does not wait for its writer; a
  // regular file reads the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(WholeReadFailure{Kind::Unreadable, errno});
  const Reader file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(WholeReadFailure{Kind::Unreadable, errno});
  if (!S_ISREG(st.st_mode)) return tl::unexpected(WholeReadFailure{Kind::NotRegular, 0});
  if (static_cast<std::uint64_t>(st.st_size) > cap) return tl::unexpected(WholeReadFailure{Kind::TooLarge, 0});
  std::string bytes;
  char chunk[65536];
  for (;;) {
    auto got = file.read_some(bytes.size(), std::span(reinterpret_cast<std::uint8_t*>(chunk), sizeof chunk));
    if (!got) return tl::unexpected(WholeReadFailure{Kind::Unreadable, got.error().code});
    if (*got == 0) break;
    bytes.append(chunk, *got);
    if (bytes.size() > cap) return tl::unexpected(WholeReadFailure{Kind::TooLarge, 0});
  }
  return bytes;
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

tl::expected<void, std::error_code> tighten(int fd, const struct stat& st) {
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(fd, st.st_mode & 07700) != 0) return tl::unexpected(last_error());
  return {};
}

}  // namespace

tl::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir) {
  // Parent by parent, each made 0700 itself: create_directories would leave
  // them to the umask.
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(last_error());
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return tl::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

tl::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  auto done = make_private(fd);
  ::close(fd);
  return done;
}

tl::expected<void, std::error_code> make_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(last_error());
  return tighten(fd, st);
}

tl::expected<OpenablePath, std::string> OpenablePath::of(const std::filesystem::path& path) {
  if (path.native().size() < PATH_MAX || !path.has_parent_path()) return OpenablePath(path, -1);
  int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return tl::unexpected(std::error_code(errno, std::generic_category()).message());
  for (const auto& part : path.parent_path().relative_path()) {
    if (part.empty() || part == ".") continue;
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(at);
    if (next < 0) return tl::unexpected(std::error_code(error, std::generic_category()).message());
    at = next;
  }
  return OpenablePath(
      std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(at) / path.filename(), at);
}

OpenablePath::OpenablePath(OpenablePath&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::exchange(other.folder_, -1)) {}

OpenablePath& OpenablePath::operator=(OpenablePath&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    path_ = std::move(other.path_);
    folder_ = std::exchange(other.folder_, -1);
  }
  return *this;
}

OpenablePath::~OpenablePath() {
  if (folder_ >= 0) ::close(folder_);
}

}  // namespace shared_types::file
