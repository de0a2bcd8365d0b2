#pragma once

// The probe's route for disc images (extension iso): an SACD image is one
// media file of container "sacd" described by its plain stereo area; anything
// else readable is refused, not failed.

#include "scanner/probe/outcome.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace sacd {
struct SacdArea;
struct SacdTrack;
struct SacdToc;
}  // namespace sacd

namespace scanner::probe {

// Reads only the table-of-contents sectors (and, for an image that is no
// SACD, the 6 bytes of an ISO 9660 descriptor at 32768).
ProbeOutcome probe_sacd_image(const std::filesystem::path& path);

// "areas" of probe_data: multichannel, channels, format, start_lsn, end_lsn
// and the number of tracks of every area, in the reader's order.
nlohmann::json sacd_area_values(std::span<const sacd::SacdArea> areas);

// "tracks" of probe_data: number, start_frame, frames and title (or null) of
// the chosen area's tracks.
nlohmann::json sacd_track_values(std::span<const sacd::SacdTrack> tracks);

// What one track of the chosen area gives the catalogue as a virtual track of
// the image file; texts are borrowed from the table of contents.
struct SacdTrackRecord {
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t start_frame = 0;
  std::uint64_t frames = 0;
  std::uint32_t track_number = 0;
  std::uint32_t track_total = 0;
  std::optional<std::uint32_t> disc_number, disc_total;  // from the disc's place in its set
  std::optional<std::string_view> title, artist;
  std::optional<std::string_view> album, album_artist;  // falling back to the disc texts
  std::optional<std::string> release_date;
  std::optional<std::string_view> composer, lyricist;
  std::optional<std::string_view> label;
  std::optional<std::string_view> catalog_number;  // absent when empty
};

// `track_total` is the number of tracks of the chosen area.
SacdTrackRecord sacd_track_record(const sacd::SacdToc& toc, const sacd::SacdTrack& track, std::uint32_t track_total);

}  // namespace scanner::probe
