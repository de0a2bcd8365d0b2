/*
 * Probes an audio file through the tag reader and builds the outcome from its properties and tags.
 * Files that cannot be opened, have no properties or announce an impossible length leave early
 * through outcome_from_tag_error, with the caller's hint. For the rest, the file type's table row
 * gives the container and the rule for finding the codec. The basic properties are filled in first
 * because the bit rate, the WAV codec and the DoP check read them back from the outcome.
 */
#include "scanner/probe/tags.hpp"

#include "scanner/probe/codec.hpp"
#include "scanner/probe/dop.hpp"
#include "scanner/probe/tag_facts.hpp"
#include "scanner/tags/file_types.hpp"
#include "scanner/tags/opening.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace scanner::probe {

namespace {

using tags::FileType;

std::optional<std::uint64_t> widen(const std::optional<std::uint32_t>& v) {
  if (!v) return std::nullopt;
  return *v;
}

// The MPEG parser takes any bytes for a stream: a file named .mp3 without a
// single frame comes back with no properties at all.
bool has_properties(const tags::AudioProperties& p) {
  return p.duration_ms || p.sample_rate || p.channels || p.bit_depth || p.bitrate_kbps;
}

// A header may announce any length; the stream behind it needs bytes.
// Below one bit a second no encoding, not even a silent one, holds it.
bool length_fits_file(const tags::AudioProperties& p, const std::filesystem::path& path) {
  // If the size cannot be read the check is skipped, not failed.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || !p.duration_ms) return true;
  // Eight bits per byte at one bit a second: a 1000-byte file may claim up to 8000 seconds. The
  // division drops the fraction, so 8000.9 seconds still passes.
  return *p.duration_ms / 1000 <= size * 8;
}

}  // namespace

ProbeOutcome probe_with_tag_reader(const std::filesystem::path& path, const std::optional<SignatureHint>& hint) {
  auto file = opening::open_tagged_checked(path, false);
  if (!file) return outcome_from_tag_error(file.error(), hint);
  if (!has_properties(file->properties)) {
    return outcome_from_tag_error({opening::TagOpenError::Kind::Malformed, "читатель тегов не прочитал свойства файла"},
                                  hint);
  }
  if (!length_fits_file(file->properties, path)) {
    return outcome_from_tag_error(
        {opening::TagOpenError::Kind::Malformed, "длина из заголовка не помещается в размер файла"}, hint);
  }

  const tags::AudioProperties& props = file->properties;
  const tags::FileTypeInfo& kind = tags::file_type_info(file->type);
  ProbeOutcome out;
  out.container = std::string(kind.container);
  // The length is capped at kMaxStoredInt. An unknown length becomes 0, which goes into the JSON
  // but leaves out.duration_ms unset.
  const std::uint64_t duration = std::min(props.duration_ms.value_or(0), kMaxStoredInt);
  if (duration > 0) out.duration_ms = duration;
  out.sample_rate = widen(props.sample_rate);
  out.bit_depth = widen(props.bit_depth);
  out.channels = widen(props.channels);
  if ((file->type == FileType::Aiff || file->type == FileType::Wav) && out.sample_rate && out.bit_depth &&
      out.channels) {
    // For these two types the rate is computed from the sample layout: 44100 * 16 * 2 = 1411200.
    // The operands were widened, so the product is 64-bit.
    out.bitrate_bps = *out.sample_rate * *out.bit_depth * *out.channels;
  } else if (props.bitrate_kbps.value_or(0) >= 1) {
    out.bitrate_bps = std::uint64_t{*props.bitrate_kbps} * 1000;
  }
  switch (kind.codec_rule) {
    case tags::CodecRule::Fixed: out.codec = std::string(kind.codec); break;
    case tags::CodecRule::Aiff: out.codec = aiff_codec_name(path); break;
    case tags::CodecRule::Mpeg: out.codec = mpeg_codec_name(path); break;
    case tags::CodecRule::Wav: out.codec = wav_codec_name(path, out.bit_depth); break;
    case tags::CodecRule::Reader: out.codec = props.codec; break;
  }

  nlohmann::json data{{"source", "tags"}, {"file_type", tags::file_type_name(file->type)}, {"duration_ms", duration}};
  if (file->type == FileType::Wav) {
    if (const auto dop = detect_dop(path, out.sample_rate, out.bit_depth, out.channels)) {
      data["dop"] = {{"pair", dop->pair}, {"dsd_rate_hz", dop->dsd_rate_hz}, {"carrier_rate_hz", dop->carrier_rate_hz}};
    }
  }
  // This must come before probe_data_text, since anything added to data after the text is made
  // would be lost.
  take_tag_facts(out, read_tag_facts(*file), data);
  out.probe_data = probe_data_text(data);
  return out;
}

}  // namespace scanner::probe
