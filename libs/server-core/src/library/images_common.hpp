#pragma once

// What the image route files share and nothing else needs.

#include "server_core/dto/json_writer.hpp"
#include "server_core/http/message.hpp"
#include "server_core/library/image_routes.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace server_core::library::images {

template <class V>
http::Response view_response(std::uint16_t status, const V& view) {
  dto::JsonWriter w;
  view.write(w);
  return http::Response::json(status, std::move(w).str());
}

template <class V>
http::Response list_response(const std::vector<V>& views) {
  dto::JsonWriter w;
  dto::write_list(w, views);
  return http::Response::json(200, std::move(w).str());
}

// library.updated {kind, id}: every change to an owner's pictures.
void publish_owner_change(const state::AppState& state, OwnerKind kind, std::string_view owner_id);

scanner::covers::OwnerKind record_kind(OwnerKind kind) noexcept;
scanner::covers::ImageRole record_role(ImageRole role) noexcept;

}  // namespace server_core::library::images
