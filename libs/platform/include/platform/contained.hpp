#pragma once

// Opening a file by a path relative to a root folder, never reaching a file
// outside it: not by "..", not by a link that leads out, not by an absolute
// path. Links that stay inside are followed.
//
//   auto root = platform::Root::open(library_root);
//   auto file = root ? root->open_file(stored_relative_path) : ...;
//
// Two ways, the same answers: `beneath` has the kernel refuse every step out
// (Linux's openat2 with RESOLVE_BENEATH), and falls back to `check_after`
// where the kernel refused a path that is inside after all (an absolute link
// back into the root) or has no such call; `check_after` opens the path and
// reads back where the open arrived (on Windows GetFinalPathNameByHandleW,
// with the reparse points refused that name another file).

#include <tl/expected.hpp>

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/handle.hpp"

namespace platform {

class Root {
 public:
  enum class Method { beneath, check_after };

  // The root as it stands now (a link to it is followed); not_a_directory
  // when it is not a folder.
  static tl::expected<Root, Error> open(const std::filesystem::path& root, Method method = Method::beneath);

  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // A file beneath the root for reading; `relative` uses "/" (on Windows "\"
  // too); empty and "." parts are dropped. outside_root when the path leads
  // out, not_found when it is missing. The handle may be of any kind of file:
  // check info_of for a regular one.
  tl::expected<Handle, Error> open_file(std::string_view relative) const;

  // True while `path` still reaches this very folder (not renamed, removed or
  // replaced since), so a held root may serve the next request unopened.
  bool still_at(const std::filesystem::path& path) const;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  Root() = default;
  std::filesystem::path path_;      // as given
  std::filesystem::path resolved_;  // where the open arrived, links resolved
  Handle handle_;
  FileId id_;
  Method method_ = Method::beneath;
};

}  // namespace platform
