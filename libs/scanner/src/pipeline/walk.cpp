#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "db/cache_size.hpp"
#include "db/first_fill.hpp"
#include "db/scan/jobs.hpp"
#include "db/scan/walk.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "scanner/folders/names.hpp"
#include "scanner/folders/split_walker.hpp"
#include "scanner/folders/walker.hpp"
#include "scanner/format/classify.hpp"
#include "scanner/pipeline/batch.hpp"
#include "scanner/pipeline/phases.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::pipeline {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "scanner::pipeline";

// Names on disk are bytes; what is stored is text with invalid bytes
// replaced, and the file is reopened through its raw path.
std::string relative_text(const fs::path::string_type& full, const fs::path& root) {
  // The walk's paths are the root with names appended: cutting the root off
  // the front is what the lexical form gives, without splitting both into
  // parts for each of a million files.
  const auto& base = root.native();
  const bool base_ends_in_separator = !base.empty() && base.back() == fs::path::preferred_separator;
  const std::size_t cut = base.size() + (base_ends_in_separator ? 0 : 1);
  if (full.size() > cut && full.compare(0, base.size(), base) == 0 &&
      (base_ends_in_separator || full[base.size()] == fs::path::preferred_separator)) {
#ifdef _WIN32
    const std::string rest = platform::utf8_of(fs::path(full.substr(cut)));
#else
    const std::string_view rest = std::string_view(full).substr(cut);
#endif
    return shared_types::path::to_slash(shared_types::text::escaped_utf8(rest));
  }
  return shared_types::path::to_slash(
      shared_types::text::escaped_utf8(platform::utf8_of(fs::path(full).lexically_relative(root))));
}

// True when some part of the relative path is a name the walk skips: the
// walker lists everything, so skipped folders are dropped with their content.
bool under_ignored(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start && folders::is_ignored_name(relative.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string time_text(std::int64_t unix_ns) { return file_time_text(file_time_from_unix_ns(unix_ns)); }

// A root that exists but lists nothing while the library holds present files
// of it is taken for an unmounted disk, not for a library that was emptied.
Result<bool> empty_while_known(ScanContext& c, const fs::path& root, std::string_view path_id) {
  std::error_code ec;
  if (fs::directory_iterator(root, ec) != fs::directory_iterator() || ec) return false;
  auto known = c.pool.read([&](db::Connection& conn) { return db::scan::count_present_media_files(conn, path_id); });
  if (!known) return tl::unexpected(PipelineError::from_db(std::move(known.error())));
  return *known > 0;
}

Result<bool> root_unusable(ScanContext& c, const db::library::LibraryPathRow& path, const LibraryPathError& error) {
  c.walk_complete = false;
  const std::string message = error.text();
  shared_types::log::warn(kTarget, "корень пути недоступен", {{"path", path.path}, {"error", message}});
  const std::string id = shared_types::new_id("se");
  const std::string now = shared_types::now_utc();
  auto r = write(c, [&](db::Connection& conn) {
    return db::scan::record_path_unavailable(
        conn, path.id, db::library::NewScanError{id, c.job_id(), path.path, "path_unavailable", message, now});
  });
  if (!r) return shared_types::forward_error(r);
  c.counters().errors += 1;
  progress_snapshot(c.progress, true);
  return false;
}

// Batches handed from the thread that lists the tree to the one that
// compares, probes and applies them. On a rescan the listing (a stat a file)
// and the comparison with the stored state take about as long each, and one
// stood still while the other ran.
class BatchHandoff {
 public:
  // False once the taking side has stopped.
  bool push(WalkBatch batch) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || batches_.size() < kAhead; });
    if (stopped_) return false;
    batches_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // Empty once the walk has ended and every batch was taken.
  std::optional<WalkBatch> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return ended_ || !batches_.empty(); });
    if (batches_.empty()) return std::nullopt;
    WalkBatch batch = std::move(batches_.front());
    batches_.pop_front();
    room_.notify_one();
    return batch;
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
  }

 private:
  // Enough batches ahead that the listing goes on while the taking side
  // reads the stored files of a quick rescan (some 6,000 files' worth on a
  // rescan of 10,000); more would only hold memory, some 40 KiB a batch.
  static constexpr std::size_t kAhead = 32;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<WalkBatch> batches_;
  bool ended_ = false;
  bool stopped_ = false;
};

struct Walked {
  bool complete = true;                            // no folder failed to list
  bool stopped = false;                            // the job was asked to stop before the walk's end
  bool start_failed = false;                       // the start itself could not be listed
  std::vector<std::string> unreadable;             // files whose attributes could not be read
  std::vector<std::string> unreadable_folders;     // folders below the start that could not be listed
  std::optional<std::int64_t> marked_walk_states;  // when the walk only marked stored states (clean_root)
};

