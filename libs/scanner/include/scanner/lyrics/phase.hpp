#pragma once

// The lyrics phase of a scan: for every track it reaches (every track in a
// full scan, those of the albums a quick scan takes again), the text of
// the file's tags ("embedded") or of the .lrc file beside it ("sidecar") is
// stored, or the track's stored lyrics are removed.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/lyrics.hpp"
#include "scanner/covers/images.hpp"
#include "scanner/pipeline/job.hpp"
#include "scanner/tags/opening.hpp"
#include "scanner/tags/tag.hpp"

namespace scanner::lyrics {

struct LyricsCounts {
  std::uint64_t tracks = 0;
  std::uint64_t embedded = 0;
  std::uint64_t sidecar = 0;
  std::uint64_t stored = 0;
  std::uint64_t cleared = 0;
};

enum class Source { Sidecar, Embedded };

struct LyricsCandidate {
  std::string track_id;
  std::string text;
  std::optional<std::string> media_file_id;  // absent for a sidecar
  Source source = Source::Sidecar;
  bool synced = false;
};

// Sidecar files larger than this are refused with a scan error.
inline constexpr std::uintmax_t kSidecarCap = 4 * 1024 * 1024;

// A full scan's lyrics taken from the covers' album pass, which reads the
// tags of every file anyway: `tap` goes into the images phase, and when the
// pass fed it every track, lyrics_phase picks and writes what it gathered
// instead of reading every track and file again. Holds what the phase would
// hold: the library roots, the tracks that have lyrics, the winners.
class Gathering {
 public:
  // Reads the library paths and which tracks have lyrics; none when a read
  // fails (lyrics_phase then reads on its own and reports it).
  // `partial`: the pass takes only some albums (a quick scan's); what it
  // gathers is all the phase writes.
  static std::unique_ptr<Gathering> start(pipeline::ScanContext& context, bool partial = false);
  ~Gathering();
  Gathering(const Gathering&) = delete;
  Gathering& operator=(const Gathering&) = delete;

  covers::AlbumPassTap& tap() noexcept { return tap_; }

 private:
  struct Run;
  explicit Gathering(std::unique_ptr<Run> run);
  std::unique_ptr<Run> run_;
  covers::AlbumPassTap tap_;
  friend pipeline::Result<LyricsCounts> lyrics_phase(pipeline::ScanContext&, Gathering*);
};

// With `gathered` whose pass fed it every track, only its winners are
// picked and written; otherwise every track is read as without it.
pipeline::Result<LyricsCounts> lyrics_phase(pipeline::ScanContext& context, Gathering* gathered = nullptr);

// The lyrics item of the file's primary tag (else its first tag), else its
// unsynchronised item, trimmed; none when blank.
std::optional<std::string> embedded_text(const tags::TaggedFile& file);
// The same read from the file; none also when it cannot be read.
// `before_parse` as for opening::open_tagged_checked.
std::optional<std::string> read_embedded(const std::filesystem::path& file,
                                         const std::function<void(const opening::ReadAt&)>& before_parse = {});
// read_embedded behind a guard: a throw from the tag reader gives none and
// the error line "паника при чтении текста".
std::optional<std::string> read_embedded_guarded(const std::filesystem::path& file,
                                                 const std::function<void(const opening::ReadAt&)>& before_parse = {});

// Album/01 Song.flac has the sidecar Album/01 Song.lrc.
std::string sidecar_path(std::string_view relative_path);

struct Sidecar {
  std::optional<std::string> text;  // decoded whole, when it holds more than white space
  bool too_large = false;
};
Sidecar read_sidecar(const std::filesystem::path& root, std::string_view relative_path);

// Synced before not synced, then sidecar before embedded; counts each found text.
std::optional<LyricsCandidate> pick_lyrics(const db::lyrics::TrackMediaFileRow& track,
                                           const std::optional<std::string>& embedded,
                                           const std::optional<std::string>& sidecar, LyricsCounts& counts);

// Writer job: deletes the cleared tracks' rows, upserts the winners (language
// ""), records the scan errors of refused sidecars.
tl::expected<void, db::DbError> write_lyrics(db::Connection& connection, const std::vector<std::string>& cleared,
                                             const std::vector<LyricsCandidate>& stored, std::string_view now,
                                             std::string_view job_id, const std::vector<std::string>& too_large);

}  // namespace scanner::lyrics
