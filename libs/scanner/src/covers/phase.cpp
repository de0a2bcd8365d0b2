#include "scanner/covers/phase.hpp"

#include "scanner/covers/images.hpp"
#include "scanner/covers/store.hpp"

namespace scanner::covers {

pipeline::Result<CoverStats> images_phase(pipeline::ScanContext& context, const pipeline::ScanTarget& target,
                                          const std::shared_ptr<pipeline::ScanStatus>& status,
                                          db::library::ScanMode::Value mode, AlbumPassTap* tap) {
  ImagesPhaseInput input{context.pool,     context.writer, context.images.images, target,
                         status,           mode == db::library::ScanMode::full,   context.progress.clock};
  input.tap = tap;
  input.job_id = context.job_id();
  auto stats = run_images_phase(input);
  if (!stats) return tl::unexpected(pipeline::PipelineError::wrap(pipeline::PipelineError::Kind::Covers,
                                                                  std::move(stats.error())));
  context.counters().errors += static_cast<std::int64_t>(stats->errors);
  return *stats;
}

void remove_cover_files(const pipeline::ImageStore& store, std::string_view sha256, std::string_view format) {
  remove_cover_files(store.images, sha256, format);
}

// Only while nothing links the picture: a link made since the caller's read
// keeps the row instead of failing the whole step on the reference.
tl::expected<std::int64_t, db::DbError> delete_image(db::Connection& connection, std::string_view image_id) {
  return connection.execute(
      "DELETE FROM images WHERE id = ? AND id NOT IN (SELECT image_id FROM album_images) AND id NOT IN (SELECT "
      "image_id FROM artist_images) AND id NOT IN (SELECT image_id FROM track_images)",
      image_id);
}

}  // namespace scanner::covers
