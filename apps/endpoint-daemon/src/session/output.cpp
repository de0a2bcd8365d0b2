// The session's one output: opening it for a source format (in place, behind
// a conversion stage, or plainly), the fall back to the null output, the
// volume, the DSP stage list and the device list.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio_engine/convert/dsd_upsample.hpp"
#include "audio_engine/convert/pcm_to_dsd.hpp"
#include "audio_engine/convert/upsample.hpp"
#include "audio_engine/dsp/dsd_rates.hpp"
#include "audio_engine/output/asio.hpp"
#include "audio_engine/output/wasapi.hpp"
#include "prefetch/supply.hpp"
#include "session/session.hpp"
#include "shared_types/log.hpp"
#include "standin.hpp"
#include "shared_types/expected.hpp"

namespace endpoint_daemon::session {

using namespace protocol::endpoint;
namespace ae = audio_engine;
using ae::format::EngineFormat;
using ae::format::SampleFormat;

namespace {

constexpr std::string_view kTarget = "endpoint_daemon::session";

std::string_view kind_name(BackendKind kind) {
  switch (kind) {
    case BackendKind::Null: return "Null";
    case BackendKind::Shared: return "Shared";
    case BackendKind::WasapiExclusive: return "WasapiExclusive";
    case BackendKind::Alsa: return "AlsaExclusive";
    case BackendKind::AlsaNative: return "AlsaNative";
    case BackendKind::Asio: return "AsioNative";
  }
  return "Null";
}

// An empty name stands for the default device, which the backends are asked for with an absent
// name.
std::optional<std::string> device_arg(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return name;
}

// 150 ms of frames; a DSD frame is a byte a channel, eight of its rate's samples.
std::uint64_t settle_of(const EngineFormat& f) { return prefetch::frames_per_second(f) * 150 / 1000; }

// The device volume a session changed, and the level found there before.
struct VolumeRecord {
  std::mutex mutex;
  std::optional<std::string> device;  // "" stands for the default device
  float level = 1.0f;
};
// One record for the whole process, created on first use, so restore_volume_at_exit can reach it
// without a Session.
VolumeRecord& volume_record() {
  static VolumeRecord r;
  return r;
}

}  // namespace

// Maps the engine's device entries to protocol ones, WASAPI devices first and then ASIO, each
// group in its given order.
std::vector<OutputInfo> list_outputs(const std::vector<ae::output::OutputDeviceEntry>& wasapi,
                                     const std::vector<ae::output::OutputDeviceEntry>& asio) {
  auto strategies = [](const std::vector<ae::output::DsdStrategy>& list) {
    std::vector<DsdStrategy> out;
    for (auto s : list) {
      out.push_back(s == ae::output::DsdStrategy::Native ? DsdStrategy::native
                    : s == ae::output::DsdStrategy::Dop  ? DsdStrategy::dop
                                                         : DsdStrategy::pcm);
    }
    return out;
  };
  std::vector<OutputInfo> out;
  for (const auto& d : wasapi) {
    std::vector<OutputMode> modes;
    for (std::size_t i = 0; i < d.open_modes.size(); ++i) {
      // The first mode value is shared, every other one exclusive.
      const OutputMode m = d.open_modes[i] == ae::output::OutputModeCode::Shared ? OutputMode::shared
                                                                                 : OutputMode::exclusive;
      // Several engine modes map to exclusive, so repeats are skipped: one shared and two
      // exclusive modes give {shared, exclusive}.
      if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
    }
    out.push_back({d.name, d.description.value_or(""), OutputApi::host, OutputDriver::wasapi, d.is_default,
                   std::move(modes), strategies(d.dsd_strategies)});
  }
  for (const auto& d : asio) {
    out.push_back({d.name,
                   d.description.value_or(""),
                   OutputApi::native,
                   OutputDriver::asio,
                   d.is_default,
                   {OutputMode::exclusive},
                   strategies(d.dsd_strategies)});
  }
  return out;
}

std::vector<OutputInfo> list_outputs() {
  auto wasapi = standin::replaces_system_list() ? standin::listed() : ae::wasapi_output::list_outputs();
  return list_outputs(wasapi, ae::asio::list_outputs());
}

// Gives the length of the settling silence, or absent when there was no earlier format, the next
// one is DSD or nothing changed. At 48000 frames per second it is 7200 frames.
std::optional<std::uint64_t> settle_frames(const std::optional<EngineFormat>& previous, const EngineFormat& next) {
  if (!previous || next.is_dsd() || *previous == next) return std::nullopt;
  return settle_of(next);
}

// Pushes n frames of silence in the output's own format, in small blocks. With 4096 writable
// frames and n = 7200 that is seven blocks of 1024 and one of 32, if each is taken whole.
void write_silence(ae::output::OutputBackend& out, std::uint64_t n) {
  const EngineFormat fmt = out.format();
  const std::uint64_t channels = fmt.channels();
  // The floor of 1 keeps the loop from building empty blocks when the output has no room at the
  // start.
  const std::uint64_t chunk = std::max<std::uint64_t>(out.writable_frames(), 1);
  while (n > 0) {
    const std::uint64_t frames = std::min<std::uint64_t>({chunk, n, 1024});
    const auto block = fmt.is_dsd() ? ae::format::Block::of(ae::format::DsdData::silence(frames, channels))
                                    : ae::format::Block::of(
                                          ae::format::SampleBuffer::silence(fmt.sample_format, frames, channels));
    const auto took = out.write(block);
    // Silence is best effort: an error or a full output ends it, where trying again could spin
    // without end.
    if (!took || *took == 0) return;
    // Limited to n, since n is unsigned and would wrap if an output reported more frames than
    // remained.
    n -= std::min(n, *took);
  }
}

// Builds the processing order: normalization, the user's chain in its given order, then the volume
// gain.
std::vector<ae::graph::NodeSettings> stage_list(bool enabled, const std::vector<DspNode>& chain,
                                                std::optional<float> normalization_db, float software_gain_db,
                                                bool gain_bypassed) {
  namespace g = ae::graph;
  std::vector<g::NodeSettings> out;
  if (enabled) {
    if (normalization_db) out.emplace_back(g::NormalizationSpec{*normalization_db, false});
    for (const DspNode& n : chain) {
      const DspParams& p = n.params;
      switch (n.kind) {
        case DspNodeKind::gain: out.emplace_back(g::GainSpec{p.gain_db, n.bypass}); break;
        case DspNodeKind::eq: {
          g::EqSpec eq;
          eq.bypass = n.bypass;
          // At most eight bands go into one equaliser node; further ones are ignored.
          for (std::size_t i = 0; i < p.bands.size() && i < 8; ++i) {
            const EqBand& b = p.bands[i];
            // The kind is converted by number, so both band enums must keep the same values.
            eq.bands.push_back({static_cast<g::EqBandKind>(b.kind), b.freq_hz, b.gain_db, b.q, b.enabled});
          }
          out.emplace_back(std::move(eq));
          break;
        }
        case DspNodeKind::balance: out.emplace_back(g::BalanceSpec{p.pan_db, p.mono, n.bypass}); break;
        case DspNodeKind::limiter:
          out.emplace_back(g::LimiterSpec{p.threshold_db, p.attack_ms, p.release_ms, n.bypass});
          break;
        case DspNodeKind::crossfeed:
          out.emplace_back(g::CrossfeedSpec{p.crossfeed_db, p.crossfeed_delay_ms, n.bypass});
          break;
      }
    }
  }
  // Added even when processing is disabled, because software volume depends on it. It is bypassed
  // while the device's own volume control is in use.
  out.emplace_back(g::GainSpec{software_gain_db, gain_bypassed});
  return out;
}

// The real implementations behind Session's calls for opening, stage building, sleeping and time.
OutputServices default_services() {
  OutputServices s;
  s.open = [](BackendKind kind, EngineFormat fmt, std::optional<std::string> name) {
    return ae::output::open_backend(kind, fmt, std::move(name));
  };
  // The device is taken by value, so a failed build destroys it too; the caller must open the
  // device again before using it plainly.
  s.build_stage = [](StageKind kind, EngineFormat source, std::unique_ptr<ae::output::OutputBackend> device,
                     std::uint8_t filter) -> OutputServices::Opened {
    // Filter numbers above 4 are lowered to 4 before the cast, so 9 selects the same preset as 4.
    const auto preset = static_cast<ae::convert::UpsampleFilter>(std::min<std::uint8_t>(filter, 4));
    // Each build returns its own stage type; this converts them all to the common OutputBackend
    // pointer and passes errors on.
    auto as_output = [](auto built) -> OutputServices::Opened {
      if (!built) return shared_types::forward_error(built);
      return std::unique_ptr<ae::output::OutputBackend>(std::move(*built));
    };
    switch (kind) {
      case StageKind::PcmToDsd:
        return as_output(ae::pcm_to_dsd::PcmToDsdStage::build(source, std::move(device), preset));
      case StageKind::DsdUpsample:
        return as_output(ae::dsd_upsample::DsdUpsampleStage::build(source, std::move(device), preset));
      case StageKind::PcmUpsample:
        return as_output(ae::upsample::PcmUpsampleStage::build(source, std::move(device), preset));
    }
    return tl::unexpected(ae::EngineError::coded("stage.not_built", "неизвестная ступень конвертации"));
  };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

// Puts back the level found before the first change. The record is cleared afterwards, so a second
// call does nothing and cannot override a level the user has set since.
void restore_volume_at_exit() {
  VolumeRecord& r = volume_record();
  std::lock_guard lock(r.mutex);
  if (!r.device) return;
  (void)ae::wasapi_output::set_volume(device_arg(*r.device), r.level);
  r.device.reset();
}

// Installs a null output and returns the previous backend. A caller that discards the result
// destroys that backend at once.
std::unique_ptr<ae::output::OutputBackend> Session::replace_with_null(const EngineFormat& fmt) {
  auto out = services_.open(BackendKind::Null, fmt, std::nullopt);
  // backend_ must not be left empty, and there is nothing further to fall back to, so this throws.
  if (!out) throw std::runtime_error("null-бэкенд открывается без устройства");
  return std::exchange(backend_, std::move(*out));
}

// Makes the output fit source format F. It first tries to reconfigure the open backend, then opens
// through a PCM-to-DSD stage, then through a rate stage, then plainly, and ends on the null output
// with an error. The axis states record how each conversion setting fared.
tl::expected<void, std::string> Session::rebuild_output(const EngineFormat& F) {
  using ae::dsp::RateConversion;
  // P is the format the old output accepted and D the one it sent to the device. Both are read
  // before the backend is replaced and stay absent after a null output.
  std::optional<EngineFormat> P, D;
  if (opened_kind_ != BackendKind::Null) {
    P = backend_->format();
    D = backend_->output_format();
  }
  // DSD sources, and others whose rate counts as a DSD rate, follow the DSD upsampling setting;
  // the rest follow the PCM one.
  const bool dsd_like = F.is_dsd() || ae::dsp::is_dsd_rate(F.rate);
  const std::optional<Upsample>& rate_setting = dsd_like ? dsd_upsample_ : upsample_;
  const std::uint32_t m = rate_setting ? rate_setting->hz : 0;
  const RateConversion plan = rate_setting ? ae::dsp::rate_conversion_kind(F, m) : RateConversion::NoConversion;
  const bool U = rate_setting && plan != RateConversion::NoConversion;
  const std::optional<std::uint32_t> T = pcm_to_dsd_ ? ae::dsp::pcm_to_dsd_target_rate(F, pcm_to_dsd_->order)
                                                     : std::nullopt;
  const bool C = T.has_value();
  const std::uint32_t t = T.value_or(0);
  // True when the conversion to DSD stays as it is: applied before and wanted at the same target
  // rate, or neither applied nor wanted.
  const bool K = (convert_axis_ == AxisState::Applied && C && t == convert_target_) ||
                 (convert_axis_ != AxisState::Applied && !C);

  // Reuse requires the same backend kind and an unchanged conversion. Without DSD conversion, the
  // rate stage must also already run at m or, if none is wanted, the backend must not be
  // resampling.
  if (!released_ && opened_kind_ != BackendKind::Null && opened_kind_ == requested_kind_ && K &&
      (C || (U && rate_axis_ == AxisState::Applied && rate_target_ == m) || (!U && !backend_->resamples()))) {
    const auto done = backend_->reconfigure(F);
    // Three outcomes: true finishes here, false quietly goes on to a full reopening, and an error
    // does the same after a warning.
    if (done && *done) {
      source_format_ = F;
      fallback_reason_.reset();
      if (rate_axis_ != AxisState::Applied) rate_axis_ = rate_setting ? AxisState::Skipped : AxisState::Off;
      if (!pcm_to_dsd_)
        convert_axis_ = AxisState::Off;
      else if (convert_axis_ != AxisState::Applied)
        convert_axis_ = AxisState::Skipped;
      if (auto n = settle_frames(P, F); n && !at_join_) write_silence(*backend_, *n);
      return {};
    }
    if (!done) {
      shared_types::log::warn(kTarget, "перестройка на месте не удалась — вывод открывается заново",
                              {{"error", done.error().text()}});
    }
  }

  // A wanted conversion starts as Refused and becomes Applied only once its stage runs, so an
  // attempt that fails early already has the right state.
  rate_axis_ = !rate_setting ? AxisState::Off : !U ? AxisState::Skipped : AxisState::Refused;
  rate_target_ = m;
  convert_axis_ = !pcm_to_dsd_ ? AxisState::Off : C ? AxisState::Refused : AxisState::Skipped;
  convert_target_ = t;
  stage_not_built_ = false;

  // The device is given up before it is opened again.
  (void)replace_with_null(F);
  // Kept because opened_kind_ is overwritten below, while the retry loop needs to know what was
  // open until now.
  const BackendKind before = opened_kind_;
  const BackendKind kind = requested_kind_;
  opened_kind_ = kind;
  // Native backends have a device name setting of their own.
  const std::string& name_text = kind == BackendKind::AlsaNative || kind == BackendKind::Asio ? native_output_
                                                                                              : output_;
  const auto name = device_arg(name_text);

  if (pcm_to_dsd_ && C) {
    // The device is opened at the converted rate t as DSD; the stage in front of it accepts F.
    auto device = services_.open(kind, EngineFormat{t, SampleFormat::Dsd, F.stereo}, name);
    if (!device) {
      convert_axis_ = AxisState::Refused;
      shared_types::log::warn(kTarget, "вывод не открылся под битый темп конвертации",
                              {{"clock", t}, {"error", device.error().text()}});
    } else {
      auto stage = services_.build_stage(StageKind::PcmToDsd, F, std::move(*device),
                                         static_cast<std::uint8_t>(pcm_to_dsd_->filter));
      if (stage) {
        backend_ = std::move(*stage);
        convert_axis_ = AxisState::Applied;
        convert_target_ = t;
        // Conversion to DSD takes precedence, so a rate setting that is also present counts as
        // skipped.
        rate_axis_ = AxisState::Skipped;
        fallback_reason_.reset();
        released_ = false;
        source_format_ = F;
        if (D && !at_join_ && F.rate >= 7 && (D->rate != t || D->stereo != F.stereo))
          write_silence(*backend_, settle_of(F));
        return {};
      }
      // The stage failed although the device opened. The device went with it, so the code below
      // opens one again.
      convert_axis_ = AxisState::Skipped;
      stage_not_built_ = true;
      shared_types::log::warn(kTarget, "ступень конвертации не собралась", {{"error", stage.error().text()}});
    }
  }

  bool rate_failed = false;
  // A rate the device has already refused is not tried again, which avoids a failing open at each
  // rebuild.
  if (rate_setting && rate_axis_ == AxisState::Refused && failed_upsample_rate_ != m) {
    // The converter's output has more bits than any device takes: an
    // exclusive device is asked for 32-bit words, so its output picks the
    // widest layout the device offers at m and requantises once to it.
    const SampleFormat words = plan == RateConversion::Pcm && kind == BackendKind::WasapiExclusive ? SampleFormat::I32
                                                                                                   : F.sample_format;
    auto device = services_.open(kind, EngineFormat{m, words, F.stereo}, name);
    if (!device) {
      shared_types::log::warn(kTarget, "вывод не открылся под ставку оси частоты", {{"rate", m}});
      rate_failed = true;
    } else {
      auto stage = services_.build_stage(plan == RateConversion::Dsd ? StageKind::DsdUpsample : StageKind::PcmUpsample,
                                         F, std::move(*device), static_cast<std::uint8_t>(rate_setting->filter));
      if (stage) {
        backend_ = std::move(*stage);
        rate_axis_ = AxisState::Applied;
        rate_target_ = m;
        failed_upsample_rate_.reset();
        fallback_reason_.reset();
        released_ = false;
        source_format_ = F;
        if (D && !at_join_ && F.rate >= 7 &&
            (D->rate != m || D->sample_format != F.sample_format || D->stereo != F.stereo)) {
          write_silence(*backend_, settle_of(F));
        }
        return {};
      }
      rate_axis_ = AxisState::Skipped;
      stage_not_built_ = true;
      shared_types::log::warn(kTarget, "ступень под ставку не собралась", {{"error", stage.error().text()}});
    }
  }

  // Reached when no stage was wanted or none could be set up: the device is asked for the source
  // format itself.
  auto plain = services_.open(kind, F, name);
  // A native driver closed a moment ago may refuse to open again at once.
  if (!plain && before >= BackendKind::Alsa && !name_text.empty()) {
    const std::string first = plain.error().text();
    // Up to six further attempts, 150 ms apart, so a driver that stays busy delays this call by
    // about 900 ms plus the opens themselves.
    for (int retry = 0; retry < 6 && !plain; ++retry) {
      services_.sleep(std::chrono::milliseconds(150));
      plain = services_.open(kind, F, name);
    }
    if (plain) shared_types::log::warn(kTarget, "вывод открылся со второй попытки после native", {{"error", first}});
  }
  if (!plain) {
    std::string text = plain.error().text();
    (void)replace_with_null(F);
    // requested_kind_ keeps the user's choice, so the next rebuild skips the in-place path and
    // tries the real device again.
    opened_kind_ = BackendKind::Null;
    fallback_reason_ = text;
    shared_types::log::warn(kTarget, "откат вывода на null", {{"backend", kind_name(kind)}, {"error", text}});
    return tl::unexpected(std::move(text));
  }
  backend_ = std::move(*plain);
  fallback_reason_.reset();
  released_ = false;
  // Remembered only when the plain open worked. If that fails as well, the rate is not to blame
  // and stays worth trying.
  if (rate_failed) failed_upsample_rate_ = m;
  if (P && !at_join_ && !F.is_dsd() && !(F == *P)) write_silence(*backend_, settle_of(F));
  return {};
}

// Applies the volume either through the device's own control or as software gain, leaving the
// other neutral. apply_dsp_chain reads the results, so it must run afterwards for a change to be
// heard.
void Session::apply_volume() {
  float gain = 0.0f;
  if (volume_mode_ != VolumeMode::none) {
    // A volume of 0.5 gives about -6 dB and 0.0005 is held at -60 dB, while 0 gives minus
    // infinity, that is silence.
    gain = volume_ > 0 ? std::max(20.0f * std::log10(volume_), -60.0f) : -std::numeric_limits<float>::infinity();
  }
  // Device volume is used only with the shared backend; with others a hardware setting falls back
  // to software gain and is marked degraded.
  const bool wanted = volume_mode_ == VolumeMode::hardware && requested_kind_ == BackendKind::Shared;
  // The old device gets its level back before another one is touched or software gain takes over.
  if (!wanted || !hw_volume_device_ || *hw_volume_device_ != output_) restore_hardware_volume();
  // Adds or removes the volume entry without creating duplicates, so repeated calls leave one
  // entry at most.
  auto degrade = [&](bool on) {
    const auto at = std::find(degraded_.begin(), degraded_.end(), AxisFallback::volume);
    if (on && at == degraded_.end()) degraded_.push_back(AxisFallback::volume);
    if (!on && at != degraded_.end()) degraded_.erase(at);
  };
  if (!wanted) {
    software_gain_db_ = gain;
    degrade(volume_mode_ == VolumeMode::hardware);
    return;
  }
  const auto device = device_arg(output_);
  bool usable = false;
  // A control with fewer than two steps cannot set a level, so it is treated like a missing one.
  if (const auto steps = ae::wasapi_output::volume_steps(device); steps && *steps >= 2) {
    VolumeRecord& r = volume_record();
    std::lock_guard lock(r.mutex);
    // The level found before the first change is what goes back.
    if (!r.device || *r.device != output_) {
      // The record holds a single device, so the previous one is restored before its saved level
      // is overwritten.
      if (r.device) (void)ae::wasapi_output::set_volume(device_arg(*r.device), r.level);
      r.level = ae::wasapi_output::read_volume(device).value_or(1.0f);
      r.device = output_;
    }
    if (const auto db = ae::wasapi_output::set_volume(device, std::clamp(volume_, 0.0f, 1.0f))) {
      hardware_volume_db_ = *db;
      hw_volume_device_ = output_;
      // Zero gain here avoids lowering the signal twice, once in software and once in the device.
      software_gain_db_ = 0.0f;
      usable = true;
    }
  }
  if (usable) {
    degrade(false);
    return;
  }
  // Called after the record's lock has been released: restore_volume_at_exit takes the same mutex,
  // which is not recursive.
  restore_hardware_volume();
  software_gain_db_ = gain;
  hardware_volume_db_.reset();
  degrade(true);
}

void Session::restore_hardware_volume() {
  // Only a session that itself changed a device's volume triggers the restore.
  if (hw_volume_device_) restore_volume_at_exit();
  hw_volume_device_.reset();
  hardware_volume_db_.reset();
}

void Session::apply_dsp_chain() {
  // Passes source_format_ along with the stages, so a rebuild that changes the format must come
  // before this call.
  transport_.set_dsp_chain(
      stage_list(dsp_enabled_, dsp_chain_, normalization_db_, software_gain_db_, hw_volume_device_.has_value()),
      source_format_);
}

}  // namespace endpoint_daemon::session
