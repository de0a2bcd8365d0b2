/*
 * Reads a folder through a POSIX directory stream, and opens or inspects what it lists relative to
 * the stream's descriptor. A folder comes in by path through open or by name through open_child;
 * next then yields one entry per call, and an empty optional at the end. The stream sits in a
 * heap-allocated State with one owner, and a move hands it over. A moved-from Directory holds a
 * null state, so it may only be destroyed or assigned to.
 */
#include "platform/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <utility>

#include "errors.hpp"
#include "stat.hpp"

namespace platform {
namespace {

using posix::last_error;

FileKind kind_from_listing(unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::file;
    case DT_DIR: return FileKind::directory;
    case DT_LNK: return FileKind::symlink;
    // The filesystem did not say what the entry is. This stays apart from other, which covers
    // known kinds such as sockets, devices and FIFOs.
    case DT_UNKNOWN: return FileKind::unknown;
    default: return FileKind::other;
  }
}

// Calls `call` with `name` as C text: on the stack when it fits, as every
// name a listing gives does, since a copy on the heap for each entry of a
// walk was a fifth of the walk's own work.
template <class Call>
auto with_c_name(std::string_view name, Call&& call) {
  char text[NAME_MAX + 1];
  // Strictly less, to leave room for the terminator: with a NAME_MAX of 255, a name of 255 bytes
  // fits and one of 256 goes to the heap.
  if (name.size() < sizeof text) {
    name.copy(text, name.size());
    text[name.size()] = '\0';
    return call(static_cast<const char*>(text));
  }
  const std::string copy(name);
  return call(copy.c_str());
}

}  // namespace

struct Directory::State {
  DIR* dir = nullptr;
};

tl::expected<Directory, Error> Directory::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  // From a successful fdopendir on, the stream owns fd and closedir closes it; after a failure fd
  // is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Taken before close, which may overwrite errno.
    const auto failure = last_error();
    ::close(fd);
    return tl::unexpected(failure);
  }
  return Directory(new State{dir}, path);
}

Directory::Directory(Directory&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (state_) ::closedir(state_->dir);
    delete state_;
    // The other is left null, so its destructor neither closes the stream nor frees the state a
    // second time.
    state_ = std::exchange(other.state_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() {
  if (state_) ::closedir(state_->dir);
  delete state_;
  state_ = nullptr;
}

tl::expected<Directory, Error> Directory::open_child(std::string_view name) const {
  // O_NOFOLLOW: a link in the listing is listed, not entered (ELOOP).
  const int fd = with_c_name(name, [&](const char* child) {
    return ::openat(::dirfd(state_->dir), child, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  });
  if (fd < 0) {
    // kind_of would sort ELOOP under other; here it gets the same kind as ENOTDIR.
    if (errno == ELOOP) return tl::unexpected(Error{ErrorKind::not_a_directory, ELOOP, "a link, not a folder"});
    return tl::unexpected(last_error());
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const auto failure = last_error();
    ::close(fd);
    return tl::unexpected(failure);
  }
  return Directory(new State{dir}, path_ / std::filesystem::path(name));
}

tl::expected<std::optional<DirectoryEntry>, Error> Directory::next() {
  for (;;) {
    // readdir returns null both at the end and on failure. Only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* d = ::readdir(state_->dir);
    if (!d) {
      if (errno != 0) return tl::unexpected(last_error());
      return std::optional<DirectoryEntry>{};
    }
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    // The name is copied because d points into the stream's memory, which a later readdir may
    // overwrite.
    return DirectoryEntry{std::string(name), kind_from_listing(d->d_type), std::nullopt};
  }
}

tl::expected<FileInfo, Error> Directory::info(std::string_view name) const {
  struct stat st {};
  const int rc = with_c_name(
      name, [&](const char* child) { return ::fstatat(::dirfd(state_->dir), child, &st, AT_SYMLINK_NOFOLLOW); });
  if (rc != 0) return tl::unexpected(last_error());
  return posix::info_from(st);
}

tl::expected<FileInfo, Error> Directory::info(const DirectoryEntry& entry) const {
  // readdir tells no more than the kind.
  auto found = info(std::string_view(entry.name));
  // The name overload fills in an id; this one hands back a default FileId in its place.
  if (found) found->id = FileId{};
  return found;
}

}  // namespace platform