// Threads that list the tree: a quick rescan of 10,000 unchanged files in
// 550 folders took 44 ms with four, 46 with two and 51 with one (medians
// of ten); eight gained nothing over four.
constexpr std::size_t kListingThreads = 4;

// The writer's page cache while a first fill closes, in KiB.
constexpr std::int64_t kFillCloseCacheKib = 8 * 1024;

// Lists the tree below `start` into batches on a thread of its own while
// this one probes and applies them, in walk order.
Result<Walked> walk_in_batches(ScanContext& c, const fs::path& root, const fs::path& start, std::string_view path_id,
                               std::int64_t stored_files) {
  const bool path_had_rows = stored_files > 0;
  Walked walked;
  BatchHandoff handoff;
  std::exception_ptr thrown;
  auto list = [&] {
    try {
      // Skipped names are not entered: a .git or @eaDir tree is never listed.
      folders::WalkSettings settings{c.target.empty() ? root : start};
      settings.skip = [](std::string_view name) { return folders::is_ignored_name(name); };
      // The stored form of each path is made by the thread that listed it.
      folders::SplitWalker walker(settings, kListingThreads, 1024, [&root](folders::WalkEntry& entry) {
        if (entry.type == folders::EntryType::File || entry.type == folders::EntryType::Directory)
          entry.text = relative_text(entry.path, root);
      });
      WalkBatch batch;
      auto full = [&] {
        return batch.files.size() >= kBatchLimit || batch.folders.size() >= kBatchLimit ||
               batch.errors.size() >= kBatchLimit;
      };
      if (const auto st = platform::info_of(start))
        batch.folders.push_back(WalkFolder{c.target, time_text(st->modified_unix_ns)});
      while (auto step = walker.next()) {
        if (!*step) {
          const folders::WalkFailure& failure = step->error();
          const std::string relative = failure.path.empty() ? std::string()
                                                            : relative_text(failure.path.native(), root);
          if (under_ignored(relative)) continue;
          probe::WalkErrorInput error;
          error.relative_path = relative;
          error.is_file = failure.is_file;
          if (failure.is_file) {
            error.message = "атрибуты файла не читаются";
            walked.unreadable.push_back(relative);
          } else {
            error.message = failure.path.empty()
                                ? failure.message
                                : fmt::format("IO error for operation on {}: {}",
                                              shared_types::text::lossy_utf8(platform::utf8_of(failure.path)),
                                              failure.message);
            walked.complete = false;
            if (failure.path.empty() || failure.path == settings.start)
              walked.start_failed = true;
            else
              walked.unreadable_folders.push_back(relative);
          }
          batch.errors.push_back(std::move(error));
        } else {
          folders::WalkEntry& entry = **step;
          if (entry.type == folders::EntryType::Symlink) {
            // Never followed (a link may lead out of the library or back
            // into it); the user is told the folder's music is not here.
            const std::string relative = relative_text(entry.path, root);
            const auto target = platform::info_of(fs::path(entry.path));
            if (target && target->kind == platform::FileKind::directory && !under_ignored(relative))
              batch.errors.push_back({relative, "ссылка на папку не проходится: обход не следует по ссылкам", false,
                                      "folder_link_skipped"});
          }
          if (entry.type != folders::EntryType::File && entry.type != folders::EntryType::Directory) continue;
          std::string relative = std::move(entry.text);
          if (under_ignored(relative)) continue;
          if (entry.type == folders::EntryType::Directory) {
            c.progress.status->set_current(relative);
            batch.folders.push_back(WalkFolder{std::move(relative), time_text(entry.modified_unix_ns)});
          } else {
            if (!format::classify_extension(relative)) continue;
            c.progress.status->set_current(relative);
            batch.files.push_back(WalkFile{std::move(entry.path), std::move(relative), entry.size,
                                           file_time_from_unix_ns(entry.modified_unix_ns)});
          }
        }
        if (full() && !handoff.push(std::exchange(batch, WalkBatch{}))) break;
      }
      handoff.push(std::move(batch));  // an empty one is taken as nothing
    } catch (...) {
      thrown = std::current_exception();
    }
    handoff.end();
  };
  std::thread lister(list);
  // The lister may not outlive what it fills, whichever way this returns.
  struct Join {
    BatchHandoff& handoff;
    std::thread& lister;
    ~Join() {
      handoff.stop();
      if (lister.joinable()) lister.join();
    }
  } join{handoff, lister};

  // The writer applies one group while the walk lists and probes the next.
  PendingBatch pending;
  pending.path_had_rows = path_had_rows;
  // Read while the lister gets ahead: one pass over the stored files costs a
  // third of looking each batch up, which held the whole walk back.
  if (c.mode == db::library::ScanMode::quick && path_had_rows && stored_files <= kKnownFilesAtOnce) {
    // The writer has nothing to do before the first group: it reads the
    // walk states, whose pages the marks at the walk's end then find in its
    // cache, beside the read connection's media rows.
    auto states = c.writer.submit(
        [id = std::string(path_id)](db::Connection& conn) { return db::scan::file_walk_states(conn, id); });
    std::optional<db::scan::KnownFiles> probed;
    auto known = c.pool.read([&](db::Connection& conn) -> tl::expected<void, db::DbError> {
      auto files = db::scan::probed_files(conn, path_id);
      if (!files) return shared_types::forward_error(files);
      auto folders = db::scan::known_folders(conn, path_id);
      if (!folders) return shared_types::forward_error(folders);
      probed = std::move(*files);
      pending.known_folders = std::move(*folders);
      return {};
    });
    auto paths = std::move(states).get();
    if (!known) return tl::unexpected(PipelineError::from_db(std::move(known.error())));
    if (!paths) return tl::unexpected(PipelineError::from_db(std::move(paths.error())));
    pending.known = db::scan::known_files(std::move(*paths), *probed);
  }
  bool stopped = false;
  while (auto batch = handoff.pop()) {
    if (auto r = probe_batch(c, *batch, path_id, root, pending); !r) return shared_types::forward_error(r);
    if (c.stopping()) {
      // What was probed goes in; the rest of the tree waits for the next
      // scan, which finds it unchanged or new as usual.
      stopped = true;
      handoff.stop();
      break;
    }
  }
  if (auto r = settle_batch(c, pending, path_id); !r) return shared_types::forward_error(r);
  // Every batch was taken (or the taking stopped), so the lister has ended.
  lister.join();
  if (thrown) std::rethrow_exception(thrown);
  if (stopped) {
    walked.complete = false;
    walked.stopped = true;
  }
  if (pending.known && pending.only_known && !stopped) walked.marked_walk_states = pending.marked_known;
  return walked;
}

}  // namespace

