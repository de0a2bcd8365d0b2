#pragma once

// The images phase of a scan. The album pass takes each selected album's
// pictures into the store and replaces its scanned links: albums go in
// groups of about 2,000 files, the group's files are read on up to eight
// threads, each album's pictures are taken in its own order, and one writer
// job writes the group's albums in album order. The variant pass builds the
// pending 64, 256 and 512 JPEG variants of stored originals, up to four
// pictures at a time within a budget of decoded pixels, each decoded shrunk
// to its largest pending size, and records each batch by one writer job.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "cover_pipeline/image.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/writer.hpp"
#include "scanner/covers/collect.hpp"
#include "scanner/covers/phase.hpp"
#include "scanner/covers/reads.hpp"
#include "scanner/pipeline/paths.hpp"
#include "scanner/pipeline/status.hpp"

namespace scanner::covers {

// One member row of an album the pass took in, as another step of a full
// scan sees it: the row, its stream, the path its file was read at and what
// the steps that read its file and listed its folder saw (null where no
// step did).
struct TappedMember {
  const AlbumMemberRow* row = nullptr;
  MemberStream stream;
  const std::filesystem::path* path = nullptr;
  const StepSight* file = nullptr;
  const StepSight* folder = nullptr;
};

// Lets another step of a full scan ride on the album pass, which reads the
// tags of every file and lists every folder anyway (the lyrics would read
// them all again). The pass feeds it only when it takes in every album with
// tracks: the target covers every file row and every library path is usable.
struct AlbumPassTap {
  StepAsk ask;  // asked on the threads that read the files
  // After each group's files were read: its albums' member rows, album by
  // album. Groups come one after the other, not always on the same thread.
  std::function<void(std::span<const TappedMember>)> take;
  bool complete = false;  // set once every album with tracks was fed
  // Fed by a pass over the albums of changed files too (a quick scan's),
  // which then leaves `complete` unset.
  bool partial = false;
};

struct ImagesPhaseInput {
  const db::pool::Pool& pool;
  const db::writer::WriterHandle& writer;
  std::filesystem::path store;  // the image store folder
  pipeline::ScanTarget target;
  std::shared_ptr<pipeline::ScanStatus> status;
  bool full = false;      // every album, not only those with changed files
  pipeline::Clock clock;  // times the slow-album warning
  // How the album pass marks its files: group by group, or after its last
  // group by one sweep over the file rows (only where every album is taken
  // in), or by the share of the file rows that are due.
  enum class Marks { by_share, by_group, sweep };
  Marks marks = Marks::by_share;
  AlbumPassTap* tap = nullptr;
  // The job whose scan errors the sidecars that cannot be taken in become;
  // without one they are only counted as failed.
  std::string job_id{};
};

// Both passes. The first failed read or writer job ends the phase with its
// DbError; what was written before it stays.
tl::expected<CoverStats, db::DbError> run_images_phase(const ImagesPhaseInput& input);

// The album pass alone: adds to albums, links and failed.
tl::expected<void, db::DbError> album_pass(const ImagesPhaseInput& input, CoverStats& stats);

// The variant pass alone: adds to variants and failed. It pages through the
// pending rows in their order, past the rows it has tried, so rows that stay
// pending (an original that cannot be read, a variant that cannot be written)
// never hide the rows after them; each picture is handled at most once.
tl::expected<void, db::DbError> variant_pass(const ImagesPhaseInput& input, CoverStats& stats);

// The pictures no link refers to, 200 at a time: each row is deleted first,
// under the condition that nothing links it (so a picture linked again in the
// meantime keeps its row and its files), and only the files of rows actually
// deleted are removed. Answers the number of rows deleted.
tl::expected<std::int64_t, db::DbError> purge_unlinked_images(const db::pool::Pool& pool,
                                                              const db::writer::WriterHandle& writer,
                                                              const std::filesystem::path& store);

// One picture of the variant pass, with all its pending sizes.
struct PendingImage {
  std::string image_id;
  std::string sha256;
  std::string format;
  std::vector<std::int64_t> sizes;
};

// Groups a page of pending rows into pictures: rows of `seen` pictures are
// passed over, at most 100 pictures are taken, and when the page is full the
// picture whose rows reach its end is left for the next page (unless it is
// the only one), so a picture's sizes are not split. Answers the pictures and
// the number of rows consumed; the next page starts after the last of them.
struct PendingBatch {
  std::vector<PendingImage> images;
  std::size_t consumed = 0;
};
PendingBatch group_pending(const std::vector<PendingVariantRow>& rows, std::size_t page_limit,
                           const std::unordered_set<std::string>& seen);

// cover_pipeline::decode_within behind a guard, for the variants that fit
// `box`: an exception inside it is a third outcome instead of the end of the
// scan.
struct DecodePanicked {};
using GuardedDecode = std::variant<cover_pipeline::ShrunkImage, cover_pipeline::DecodeError, DecodePanicked>;
GuardedDecode decode_cover_guarded(std::span<const std::uint8_t> bytes, std::uint32_t box) noexcept;

}  // namespace scanner::covers
