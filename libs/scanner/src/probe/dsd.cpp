/*
 * Probes DSF and DFF files into a ProbeOutcome. probe_dsd_file opens the header and passes it to
 * from_dsf or from_dff, which share set_geometry for the stored columns and common_data for the
 * JSON. The JSON is turned into text last, after the fields of the format are added. When the
 * header does not open, is_refusal decides between a recognised but unsupported file and a failed
 * probe.
 */
#include "scanner/probe/dsd.hpp"

#include "dsd/open.hpp"
#include "scanner/probe/tag_facts.hpp"
#include "scanner/tags/opening.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace scanner::probe {

namespace {

// a * b, or none past the largest stored integer.
std::optional<std::uint64_t> stored_product(std::uint64_t a, std::uint64_t b) {
  // Dividing first tests the limit without the product ever overflowing.
  if (a != 0 && b > kMaxStoredInt / a) return std::nullopt;
  return a * b;
}

// frames * 1000 (saturating) / rate; none for no frames, no rate or a result
// past the largest stored integer.
std::optional<std::uint64_t> duration_of(std::uint64_t frames, std::uint64_t rate) {
  if (frames == 0 || rate == 0) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturating keeps a huge frame count from wrapping into a short, believable duration. In the
  // normal case 282240000 frames at 2822400 Hz give 100000 ms.
  const std::uint64_t millis = frames > kMax / 1000 ? kMax : frames * 1000;
  const std::uint64_t duration = millis / rate;
  if (duration > kMaxStoredInt) return std::nullopt;
  return duration;
}

// True for a file whose version, format, bit order or compression is not supported. Such a file
// keeps its container and codec and gets no error code, while other errors make the probe fail.
bool is_refusal(const dsd::DsdOpenError& error) {
  if (const auto* e = error.dsf()) {
    using K = dsd::DsfError::Kind;
    return e->kind == K::UnknownVersion || e->kind == K::UnknownFormat || e->kind == K::UnknownBitOrder;
  }
  if (const auto* e = error.dff()) {
    using K = dsd::DffError::Kind;
    return e->kind == K::UnknownVersion || e->kind == K::Compressed;
  }
  return false;
}

void set_geometry(ProbeOutcome& out, std::string container, std::uint64_t frames, std::uint32_t rate,
                  std::uint32_t channels) {
  out.duration_ms = duration_of(frames, rate);
  out.sample_rate = rate;
  out.bit_depth = 1;
  out.channels = channels;
  // One bit per sample makes the bit rate simply rate * channels: 2822400 * 2 = 5644800.
  out.bitrate_bps = stored_product(rate, channels);
  out.container = std::move(container);
  out.codec = "dsd";
}

// Holds only the keys both formats share; the callers add their own before the text is made.
nlohmann::json common_data(std::string_view container, std::uint32_t rate, std::uint64_t frames) {
  return {{"source", "dsd"},     {"route", "dsd"}, {"container", container}, {"codec", "dsd"},
          {"dsd_rate_hz", rate}, {"bit_depth", 1}, {"frames", frames}};
}

ProbeOutcome from_dsf(const std::filesystem::path& path, const dsd::DsfInfo& info) {
  ProbeOutcome out;
  set_geometry(out, "dsf", info.sample_count, info.sample_rate, info.channels);
  nlohmann::json data = common_data("dsf", info.sample_rate, info.sample_count);
  data["channel_type"] = info.channel_type;
  data["bit_order"] = info.msb_first ? "msb" : "lsb";
  data["block_size_per_channel"] = info.block_size_per_channel;
  data["audio_bytes"] = info.audio_bytes;
  data["data_bytes"] = info.data_len;
  // Without a tag offset the key is still written, as JSON null.
  data["id3_position"] = info.metadata_offset ? nlohmann::json(*info.metadata_offset) : nlohmann::json();
  // A missing or unreadable block costs the tags only.
  if (const auto tagged = opening::read_dsd_tags(path, info)) {
    data["tag_source"] = "id3-tail";
    take_tag_facts(out, read_tag_facts(*tagged), data);
  }
  // Must follow take_tag_facts, which adds the tag keys to data but does not touch probe_data.
  out.probe_data = probe_data_text(data);
  return out;
}

ProbeOutcome from_dff(const dsd::DffInfo& info) {
  // The data length covers all channels, and each byte holds eight samples of one channel. With
  // two channels 705600 bytes are 352800 per channel, or 2822400 frames.
  const std::uint64_t per_channel = info.data_len / info.channels;
  // The count is capped where * 8 would overflow.
  const std::uint64_t frames = per_channel > std::numeric_limits<std::uint64_t>::max() / 8
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : per_channel * 8;
  ProbeOutcome out;
  set_geometry(out, "dff", frames, info.sample_rate, info.channels);
  nlohmann::json data = common_data("dff", info.sample_rate, frames);
  data["version"] = info.version;
  data["bit_order"] = "msb";
  data["body_offset"] = info.data_offset;
  data["body_bytes"] = info.data_len;
  out.probe_data = probe_data_text(data);
  return out;
}

}  // namespace

// head_container is used only for a refusal, when no parsed header can name the format. On success
// the parsed type decides, whatever the caller passed.
ProbeOutcome probe_dsd_file(const std::filesystem::path& path, const std::string& head_container) {
  auto header = dsd::open_dsd(path);
  if (!header) {
    if (is_refusal(header.error())) {
      return ProbeOutcome::signature(head_container, "dsd", ProbeRoute::Dsd, header.error().message());
    }
    return ProbeOutcome::failed("probe_failed", header.error().message());
  }
  if (const auto* dff = std::get_if<dsd::DffInfo>(&*header)) return from_dff(*dff);
  return from_dsf(path, std::get<dsd::DsfInfo>(*header));
}

}  // namespace scanner::probe
