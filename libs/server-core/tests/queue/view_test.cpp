// The pure parts of the queue view: an entry's normalisation gain, its
// stream quality, and an endpoint's effective DSD mode.

#include "server_core/queue/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace dto = server_core::dto;
namespace queue = server_core::library::queue;
using dto::DsdStrategy;
using dto::NormalizationMode;
using queue::StreamQuality;

// The constructor's defaults let a table row give just its leading values: {-6.5f, 0.5f} sets the
// track pair and leaves both album values empty, which is how "no album gain" is expressed.
struct Rg {
  std::optional<float> track_gain, track_peak, album_gain, album_peak;
  Rg(std::optional<float> tg = {}, std::optional<float> tp = {}, std::optional<float> ag = {},
     std::optional<float> ap = {})
      : track_gain(tg), track_peak(tp), album_gain(ag), album_peak(ap) {}
};

db::queue::QueueTrackRow row_with(const Rg& rg) {
  db::queue::QueueTrackRow r;
  r.rg_track_gain_db = rg.track_gain;
  r.rg_track_peak = rg.track_peak;
  r.rg_album_gain_db = rg.album_gain;
  r.rg_album_peak = rg.album_peak;
  return r;
}

// The target is the gain chosen by the mode plus the pre-amp, and the limit is -20*log10(peak).
// For "track capped by peak" the target is 8 + 2 = 10 dB against a limit of about 6.02 dB, so the
// limit is returned and flagged. A result of 0 dB is reported as no normalisation, as in -2 + 2. A
// missing peak leaves no headroom for a positive gain but does not disturb a negative one.
TEST(QueueNormalization, GainIsTheTargetCappedByThePeak) {
  struct Case {
    const char* name;
    NormalizationMode mode;
    float pre_amp;
    Rg rg;
    std::optional<float> gain;  // none: no normalisation
    bool capped;
  };
  // The limit for a peak of 0.5 is computed in float, like the values it is compared with, rather
  // than written as a rounded literal.
  const float six = -20.0f * std::log10(0.5f);
  const Case cases[] = {
      {"mode off", NormalizationMode::off, 0, {-6.5f, 0.5f, -6.5f, 0.5f}, std::nullopt, false},
      {"track below the limit", NormalizationMode::track, 0, {-6.5f, 0.5f}, -6.5f, false},
      {"track capped by peak", NormalizationMode::track, 2, {8.0f, 0.5f}, six, true},
      {"positive without peak", NormalizationMode::track, 0, {3.0f}, std::nullopt, true},
      {"negative without peak", NormalizationMode::track, 0, {-3.0f}, -3.0f, false},
      {"full-scale peak, positive target", NormalizationMode::track, 0, {1.0f, 1.0f}, std::nullopt, true},
      {"pre-amp cancels the gain", NormalizationMode::track, 2, {-2.0f, 0.5f}, std::nullopt, false},
      {"no track gain", NormalizationMode::track, 0, {std::nullopt, 0.5f, -4.0f, 0.5f}, std::nullopt, false},
      {"album takes album values", NormalizationMode::album, -1, {-9.0f, 0.1f, -4.0f, 0.9f}, -5.0f, false},
      {"album without album gain: no fallback", NormalizationMode::album, 0, {-4.0f, 0.5f}, std::nullopt, false},
      {"zero peak keeps a finite limit", NormalizationMode::track, 12, {12.0f, 0.0f}, 24.0f, false},
  };
  for (const auto& c : cases) {
    auto got = queue::entry_normalization(row_with(c.rg), {c.mode, c.pre_amp});
    ASSERT_EQ(got.has_value(), c.gain.has_value()) << c.name;
    // Rows that expect no gain stop here, so their capped column is descriptive and is not
    // compared.
    if (!got) continue;
    EXPECT_FLOAT_EQ(got->gain_db, *c.gain) << c.name;
    EXPECT_EQ(got->capped_by_peak, c.capped) << c.name;
    EXPECT_EQ(got->source, c.mode) << c.name;
  }
}

