/*
 * Turns image rows from the database into the views sent to clients, and converts roles between
 * enum and text. image_dto_map calls image_dto for each row, which gets its link from image_url.
 * Nothing here reads the store or the database: the link rests on the ready sizes the row carries.
 */
#include "server_core/library/images.hpp"

#include <algorithm>

namespace server_core::library::images {

// The enum value is the index into kRoleTexts, so the two must keep the same order; parse_role
// relies on the same match in reverse.
std::string_view role_text(ImageRole role) noexcept { return kRoleTexts[static_cast<std::size_t>(role)]; }

std::optional<ImageRole> parse_role(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kRoleTexts.size(); ++i) {
    if (kRoleTexts[i] == text) return static_cast<ImageRole>(i);
  }
  return std::nullopt;
}

std::string image_url(const db::images::OwnedImageRow& row, std::int64_t max_size) {
  std::string url = "/api/v1/images/";
  url += row.image_id;
  url += "?size=";
  // Only a built size is named: the largest ready one within the wish, else
  // the smallest ready one. A row read without the size list has its largest.
  std::vector<std::int64_t> ready = row.ready_sizes;
  if (ready.empty() && row.ready_size) ready.push_back(*row.ready_size);
  if (ready.empty()) return url + "original";
  std::optional<std::int64_t> within;
  std::int64_t smallest = ready.front();
  for (std::int64_t size : ready) {
    smallest = std::min(smallest, size);
    // With 100, 300 and 600 ready, a wish of 400 gives 300, and a wish of 50 fits none and gives
    // 100. The list need not be sorted.
    if (size <= max_size && (!within || size > *within)) within = size;
  }
  url += std::to_string(within.value_or(smallest));
  return url;
}

dto::ImageView image_dto(const db::images::OwnedImageRow& row, std::int64_t size) {
  dto::ImageView view;
  view.id = row.image_id;
  view.url = image_url(row, size);
  view.width = row.width;
  view.height = row.height;
  view.dominant_color = row.dominant_color;
  view.role = row.role;
  view.source = row.source;
  return view;
}

std::unordered_map<std::string, dto::ImageView> image_dto_map(std::vector<db::images::OwnedImageRow> rows,
                                                              std::int64_t max_size) {
  std::unordered_map<std::string, dto::ImageView> map;
  map.reserve(rows.size());
  for (auto& row : rows) {
    auto view = image_dto(row, max_size);
    // When an owner has several rows the last one wins, so the order of the rows decides which
    // image is shown.
    map.insert_or_assign(std::move(row.owner_id), std::move(view));
  }
  return map;
}

}  // namespace server_core::library::images
