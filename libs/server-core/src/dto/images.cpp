/*
 * Writes image descriptions, cache totals and purge results as flat JSON objects.
 */
#include "server_core/dto/images.hpp"

namespace server_core::dto {

// The key strings are what a client sees: dominant_color goes out as dominantColor. Renaming a
// field leaves the output alone, while editing a key changes it.
void ImageView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("url", url)
      .member("width", width)
      .member("height", height)
      .member("dominantColor", dominant_color)
      .member("role", role)
      .member("source", source)
      .end_object();
}

// Opens and closes its own object, so the caller must be at a place where the writer can take a
// value.
void ImageCacheStats::write(JsonWriter& w) const {
  w.begin_object()
      .member("dir", dir)
      .member("files", files)
      .member("bytes", bytes)
      .member("removableFiles", removable_files)
      .member("removableBytes", removable_bytes)
      .end_object();
}

void ImageCachePurgeResult::write(JsonWriter& w) const {
  w.begin_object()
      .member("removedFiles", removed_files)
      .member("removedBytes", removed_bytes)
      .member("removedRows", removed_rows)
      .end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::ImageOrderRequest)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ImageSizeQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ImageRoleQuery)
