#pragma once

// SACD disc images in a scan: after a complete walk every image's catalogue
// is read again and the image becomes the tracks of its plain stereo area.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/connection.hpp"
#include "db/entities.hpp"
#include "sacd/error.hpp"
#include "sacd/image_file.hpp"
#include "sacd/toc.hpp"

namespace scanner::pipeline {

struct SacdImageEntry {
  std::string media_file_id;
  std::string pid;
  std::optional<std::string> disc_date;
  sacd::SacdToc toc;
};

struct SacdFailure {
  std::string path;  // the full display path of the image
  std::string message;
  std::string kind;  // "sacd_unreadable", "sacd_catalog", "sacd_no_playable_area"
};

struct SacdPanicked {};

struct SacdCatalog {
  std::variant<sacd::SacdToc, sacd::SacdReadError, SacdPanicked> value;
};

// The catalogue reader behind a guard: anything it throws becomes Panicked.
SacdCatalog read_sacd_catalog_guarded(const sacd::ImageFile& image);

// One entity input per track of the plain stereo area (none without one),
// each addressing its frames inside the image.
std::vector<db::entities::EntityInput> sacd_virtual_tracks(const SacdImageEntry& image);

// Writer job: each image's whole-file stream goes, the virtual tracks are
// applied, the failures become scan errors.
tl::expected<void, db::DbError> apply_sacd_images(db::Connection& connection, const std::vector<SacdImageEntry>& images,
                                                  std::string_view now, const std::vector<SacdFailure>& failures,
                                                  std::string_view job_id);

}  // namespace scanner::pipeline
