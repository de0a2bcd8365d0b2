/*
 * Builds the entity input of one probed file from its duration, pid and media file id, and takes
 * title, artist and album from hints in the relative path where those fields are unset.
 */
#include "scanner/pipeline_batch.hpp"
#include "shared_types/path.hpp"

namespace scanner::pipeline {

db::entities::EntityInput track_input(const ProbedFile& file, std::string_view media_file_id) {
  db::entities::EntityInput input;
  // An unknown duration stays unset instead of becoming 0.
  if (file.outcome.duration_ms) input.duration_ms = static_cast<std::int64_t>(*file.outcome.duration_ms);
  input.media_file_id = std::string(media_file_id);
  input.file_pid = file.pid;

  // Where the tags are silent the folders and the file name speak.
  const auto hints = shared_types::path::path_hints(file.relative_path);
  auto& tags = input.tags;
  if (!tags.title && hints.title) tags.title = std::string(*hints.title);
  if (!tags.artist && hints.artist) tags.artist = std::string(*hints.artist);
  if (!tags.album && hints.album) tags.album = std::string(*hints.album);
  return input;
}

}  // namespace scanner::pipeline
