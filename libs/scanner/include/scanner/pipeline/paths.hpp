#pragma once

// Library roots and the paths below them: the root check, the one way a
// stored relative path becomes a file-system path, the display text of scan
// errors, and the filter of a selective scan.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scanner::pipeline {

// A library root that cannot be used, or a path that leaves it.
struct LibraryPathError {
  enum class Kind { Unavailable, NotADirectory, Empty, OutsideRoot };
  Kind kind = Kind::Unavailable;
  std::string path;  // the configured path, or the refused relative text

  // "путь библиотеки недоступен: {}", "путь библиотеки не является
  // каталогом: {}", "путь библиотеки пуст", "путь вне библиотечного корня: {}".
  std::string text() const;
};

struct InspectedRoot {
  std::filesystem::path canonical;
  bool case_sensitive = false;
};

// Empty text: Empty; a path that cannot be resolved: Unavailable; not a
// folder: NotADirectory. Only reads the file system.
tl::expected<InspectedRoot, LibraryPathError> inspect_root(std::string_view configured);

// The root joined with a relative path ("/" or "\" separated, empty and "."
// parts dropped); the root itself for an empty text. A ".." part gives
// OutsideRoot with the relative text.
tl::expected<std::filesystem::path, LibraryPathError> relative_to_root(const std::filesystem::path& root,
                                                                       std::string_view relative);

// The full path of a relative path as display text (the path under which its
// scan errors are stored); the relative text unchanged when it holds "..".
std::string relative_path_text(const std::filesystem::path& root, std::string_view relative);

// The target of a selective scan, stored in scan_jobs.target, is outside
// input: it may hold no "..", no absolute start and no drive letter. Answers
// the "/"-form prefix, or OutsideRoot with the text as given.
tl::expected<std::string, LibraryPathError> normalise_target(std::string_view stored);

// The start folder of a walk of `prefix` below the canonical root. It must
// still lie under the root once links are resolved; otherwise OutsideRoot.
tl::expected<std::filesystem::path, LibraryPathError> target_start(const std::filesystem::path& canonical_root,
                                                                   std::string_view prefix);

// The filter every phase applies to the rows of a selective scan.
struct ScanTarget {
  std::optional<std::string> path_id;
  std::string prefix;  // "/"-form; empty for the whole path

  // True when the target names no library path or this one, and the
  // relative path is the prefix or lies below it. Byte-exact.
  bool contains(std::string_view library_path_id, std::string_view relative_path) const noexcept;
};

}  // namespace scanner::pipeline
