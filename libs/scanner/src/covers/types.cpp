/*
 * Turns roles and sources into the text stored with a link, sets the priority of uploads and picks
 * the owner of a collected cover. The functions keep no state, and the record writers call them
 * while linking.
 */
#include "scanner/covers/types.hpp"

namespace scanner::covers {

std::string_view role_name(ImageRole role) noexcept {
  switch (role) {
    case ImageRole::cover: return "cover";
    case ImageRole::back: return "back";
    case ImageRole::booklet: return "booklet";
    case ImageRole::medium: return "medium";
    case ImageRole::track: return "track";
    case ImageRole::main: return "main";
    case ImageRole::background: return "background";
    case ImageRole::logo: return "logo";
  }
  // Catches a value that no case names.
  return "cover";
}

std::string_view source_name(ImageSource source) noexcept {
  switch (source) {
    case ImageSource::tag: return "tag";
    case ImageSource::sidecar: return "sidecar";
    case ImageSource::upload: return "upload";
  }
  return "tag";
}

// Roles without a case, such as cover, main and track, share priority 0.
std::int64_t upload_priority(ImageRole role) noexcept {
  switch (role) {
    case ImageRole::back: return 10;
    case ImageRole::medium: return 20;
    case ImageRole::booklet: return 30;
    case ImageRole::background: return 40;
    case ImageRole::logo: return 50;
    default: return 0;
  }
}

// A missing track or artist id gives nullopt instead of falling back to the album, so such a
// picture does not turn into an album cover.
std::optional<LinkOwner> link_owner(const CollectedCover& cover, std::string_view album_id,
                                    const std::optional<std::string>& artist_id) {
  switch (cover.role) {
    case ImageRole::track:
      if (!cover.track_id) return std::nullopt;
      return LinkOwner{OwnerKind::track, *cover.track_id};
    case ImageRole::main:
      if (!artist_id) return std::nullopt;
      return LinkOwner{OwnerKind::artist, *artist_id};
    default: return LinkOwner{OwnerKind::album, std::string(album_id)};
  }
}

}  // namespace scanner::covers
