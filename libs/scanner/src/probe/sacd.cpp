/*
 * Turns an SACD disc image into a probe result, and its tracks into records of tag-like fields.
 * probe_sacd_image opens the image, reads the table of contents and, when there is a plain stereo
 * area, hands both to from_toc, which totals the frames and builds the JSON stored with the
 * result. The other exits give a failure or a signature-only result that carries a reason.
 * sacd_track_record is a separate entry that works from a table of contents already read.
 */
#include "scanner/probe/sacd.hpp"

#include "sacd/toc.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace scanner::probe {

namespace {

constexpr std::uint64_t kIsoDescriptorOffset = 32768;

// An absent text becomes JSON null, the value of a default-built json, so the key stays in the
// object either way.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

// Why an image that is no SACD is refused: a data disc, or nothing known.
std::string not_sacd_reason(const sacd::ImageFile& image) {
  std::array<std::uint8_t, 6> descriptor{};
  const auto read = image.read_at(kIsoDescriptorOffset, descriptor);
  // Byte 0 is not compared because it holds the descriptor type; the identifier "CD001" fills
  // bytes 1 to 5. The bytes count only after a read that ended in Done, since the array starts out
  // zeroed.
  const bool iso = read && *read == sacd::ImageFile::Read::Done && descriptor[1] == 'C' && descriptor[2] == 'D' &&
                   descriptor[3] == '0' && descriptor[4] == '0' && descriptor[5] == '1';
  return iso ? "ISO 9660 без каталога SACD" : "ни SACD-образа, ни ISO 9660";
}

ProbeOutcome from_toc(const sacd::SacdToc& toc, const sacd::SacdArea& area) {
  std::uint64_t frames = 0;
  for (const auto& track : area.tracks) frames += track.length_frames;

  ProbeOutcome out;
  // There are 75 frames in a second. Multiplying first keeps the fraction: 100 frames give 100000
  // / 75 = 1333 ms, while dividing first would give 1000.
  out.duration_ms = frames * 1000 / 75;
  out.sample_rate = area.sample_rate;
  out.bit_depth = 1;
  out.channels = area.channels;
  // DSD has one bit per sample, so channels times rate is the full bit rate: 2 * 2822400 =
  // 5644800.
  out.bitrate_bps = static_cast<std::uint64_t>(area.channels) * area.sample_rate;
  out.container = "sacd";
  out.codec = "dsd";
  const nlohmann::json data{
      {"source", "sacd"},
      {"route", "sacd-image"},
      {"container", "sacd"},
      {"codec", "dsd"},
      {"album_catalog", toc.album_catalog_number},
      {"disc_catalog", toc.disc_catalog_number},
      {"hybrid", toc.hybrid},
      {"date", text_or_null(sacd::toc::format_disc_date(toc))},
      {"album_title", text_or_null(toc.album_title)},
      {"album_artist", text_or_null(toc.album_artist)},
      {"dsd_rate_hz", area.sample_rate},
      {"bit_depth", 1},
      {"frames", frames},
      {"areas", sacd_area_values(toc.areas)},
      {"tracks", sacd_track_values(area.tracks)},
  };
  out.probe_data = probe_data_text(data);
  return out;
}

// The view points into the string held by text, so that string must outlive it; a temporary
// argument would leave it dangling.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

nlohmann::json sacd_area_values(std::span<const sacd::SacdArea> areas) {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& area : areas) {
    values.push_back({{"multichannel", area.multichannel_toc},
                      {"channels", area.channels},
                      {"format", sacd::to_string(area.frame_format)},
                      {"start_lsn", area.track_area_start},
                      {"end_lsn", area.track_area_end},
                      {"tracks", area.tracks.size()}});
  }
  return values;
}

nlohmann::json sacd_track_values(std::span<const sacd::SacdTrack> tracks) {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& track : tracks) {
    values.push_back({{"number", track.number},
                      {"start_frame", track.start_frame},
                      {"frames", track.length_frames},
                      {"title", text_or_null(track.title)}});
  }
  return values;
}

ProbeOutcome probe_sacd_image(const std::filesystem::path& path) {
  auto image = sacd::ImageFile::open(path);
  if (!image) return ProbeOutcome::failed("probe_unreadable", image.error().text);
  auto toc = sacd::toc::read_toc(*image);
  if (toc) {
    if (const auto* area = toc->plain_stereo_area()) return from_toc(*toc, *area);
    return ProbeOutcome::signature("sacd", "dsd", ProbeRoute::SacdImage, "в образе нет неразжатой стерео-области");
  }
  using Kind = sacd::SacdReadError::Kind;
  switch (toc.error().kind) {
    // The container is "iso" for both reasons; just the text tells a data disc from unknown
    // content.
    case Kind::NotSacd:
      return ProbeOutcome::signature("iso", std::nullopt, ProbeRoute::SacdImage,
                                     not_sacd_reason(*image) + ": " + toc.error().text);
    case Kind::Unsupported: return ProbeOutcome::signature("sacd", "dsd", ProbeRoute::SacdImage, toc.error().text);
    default: return ProbeOutcome::failed("probe_failed", toc.error().message());
  }
}

SacdTrackRecord sacd_track_record(const sacd::SacdToc& toc, const sacd::SacdTrack& track, std::uint32_t track_total) {
  SacdTrackRecord record;
  record.duration_ms = track.duration_ms;
  record.start_frame = track.start_frame;
  record.frames = track.length_frames;
  record.track_number = track.number;
  record.track_total = track_total;
  record.disc_number = sacd::toc::disc_number(toc);
  record.disc_total = sacd::toc::disc_total(toc);
  record.title = view(track.title);
  record.artist = view(track.performer);
  // The disc title steps in when the album title is absent; a title that is present but empty is
  // still taken.
  record.album = view(toc.album_title ? toc.album_title : toc.disc_title);
  record.album_artist = view(toc.album_artist ? toc.album_artist : toc.disc_artist);
  record.release_date = sacd::toc::format_disc_date(toc);
  record.composer = view(track.composer);
  record.lyricist = view(track.songwriter);
  record.label = view(toc.album_publisher);
  // This number is a plain string, so being empty is its sign of absence, and the record's field
  // then stays as it was.
  if (!toc.album_catalog_number.empty()) record.catalog_number = toc.album_catalog_number;
  return record;
}

}  // namespace scanner::probe
