#include "scanner/folders/walker.hpp"

#include "shared_types/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace scanner::folders {

namespace {

std::string os_text(int error) { return std::strerror(error); }

EntryType type_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

WalkEntry entry_of(std::filesystem::path::string_type path, std::size_t depth, const struct stat& st) {
  WalkEntry entry;
  entry.path = std::move(path);
  entry.depth = depth;
  entry.type = type_of(st.st_mode);
  entry.size = static_cast<std::uint64_t>(st.st_size);
  entry.modified_unix_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return entry;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Opens `relative` below the folder open as `base`, one part at a time, so
// that no length limit on paths applies. -1 with errno set on failure.
int open_parts(int base, const std::filesystem::path& relative) {
  int at = base;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    const int next = ::openat(at, part.c_str(), kDirFlags);
    const int error = errno;
    if (at != base) ::close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
  }
  return at == base ? ::dup(base) : at;
}

}  // namespace

Walker::Walker(WalkSettings settings) : settings_(std::move(settings)) {
  if (settings_.max_open == 0) settings_.max_open = 1;
  // The start itself is followed when it is a link.
  struct stat st {};
  if (::stat(settings_.start.c_str(), &st) != 0) {
    queued_.push_back(tl::unexpected(WalkFailure{settings_.start, os_text(errno), false}));
    return;
  }
  if (settings_.min_depth == 0) queued_.push_back(entry_of(settings_.start.native(), 0, st));
  if (S_ISDIR(st.st_mode) && settings_.max_depth > 0) descend(-1, {}, settings_.start, 0);
}

Walker::Walker(WalkFailure refused) : settings_(WalkSettings{refused.path}) {
  queued_.push_back(tl::unexpected(std::move(refused)));
}

Walker::Walker(Walker&& other) noexcept
    : settings_(std::move(other.settings_)),
      stack_(std::move(other.stack_)),
      queued_(std::move(other.queued_)),
      open_(std::exchange(other.open_, 0)) {
  other.stack_.clear();
}

Walker::~Walker() { close_all(); }

void Walker::close_all() noexcept {
  for (auto& level : stack_) {
    if (level.handle) ::closedir(level.handle);
    level.handle = nullptr;
  }
  open_ = 0;
}

void Walker::release_oldest_handle() {
  for (auto& level : stack_) {
    if (!level.handle) continue;
    errno = 0;
    while (const dirent* d = ::readdir(level.handle)) {
      level.pending.emplace_back(d->d_name, d->d_type);
    }
    const int error = errno;
    ::closedir(level.handle);
    level.handle = nullptr;
    --open_;
    if (error != 0) queued_.push_back(tl::unexpected(WalkFailure{level.dir, os_text(error), false}));
    return;
  }
}

int Walker::open_level(std::size_t index) const {
  // The nearest folder above with a handle still open, else the start.
  std::size_t k = index;
  while (k > 0 && !stack_[k - 1].handle) --k;
  if (k == 0) {
    const int start = ::open(settings_.start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) return -1;
    const int fd = open_parts(start, stack_[index].dir.lexically_relative(settings_.start));
    const int error = errno;
    ::close(start);
    errno = error;
    return fd;
  }
  return open_parts(::dirfd(stack_[k - 1].handle), stack_[index].dir.lexically_relative(stack_[k - 1].dir));
}

void Walker::descend(int parent_fd, const std::string& name, const std::filesystem::path& dir, std::size_t depth) {
  if (open_ >= settings_.max_open) release_oldest_handle();
  // Relative to the parent: a full path may be longer than the system takes.
  const int fd = parent_fd >= 0 ? ::openat(parent_fd, name.c_str(), kDirFlags)
                                : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* handle = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!handle) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    queued_.push_back(tl::unexpected(WalkFailure{dir, os_text(error), false}));
    return;
  }
  ++open_;
  stack_.push_back(Level{dir, depth, handle, {}});
}

