#pragma once

// What the image route files share and nothing else needs.

#include "server_core/library/image_routes.hpp"

#include <string_view>

namespace server_core::library::images {

// library.updated {kind, id}: every change to an owner's pictures.
void publish_owner_change(const state::AppState& state, OwnerKind kind, std::string_view owner_id);

scanner::covers::OwnerKind record_kind(OwnerKind kind) noexcept;
scanner::covers::ImageRole record_role(ImageRole role) noexcept;

}  // namespace server_core::library::images
