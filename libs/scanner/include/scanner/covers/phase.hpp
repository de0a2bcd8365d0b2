#pragma once

// The covers step of a scan as the phase driver calls it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "db/connection.hpp"
#include "db/library.hpp"
#include "scanner/pipeline/job.hpp"

namespace scanner::covers {

struct CoverStats {
  std::uint64_t albums = 0;
  std::uint64_t links = 0;
  std::uint64_t variants = 0;
  std::uint64_t failed = 0;
  std::uint64_t errors = 0;  // scan errors recorded for sidecars
};

struct AlbumPassTap;

// Takes the covers of the rows the target contains into the image store;
// feeds `tap` where its album pass can (see AlbumPassTap).
pipeline::Result<CoverStats> images_phase(pipeline::ScanContext& context, const pipeline::ScanTarget& target,
                                          const std::shared_ptr<pipeline::ScanStatus>& status,
                                          db::library::ScanMode::Value mode, AlbumPassTap* tap = nullptr);

// Deletes the stored original and its 64, 256 and 512 variants.
void remove_cover_files(const pipeline::ImageStore& store, std::string_view sha256, std::string_view format);

}  // namespace scanner::covers
