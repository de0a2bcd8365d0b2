#pragma once

// The table of contents of an SACD disc image: master TOC, master text, and
// per audio area its TOC, track lists and track texts. Only plain DSD64 stereo
// areas are kept; others are skipped with a reason.

#include "sacd/error.hpp"
#include "sacd/image_file.hpp"
#include "shared_types/dsd_rate.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sacd {

inline constexpr std::uint64_t kSectorBytes = 2048;

enum class FrameFormat { PlainDsd3v14, PlainDsd3v16, Dst };

// "plain-dsd-3v14", "plain-dsd-3v16", "dst": the names stored elsewhere.
std::string_view to_string(FrameFormat f) noexcept;

struct SacdTrack {
  std::uint32_t number = 0;  // 1-based within the area
  std::uint32_t start_sector = 0;
  std::uint32_t length_sectors = 0;
  std::uint64_t start_frame = 0;  // frames of 1/75 s
  std::uint64_t length_frames = 0;
  std::uint64_t duration_ms = 0;  // length_frames * 1000 / 75, rounded down
  std::optional<std::string> title, performer, songwriter, composer;
};

struct SacdArea {
  std::vector<SacdTrack> tracks;
  std::uint64_t sector_size = kSectorBytes;  // 2048 (plain) or 2064 (raw) bytes per sector in the file
  std::uint16_t sector_offset = 0;           // 0 or 12: where the 2048 user bytes start
  std::uint32_t sample_rate = shared_types::dsd::kDsd64Rate;
  std::uint32_t track_area_start = 0;
  std::uint32_t track_area_end = 0;
  bool multichannel_toc = false;  // came from the multichannel pointer
  FrameFormat frame_format = FrameFormat::PlainDsd3v14;
  std::uint32_t channels = 2;

  // True when one of the tracks starts at start_frame and lasts `frames`.
  bool has_track(std::uint64_t start_frame, std::uint64_t frames) const noexcept;
};

struct DiscDate {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  friend bool operator==(const DiscDate&, const DiscDate&) = default;
};

struct SacdToc {
  std::string album_catalog_number, disc_catalog_number;  // may be empty
  std::optional<std::string> album_title, album_artist, album_publisher, album_rights, disc_title, disc_artist;
  std::optional<DiscDate> disc_date;  // absent when the year is 0
  bool hybrid = false;
  // Discs in the album's set and this disc's place in it (1-based); 0 where
  // the disc leaves them unset.
  std::uint16_t album_set_size = 0;
  std::uint16_t album_sequence_number = 0;
  std::uint8_t text_charset = 2;
  std::vector<SacdArea> areas;  // two-channel pointer first; never empty

  // The first area with two channels that is not DST-coded, or null: the only
  // area the scan plays.
  const SacdArea* plain_stereo_area() const noexcept;
};

namespace toc {

using Toc = SacdToc;

// Reads the catalogue by absolute positions (the caller opens and closes the
// file). Never reads audio sectors. Fails when the image is not SACD, when no
// playable area remains (Unsupported with the first skip reason), when its
// structure is inconsistent, or when it cannot be read.
tl::expected<SacdToc, SacdReadError> read_toc(const ImageFile& image);

// "2003-05-09", "2003-05-00" (day printed even when 0), "2003" when the month
// is 0; nothing without a date.
std::optional<std::string> format_disc_date(const SacdToc& toc);

// The disc number and disc total that the tracks of the disc carry, so that
// disc 2 of a set does not merge into disc 1; each absent when it is 0.
std::optional<std::uint32_t> disc_number(const SacdToc& toc);
std::optional<std::uint32_t> disc_total(const SacdToc& toc);

}  // namespace toc
}  // namespace sacd
