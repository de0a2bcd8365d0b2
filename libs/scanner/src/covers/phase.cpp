/*
 * Runs the cover step of a scan: it packs the scan context's pool, writer, image store and clock
 * into one input, runs the job and folds the outcome back into that context. A failure is wrapped
 * as a pipeline error of kind Covers.
 */
#include "scanner/covers/phase.hpp"

#include "scanner/covers/images.hpp"
#include "scanner/covers/store.hpp"

namespace scanner::covers {

pipeline::Result<CoverStats> images_phase(pipeline::ScanContext& context, const pipeline::ScanTarget& target,
                                          const std::shared_ptr<pipeline::ScanStatus>& status,
                                          db::library::ScanMode::Value mode, AlbumPassTap* tap) {
  ImagesPhaseInput input{
      context.pool,          context.writer, context.images.images, target, status, mode == db::library::ScanMode::full,
      context.progress.clock};
  input.tap = tap;
  input.job_id = context.job_id();
  auto stats = run_images_phase(input);
  if (!stats)
    return tl::unexpected(
        pipeline::PipelineError::wrap(pipeline::PipelineError::Kind::Covers, std::move(stats.error())));
  // Errors of single pictures do not fail the step; they are added to the scan's own counter.
  context.counters().errors += static_cast<std::int64_t>(stats->errors);
  return *stats;
}

void remove_cover_files(const pipeline::ImageStore& store, std::string_view sha256, std::string_view format) {
  remove_cover_files(store.images, sha256, format);
}

}  // namespace scanner::covers
