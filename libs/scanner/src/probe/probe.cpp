#include "scanner/probe/probe.hpp"

#include "platform/path_text.hpp"
#include "shared_types/file.hpp"
#include "shared_types/text.hpp"
#include "scanner/format/classify.hpp"
#include "scanner/probe/dsd.hpp"
#include "scanner/probe/failure.hpp"
#include "scanner/probe/head.hpp"
#include "scanner/probe/sacd.hpp"
#include "scanner/probe/tag_facts.hpp"
#include "scanner/probe/tags.hpp"

#include "dsd/dff.hpp"
#include "dsd/dsf.hpp"

#include <nlohmann/json.hpp>

namespace scanner::probe {

namespace {

using format::MediaKind;

constexpr const char* kNotASheet = "первая строка не начинается с ключевого слова листа";
constexpr const char* kProbeCrashed = "пробивание упало";

bool starts_with_bytes(const Bytes& head, std::initializer_list<std::uint8_t> magic) {
  return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

bool bytes_at(const Bytes& head, std::size_t at, std::string_view text) {
  return head.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// WAV with 64-bit sizes, and FLAC inside Ogg: files of formats the built-in
// decoders play that the tag reader does not read.
bool is_rf64(const Bytes& head) {
  return (bytes_at(head, 0, "RF64") || bytes_at(head, 0, "BW64")) && bytes_at(head, 8, "WAVE");
}
bool is_ogg_flac(const Bytes& head) {
  return bytes_at(head, 0, "OggS") && bytes_at(head, 28,
                                               "\x7F"
                                               "FLA");
}

std::optional<SignatureHint> hint_from(const std::optional<Bytes>& head) {
  if (!head) return std::nullopt;
  if (starts_with_bytes(*head, {0x74, 0x41, 0x4B, 0x6B})) return SignatureHint{"tak", "tak", ProbeRoute::Ffprobe};
  if (starts_with_bytes(*head, {0x1A, 0x45, 0xDF, 0xA3})) {
    return SignatureHint{"matroska", std::nullopt, ProbeRoute::Ffprobe};
  }
  if (is_rf64(*head)) return SignatureHint{"wav", std::nullopt, ProbeRoute::Ffprobe};
  if (is_ogg_flac(*head)) return SignatureHint{"ogg", "flac", ProbeRoute::Ffprobe};
  if (looks_like_cue_sheet(*head)) return SignatureHint{"cue", std::nullopt, ProbeRoute::CueSheet};
  return std::nullopt;
}

ProbeOutcome probe_cue(const std::filesystem::path& path) {
  const auto head = read_head(path);
  const bool sheet = head && looks_like_cue_sheet(*head);
  return ProbeOutcome::signature("cue", std::nullopt, ProbeRoute::CueSheet,
                                 sheet ? std::nullopt : std::optional<std::string>(kNotASheet));
}

ProbeOutcome probe_by_content(const std::filesystem::path& path, const std::optional<Bytes>& head) {
  if (head && dsd::dsf::looks_like_dsf(*head)) return probe_dsd_file(path, "dsf");
  if (head && dsd::dff::looks_like_dff(*head)) return probe_dsd_file(path, "dff");
  return probe_with_tag_reader(path, hint_from(head));
}

// The formats whose tags only ffprobe reads (the tag reader reads neither
// Matroska, nor FLAC in Ogg, nor TAK), and the kind of their tags.
std::optional<tags::TagKind> ffprobe_tag_kind(const std::optional<std::string>& container) {
  if (container == "ogg") return tags::TagKind::Vorbis;
  if (container == "matroska") return tags::TagKind::Matroska;
  if (container == "tak") return tags::TagKind::Ape;
  return std::nullopt;
}

std::optional<std::uint64_t> positive(const std::optional<std::int64_t>& v) {
  if (!v || *v <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

ProbeOutcome probe_unguarded(const std::filesystem::path& path) {
  const auto kind = format::classify_extension(shared_types::text::lossy_utf8(platform::utf8_of(path)));
  if (kind == MediaKind::Iso) return probe_sacd_image(path);
  if (kind == MediaKind::Cue) return probe_cue(path);
  const auto head = read_head(path);
  ProbeOutcome outcome = probe_by_content(path, head);
  // Class Native never needs ffprobe, but for a WAV or Ogg file in a form
  // the tag reader cannot read, where it alone gives the facts.
  const bool rf64 = head && is_rf64(*head);
  const bool native_needs_it = kind == MediaKind::Native && head && (rf64 || is_ogg_flac(*head));
  if (kind == MediaKind::Other || native_needs_it) ffprobe_fallback(outcome, path, rf64);
  return outcome;
}

}  // namespace

void apply_ffprobe_result(ProbeOutcome& outcome, const FfprobeResult& result, bool lengths) {
  using Kind = ffmpeg_bridge::FfmpegError::Kind;
  if (!result) {
    const auto& error = result.error();
    const std::string text = error.fmt();
    // A missing program is lasting: the file counts as refused. A timeout or a
    // busy pool is passing, so the file stays failed and the next scan retries.
    if (error.kind == Kind::NotFound || error.kind == Kind::SpawnFailed) {
      outcome.error_code.reset();
      outcome.error_message.reset();
      merge_probe_data(outcome, {{"route", "ffprobe"}, {"refused", text}});
    } else {
      outcome.error_code = "probe_failed";
      outcome.error_message = text;
      merge_probe_data(outcome, {{"route", "ffprobe"}, {"error", text}});
    }
    return;
  }
  const auto& info = *result;
  if (lengths && positive(info.duration_ms)) {
    outcome.duration_ms = positive(info.duration_ms);
    if (positive(info.bitrate_bps)) outcome.bitrate_bps = positive(info.bitrate_bps);
  }
  if (!outcome.container) outcome.container = info.container;
  if (!outcome.codec) outcome.codec = info.codec;
  if (!outcome.duration_ms) outcome.duration_ms = positive(info.duration_ms);
  if (!outcome.sample_rate) outcome.sample_rate = positive(info.sample_rate);
  if (!outcome.bit_depth) outcome.bit_depth = positive(info.bit_depth);
  // A 0 above is no depth: FLAC in Ogg reports its own only as the raw one.
  if (!outcome.bit_depth) outcome.bit_depth = positive(info.raw_bit_depth);
  if (!outcome.channels) outcome.channels = positive(info.channels);
  if (!outcome.bitrate_bps) outcome.bitrate_bps = positive(info.bitrate_bps);
  const bool geometry = positive(info.sample_rate) && positive(info.channels);
  if (geometry) {
    outcome.error_code.reset();
    outcome.error_message.reset();
  }
  merge_probe_data(outcome, {{"source", outcome.tags_read ? "tags+ffprobe" : "ffprobe"},
                             {"route", "ffprobe"},
                             {"audio_streams", info.audio_streams},
                             {"geometry", geometry}});
  const auto kind = ffprobe_tag_kind(info.container);
  if (!outcome.tags_read && kind && !info.tags.empty()) {
    const auto tag = tags::tag_from_fields(*kind, info.tags);
    nlohmann::json data = nlohmann::json::object();
    take_tag_facts(outcome, read_tag_facts(std::vector<const tags::Tag*>{&tag}), data);
    merge_probe_data(outcome, data);
  }
}

void ffprobe_fallback(ProbeOutcome& outcome, const std::filesystem::path& path, bool lengths) {
  if (!lengths && outcome.sample_rate && outcome.channels) return;
  apply_ffprobe_result(outcome, ffmpeg_bridge::ffprobe(path), lengths);
}

ProbeOutcome probe_file(const std::filesystem::path& path) {
  try {
    // The walk lists trees past the path limit; their files are read through
    // a short form of the path.
    auto openable = shared_types::file::OpenablePath::of(path);
    if (!openable) return ProbeOutcome::failed("probe_unreadable", "файл не читается: " + openable.error());
    return probe_unguarded(openable->path());
  } catch (...) {
    // One bad file costs one outcome, never the scan.
    return ProbeOutcome::failed("probe_failed", kProbeCrashed);
  }
}

}  // namespace scanner::probe
