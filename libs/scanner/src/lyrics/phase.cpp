#include "scanner/lyrics/phase.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/path_text.hpp"
#include "db/cache_size.hpp"
#include "db/library.hpp"
#include "db/lyrics.hpp"
#include "db/scan/jobs.hpp"
#include "shared_types/text.hpp"
#include "scanner/covers/read_gate.hpp"
#include "scanner/lrc/document.hpp"
#include "scanner/pipeline/parallel.hpp"
#include "scanner/tags/opening.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::lyrics {
namespace {

namespace fs = std::filesystem;

// Files read side by side before their winners are picked.
constexpr std::size_t kWindowFiles = 256;
// Page cache of the track read, in KiB.
constexpr std::int64_t kReadCacheKib = 16 * 1024;

pipeline::PipelineError lyrics_error(db::DbError e) {
  return pipeline::PipelineError::wrap(pipeline::PipelineError::Kind::Lyrics, std::move(e));
}

}  // namespace

std::optional<std::string> embedded_text(const tags::TaggedFile& file) {
  const tags::Tag* tag = file.primary_tag();
  if (!tag && !file.tags.empty()) tag = &file.tags.front();
  if (!tag) return std::nullopt;
  const tags::TagItem* item = tag->first(tags::ItemKey::Lyrics);
  if (!item) item = tag->first(tags::ItemKey::UnsyncLyrics);
  if (!item) return std::nullopt;
  const std::string_view trimmed = shared_types::text::trim(item->text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_embedded(const fs::path& file,
                                         const std::function<void(const opening::ReadAt&)>& before_parse) {
  // Files past the path limit open through a short form of their paths.
  auto tagged = shared_types::file::with_openable(file, [&](const fs::path& at) {
    return opening::open_tagged_checked(at, false, before_parse);  // pictures are not wanted here
  });
  if (!tagged) return std::nullopt;
  return embedded_text(*tagged);
}

std::optional<std::string> read_embedded_guarded(const fs::path& file,
                                                 const std::function<void(const opening::ReadAt&)>& before_parse) {
  try {
    return read_embedded(file, before_parse);
  } catch (...) {
    shared_types::log::error("scanner::lyrics", "паника при чтении текста", {{"path", platform::utf8_of(file)}});
    return std::nullopt;
  }
}

std::string sidecar_path(std::string_view relative_path) {
  const std::size_t slash = relative_path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view()
                                                                  : relative_path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string out(folder);
  out += stem;
  out += ".lrc";
  return out;
}

Sidecar read_sidecar(const fs::path& root, std::string_view relative_path) {
  auto full = pipeline::relative_to_root(root, sidecar_path(relative_path));
  if (!full) return {};
  auto bytes = shared_types::file::with_openable(
      *full, [](const fs::path& at) { return shared_types::file::read_whole(at, kSidecarCap); });
  if (!bytes) return Sidecar{std::nullopt, bytes.error().kind == shared_types::file::WholeReadFailure::Kind::TooLarge};
  std::string decoded = shared_types::text::legacy_to_utf8(*bytes);
  if (shared_types::text::trim(decoded).empty()) return {};
  return Sidecar{std::move(decoded), false};
}

std::optional<LyricsCandidate> pick_lyrics(const db::lyrics::TrackMediaFileRow& track,
                                           const std::optional<std::string>& embedded,
                                           const std::optional<std::string>& sidecar, LyricsCounts& counts) {
  std::vector<LyricsCandidate> candidates;
  if (sidecar) {
    candidates.push_back({track.track_id, *sidecar, std::nullopt, Source::Sidecar, lrc::parse(*sidecar).synced});
    ++counts.sidecar;
  }
  if (embedded) {
    candidates.push_back(
        {track.track_id, *embedded, track.media_file_id, Source::Embedded, lrc::parse(*embedded).synced});
    ++counts.embedded;
  }
  if (candidates.empty()) return std::nullopt;
  // The sidecar comes first, so it wins every tie.
  const LyricsCandidate* best = &candidates.front();
  for (const auto& c : candidates) {
    if (c.synced && !best->synced) best = &c;
  }
  return *best;
}

tl::expected<void, db::DbError> write_lyrics(db::Connection& c, const std::vector<std::string>& cleared,
                                             const std::vector<LyricsCandidate>& stored, std::string_view now,
                                             std::string_view job_id, const std::vector<std::string>& too_large) {
  // Most tracks of a library have no lyrics: their deletes go 400 a statement.
  constexpr std::size_t kIdsPerDelete = 400;
  for (std::size_t start = 0; start < cleared.size(); start += kIdsPerDelete) {
    const auto first = cleared.begin() + static_cast<std::ptrdiff_t>(start);
    const std::vector<std::string> ids(
        first, first + static_cast<std::ptrdiff_t>(std::min(kIdsPerDelete, cleared.size() - start)));
    if (auto r = db::lyrics::delete_lyrics(c, ids); !r) return r;
  }
  // A row that already holds the winner is left as it is (its time too):
  // rewriting it would write its page for nothing.
  for (const auto& s : stored) {
    if (auto r = db::lyrics::store_scanned_lyrics(c, s.track_id, s.source == Source::Sidecar ? "sidecar" : "embedded",
                                                  s.synced, s.text, s.media_file_id, now);
        !r)
      return r;
  }
  for (const auto& path : too_large) {
    if (auto r = db::scan::record_error(c, job_id, path, "lrc_too_large", "файл текста больше 4 МиБ — не читается",
                                        now);
        !r)
      return r;
  }
  return {};
}

namespace {

// Whether a name may be a sidecar's: it ends in ".lrc" in any case (a file
// system that ignores case opens "Song.lrc" as "song.LRC").
bool lrc_name(std::string_view name) {
  return name.size() >= 4 && shared_types::text::ascii_lower(name.substr(name.size() - 4)) == ".lrc";
}

// A folder may hold a sidecar unless it was listed whole and no entry has
// an lrc_name. Spares trying a missing sidecar for every track.
bool may_hold_sidecars(const fs::path& folder) {
  std::error_code ec;
  auto it = shared_types::file::with_openable(folder,
                                              [&](const fs::path& at) { return fs::directory_iterator(at, ec); });
  if (ec) return true;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (lrc_name(platform::utf8_of(it->path().filename()))) return true;
  }
  return static_cast<bool>(ec);
}

}  // namespace

// The state of one run: what it reaches, the files it reads a window at a
// time, the winners and the tracks to clear.
struct Gathering::Run {
  std::map<std::string, fs::path> roots;
  std::unordered_set<std::string> has_row;
  LyricsCounts counts;
  std::vector<std::string> cleared;
  std::vector<LyricsCandidate> stored;
  std::vector<std::string> too_large;
  std::unordered_set<std::string> too_large_seen;  // a file of two albums is reached twice

  // What is known of a file's reads before its window is read: its tags'
  // text, and whether its folder holds sidecars at all, when the covers'
  // reads told.
  struct Known {
    const fs::path* full = nullptr;  // the file's path under its root
    const std::optional<std::string>* embedded = nullptr;
    enum class Folder { unlisted, without_sidecars, with_sidecars };
    Folder folder = Folder::unlisted;
  };
  // The files are read a window at a time, on up to kFileSlots threads, and
  // the winners picked in row order afterwards. Tracks of one file (the rows
  // come ordered by relative path, so they stand together) share its reads.
  // The rows are streamed, not held: a million of them took hundreds of
  // megabytes; a window keeps copies of its own rows only.
  struct FileRead {
    const fs::path* root = nullptr;
    fs::path full;
    std::string relative_path;
    bool embedded_known = false;
    Known::Folder folder = Known::Folder::unlisted;
    std::optional<std::string> embedded;
    Sidecar sidecar;
  };
  struct Reached {
    db::lyrics::TrackMediaFileRow row;
    std::size_t file;  // in the window's reads
  };
  std::vector<FileRead> reads;
  std::vector<Reached> reached;
  std::size_t run_start = 0;  // the reads of the current relative path

  static tl::expected<std::unique_ptr<Run>, db::DbError> open(pipeline::ScanContext& ctx) {
    auto run = std::make_unique<Run>();
    auto paths = db::library::list_library_paths(ctx.pool);
    if (!paths) return shared_types::forward_error(paths);
    for (const auto& p : *paths) {
      if (!p.enabled) continue;
      auto root = pipeline::inspect_root(p.path);
      if (!root) {
        shared_types::log::debug("scanner::lyrics", "корень недоступен",
                                 {{"path", p.path}, {"error", root.error().text()}});
        continue;
      }
      run->roots[p.id] = root->canonical;
    }
    // Clearing a track that has no row changes nothing: only the tracks that
    // have one are listed, not every track of the library.
    auto with_lyrics = ctx.pool.read([](db::Connection& conn) { return db::lyrics::tracks_with_lyrics(conn); });
    if (!with_lyrics) return shared_types::forward_error(with_lyrics);
    run->has_row = std::unordered_set<std::string>(with_lyrics->begin(), with_lyrics->end());
    return run;
  }

  // Forgets what was found, keeping the roots and the tracks with rows.
  void restart() {
    counts = {};
    cleared.clear();
    stored.clear();
    too_large.clear();
    too_large_seen.clear();
    reads.clear();
    reached.clear();
  }

  // A track the target contains, counted; left out when its root is not
  // usable or its path leaves the root.
  void reach(const db::lyrics::TrackMediaFileRow& row, const Known& known) {
    ++counts.tracks;
    auto root = roots.find(row.library_path_id);
    if (root == roots.end()) return;
    auto full = known.full ? *known.full : pipeline::relative_to_root(root->second, row.relative_path);
    if (!full) return;
    // A window ends only between relative paths, so the files of one path
    // (under several library paths) are each read once.
    if (reads.empty() || reads.back().relative_path != row.relative_path) {
      if (reads.size() >= kWindowFiles) flush();
      run_start = reads.size();
    }
    std::size_t file = run_start;
    while (file < reads.size() && reads[file].root != &root->second) ++file;
    if (file == reads.size()) {
      reads.push_back({&root->second,
                       std::move(*full),
                       row.relative_path,
                       known.embedded != nullptr,
                       known.folder,
                       known.embedded ? *known.embedded : std::optional<std::string>(),
                       {}});
    }
    reached.push_back({row, file});
  }

  void flush() {
    // Each unlisted folder is listed once, by the first of its files to need it.
    std::vector<fs::path> folders;
    std::vector<std::size_t> work;  // the reads that still need a file read
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const FileRead& f = reads[i];
      if (f.folder == Known::Folder::unlisted) folders.push_back(f.full.parent_path());
      if (!f.embedded_known || f.folder != Known::Folder::without_sidecars) work.push_back(i);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::deque<std::once_flag> listed(folders.size());
    std::vector<char> may_hold(folders.size(), 0);
    covers::ReadGate gate;
    pipeline::for_each_index(work.size(), pipeline::kFileSlots, [&](std::size_t w) {
      FileRead& f = reads[work[w]];
      if (!f.embedded_known) {
        std::shared_ptr<void> held;
        f.embedded = read_embedded_guarded(f.full, gate.entry(held));
      }
      bool sidecars = f.folder == Known::Folder::with_sidecars;
      if (f.folder == Known::Folder::unlisted) {
        const auto at = static_cast<std::size_t>(
            std::lower_bound(folders.begin(), folders.end(), f.full.parent_path()) - folders.begin());
        std::call_once(listed[at], [&] { may_hold[at] = may_hold_sidecars(folders[at]); });
        sidecars = may_hold[at] != 0;
      }
      if (sidecars) f.sidecar = read_sidecar(*f.root, f.relative_path);
    });
    gate.give_back_memory();
    for (const auto& f : reads) {
      if (!f.sidecar.too_large) continue;
      std::string path = pipeline::relative_path_text(*f.root, sidecar_path(f.relative_path));
      if (too_large_seen.insert(path).second) too_large.push_back(std::move(path));
    }
    for (const auto& r : reached) {
      const FileRead& f = reads[r.file];
      auto winner = pick_lyrics(r.row, f.embedded, f.sidecar.text, counts);
      if (winner) {
        stored.push_back(std::move(*winner));
      } else {
        ++counts.cleared;
        if (has_row.count(r.row.track_id)) cleared.push_back(r.row.track_id);
      }
    }
    reads.clear();
    reached.clear();
  }

  // The tracks of a group of the covers' album pass: the chosen stream of
  // each whose file is not missing, as the track read would give them.
  void take(std::span<const covers::TappedMember> members) {
    for (const auto& m : members) {
      if (!m.stream.chosen || m.stream.missing) continue;
      Known known;
      known.full = m.path;
      if (m.file && m.file->read) known.embedded = &m.file->text;
      if (m.folder && m.folder->read)
        known.folder = m.folder->watched ? Known::Folder::with_sidecars : Known::Folder::without_sidecars;
      reach({m.row->track_id, m.row->media_file_id, m.row->library_path_id, m.row->relative_path}, known);
    }
  }
};

Gathering::Gathering(std::unique_ptr<Run> run) : run_(std::move(run)) {
  tap_.ask.text_of = [](const tags::TaggedFile& file) { return embedded_text(file); };
  tap_.ask.watches = lrc_name;
  tap_.take = [this](std::span<const covers::TappedMember> members) { run_->take(members); };
}

Gathering::~Gathering() = default;

std::unique_ptr<Gathering> Gathering::start(pipeline::ScanContext& ctx, bool partial) {
  auto run = Run::open(ctx);
  if (!run) return nullptr;
  auto gathering = std::unique_ptr<Gathering>(new Gathering(std::move(*run)));
  gathering->tap_.partial = partial;
  return gathering;
}

pipeline::Result<LyricsCounts> lyrics_phase(pipeline::ScanContext& ctx, Gathering* gathered) {
  std::unique_ptr<Gathering::Run> own;
  Gathering::Run* run = gathered ? gathered->run_.get() : nullptr;
  if (!run) {
    auto opened = Gathering::Run::open(ctx);
    if (!opened) return tl::unexpected(lyrics_error(std::move(opened.error())));
    own = std::move(*opened);
    run = own.get();
  }
  if (!gathered || !(gathered->tap_.complete || gathered->tap_.partial)) {
    // Each track on its own: what a pass that did not reach every track
    // gathered is dropped.
    run->restart();
    const pipeline::ScanTarget target = ctx.scan_target();
    auto each = [&](const db::lyrics::TrackMediaFileRow& row) {
      if (!target.contains(row.library_path_id, row.relative_path)) return;
      ctx.progress.status->set_current(row.relative_path);
      run->reach(row, {});
    };
    auto read = ctx.pool.read([&](db::Connection& conn) {
      // Each track still costs look-ups by random id in the stream and file
      // indexes: the read gets a larger cache than the reader's own, kept
      // modest because the sort of every track holds as much besides it.
      return db::with_cache_size(conn, kReadCacheKib, [&] { return db::lyrics::for_each_track_file(conn, each); });
    });
    if (!read) return tl::unexpected(lyrics_error(std::move(read.error())));
  }
  run->flush();
  LyricsCounts& counts = run->counts;
  const std::string now = shared_types::now_utc();
  counts.stored = run->stored.size();
  auto written = ctx.writer.call([&](db::Connection& conn) {
    return write_lyrics(conn, run->cleared, run->stored, now, ctx.job_id(), run->too_large);
  });
  if (!written) return tl::unexpected(lyrics_error(std::move(written.error())));
  ctx.counters().errors += static_cast<std::int64_t>(run->too_large.size());
  shared_types::log::info("scanner::pipeline", "тексты собраны",
                          {{"tracks", counts.tracks},
                           {"embedded", counts.embedded},
                           {"sidecar", counts.sidecar},
                           {"stored", counts.stored},
                           {"cleared", counts.cleared}});
  return counts;
}

}  // namespace scanner::lyrics
