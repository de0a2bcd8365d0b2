#pragma once

// What the cover intake of a scan and the image records share: roles,
// sources, owner kinds, the pictures collected for an album and the album's
// member rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/images.hpp"
#include "db/scan/covers.hpp"
#include "db/row.hpp"

namespace scanner::covers {

// Numbered 0..7 in this order; stored as text.
enum class ImageRole { cover, back, booklet, medium, track, main, background, logo };
// Numbered 0..2; scans write tag and sidecar, only uploads write upload.
enum class ImageSource { tag, sidecar, upload };
// The link tables and owner columns are db::images::link_table and owner_column.
using OwnerKind = db::images::ImageOwnerKind;

std::string_view role_name(ImageRole role) noexcept;
std::string_view source_name(ImageSource source) noexcept;
// The priority an upload gives a link of the role: back 10, medium 20,
// booklet 30, background 40, logo 50, the others 0.
std::int64_t upload_priority(ImageRole role) noexcept;

// One picture of an album as stored by the cover collection; its bytes are
// in the image store under `sha256`.
struct CollectedCover {
  std::string sha256;
  std::optional<std::string> track_id;  // the track whose file held a tag picture
  std::string format;                   // CoverFormat name
  std::uint64_t bytes = 0;              // the original's length
  std::int64_t priority = 0;            // smaller comes first
  ImageSource source = ImageSource::tag;
  ImageRole role = ImageRole::cover;
};

// One pairing of a track of the album with its media file.
using AlbumMemberRow = db::scan::AlbumMemberRow;

struct LinkOwner {
  OwnerKind kind;
  std::string id;
};

// Role track: the cover's track (none without a track id); role main: the
// album's artist (none without one); every other role: the album.
std::optional<LinkOwner> link_owner(const CollectedCover& cover, std::string_view album_id,
                                    const std::optional<std::string>& artist_id);

}  // namespace scanner::covers
