/*
 * Turns failures into results that can be stored: tag reader errors become probe outcomes, and
 * errors of the directory walk become rows with fresh ids.
 */
#include "scanner/probe/failure.hpp"

#include "scanner/pipeline/paths.hpp"
#include "shared_types/id.hpp"

namespace scanner::probe {

// An unreadable file fails even when a hint exists. For other errors a hint from the signature
// replaces the failure, and the error message is dropped.
ProbeOutcome outcome_from_tag_error(const opening::TagOpenError& error, const std::optional<SignatureHint>& hint) {
  if (error.kind == opening::TagOpenError::Kind::Unreadable)
    return ProbeOutcome::failed("probe_unreadable", error.message);
  if (hint) return ProbeOutcome::signature(hint->container, hint->codec, hint->route, std::nullopt);
  return ProbeOutcome::failed("probe_failed", error.message);
}

WalkErrorRow walk_error_row(const std::filesystem::path& root, const WalkErrorInput& failure) {
  return WalkErrorRow{
      shared_types::new_id("se"),
      pipeline::relative_path_text(root, failure.relative_path),
      !failure.kind.empty() ? failure.kind
      : failure.is_file     ? "file_unreadable"
                            : "directory_unreadable",
      failure.message,
  };
}

std::vector<WalkErrorRow> take_walk_errors(std::vector<WalkErrorInput>& failures, const std::filesystem::path& root) {
  std::vector<WalkErrorRow> rows;
  rows.reserve(failures.size());
  for (const auto& failure : failures) rows.push_back(walk_error_row(root, failure));
  // Emptying the caller's list keeps a second call from reporting the same errors under new ids.
  failures.clear();
  return rows;
}

}  // namespace scanner::probe
