#pragma once

// How a failure becomes an outcome: the tag reader's failures (with the head's
// signature hint as fallback) and the directory walk's failures as scan error
// rows.

#include "scanner/probe/outcome.hpp"
#include "scanner/tags/opening.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scanner::probe {

// A guess from a file's first bytes when they show no DSD signature; used only
// when the tag reader cannot read the file.
struct SignatureHint {
  std::string container;
  std::optional<std::string> codec;
  ProbeRoute route = ProbeRoute::Ffprobe;
};

// A file the tag reader could not open or read (Unreadable) is
// "probe_unreadable" whatever the hint; content of no known type or content
// the reader rejected is the hint's signature outcome (text dropped), or
// "probe_failed" with the reader's text without one.
ProbeOutcome outcome_from_tag_error(const opening::TagOpenError& error, const std::optional<SignatureHint>& hint);

// One failure of the directory walk, its path relative to the library root.
struct WalkErrorInput {
  std::string relative_path;  // empty when the failure names no path
  std::string message;
  bool is_file = false;
  std::string kind;  // when empty, by is_file: "file_unreadable" or "directory_unreadable"
};

struct WalkErrorRow {
  std::string id;       // "se_..."
  std::string path;     // the full display path of the failed entry
  std::string kind;     // "file_unreadable" or "directory_unreadable"
  std::string message;  // the walk's text, unchanged
};

WalkErrorRow walk_error_row(const std::filesystem::path& root, const WalkErrorInput& failure);

// Empties the list and answers one row per failure, in order.
std::vector<WalkErrorRow> take_walk_errors(std::vector<WalkErrorInput>& failures, const std::filesystem::path& root);

}  // namespace scanner::probe
