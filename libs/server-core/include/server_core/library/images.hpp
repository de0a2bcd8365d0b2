#pragma once

// What every image object of the API rests on: the URL a client fetches an
// image under, the role vocabulary of image links, and the image objects of
// a list of owners. No input or output; nothing here fails.

#include "server_core/dto/images.hpp"

#include "db/images.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server_core::library::images {

// Numbered in this order; the text is the stored `role` of the link tables.
enum class ImageRole : std::uint8_t { cover, back, booklet, medium, track, main, background, logo };

inline constexpr std::array<std::string_view, 8> kRoleTexts{"cover", "back", "booklet",    "medium",
                                                            "track", "main", "background", "logo"};

// Lists show 256-pixel variants, detail routes 512.
inline constexpr std::int64_t LIST_COVER_SIZE = 256;
inline constexpr std::int64_t DETAIL_COVER_SIZE = 512;

std::string_view role_text(ImageRole role) noexcept;
// Exact, case-sensitive match of one of the role texts; anything else is none.
std::optional<ImageRole> parse_role(std::string_view text) noexcept;

// "/api/v1/images/<id>?size=<n>": n is the largest ready variant at or below
// `max_size`, else the smallest ready one, so that a URL never names a size
// that is not built; "original" when no variant is ready. The id is
// inserted as stored (ids are hex or UUID text).
std::string image_url(const db::images::OwnedImageRow& row, std::int64_t max_size);

// The image object of a link row, its URL capped at `size`.
dto::ImageView image_dto(const db::images::OwnedImageRow& row, std::int64_t size);

// Owner id to image object; of several rows of one owner the last wins.
std::unordered_map<std::string, dto::ImageView> image_dto_map(std::vector<db::images::OwnedImageRow> rows,
                                                              std::int64_t max_size);

}  // namespace server_core::library::images
