#pragma once

// The directory walker with which a scan lists a library path: the whole root,
// or the subtree of a selective scan. Depth and open directory handles are
// bounded so that a deep or looping tree cannot exhaust descriptors.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.hpp"

namespace scanner::folders {

struct WalkSettings {
  std::filesystem::path start;
  std::size_t min_depth = 1;   // the start folder itself is not listed
  std::size_t max_depth = 32;  // levels below the start
  std::size_t max_open = 10;   // directory handles open at once (at least 1)
  // Names neither listed nor entered (files and folders alike); none when empty.
  std::function<bool(std::string_view name)> skip = nullptr;
};

enum class EntryType { File, Directory, Symlink, Other };

// One listed entry. Links below the start are listed as links, never followed.
struct WalkEntry {
  // The full path as the system's text: an std::filesystem::path made for
  // each entry split the whole path into parts, a tenth of a rescan's walk.
  std::filesystem::path::string_type path;
  std::size_t depth = 0;
  EntryType type = EntryType::Other;
  std::uint64_t size = 0;
  std::int64_t modified_unix_ns = 0;  // last write, nanoseconds since 1970 UTC
  std::string text;                   // the caller's, made by SplitWalker's `prepare`; empty otherwise
};

// A path the walk could not read; `is_file` tells a file from a folder.
struct WalkFailure {
  std::filesystem::path path;
  std::string message;
  bool is_file = false;
};

using WalkStep = tl::expected<WalkEntry, WalkFailure>;

// Pre-order walk: a folder comes before its contents; siblings in the order the
// file system lists them. Not copyable; closes its handles when destroyed.
class Walker {
 public:
  explicit Walker(WalkSettings settings);
  // A walk that lists nothing and reports this one failure.
  explicit Walker(WalkFailure refused);
  Walker(Walker&&) noexcept;
  Walker& operator=(Walker&&) = delete;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker();

  // The next entry or failure; none when the walk is over. A failure to read
  // the start's metadata or to open a folder is one failure, and the walk goes
  // on with what remains.
  std::optional<WalkStep> next();

  const WalkSettings& settings() const noexcept { return settings_; }

 private:
  struct Level {
    std::filesystem::path dir;
    std::size_t depth = 0;
    std::optional<platform::Directory> handle;
    // Entries read ahead when the handle had to be closed to respect max_open.
    std::deque<platform::DirectoryEntry> pending;
  };

  // Puts the folder just opened (or its failure) on the stack, first giving
  // back the oldest handle when max_open are open.
  void descend(tl::expected<platform::Directory, platform::Error> opened, const std::filesystem::path& dir,
               std::size_t depth);
  // The folder at stack_[index] opened again, from the nearest folder above
  // it whose handle is open.
  tl::expected<platform::Directory, platform::Error> open_level(std::size_t index) const;
  void release_oldest_handle();
  void close_all() noexcept;

  WalkSettings settings_;
  std::vector<Level> stack_;
  std::deque<WalkStep> queued_;
  std::size_t open_ = 0;
};

// Builds a walker and reads the start's metadata for its first step (a failure
// there becomes the walk's first step, not an error of the set-up).
Walker build_walker(WalkSettings settings);

// Walks the whole library root.
Walker walker_for_root(const std::filesystem::path& root);

// Walks the subtree of a selective target relative to the root, written with
// '/' or '\'; a target of only separators walks the whole root. A target
// with a ".." part walks nothing: its one step is a failure.
Walker walker_for_target(const std::filesystem::path& root, std::string_view target);

}  // namespace scanner::folders
