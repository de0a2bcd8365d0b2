/*
 * Splits image data by direction. The views turn themselves into JSON by filling a JsonWriter in
 * write(), while the request structs have no write() and are described by the Record tables
 * instead, which tie each wire name to a field. The macro lines stay last because a Record
 * specialisation has to be declared before anything instantiates it.
 */
#pragma once

// Images as the API shows them: the image object every image-bearing view
// embeds, the image cache's two answers, and the image routes' body and
// queries.

#include "server_core/dto/common.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

struct ImageView {
  std::string id;
  std::string url;  // "/api/v1/images/<id>?size=<pixels or original>"
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> dominant_color;
  std::string role;
  std::string source;

  void write(JsonWriter& w) const;
};
using ImageDto = ImageView;

struct ImageCacheStats {
  std::string dir;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t removable_files = 0;
  std::uint64_t removable_bytes = 0;

  void write(JsonWriter& w) const;
};

struct ImageCachePurgeResult {
  std::uint64_t removed_files = 0;
  std::uint64_t removed_bytes = 0;
  std::uint64_t removed_rows = 0;

  void write(JsonWriter& w) const;
};

// Body of POST /api/v1/library/{kind}/{id}/images/order (plain-text failures).
struct ImageOrderRequest {
  // A vector, so the ids keep their sequence; the type itself does not rule out an empty list or
  // repeated ids.
  std::vector<std::string> image_ids;
};

struct ImageSizeQuery {
  // Text rather than a number, since ImageView::url shows that a size is either a pixel count or
  // the word original.
  std::optional<std::string> size;
};

struct ImageRoleQuery {
  std::optional<std::string> role;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::ImageOrderRequest> {
  using T = server_core::dto::ImageOrderRequest;
  static constexpr std::string_view name = "ImageOrderRequest";
  // The call is written json_decode::members because a bare members would name the variable being
  // declared here. The string is the wire name, so renaming the C++ field leaves the API
  // unchanged.
  static constexpr auto members = json_decode::members(required("imageIds", &T::image_ids));
};

template <>
struct Record<server_core::dto::ImageSizeQuery> {
  using T = server_core::dto::ImageSizeQuery;
  static constexpr std::string_view name = "ImageSizeQuery";
  static constexpr auto members = json_decode::members(optional("size", &T::size));
};

template <>
struct Record<server_core::dto::ImageRoleQuery> {
  using T = server_core::dto::ImageRoleQuery;
  static constexpr std::string_view name = "ImageRoleQuery";
  static constexpr auto members = json_decode::members(optional("role", &T::role));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::ImageOrderRequest)
SERVER_CORE_DTO_QUERY(server_core::dto::ImageSizeQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::ImageRoleQuery)