std::optional<WalkStep> Walker::next() {
  while (true) {
    if (!queued_.empty()) {
      WalkStep step = std::move(queued_.front());
      queued_.pop_front();
      return step;
    }
    if (stack_.empty()) return std::nullopt;

    Level& top = stack_.back();
    std::string name;
    unsigned char d_type = DT_UNKNOWN;
    if (!top.pending.empty()) {
      name = std::move(top.pending.front().first);
      d_type = top.pending.front().second;
      top.pending.pop_front();
    } else if (top.handle) {
      errno = 0;
      const dirent* d = ::readdir(top.handle);
      if (!d) {
        const int error = errno;
        ::closedir(top.handle);
        --open_;
        std::filesystem::path dir = std::move(top.dir);
        stack_.pop_back();
        if (error != 0) return WalkStep(tl::unexpected(WalkFailure{dir, os_text(error), false}));
        continue;
      }
      name = d->d_name;
      d_type = d->d_type;
    } else {
      stack_.pop_back();
      continue;
    }
    if (name == "." || name == "..") continue;
    if (settings_.skip && settings_.skip(name)) continue;

    const std::size_t depth = top.depth + 1;
    // Text, not `dir / name`: that copied every part of the folder's path
    // before adding one, for each entry of a million-file walk.
    std::filesystem::path::string_type path;
    path.reserve(top.dir.native().size() + 1 + name.size());
    path.append(top.dir.native());
    if (!path.empty() && path.back() != std::filesystem::path::preferred_separator)
      path.push_back(std::filesystem::path::preferred_separator);
    path.append(name);
    struct stat st {};
    // Relative to the open folder: a full path makes the kernel look up every
    // folder above the entry again, for each of a million files, and may be
    // longer than the system takes. A folder whose handle was given back is
    // opened again from the nearest one still open.
    int dir_fd = top.handle ? ::dirfd(top.handle) : open_level(stack_.size() - 1);
    const bool own_fd = !top.handle;
    const int stat_result = dir_fd >= 0 ? ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : -1;
    if (stat_result != 0) {
      const int error = errno;
      if (own_fd && dir_fd >= 0) ::close(dir_fd);
      return WalkStep(
          tl::unexpected(WalkFailure{std::filesystem::path(std::move(path)), os_text(error), d_type != DT_DIR}));
    }
    // `top` may dangle once descend() grows the stack; the handle descend()
    // may give back is not the one the new folder is opened from.
    if (S_ISDIR(st.st_mode) && depth < settings_.max_depth) {
      if (!own_fd && open_ >= settings_.max_open) {
        dir_fd = ::dup(dir_fd);
        if (dir_fd >= 0) ::fcntl(dir_fd, F_SETFD, FD_CLOEXEC);
        descend(dir_fd, name, path, depth);
        if (dir_fd >= 0) ::close(dir_fd);
      } else {
        descend(dir_fd, name, path, depth);
      }
    }
    if (own_fd && dir_fd >= 0) ::close(dir_fd);
    if (depth >= settings_.min_depth) {
      WalkStep step = entry_of(std::move(path), depth, st);
      if (queued_.empty()) return step;
      // An open failure of this folder follows the folder's own entry.
      queued_.push_front(std::move(step));
    }
  }
}

Walker build_walker(WalkSettings settings) { return Walker(std::move(settings)); }

Walker walker_for_root(const std::filesystem::path& root) { return build_walker(WalkSettings{root}); }

Walker walker_for_target(const std::filesystem::path& root, std::string_view target) {
  const std::string slashed = shared_types::path::to_slash(target);
  // Joined part by part: an absolute target cannot replace the root, and a
  // ".." part would leave it, so that target walks nothing.
  std::filesystem::path start = root;
  std::size_t from = 0;
  while (from <= slashed.size()) {
    std::size_t end = slashed.find('/', from);
    if (end == std::string::npos) end = slashed.size();
    const std::string_view part = std::string_view(slashed).substr(from, end - from);
    if (part == "..")
      return Walker(WalkFailure{root / std::filesystem::path(slashed), "outside the library root", false});
    if (!part.empty() && part != ".") start /= std::filesystem::path(part);
    from = end + 1;
  }
  return build_walker(WalkSettings{start});
}

}  // namespace scanner::folders