Result<bool> walk_phase(ScanContext& c, const db::library::LibraryPathRow& path) {
  c.unreadable_files.clear();
  {
    const std::string now = shared_types::now_utc();
    if (auto r = write(c, [&](db::Connection& conn) { return db::scan::stamp_scan_started(conn, path.id, now); }); !r)
      return shared_types::forward_error(r);
  }

  auto inspected = inspect_root(path.path);
  if (!inspected) return root_unusable(c, path, inspected.error());
  const fs::path root = inspected->canonical;
  auto emptied = empty_while_known(c, root, path.id);
  if (!emptied) return shared_types::forward_error(emptied);
  if (*emptied) return root_unusable(c, path, LibraryPathError{LibraryPathError::Kind::Unavailable, path.path});

  if (path.fs_case_sensitive != inspected->case_sensitive) {
    if (auto r = write(c,
                       [&](db::Connection& conn) {
                         return db::scan::store_case_sensitivity(conn, path.id, inspected->case_sensitive);
                       });
        !r)
      return shared_types::forward_error(r);
  }
  {
    const std::string now = shared_types::now_utc();
    if (auto r = write(
            c, [&](db::Connection& conn) { return db::scan::mark_root_reachable(conn, path.id, path.path, now); });
        !r)
      return shared_types::forward_error(r);
  }
  std::int64_t stored_files = 0;
  {
    auto known = c.pool.read([&](db::Connection& conn) { return db::scan::count_media_files(conn, path.id); });
    if (!known) return tl::unexpected(PipelineError::from_db(std::move(known.error())));
    c.counters().files_total += *known;
    stored_files = *known;
  }
  const bool path_had_rows = stored_files > 0;

  // The stored target is outside input: it must stay below the root.
  if (c.target_error)
    return tl::unexpected(PipelineError{PipelineError::Kind::Target, std::nullopt, c.target_error->text()});
  auto start = target_start(root, c.target);
  if (!start) return tl::unexpected(PipelineError{PipelineError::Kind::Target, std::nullopt, start.error().text()});

  // A fill an earlier scan left open is closed before this walk builds on
  // it; a path walked into a catalogue without a track opens one, with the
  // writer's triggers off until it closes.
  bool filling = false;
  {
    const std::string now = shared_types::now_utc();
    auto opened = write(c, [&](db::Connection& conn) -> tl::expected<bool, db::DbError> {
      if (auto r = db::first_fill::finish_abandoned(conn, c.job_id()); !r) return shared_types::forward_error(r);
      if (path_had_rows || !c.first_fill) return false;
      auto begun = db::first_fill::begin(conn, c.job_id(), now);
      if (begun && *begun) db::first_fill::set_triggers(conn, false);
      return begun;
    });
    if (!opened) return shared_types::forward_error(opened);
    filling = *opened;
  }
  struct TriggersBack {
    ScanContext& c;
    bool owed;
    ~TriggersBack() {
      if (owed)
        (void)c.writer.call([](db::Connection& conn) -> tl::expected<void, db::DbError> {
          db::first_fill::set_triggers(conn, true);
          return {};
        });
    }
  } triggers_back{c, filling};
  auto walked = walk_in_batches(c, root, *start, path.id, stored_files);
  if (filling) {
    // A walk that failed leaves its fill to the next scan or database open.
    triggers_back.owed = false;
    auto closed = c.writer.call([&](db::Connection& conn) -> tl::expected<bool, db::DbError> {
      db::first_fill::set_triggers(conn, true);
      if (!walked) return false;
      // Every count and document is read once, as a sweep: with the writer's
      // whole cache a fill of 200,000 files held 28 MiB more at its peak.
      auto finished = db::with_cache_size(conn, kFillCloseCacheKib, [&] { return db::first_fill::finish(conn); });
      if (!finished) return finished;
      if (auto r = db::shrink_memory(conn); !r) return shared_types::forward_error(r);
      return finished;
    });
    if (walked && !closed) return tl::unexpected(PipelineError::from_db(std::move(closed.error())));
  }
  if (!walked) return shared_types::forward_error(walked);
  bool complete = c.target.empty() && walked->complete;
  // A folder that could not be listed holds back only what lies under it:
  // its files count as seen, and the sheets, images and missing marks of
  // the rest of the path go ahead.
  const bool cleanable = c.target.empty() && !walked->stopped && !walked->start_failed;
  c.unreadable_files = std::move(walked->unreadable);
  const std::optional<std::int64_t> marked_walk_states = walked->marked_walk_states;
  for (const std::string& folder : walked->unreadable_folders) {
    auto under = c.pool.read(
        [&](db::Connection& conn) { return db::scan::present_files_below(conn, path.id, folder); });
    if (!under) return tl::unexpected(PipelineError::from_db(std::move(under.error())));
    c.unreadable_files.insert(c.unreadable_files.end(), std::make_move_iterator(under->begin()),
                              std::make_move_iterator(under->end()));
  }

  {
    // Folders walked now without a listing error are readable again.
    const std::string now = shared_types::now_utc();
    const std::string start_text = relative_path_text(root, c.target);
    if (auto r = write(c,
                       [&](db::Connection& conn) {
                         return db::scan::resolve_readable_folders(conn, c.job_id(), start_text, now);
                       });
        !r)
      return shared_types::forward_error(r);
  }
  c.walk_complete = c.walk_complete && complete;
  if (complete) c.walked_whole.push_back(path.id);
  if (cleanable) {
    if (auto r = cue_phase(c, path, root); !r) return shared_types::forward_error(r);
    if (auto r = sacd_step(c, path, root); !r) return shared_types::forward_error(r);
    if (auto r = set_phase(c, ScanPhase::cleaning); !r) return shared_types::forward_error(r);
    const std::vector<std::string> unreadable = std::move(c.unreadable_files);
    c.unreadable_files.clear();
    const std::string now = shared_types::now_utc();
    auto cleaned = write(c, [&](db::Connection& conn) {
      return clean_root(conn, c.job_id(), unreadable, path.id, now, marked_walk_states);
    });
    if (!cleaned) return shared_types::forward_error(cleaned);
    c.missing += static_cast<std::int64_t>(cleaned->missing);
    if (cleaned->missing > 0) {
      // The errors of files that are gone go with them.
      const std::string prefix = relative_path_text(root, "") + "/";
      auto resolved = write(
          c, [&](db::Connection& conn) { return db::scan::resolve_missing_file_errors(conn, path.id, prefix, now); });
      if (!resolved) return shared_types::forward_error(resolved);
    }
  }
  {
    const std::string now = shared_types::now_utc();
    if (auto r = write(c, [&](db::Connection& conn) { return db::scan::stamp_scan_finished(conn, path.id, now); }); !r)
      return shared_types::forward_error(r);
  }
  return true;
}

}  // namespace scanner::pipeline
