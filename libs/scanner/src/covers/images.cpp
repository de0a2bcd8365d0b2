#include "scanner/covers/images.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <span>
#include <unordered_set>

#include "platform/path_text.hpp"
#include "cover_pipeline/color.hpp"
#include "cover_pipeline/encode.hpp"
#include "cover_pipeline/fit.hpp"
#include "db/cache_size.hpp"
#include "db/library.hpp"
#include "db/scan/jobs.hpp"
#include "scanner/covers/collect.hpp"
#include "scanner/covers/pixel_budget.hpp"
#include "scanner/covers/read_gate.hpp"
#include "scanner/covers/records.hpp"
#include "scanner/covers/store.hpp"
#include "scanner/pipeline/parallel.hpp"
#include "shared_types/file.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::covers {

namespace {

constexpr std::string_view kTarget = "scanner::covers";
constexpr std::int64_t kPageRows = 400;
constexpr std::size_t kPageImages = 100;

template <class F>
auto writer_job(const ImagesPhaseInput& input, F&& job) {
  return input.writer.call(std::forward<F>(job));
}

struct Reachable {
  LibraryRoots roots;      // library path id -> resolved root
  bool every_path = true;  // no library path was left out
};

// The enabled paths that are usable.
tl::expected<Reachable, db::DbError> reachable_roots(const db::pool::Pool& pool) {
  auto paths = db::library::list_library_paths(pool);
  if (!paths) return shared_types::forward_error(paths);
  Reachable out;
  for (const auto& path : *paths) {
    if (!path.enabled) {
      out.every_path = false;
      continue;
    }
    auto root = pipeline::inspect_root(path.path);
    if (!root) {
      shared_types::log::debug(kTarget, "корень недоступен", {{"path", path.path}, {"error", root.error().text()}});
      out.every_path = false;
      continue;
    }
    out.roots.emplace(path.id, root->canonical);
  }
  return out;
}

}  // namespace

GuardedDecode decode_cover_guarded(std::span<const std::uint8_t> bytes, std::uint32_t box) noexcept {
  try {
    auto decoded = cover_pipeline::decode_within(bytes, box);
    if (!decoded) return decoded.error();
    return std::move(*decoded);
  } catch (...) {
    return DecodePanicked{};
  }
}