// A default-built row counts as switched off, so its "track" mode takes effect only after enabled
// is set. The mode text is matched by exact case: "Album" falls back to off instead of being read
// as album.
TEST(QueueNormalization, PolicyFollowsTheZoneSwitch) {
  db::mixer::ZoneDspRow row;
  row.norm_mode = "track";
  row.norm_pre_amp_db = 3.5;
  EXPECT_EQ(queue::normalization_policy(std::nullopt).mode, NormalizationMode::off);
  EXPECT_EQ(queue::normalization_policy(row).mode, NormalizationMode::off);
  row.enabled = true;
  EXPECT_EQ(queue::normalization_policy(row).mode, NormalizationMode::track);
  EXPECT_EQ(queue::normalization_policy(row).pre_amp_db, 3.5f);
  row.norm_mode = "Album";
  EXPECT_EQ(queue::normalization_policy(row).mode, NormalizationMode::off);
}

StreamQuality quality(std::string mode, std::optional<std::string> format = std::nullopt,
                      std::optional<DsdStrategy> dsd = std::nullopt, std::optional<std::int64_t> bitrate = std::nullopt,
                      std::optional<std::int64_t> rate = std::nullopt) {
  return StreamQuality{std::move(mode), std::move(format), dsd, bitrate, rate};
}

// Flattens a quality into one string so that a failed comparison shows the whole value. The DSD
// spelling is looked up by the enumerator's number, so the spellings table must stay in enumerator
// order.
std::string text(const std::optional<StreamQuality>& q) {
  if (!q) return "none";
  std::string out = q->mode;
  if (q->format) out += " " + *q->format;
  if (q->dsd) out += " dsd=" + std::string(json_decode::Enumeration<DsdStrategy>::spellings[static_cast<int>(*q->dsd)]);
  if (q->max_bitrate) out += " kbps=" + std::to_string(*q->max_bitrate);
  if (q->sample_rate) out += " hz=" + std::to_string(*q->sample_rate);
  return out;
}

// DSD containers follow the zone's DSD strategy: dop with a "dsf" item drops the zone's opus
// format, bitrate and rate. Without a strategy the ordinary transcode applies. A FLAC item in a
// plain FLAC zone stays original, but a sample rate forces a transcode. Container names are
// matched in lower case, so "DSF" is not taken as DSD.
TEST(QueueItemQuality, ByContainerAndZoneQuality) {
  struct Case {
    std::optional<StreamQuality> zone;
    std::optional<std::string> container;
    std::string want;
  };
  const auto flac_only = quality("transcode", "flac");
  const auto opus = quality("transcode", "opus", DsdStrategy::dop, 128, 48000);
  const Case cases[] = {
      {std::nullopt, "dsf", "none"},
      {quality("original", std::nullopt, DsdStrategy::native), "dsf", "original dsd=native"},
      {quality("original", std::nullopt, DsdStrategy::dop), "dff", "transcode dsd=dop"},
      {quality("original", std::nullopt, DsdStrategy::pcm), "sacd", "transcode dsd=pcm"},
      {opus, "dsf", "transcode dsd=dop"},
      {quality("transcode", "flac", std::nullopt, std::nullopt, 96000), "dsf", "transcode flac hz=96000"},
      {quality("original", std::nullopt, DsdStrategy::dop), "flac", "none"},
      {quality("original", std::nullopt, DsdStrategy::dop), "DSF", "none"},
      {quality("transcode", "flac", DsdStrategy::dop), "flac", "original"},
      {flac_only, "wav", "transcode flac"},
      {flac_only, std::nullopt, "transcode flac"},
      {quality("transcode", "flac", std::nullopt, std::nullopt, 48000), "flac", "transcode flac hz=48000"},
      {opus, "flac", "transcode opus kbps=128 hz=48000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(queue::item_quality(c.zone, c.container)), c.want)
        << text(c.zone) << " / " << c.container.value_or("-");
}

// The row with an empty device name is the default. An active row without a mode of its own falls
// back to it, while an inactive named row contributes nothing even when it holds a mode.
TEST(QueueEndpointDsd, ActiveRowThenDefaultRow) {
  auto row = [](std::string device, std::optional<std::string> dsd, bool active) {
    db::output_settings::OutputSettingsRow r;
    r.device = std::move(device);
    r.dsd_mode = std::move(dsd);
    r.is_active = active;
    return r;
  };
  struct Case {
    std::vector<db::output_settings::OutputSettingsRow> rows;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{row("", "dop", false), row("native:DAC", "native", true)}, "native"},
      {{row("", "dop", false), row("native:DAC", std::nullopt, true)}, "dop"},
      {{row("native:DAC", "native", false)}, std::nullopt},
      {{row("", std::nullopt, true)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(queue::endpoint_dsd_mode(c.rows), c.want);
}

}  // namespace
