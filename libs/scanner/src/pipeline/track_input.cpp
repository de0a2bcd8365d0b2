#include "scanner/pipeline/batch.hpp"
#include "scanner/pipeline/identity.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"

namespace scanner::pipeline {
namespace {

template <class T>
std::optional<std::int64_t> number(const std::optional<T>& v) {
  return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt;
}

// The file's input; with `Take` its tag texts are moved out of the probe's
// facts, which nothing reads after.
template <bool Take, class File>
db::entities::EntityInput make_input(File& file, std::string_view media_file_id) {
  db::entities::EntityInput input;
  if (file.outcome.duration_ms) input.duration_ms = static_cast<std::int64_t>(*file.outcome.duration_ms);
  input.media_file_id = std::string(media_file_id);
  input.file_pid = file.pid;

  auto& f = file.outcome.tag_facts;
  // Read before the texts move.
  const bool album_tagged = f.album && !shared_types::text::trim(*f.album).empty();
  const bool named = f.track_number || f.title;
  auto text = [](auto& v) -> std::optional<std::string> {
    if constexpr (Take)
      return std::move(v);
    else
      return v;
  };
  auto& tags = input.tags;
  tags.track_number = number(f.track_number);
  tags.track_total = number(f.track_total);
  tags.disc_number = number(f.disc_number);
  tags.disc_total = number(f.disc_total);
  tags.movement_number = f.movement_number;
  tags.title = text(f.title);
  tags.artist = text(f.artist);
  tags.album = text(f.album);
  tags.album_artist = text(f.album_artist);
  tags.genre = text(f.genre);
  tags.label = f.label ? text(f.label) : text(f.publisher);
  tags.catalog_number = text(f.catalog_number);
  tags.release_date = text(f.date);
  tags.original_date = text(f.original_date);
  tags.composer = text(f.composer);
  tags.conductor = text(f.conductor);
  tags.lyricist = text(f.lyricist);
  tags.work = text(f.work);
  tags.movement = text(f.movement);
  tags.track_mbid = text(f.mb_recording_id);
  tags.artist_mbid = text(f.mb_artist_id);
  tags.album_artist_mbid = text(f.mb_album_artist_id);
  tags.release_group_mbid = text(f.mb_release_group_id);
  tags.compilation = f.compilation.value_or(false);

  // Where the tags are silent the folders and the file name speak.
  const auto hints = shared_types::path::path_hints(file.relative_path);
  if (!tags.title && hints.title) tags.title = std::string(*hints.title);
  if (!tags.artist && hints.artist) tags.artist = std::string(*hints.artist);
  if (!tags.album && hints.album) tags.album = std::string(*hints.album);
  if (!tags.track_number && hints.track_number) tags.track_number = hints.track_number;
  if (!tags.disc_number && hints.disc_number) tags.disc_number = hints.disc_number;

  // The album's folder: the file's own, or the one above a disc folder.
  std::string_view folder = shared_types::path::parent(file.relative_path).value_or("");
  if (hints.disc_number) folder = shared_types::path::parent(folder).value_or("");
  input.album_folder = std::string(folder);

  // Only tags can say that two files play one recording: a track whose album
  // or whose number and title no tag gives is named by its file's place, so
  // that files of different folders, or of one folder under different
  // names ("01 Up", "01 Down"; "02 - Ocean", "10 - Ocean"), stay apart and
  // the same name in two formats stays one track.
  if (!album_tagged || !named) {
    std::string_view place = file.relative_path;
    const std::string_view name = shared_types::path::file_name(place);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0)
      place.remove_suffix(name.size() - dot);
    input.path_link_key = "f" + name_key(place);
  }
  return input;
}

}  // namespace

db::entities::EntityInput track_input(const ProbedFile& file, std::string_view media_file_id) {
  return make_input<false>(file, media_file_id);
}

db::entities::EntityInput take_track_input(ProbedFile& file, std::string_view media_file_id) {
  return make_input<true>(file, media_file_id);
}

}  // namespace scanner::pipeline