namespace {

// Albums are gathered and written in groups of about this many member rows:
// their files are read side by side, and one transaction marks them all
// (each commit writes again the file rows and index pages it touched).
constexpr std::size_t kGroupRows = 2000;
// Albums whose member rows and artists are read by one statement each.
constexpr std::size_t kAlbumsPerRead = 100;
// The member reads look up streams and files by their random ids, in
// indexes larger than the reader's usual cache; for the pass they get a
// cache that holds them (the writer gave its own back before the folder
// step, and the walk set the peak).
constexpr std::int64_t kPassCacheKib = 32 * 1024;
// The writer's cache meanwhile: a group's transaction dirties a few
// thousand pages.
constexpr std::int64_t kPassWriterCacheKib = 24 * 1024;
// File rows marked by one statement of the closing sweep, and the writer's
// cache meanwhile, which holds what one statement dirties.
constexpr std::int64_t kSweepRows = 10000;
constexpr std::int64_t kSweepWriterCacheKib = 24 * 1024;
// The sweep runs when at least one file row in this many is due, and more
// files than one group holds (fewer marks cost a group's pages at most).
constexpr std::int64_t kSweepShare = 8;
constexpr std::int64_t kSweepFromFiles = static_cast<std::int64_t>(kGroupRows);

struct AlbumInGroup {
  std::string album_id;
  std::optional<std::string> artist_id;
  std::vector<AlbumMemberRow> members;
  std::chrono::steady_clock::time_point started;
  std::size_t first_step = 0;  // its steps in the group's list
  std::size_t steps = 0;
  std::vector<MemberStream> streams;      // for the tap
  std::vector<MemberSteps> member_steps;  // likewise, among the album's steps
};

// Hands the group's member rows to the tap, each with what the steps of its
// file and folder saw.
void feed_tap(AlbumPassTap& tap, const std::vector<AlbumInGroup>& group, const std::vector<CoverStep>& steps,
              const std::vector<StepSight>& sights) {
  std::vector<TappedMember> members;
  for (const auto& album : group) {
    auto sight = [&](std::size_t step) { return step == kNoStep ? nullptr : &sights[album.first_step + step]; };
    for (std::size_t i = 0; i < album.members.size(); ++i) {
      const MemberSteps& at = album.member_steps[i];
      const std::filesystem::path* path = at.file == kNoStep ? nullptr : &steps[album.first_step + at.file].path;
      members.push_back({&album.members[i], album.streams[i], path, sight(at.file), sight(at.folder)});
    }
  }
  tap.take(std::span<const TappedMember>(members));
}

// What the steps of a group found, in step order.
struct GroupFiles {
  std::vector<std::vector<TakenCandidate>> taken;
  std::vector<StepSight> sights;  // with a tap only
};

// Reads the group's files on up to kFileSlots threads, then feeds the tap.
GroupFiles read_group_files(const ImagesPhaseInput& input, const std::vector<AlbumInGroup>& group,
                            const std::vector<CoverStep>& steps, AlbumPassTap* tap) {
  GroupFiles files;
  files.taken.resize(steps.size());
  files.sights.resize(tap ? steps.size() : 0);
  ReadGate gate;
  pipeline::for_each_index(steps.size(), pipeline::kFileSlots, [&](std::size_t i) {
    const StepAsk* ask = tap ? &tap->ask : nullptr;
    StepSight* sight = tap ? &files.sights[i] : nullptr;
    files.taken[i] = run_cover_step(steps[i], input.store, ask, sight, &gate);
  });
  gate.give_back_memory();
  if (tap) feed_tap(*tap, group, steps, files.sights);
  return files;
}

// The scan errors of sidecars over the album pass: those open before it are
// resolved once their folder is listed again (a mended or deleted picture),
// just before the errors found there are recorded; each path is recorded
// once a pass, though several albums list its folder.
struct SidecarErrors {
  std::unordered_set<std::string> open;
  std::unordered_set<std::string> recorded;
  // Key -> the sidecars taken in with it whose variants were still to be
  // made: those that then do not decode are errors after the variant pass.
  std::unordered_map<std::string, std::vector<std::string>> taken_in;
};

tl::expected<SidecarErrors, db::DbError> open_sidecar_errors(const ImagesPhaseInput& input) {
  SidecarErrors out;
  if (input.job_id.empty()) return out;
  auto paths = db::library::open_scan_error_paths(
      input.pool, std::vector<std::string>(std::begin(kCoverErrorKinds), std::end(kCoverErrorKinds)));
  if (!paths) return shared_types::forward_error(paths);
  for (auto& path : *paths) {
    // Audio files' errors share the kinds; only a picture's name is a sidecar's.
    if (is_cover_file_name(shared_types::path::file_name(path))) out.open.insert(std::move(path));
  }
  return out;
}

constexpr std::size_t kResolvedPerStatement = 200;

tl::expected<void, db::DbError> record_undecodable(const ImagesPhaseInput& input, SidecarErrors& noted,
                                                   std::unordered_map<std::string, std::vector<std::string>>& taken,
                                                   CoverStats& stats, bool keep_pending);

// Takes in each album's pictures in its own order and writes the group in
// one job.
tl::expected<void, db::DbError> write_group(const ImagesPhaseInput& input, std::vector<AlbumInGroup>& group,
                                            const std::vector<CoverStep>& steps, GroupFiles& files, CoverStats& stats,
                                            bool mark, SidecarErrors& sidecar_errors) {
  auto& taken = files.taken;
  std::vector<AlbumCoverWrite> writes;
  writes.reserve(group.size());
  const bool recording = !input.job_id.empty();
  std::vector<CoverFileError> found;
  std::vector<std::string> resolved;
  std::unordered_map<std::string, std::vector<std::string>> group_sidecars;
  if (recording && !sidecar_errors.open.empty()) {
    std::unordered_set<std::string> folders;
    for (const auto& step : steps) {
      if (step.kind == CoverStep::Kind::sidecars)
        folders.insert(shared_types::text::escaped_utf8(platform::utf8_of(step.path)));
    }
    for (auto it = sidecar_errors.open.begin(); it != sidecar_errors.open.end();) {
      if (folders.contains(std::string(shared_types::path::parent(*it).value_or(std::string_view())))) {
        resolved.push_back(*it);
        it = sidecar_errors.open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& album : group) {
    std::vector<std::vector<TakenCandidate>> own(
        std::make_move_iterator(taken.begin() + album.first_step),
        std::make_move_iterator(taken.begin() + album.first_step + album.steps));
    CoverFindings findings;
    AlbumCoverWrite write{album.album_id,
                          std::move(album.artist_id),
                          accept_covers(std::move(own), stats.failed, recording ? &findings : nullptr),
                          {},
                          {}};
    for (auto& error : findings.errors) {
      if (sidecar_errors.recorded.insert(error.path).second) found.push_back(std::move(error));
    }
    for (auto& [key, path] : findings.sidecars) group_sidecars[key].push_back(std::move(path));
    stats.links += write.covers.size();
    if (mark) {
      for (const auto& member : album.members) write.media_file_ids.push_back(member.media_file_id);
    }
    writes.push_back(std::move(write));
  }
  const std::string now = shared_types::now_utc();
  for (auto& write : writes) write.now = now;
  auto written = writer_job(input, [&](db::Connection& c) -> tl::expected<void, db::DbError> {
    if (auto r = write_album_covers(c, std::span<const AlbumCoverWrite>(writes)); !r) return r;
    for (std::size_t from = 0; from < resolved.size(); from += kResolvedPerStatement) {
      const auto first = resolved.begin() + static_cast<std::ptrdiff_t>(from);
      const std::vector<std::string> some(
          first, first + static_cast<std::ptrdiff_t>(std::min(kResolvedPerStatement, resolved.size() - from)));
      if (auto r = db::scan::resolve_errors(c, some, now); !r) return r;
    }
    for (const auto& error : found) {
      const std::string id = shared_types::new_id("se");
      if (auto r = db::scan::record_error(c, {id, input.job_id, error.path, error.kind, error.message, now}); !r)
        return r;
    }
    return {};
  });
  if (!written) return shared_types::forward_error(written);
  stats.errors += found.size();
  if (auto r = record_undecodable(input, sidecar_errors, group_sidecars, stats, true); !r) return r;

  for (const auto& album : group) {
    const auto elapsed = input.clock.now() - album.started;
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > 9) {
      shared_types::log::warn(
          kTarget, "альбом в фазе обложек дольше обычного",
          {{"album", album.album_id},
           {"elapsed_ms",
            static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
           {"files", static_cast<std::uint64_t>(album.members.size())}});
    }
  }
  return {};
}

// A filled group whose files are read on other threads while the pass reads
// the rows of the next one; the reads of rows and of files no longer wait
// for each other. Groups are written in their order.
class GroupInFlight {
 public:
  GroupInFlight(const ImagesPhaseInput& input, std::vector<AlbumInGroup> group, std::vector<CoverStep> steps,
                AlbumPassTap* tap)
      : group_(std::move(group)), steps_(std::move(steps)) {
    // Feeding the tap there too is safe: the next group starts only once
    // this one is written.
    files_ = std::async(std::launch::async,
                        [this, &input, tap] { return read_group_files(input, group_, steps_, tap); });
  }
  GroupInFlight(const GroupInFlight&) = delete;
  GroupInFlight& operator=(const GroupInFlight&) = delete;
  // The future's end waits for the reads, which refer to the members.
  ~GroupInFlight() = default;

  // Waits for the group's files, then writes it. A throw from the reads
  // comes out here.
  tl::expected<void, db::DbError> write(const ImagesPhaseInput& input, CoverStats& stats, bool mark,
                                        SidecarErrors& sidecar_errors) {
    GroupFiles files = files_.get();
    return write_group(input, group_, steps_, files, stats, mark, sidecar_errors);
  }

 private:
  std::vector<AlbumInGroup> group_;
  std::vector<CoverStep> steps_;
  std::future<GroupFiles> files_;
};

using db::scan::FileSpan;

// Marks every due file that has a stream, a range of rowids per writer job.
tl::expected<void, db::DbError> sweep_marks(const ImagesPhaseInput& input, std::int64_t low, std::int64_t high) {
  const std::string now = shared_types::now_utc();
  for (std::int64_t from = low; from <= high; from += kSweepRows) {
    auto marked = writer_job(
        input, [&](db::Connection& c) { return mark_due_files_scanned(c, now, from, from + kSweepRows); });
    if (!marked) return shared_types::forward_error(marked);
  }
  // The swept pages are of no further use to the writer.
  auto shrunk = writer_job(input, [](db::Connection& c) { return db::shrink_memory(c); });
  pipeline::give_back_free_memory();
  return shrunk;
}

// Runs `body` with the writer's page cache at `kib` KiB, then puts its own
// size back whatever `body` answered.
template <class F>
tl::expected<void, db::DbError> with_writer_cache(const ImagesPhaseInput& input, std::int64_t kib, F&& body) {
  auto own = writer_job(input, [kib](db::Connection& c) -> tl::expected<std::int64_t, db::DbError> {
    auto size = db::cache_size(c);
    if (!size) return size;
    if (auto r = db::set_cache_kib(c, kib); !r) return shared_types::forward_error(r);
    return size;
  });
  if (!own) return shared_types::forward_error(own);
  auto out = body();
  auto restored = writer_job(input, [size = *own](db::Connection& c) { return db::restore_cache_size(c, size); });
  if (out && !restored) return restored;
  return out;
}

// Whether the files the album pass would mark are exactly the due files
// that have a stream: every album of the list is taken in when the target
// covers every file row and every library path is usable.
tl::expected<bool, db::DbError> every_album_taken(const ImagesPhaseInput& input, const Reachable& reachable) {
  if (!input.target.prefix.empty() || !reachable.every_path || reachable.roots.empty()) return false;
  if (!input.target.path_id) return true;
  std::vector<std::string> others;
  for (const auto& [id, root] : reachable.roots) {
    if (id != *input.target.path_id) others.push_back(id);
  }
  if (others.empty()) return true;
  auto elsewhere = input.pool.read([&](db::Connection& c) { return db::scan::any_media_file_in(c, others); });
  if (!elsewhere) return shared_types::forward_error(elsewhere);
  return !*elsewhere;
}

}  // namespace

namespace {

tl::expected<void, db::DbError> album_pass_noting(const ImagesPhaseInput& input, CoverStats& stats,
                                                  SidecarErrors& noted);

// Sidecars taken in whose picture does not decode: each is one scan error,
// found again by every scan that takes it in. Those of `taken` (key ->
// paths, emptied) whose picture is known not to decode are recorded; with
// `keep_pending`, those whose variants are still to be made are noted in
// `noted.taken_in` for after the variant pass.
tl::expected<void, db::DbError> record_undecodable(const ImagesPhaseInput& input, SidecarErrors& noted,
                                                   std::unordered_map<std::string, std::vector<std::string>>& taken,
                                                   CoverStats& stats, bool keep_pending) {
  if (input.job_id.empty() || taken.empty()) return {};
  std::vector<std::string> keys;
  keys.reserve(taken.size());
  for (const auto& entry : taken) keys.push_back(entry.first);
  std::vector<std::string> paths;
  for (std::size_t from = 0; from < keys.size(); from += kResolvedPerStatement) {
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(from);
    const std::vector<std::string> some(
        first, first + static_cast<std::ptrdiff_t>(std::min(kResolvedPerStatement, keys.size() - from)));
    auto states = writer_job(input, [&](db::Connection& c) { return variant_key_states(c, some); });
    if (!states) return shared_types::forward_error(states);
    for (const auto& key : states->undecodable) {
      for (auto& path : taken[key]) {
        if (noted.recorded.insert(path).second) paths.push_back(std::move(path));
      }
    }
    if (keep_pending) {
      for (const auto& key : states->pending) {
        auto& later = noted.taken_in[key];
        for (auto& path : taken[key]) later.push_back(std::move(path));
      }
    }
  }
  taken.clear();
  if (paths.empty()) return {};
  const std::string now = shared_types::now_utc();
  auto written = writer_job(input, [&](db::Connection& c) -> tl::expected<void, db::DbError> {
    for (const auto& path : paths) {
      const std::string id = shared_types::new_id("se");
      if (auto r = db::scan::record_error(
              c, {id, input.job_id, path, kCoverErrorKinds[1], cover_pipeline::DecodeError::text, now});
          !r)
        return r;
    }
    return {};
  });
  if (!written) return written;
  stats.errors += paths.size();
  return {};
}

}  // namespace

tl::expected<void, db::DbError> album_pass(const ImagesPhaseInput& input, CoverStats& stats) {
  SidecarErrors noted;
  return album_pass_noting(input, stats, noted);
}

namespace {

tl::expected<void, db::DbError> album_pass_noting(const ImagesPhaseInput& input, CoverStats& stats,
                                                  SidecarErrors& noted) {
  auto albums = album_ids_to_scan(input.pool, input.full);
  if (!albums) return shared_types::forward_error(albums);
  auto reachable = reachable_roots(input.pool);
  if (!reachable) return shared_types::forward_error(reachable);
  if (albums->empty()) return {};  // nothing due has a stream either
  const LibraryRoots* roots = &reachable->roots;
  // The group writes mark their files one by one, on pages all over the file
  // table (albums come in id order, files in walk order), and a scan of many
  // albums rewrote most of the table's pages once per group. When every album
  // of the list is taken in, the files they mark are exactly the due files
  // that have a stream: those are marked after the last group by one sweep
  // in storage order instead. A run that stops before the sweep leaves them
  // due, and the next scan takes their albums again. The sweep reads every
  // file row; it is worth it once the marks would land on most of the
  // table's pages anyway (a page holds a few rows).
  using Marks = ImagesPhaseInput::Marks;
  FileSpan span;
  bool all_taken = false;
  if (input.marks != Marks::by_group || input.tap) {
    auto taken = every_album_taken(input, *reachable);
    if (!taken) return shared_types::forward_error(taken);
    all_taken = *taken;
  }
  // The tap is fed only where it sees every track, unless it asks for the
  // albums of the pass whatever they are.
  AlbumPassTap* const tap = all_taken || (input.tap && input.tap->partial) ? input.tap : nullptr;
  if (input.marks != Marks::by_group) {
    if (all_taken) {
      auto read = input.pool.read([](db::Connection& c) { return db::scan::media_file_span(c); });
      if (!read) return shared_types::forward_error(read);
      span = *read;
    }
  }
  const bool sweep = span.low && span.high && span.due > 0 &&
                     (input.marks == Marks::sweep ||
                      (span.due >= kSweepFromFiles && span.due * kSweepShare >= *span.high - *span.low + 1));
  // The groups mark their files unless the sweep does, or no file is due
  // (a full rescan of an unchanged library: every mark would find its file
  // marked already).
  const bool mark = !sweep && !(span.low && span.due == 0);

  auto opened = open_sidecar_errors(input);
  if (!opened) return shared_types::forward_error(opened);
  noted.open = std::move(opened->open);
  SidecarErrors* const sidecar_errors = &noted;

  std::vector<AlbumInGroup> group;
  std::vector<CoverStep> steps;
  std::size_t group_rows = 0;
  std::optional<GroupInFlight> in_flight;
  auto settle = [&]() -> tl::expected<void, db::DbError> {
    if (!in_flight) return {};
    auto written = in_flight->write(input, stats, mark, *sidecar_errors);
    in_flight.reset();
    return written;
  };
  auto take = [&](AlbumRows& rows) -> tl::expected<void, db::DbError> {
    // Skipped albums keep their files unmarked, so the next scan comes back.
    const bool targeted = std::any_of(rows.members.begin(), rows.members.end(), [&](const AlbumMemberRow& m) {
      return input.target.contains(m.library_path_id, m.relative_path);
    });
    if (!targeted) return {};
    const bool reachable = !roots->empty() &&
                           std::all_of(rows.members.begin(), rows.members.end(),
                                       [&](const AlbumMemberRow& m) { return roots->contains(m.library_path_id); });
    if (!reachable) return {};

    ++stats.albums;
    AlbumInGroup album{std::move(rows.album_id),
                       std::move(rows.artist_id),
                       std::move(rows.members),
                       input.clock.now(),
                       steps.size(),
                       0,
                       std::move(rows.streams),
                       {}};
    if (input.status && !album.members.empty()) {
      const std::string& first = album.members.front().relative_path;
      input.status->set_current(shared_types::path::parent(first).value_or(first));
    }
    auto own = cover_steps(album.members, *roots, tap ? &album.member_steps : nullptr);
    album.steps = own.size();
    std::move(own.begin(), own.end(), std::back_inserter(steps));
    group_rows += album.members.size();
    group.push_back(std::move(album));
    if (group_rows < kGroupRows) return {};
    group_rows = 0;
    if (auto written = settle(); !written) return written;
    in_flight.emplace(input, std::move(group), std::move(steps), tap);
    group.clear();
    steps.clear();
    return {};
  };
  // The reads get a cache that holds the indexes they look up; the writer,
  // which gave back the pages of the walk before the folder step, keeps a
  // small one meanwhile, so that both stay below the walk's peak.
  auto passed = with_writer_cache(input, kPassWriterCacheKib, [&]() -> tl::expected<void, db::DbError> {
    // One connection for the pass, so that its cache lasts from read to read.
    auto lease = input.pool.acquire();
    if (!lease) return shared_types::forward_error(lease);
    auto read_all = db::with_cache_size(**lease, kPassCacheKib, [&]() -> tl::expected<void, db::DbError> {
      for (std::size_t chunk = 0; chunk < albums->size(); chunk += kAlbumsPerRead) {
        const auto first = albums->begin() + static_cast<std::ptrdiff_t>(chunk);
        const std::vector<std::string> ids(
            first, first + static_cast<std::ptrdiff_t>(std::min(kAlbumsPerRead, albums->size() - chunk)));
        auto read = albums_rows(**lease, ids, tap != nullptr);
        if (!read) return shared_types::forward_error(read);
        for (auto& rows : *read) {
          if (auto r = take(rows); !r) return r;
        }
      }
      return {};
    });
    // What was filled before a failed read is still written.
    auto written = settle();
    // The reader's cache pages, freed on this thread, would not serve the
    // writer's sweep on its own.
    pipeline::give_back_free_memory();
    if (!read_all) return read_all;
    if (!written) return written;
    if (group.empty()) return {};
    GroupFiles files = read_group_files(input, group, steps, tap);
    return write_group(input, group, steps, files, stats, mark, *sidecar_errors);
  });
  if (!passed) return passed;
  if (tap && all_taken) tap->complete = true;
  // The sweep reads each file page once: a cache that kept them all grew the
  // writer to its whole 48 MiB, the scan's peak at a million files.
  if (sweep) {
    return with_writer_cache(input, kSweepWriterCacheKib, [&] { return sweep_marks(input, *span.low, *span.high); });
  }
  return {};
}

}  // namespace

PendingBatch group_pending(const std::vector<PendingVariantRow>& rows, std::size_t page_limit,
                           const std::unordered_set<std::string>& seen) {
  PendingBatch batch;
  std::size_t last_start = 0;  // first row of the last picture taken
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (!seen.contains(row.image_id)) {
      auto found = std::find_if(batch.images.begin(), batch.images.end(),
                                [&](const PendingImage& image) { return image.image_id == row.image_id; });
      if (found != batch.images.end()) {
        found->sizes.push_back(row.size);
      } else {
        if (batch.images.size() == kPageImages) break;
        batch.images.push_back({row.image_id, row.sha256, row.format, {row.size}});
        last_start = i;
      }
    }
    batch.consumed = i + 1;
  }
  const bool page_full = rows.size() >= page_limit && batch.consumed == rows.size();
  if (page_full && batch.images.size() > 1 && rows.back().image_id == batch.images.back().image_id) {
    batch.images.pop_back();
    batch.consumed = last_start;
  }
  return batch;
}

namespace {

// Fewer pictures are built at a time than files are read; the pixel budget
// bounds what their decodes hold.
constexpr std::size_t kPictureSlots = 4;

// Builds and writes the pending sizes of one stored picture; answers what
// its record should say (nothing when the original cannot be read, so that
// it stays pending for the next scan) and adds to `failed`.
std::optional<VariantResults> build_variants(const std::filesystem::path& store, PendingImage& image,
                                             PixelBudget& budget, std::uint64_t& failed) {
  std::sort(image.sizes.begin(), image.sizes.end());
  const auto original = original_path(store, image.sha256, image.format);
  if (!original) return std::nullopt;
  const auto read = shared_types::file::read_whole(*original, kPictureCeiling);
  if (!read) return std::nullopt;
  // A view of the text read, not a copy: an original may be 16 MiB.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());

  // Decoded once, shrunk to the largest pending size, within the budget.
  const auto box = static_cast<std::uint32_t>(std::clamp<std::int64_t>(image.sizes.back(), 1, INT32_MAX));
  const auto header = cover_pipeline::read_header(bytes, box);
  std::optional<PixelBudget::Share> share;
  if (header) share.emplace(budget.take(header->decode_pixels));
  auto decoded = header ? decode_cover_guarded(bytes, box) : GuardedDecode(header.error());
  if (std::holds_alternative<DecodePanicked>(decoded)) {
    shared_types::log::error(kTarget, "паника при декодировании обложки", {{"sha", image.sha256}});
  }
  VariantResults results;
  results.image_id = image.image_id;
  const auto* shrunk = std::get_if<cover_pipeline::ShrunkImage>(&decoded);
  if (!shrunk) {
    failed += image.sizes.size();
    results.failed_sizes = image.sizes;
    results.failure = cover_pipeline::DecodeError::text;
    return results;
  }
  results.decoded = true;
  results.width = shrunk->width;
  results.height = shrunk->height;
  for (const std::int64_t size : image.sizes) {
    const auto box = static_cast<std::uint32_t>(size);
    const auto target = cover_pipeline::fit_within(shrunk->width, shrunk->height, box);
    const auto resized = cover_pipeline::resize(shrunk->picture, target.width, target.height);
    const auto jpeg = cover_pipeline::encode_jpeg(resized);
    if (jpeg.empty()) {
      ++failed;
      continue;
    }
    const auto path = variant_path(store, image.sha256, box);
    if (!path) {
      ++failed;
      continue;
    }
    if (auto written = write_cover_file(*path, jpeg); !written) {
      shared_types::log::warn(kTarget, "вариант не записать",
                              {{"path", platform::utf8_of(*path)}, {"error", written.error().message()}});
      ++failed;
      continue;
    }
    if (size == 64) results.colour = cover_pipeline::dominant_color(resized);
    results.ready.push_back({size, target.width, target.height, static_cast<std::int64_t>(jpeg.size())});
  }
  return results;
}

}  // namespace

tl::expected<void, db::DbError> variant_pass(const ImagesPhaseInput& input, CoverStats& stats) {
  PixelBudget budget;
  std::unordered_set<std::string> seen;
  std::optional<PendingVariantRow> after;
  for (;;) {
    auto rows = pending_variants(input.pool, kPageRows, after);
    if (!rows) return shared_types::forward_error(rows);
    if (rows->empty()) return {};
    PendingBatch batch = group_pending(*rows, kPageRows, seen);
    if (batch.consumed == 0) return {};  // cannot happen with a page of 400 rows; guards the loop
    after = (*rows)[batch.consumed - 1];
    for (const auto& image : batch.images) seen.insert(image.image_id);

    // Built side by side; recorded in the batch's order by one writer job.
    std::vector<std::optional<VariantResults>> built(batch.images.size());
    std::vector<std::uint64_t> failed(batch.images.size(), 0);
    pipeline::for_each_index(batch.images.size(), kPictureSlots, [&](std::size_t i) {
      built[i] = build_variants(input.store, batch.images[i], budget, failed[i]);
    });
    std::vector<VariantResults> results;
    for (std::size_t i = 0; i < built.size(); ++i) {
      stats.failed += failed[i];
      if (built[i]) results.push_back(std::move(*built[i]));
    }
    if (results.empty()) continue;
    auto recorded = writer_job(
        input, [&](db::Connection& c) { return record_variant_results(c, std::span<const VariantResults>(results)); });
    if (!recorded) return shared_types::forward_error(recorded);
    for (const auto& r : results) stats.variants += r.ready.size();
  }
}

tl::expected<std::int64_t, db::DbError> purge_unlinked_images(const db::pool::Pool& pool,
                                                              const db::writer::WriterHandle& writer,
                                                              const std::filesystem::path& store) {
  std::unordered_set<std::string> seen;
  std::int64_t purged = 0;
  for (;;) {
    auto ids = pool.read([](db::Connection& c) { return db::scan::unlinked_image_ids(c, 200); });
    if (!ids) return shared_types::forward_error(ids);
    bool fresh = false;
    for (const auto& id : *ids) {
      if (!seen.insert(id).second) continue;
      fresh = true;
      auto removed = writer.call([&](db::Connection& c) { return delete_image_if_unlinked(c, id); });
      if (!removed) return shared_types::forward_error(removed);
      if (!*removed) continue;
      remove_cover_files(store, (*removed)->sha256, (*removed)->format);
      ++purged;
    }
    if (!fresh) return purged;
  }
}

tl::expected<CoverStats, db::DbError> run_images_phase(const ImagesPhaseInput& input) {
  CoverStats stats;
  SidecarErrors noted;
  if (auto r = album_pass_noting(input, stats, noted); !r) return shared_types::forward_error(r);
  if (auto r = variant_pass(input, stats); !r) return shared_types::forward_error(r);
  auto later = std::move(noted.taken_in);
  if (auto r = record_undecodable(input, noted, later, stats, false); !r) return shared_types::forward_error(r);
  return stats;
}

}  // namespace scanner::covers
