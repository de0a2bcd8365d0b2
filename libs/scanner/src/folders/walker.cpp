#include "scanner/folders/walker.hpp"

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "shared_types/path.hpp"

#include <utility>

namespace scanner::folders {

namespace {

using platform::FileKind;

EntryType type_of(FileKind kind) noexcept {
  switch (kind) {
    case FileKind::file: return EntryType::File;
    case FileKind::directory: return EntryType::Directory;
    case FileKind::symlink: return EntryType::Symlink;
    default: return EntryType::Other;
  }
}

WalkEntry entry_of(std::filesystem::path::string_type path, std::size_t depth, const platform::FileInfo& info) {
  WalkEntry entry;
  entry.path = std::move(path);
  entry.depth = depth;
  entry.type = type_of(info.kind);
  entry.size = info.size;
  entry.modified_unix_ns = info.modified_unix_ns;
  return entry;
}

// Opens `relative` below the folder `base`, one part at a time, so that no
// length limit on paths applies.
tl::expected<platform::Directory, platform::Error> open_parts(const platform::Directory& base,
                                                              const std::filesystem::path& relative) {
  std::optional<platform::Directory> at;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    auto next = (at ? *at : base).open_child(platform::utf8_of(part));
    if (!next) return next;
    at = std::move(*next);
  }
  if (!at) return platform::Directory::open(base.path());
  return std::move(*at);
}

}  // namespace

Walker::Walker(WalkSettings settings) : settings_(std::move(settings)) {
  if (settings_.max_open == 0) settings_.max_open = 1;
  // The start itself is followed when it is a link.
  auto start = platform::info_of(settings_.start, true);
  if (!start) {
    queued_.push_back(tl::unexpected(WalkFailure{settings_.start, std::move(start.error().message), false}));
    return;
  }
  if (settings_.min_depth == 0) queued_.push_back(entry_of(settings_.start.native(), 0, *start));
  if (start->kind == FileKind::directory && settings_.max_depth > 0)
    descend(platform::Directory::open(settings_.start), settings_.start, 0);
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
  for (auto& level : stack_) level.handle.reset();
  open_ = 0;
}

void Walker::release_oldest_handle() {
  for (auto& level : stack_) {
    if (!level.handle) continue;
    std::optional<platform::Error> failure;
    while (true) {
      auto entry = level.handle->next();
      if (!entry) {
        failure = std::move(entry.error());
        break;
      }
      if (!*entry) break;
      level.pending.push_back(std::move(**entry));
    }
    level.handle.reset();
    --open_;
    if (failure) queued_.push_back(tl::unexpected(WalkFailure{level.dir, std::move(failure->message), false}));
    return;
  }
}

tl::expected<platform::Directory, platform::Error> Walker::open_level(std::size_t index) const {
  // The nearest folder above with a handle still open, else the start.
  std::size_t k = index;
  while (k > 0 && !stack_[k - 1].handle) --k;
  if (k == 0) {
    auto start = platform::Directory::open(settings_.start);
    const auto relative = stack_[index].dir.lexically_relative(settings_.start);
    if (!start || relative.empty() || relative == ".") return start;
    return open_parts(*start, relative);
  }
  return open_parts(*stack_[k - 1].handle, stack_[index].dir.lexically_relative(stack_[k - 1].dir));
}

void Walker::descend(tl::expected<platform::Directory, platform::Error> opened, const std::filesystem::path& dir,
                     std::size_t depth) {
  if (!opened) {
    queued_.push_back(tl::unexpected(WalkFailure{dir, std::move(opened.error().message), false}));
    return;
  }
  // After the open: the handle given back may be the parent's.
  if (open_ >= settings_.max_open) release_oldest_handle();
  ++open_;
  stack_.push_back(Level{dir, depth, std::move(*opened), {}});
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
    platform::DirectoryEntry listed;
    if (!top.pending.empty()) {
      listed = std::move(top.pending.front());
      top.pending.pop_front();
    } else if (top.handle) {
      auto read = top.handle->next();
      if (!read || !*read) {
        top.handle.reset();
        --open_;
        std::filesystem::path dir = std::move(top.dir);
        stack_.pop_back();
        if (!read) return WalkStep(tl::unexpected(WalkFailure{dir, std::move(read.error().message), false}));
        continue;
      }
      listed = std::move(**read);
    } else {
      stack_.pop_back();
      continue;
    }
    const std::string& name = listed.name;
    if (settings_.skip && settings_.skip(name)) continue;

    const std::size_t depth = top.depth + 1;
    // Text, not `dir / name`: that copied every part of the folder's path
    // before adding one, for each entry of a million-file walk.
    std::filesystem::path::string_type path;
    path.reserve(top.dir.native().size() + 1 + name.size());
    path.append(top.dir.native());
    if (!path.empty() && path.back() != std::filesystem::path::preferred_separator)
      path.push_back(std::filesystem::path::preferred_separator);
    platform::append_utf8(path, name);
    // Relative to the open folder: a full path makes the system look up every
    // folder above the entry again, for each of a million files, and may be
    // longer than the system takes. A folder whose handle was given back is
    // opened again from the nearest one still open.
    std::optional<platform::Directory> reopened;
    if (!top.handle) {
      auto level = open_level(stack_.size() - 1);
      if (!level)
        return WalkStep(
            tl::unexpected(WalkFailure{std::filesystem::path(std::move(path)), std::move(level.error().message),
                                       listed.kind != FileKind::directory}));
      reopened = std::move(*level);
    }
    const platform::Directory& folder = reopened ? *reopened : *top.handle;
    auto info = folder.info(listed);
    if (!info)
      return WalkStep(tl::unexpected(WalkFailure{std::filesystem::path(std::move(path)),
                                                 std::move(info.error().message), listed.kind != FileKind::directory}));
    // `top` may dangle once descend() grows the stack.
    if (info->kind == FileKind::directory && depth < settings_.max_depth)
      descend(folder.open_child(name), std::filesystem::path(path), depth);
    if (depth >= settings_.min_depth) {
      WalkStep step = entry_of(std::move(path), depth, *info);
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
      return Walker(WalkFailure{root / platform::path_from_utf8(slashed), "outside the library root", false});
    if (!part.empty() && part != ".") start /= platform::path_from_utf8(part);
    from = end + 1;
  }
  return build_walker(WalkSettings{start});
}

}  // namespace scanner::folders
