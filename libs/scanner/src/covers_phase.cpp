/*
 * Provides a cover step that logs one line and returns default stats without reading its
 * arguments. Removing cover files does nothing here, while delete_image does run its DELETE, with
 * the id bound as a parameter.
 */
#include "scanner/covers_phase.hpp"

#include "shared_types/log.hpp"

namespace scanner::covers {

pipeline::Result<CoverStats> images_phase(pipeline::ScanContext&, const pipeline::ScanTarget&,
                                          const std::shared_ptr<pipeline::ScanStatus>&, db::library::ScanMode::Value) {
  shared_types::log::info("scanner::covers", "сбор обложек ещё не подключён: шаг пропущен");
  return CoverStats{};
}

void remove_cover_files(const pipeline::ImageStore&, std::string_view, std::string_view) {}

tl::expected<std::int64_t, db::DbError> delete_image(db::Connection& connection, std::string_view image_id) {
  return connection.execute("DELETE FROM images WHERE id = ?", image_id);
}

}  // namespace scanner::covers
