#include <algorithm>

#include "db/counts.hpp"
#include "db/cache_size.hpp"
#include "db/entities.hpp"
#include "db/library.hpp"
#include "db/scan/clean.hpp"
#include "db/scan/jobs.hpp"
#include "db/scan/walk.hpp"
#include "db/search.hpp"
#include "db/transaction.hpp"
#include "scanner/pipeline/phases.hpp"
#include "shared_types/expected.hpp"

namespace scanner::pipeline {

namespace {
// The walk states, file rows and entities are swept whole, each page once:
// kept in the writer's cache, a rescan's sweeps would fill it to the top.
constexpr std::int64_t kSweepCacheKib = 8 * 1024;
}  // namespace

tl::expected<CleaningOutcome, db::DbError> clean_root(db::Connection& c, std::string_view job_id,
                                                      const std::vector<std::string>& unreadable_files,
                                                      std::string_view path_id, std::string_view now,
                                                      std::optional<std::int64_t> marked_walk_states) {
  // Files that exist but could not be read count as seen, not as gone.
  for (std::size_t i = 0; i < unreadable_files.size(); i += kBatchLimit) {
    const auto end = unreadable_files.begin() +
                     static_cast<std::ptrdiff_t>(std::min(unreadable_files.size(), i + kBatchLimit));
    std::vector<std::string> chunk(unreadable_files.begin() + static_cast<std::ptrdiff_t>(i), end);
    if (auto r = db::library::mark_seen(c, path_id, job_id, chunk, now); !r) return shared_types::forward_error(r);
  }
  CleaningOutcome outcome;
  auto swept = db::with_cache_size(c, kSweepCacheKib, [&]() -> tl::expected<void, db::DbError> {
    // The files marked missing and the artist counts they change commit together.
    auto tx = db::Transaction::begin(c);
    if (!tx) return shared_types::forward_error(tx);
    // The walk state of what this job did not see goes first: every state row
    // left of the root is then one this job saw, so the count below reads the
    // index by kind alone, where it read every row for its job and the drop
    // read them all again. The missing mark looks only at rows this job saw,
    // which the drop keeps.
    // A walk that only marked stored states, each once, saw them all when
    // they are as many as the path holds: counted by an index, where the
    // drop reads every row.
    bool none_unseen = false;
    if (marked_walk_states && unreadable_files.empty()) {
      auto stored = db::scan::count_states(c, path_id);
      if (!stored) return shared_types::forward_error(stored);
      none_unseen = *stored == *marked_walk_states;
    }
    if (!none_unseen) {
      auto dropped = db::scan::drop_unseen_states(c, path_id, job_id);
      if (!dropped) return shared_types::forward_error(dropped);
      outcome.state_rows = static_cast<std::uint64_t>(*dropped);
    }
    // Every file walk state this job marked seen stands for one present media
    // row at its path: the walk marks or writes the two together, and a row
    // this job saw is never moved away. So when the present rows of the root
    // are as many as those marks, none is unseen, and the read of every media
    // row is not needed. Unreadable files are marked whether or not they
    // have a present row, so with any of them the rows are looked at.
    bool all_seen = false;
    if (unreadable_files.empty()) {
      auto marked = db::scan::count_file_states(c, path_id);
      if (!marked) return shared_types::forward_error(marked);
      auto present = db::scan::count_present_media_files(c, path_id);
      if (!present) return shared_types::forward_error(present);
      all_seen = *present == *marked;
    }
    if (!all_seen) {
      auto missing = db::scan::mark_unseen_missing(c, path_id, job_id, now);
      if (!missing) return shared_types::forward_error(missing);
      outcome.missing = static_cast<std::uint64_t>(*missing);
    }
    // Only a walk that saw something vanish has detected a change here; new and
    // changed files are counted by the close.
    if (outcome.missing > 0 || outcome.state_rows > 0) {
      if (auto r = db::scan::mark_changes_detected(c, job_id); !r) return shared_types::forward_error(r);
    }
    if (auto r = db::counts::settle(c); !r) return shared_types::forward_error(r);
    return tx->commit();
  });
  if (!swept) return shared_types::forward_error(swept);

  // The album artist vote: an album whose files named no album artist takes
  // the track artist with the most tracks on it. The vote and the refresh of
  // the documents it touches commit together: one commit instead of one per
  // document, and no document left naming the old artist.
  auto vote = db::Transaction::begin(c);
  if (!vote) return shared_types::forward_error(vote);
  auto voters = db::scan::albums_without_artist(c);
  if (!voters) return shared_types::forward_error(voters);
  // By groups of albums: on a first scan every album was voted, and their
  // tracks' ids together grow with the library; and one statement over every
  // album kept a copy of each album page it changed until it ended (tens of
  // MiB at a million files).
  constexpr std::size_t kAlbumsPerRefresh = 400;
  for (std::size_t i = 0; i < voters->size(); i += kAlbumsPerRefresh) {
    const auto from = voters->begin() + static_cast<std::ptrdiff_t>(i);
    db::search::SearchRefresh refresh;
    refresh.changed_album_ids.assign(
        from, from + static_cast<std::ptrdiff_t>(std::min(kAlbumsPerRefresh, voters->size() - i)));
    if (auto r = db::scan::vote_album_artists(c, refresh.changed_album_ids); !r) return shared_types::forward_error(r);
    // Albums whose every document already names the artist just voted, as
    // on a first scan where the walk's documents named it, keep them as they
    // are: reading their tracks' texts again was most of the cleaning.
    auto standing = db::search::take_albums_named_as_voted(c, refresh.changed_album_ids);
    if (!standing) return shared_types::forward_error(standing);
    if (!standing->empty()) {
      std::sort(standing->begin(), standing->end());
      std::erase_if(refresh.changed_album_ids,
                    [&](const std::string& id) { return std::binary_search(standing->begin(), standing->end(), id); });
    }
    if (auto r = db::search::refresh_docs(c, refresh, now); !r) return shared_types::forward_error(r);
  }
  if (auto r = db::counts::settle(c); !r) return shared_types::forward_error(r);
  if (auto r = vote->commit(); !r) return shared_types::forward_error(r);

  auto pruned = db::with_cache_size(c, kSweepCacheKib, [&]() -> tl::expected<void, db::DbError> {
    auto tx = db::Transaction::begin(c);
    if (!tx) return shared_types::forward_error(tx);
    if (auto r = db::entities::prune_with_heirs(c, now, job_id); !r) return shared_types::forward_error(r);
    if (auto r = db::counts::settle(c); !r) return shared_types::forward_error(r);
    return tx->commit();
  });
  if (!pruned) return shared_types::forward_error(pruned);
  return outcome;
}

}  // namespace scanner::pipeline
