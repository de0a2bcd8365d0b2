#pragma once

// One walk batch as the writer applies it: the files the probe step found
// unchanged, the probed files with their identity, the batch's folders and
// its scan errors.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/entities.hpp"
#include "db/library.hpp"
#include "scanner/pipeline/phases.hpp"
#include "scanner/probe/outcome.hpp"

namespace scanner::pipeline {

// A file's path as the media row keeps it.
struct FileKeys {
  std::string match_key;
  std::string basename;
  std::string basename_key;
};
FileKeys file_keys(std::string_view relative_path);

struct ProbedFile {
  probe::ProbeOutcome outcome;
  std::string media_file_id;  // a fresh "mf" id, used only when the path has no row
  std::string relative_path;
  std::string pid;
  std::string mtime;
  std::string error_path;  // the full display path of its scan errors
  std::int64_t size_bytes = 0;
  std::optional<std::string> content_key;  // pipeline::content_key, when it probed as audio
  // Made beside the probes, so that the writer only looks the names up: the
  // file's entity input under media_file_id with its names folded (when it
  // counts as a track), and the keys of its path.
  std::optional<db::entities::EntityInput> input;
  std::optional<FileKeys> keys;
};

struct ScanErrorRow {
  std::string id;
  std::string path;
  std::string kind;
  std::string message;
};

struct WalkBatchApply {
  std::string job_id;
  std::string library_path_id;
  std::string now;
  // The canonical root, to tell a moved file from a copy; empty: no check.
  std::filesystem::path root;
  db::library::ScanMode::Value mode = db::library::ScanMode::full;
  // False when the path held no media rows as its walk began: each of its
  // rows is then one this job wrote and saw, which no file can take over.
  bool path_had_rows = true;
  std::vector<std::string> unchanged;
  // Unchanged files beside those whose seen marks the walk holds back for
  // its end (PendingBatch::held_back_marks).
  std::size_t held_back_files = 0;
  // Marks held back by this and earlier batches, written before this
  // batch's files: a row this job saw is no file's to take over.
  std::vector<std::string> held_back;
  std::vector<ProbedFile> probed;
  std::vector<WalkFolder> folders;
  std::vector<ScanErrorRow> errors;
  std::vector<std::string> resolved;
  // The job row's counters with this batch's files and errors counted; its
  // changed files are added by the job. Absent: the row is left alone.
  std::optional<ScanCounters> counters;
};

// The quick-scan test: size, time text, a media row that is present and
// either has a container or failed its probe.
bool unchanged_against(const db::library::MediaFileStateRow& row, std::int64_t size_bytes, std::string_view mtime);

// Writer job, one transaction: seen marks of the unchanged files; the state
// and media rows of every probed file (taking over the row of a moved file),
// their entity apply and its conflicts, so that media rows never stand
// committed without their tracks; the folders; the errors; the job row's
// counters. Answers how many probed files counted as changed.
tl::expected<std::int64_t, db::DbError> apply_walk_batch(db::Connection& connection, WalkBatchApply& batch);

// The same for several batches in order, in one transaction: each batch's
// counters count the changed files of the batches before it. Answers the
// changed files of them all.
tl::expected<std::int64_t, db::DbError> apply_walk_batches(db::Connection& connection,
                                                           std::span<WalkBatchApply> batches);

// Whether a probed file yields a track: a failed probe none; known sample
// rate and channels one; otherwise the audio-only extensions of class Other.
bool counts_as_track(const probe::ProbeOutcome& outcome, std::string_view relative_path);

// The entity input of one file: its facts and tags, with the path's hints
// where the tags give no title, artist or album.
db::entities::EntityInput track_input(const ProbedFile& file, std::string_view media_file_id);
// The same, its tag texts moved out of the file's probe facts.
db::entities::EntityInput take_track_input(ProbedFile& file, std::string_view media_file_id);

}  // namespace scanner::pipeline
