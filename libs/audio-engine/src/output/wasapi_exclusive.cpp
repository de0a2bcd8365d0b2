#include "audio_engine/output/byte_ring.hpp"
#include "audio_engine/output/wasapi.hpp"

#include "audio_engine/dsp/dsd_rates.hpp"
#include "dsd/dop.hpp"
#include "platform/thread.hpp"
#include "shared_types/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

namespace audio_engine::wasapi_output {

namespace {

using core_audio::Event;
using core_audio::failed;
using core_audio::HRESULT;
using Clock = std::chrono::steady_clock;
namespace log = shared_types::log;

constexpr const char* kTarget = "audio_engine::wasapi_output";

std::uint64_t micros(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

void atomic_max(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

void atomic_min(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

std::string platform_text(HRESULT hr) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr)); }

std::string call_failed(const char* call, HRESULT hr) {
  return fmt::format("wasapi.call_failed|{}: {}", call, platform_text(hr));
}

struct ExclusiveShared {
  Event stop_event{true};
  Event data_event{true};
  // Set by finish: the source has ended, so the pre-buffer waits for no more.
  Event finish_event{true};
  std::shared_ptr<output::ByteRing> ring;
  std::atomic<std::uint64_t> wakeups{0}, delivered{0}, silent{0}, busy_us{0}, wake_interval_sum_us{0},
      wake_interval_max_us{0}, wake_interval_min_us{std::numeric_limits<std::uint64_t>::max()}, late_wakeups{0},
      padding_max_frames{0};
  std::atomic<bool> stream_failed{false};
  // Frames of the ring in the buffer the device plays until its next event:
  // still queued, as far as the writer may know.
  std::atomic<std::uint64_t> in_device{0};
  // Frames of floats beyond full scale, clipped on their way to the device.
  std::atomic<std::uint64_t> clipped{0};
  format::EngineFormat device_format;  // the layout the device took, as the values it holds
};

struct RepackPlan {
  std::uint64_t engine_frame_bytes = 0, device_frame_bytes = 0, engine_sample_bytes = 0, device_sample_bytes = 0;
  std::vector<std::uint8_t> scratch;
  // DoP seen in what the ring gave: frames in a row whose samples all carry
  // the same marker, alternating, and the last marker.
  std::uint64_t dop_run = 0;
  std::uint8_t dop_marker = 0;
  format::SampleFormat engine = format::SampleFormat::I16;  // what the ring holds
  format::SampleFormat device = format::SampleFormat::I16;  // what the device's layout holds
  bool device_float = false;
  // The device's layout holds fewer bits than the ring: requantised once,
  // with the quantiser's triangular dither.
  bool dithered = false;
  std::vector<float> floats;
  format::SampleBuffer quantized;
  std::uint64_t channels = 2;
  std::uint32_t dither_state = 0x51D763B1;
};

// In place, 4-byte floats to 32-bit integers, full scale to full scale.
void floats_to_integers(std::uint8_t* bytes, std::uint64_t samples) {
  for (std::uint64_t i = 0; i < samples; ++i) {
    float x = 0;
    std::memcpy(&x, bytes + i * 4, 4);
    std::int32_t v = 0;
    if (x >= 1.0f) {
      v = std::numeric_limits<std::int32_t>::max();
    } else if (x <= -1.0f) {
      v = std::numeric_limits<std::int32_t>::min();
    } else if (x == x) {  // NaN stays 0
      v = static_cast<std::int32_t>(std::llround(static_cast<double>(x) * 2147483648.0));
    }
    std::memcpy(bytes + i * 4, &v, 4);
  }
}

// In place: a float device is never sent a value beyond full scale, nor NaN.
void floats_within_full_scale(std::uint8_t* bytes, std::uint64_t samples) {
  for (std::uint64_t i = 0; i < samples; ++i) {
    float x = 0;
    std::memcpy(&x, bytes + i * 4, 4);
    const float y = x == x ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
    if (y != x || x != x) std::memcpy(bytes + i * 4, &y, 4);
  }
}

// Integer samples of up to 24 bits (16-bit ones, or 32-bit words with the
// sample in the high bits) to floats, which hold them exactly.
void integers_to_floats(const std::uint8_t* in, std::uint64_t in_bytes, std::uint8_t* out, std::uint64_t samples) {
  for (std::uint64_t i = 0; i < samples; ++i) {
    float y = 0;
    if (in_bytes == 2) {
      std::int16_t v = 0;
      std::memcpy(&v, in + i * 2, 2);
      y = static_cast<float>(v) / 32768.0f;
    } else {
      std::int32_t v = 0;
      std::memcpy(&v, in + i * 4, 4);
      y = static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    std::memcpy(out + i * 4, &y, 4);
  }
}

// DoP markers sit in a 24-bit sample's top byte, either pair's.
bool is_dop_marker(std::uint8_t b) {
  static const auto one = dsd::markers_of(dsd::DopPair::V1_0), other = dsd::markers_of(dsd::DopPair::V1_1);
  return b == one.even || b == one.odd || b == other.even || b == other.odd;
}
// Frames of markers in a row before a run is taken for DoP (PCM does not
// alternate its top bytes exactly like this for long).
constexpr std::uint64_t kDopRun = 32;

// Frames [real, frames) of engine bytes were padded with zeros, which a DAC
// reads as PCM and leaves DoP (a click and a relock). After a DoP run they
// become DoP silence (idle bits) with the markers going on alternating.
void keep_dop_going(std::uint8_t* bytes, std::uint64_t real, std::uint64_t frames, RepackPlan& plan) {
  const std::uint64_t sb = plan.engine_sample_bytes, fb = plan.engine_frame_bytes;
  if (sb < 3 || fb == 0) {
    plan.dop_run = 0;
    return;
  }
  const std::uint64_t samples = fb / sb;
  for (std::uint64_t f = 0; f < real; ++f) {
    const std::uint8_t* frame = bytes + f * fb;
    const std::uint8_t m = frame[sb - 1];
    bool ok = is_dop_marker(m) && (plan.dop_run == 0 || m == static_cast<std::uint8_t>(~plan.dop_marker));
    for (std::uint64_t c = 1; ok && c < samples; ++c) ok = frame[c * sb + sb - 1] == m;
    plan.dop_run = ok ? plan.dop_run + 1 : 0;
    plan.dop_marker = m;
  }
  if (plan.dop_run < kDopRun) return;
  for (std::uint64_t f = real; f < frames; ++f) {
    plan.dop_marker = static_cast<std::uint8_t>(~plan.dop_marker);
    std::uint8_t* frame = bytes + f * fb;
    for (std::uint64_t c = 0; c < samples; ++c) {
      std::uint8_t* s = frame + c * sb;
      std::memset(s, 0, sb - 3);
      s[sb - 3] = dsd::dop::kDsdIdle;
      s[sb - 2] = dsd::dop::kDsdIdle;
      s[sb - 1] = plan.dop_marker;
    }
  }
}

// Frames of 4-byte floats with a sample beyond full scale (or NaN).
std::uint64_t frames_over(const std::uint8_t* bytes, std::uint64_t frames, std::uint64_t channels) {
  std::uint64_t n = 0;
  for (std::uint64_t f = 0; f < frames; ++f) {
    bool over = false;
    for (std::uint64_t c = 0; c < channels; ++c) {
      float x = 0;
      std::memcpy(&x, bytes + (f * channels + c) * 4, 4);
      over = over || !(std::abs(x) <= 1.0f);
    }
    n += over ? 1 : 0;
  }
  return n;
}

// Pops up to `frames` frames from the ring into the device's buffer in the
// device's layout; returns the bytes the ring gave. What the ring did not
// fill is silence.
std::uint64_t repack(output::ByteRing& ring, RepackPlan& plan, std::uint8_t* buffer, std::uint32_t frames,
                     std::atomic<std::uint64_t>& clipped) {
  const std::uint64_t samples = frames * (plan.engine_frame_bytes / plan.engine_sample_bytes);
  const bool engine_float = plan.engine == format::SampleFormat::F32;
  if (plan.engine_sample_bytes == plan.device_sample_bytes && !plan.dithered && engine_float == plan.device_float) {
    const std::uint64_t got = ring.pop_into(std::span<std::uint8_t>(buffer, frames * plan.device_frame_bytes));
    if (engine_float) {
      clipped.fetch_add(frames_over(buffer, got / plan.engine_frame_bytes, plan.channels), std::memory_order_relaxed);
      floats_within_full_scale(buffer, got / plan.engine_sample_bytes);
    } else {
      keep_dop_going(buffer, got / plan.engine_frame_bytes, frames, plan);
    }
    return got;
  }
  std::uint8_t* in = plan.scratch.data();
  const std::uint64_t got = ring.pop_into(std::span<std::uint8_t>(in, frames * plan.engine_frame_bytes));
  std::memset(in + got, 0, frames * plan.engine_frame_bytes - got);
  if (engine_float)
    clipped.fetch_add(frames_over(in, got / plan.engine_frame_bytes, plan.channels), std::memory_order_relaxed);
  const std::uint64_t sb = plan.engine_sample_bytes, db = plan.device_sample_bytes;
  if (plan.dithered) {
    // DoP is no music in fewer bits: dithered, it would be loud noise.
    keep_dop_going(in, got / plan.engine_frame_bytes, frames, plan);
    if (plan.dop_run >= kDopRun) {
      std::memset(buffer, 0, frames * plan.device_frame_bytes);
      return got;
    }
    // What the ring did not fill stays silence, undithered, as a device pads.
    const std::uint64_t real = got / sb;
    std::memset(buffer, 0, frames * plan.device_frame_bytes);
    plan.floats.resize(real);
    for (std::uint64_t i = 0; i < real; ++i) {
      float x = 0;
      if (engine_float) {
        std::memcpy(&x, in + i * 4, 4);
      } else if (sb == 2) {
        std::int16_t v = 0;
        std::memcpy(&v, in + i * 2, 2);
        x = static_cast<float>(v) / 32767.0f;
      } else {
        std::int32_t v = 0;
        std::memcpy(&v, in + i * 4, 4);
        x = static_cast<float>(static_cast<double>(v) / 2147483647.0);
      }
      plan.floats[i] = x;
    }
    // A float device takes the 24 bits its mantissa holds.
    const auto target = plan.device_float ? format::SampleFormat::I24 : plan.device;
    dsp::quantize_into(plan.floats, target, plan.dither_state, plan.quantized);
    for (std::uint64_t i = 0; i < real; ++i) {
      std::uint8_t* o = buffer + i * db;
      if (target == format::SampleFormat::I16) {
        std::memcpy(o, &plan.quantized.i16[i], 2);
      } else if (plan.device_float) {
        const float y = static_cast<float>(static_cast<double>(plan.quantized.i32[i]) / 2147483648.0);
        std::memcpy(o, &y, 4);
      } else {
        // The 24-bit value in the high bytes of the device's container.
        const std::int32_t w = plan.quantized.i32[i];
        std::uint8_t word[4];
        std::memcpy(word, &w, 4);
        std::memcpy(o, word + (4 - db), db);
      }
    }
    return got;
  }
  if (plan.device_float) {
    integers_to_floats(in, sb, buffer, samples);
    return got;
  }
  if (engine_float) {
    std::memcpy(buffer, in, samples * 4);
    floats_to_integers(buffer, samples);
    return got;
  }
  keep_dop_going(in, got / plan.engine_frame_bytes, frames, plan);
  if (sb < db) {
    // A wider container: the sample's bytes go high, zeros below, so the
    // device gets the same value bit for bit.
    const std::uint64_t low = db - sb;
    for (std::uint64_t i = 0; i < samples; ++i) {
      std::memset(buffer + i * db, 0, low);
      std::memcpy(buffer + i * db + low, in + i * sb, sb);
    }
  } else {
    // A narrower container of at least the sample's bits: only zeros go.
    const std::uint64_t skip = sb - db;
    for (std::uint64_t i = 0; i < samples; ++i) std::memcpy(buffer + i * db, in + i * sb + skip, db);
  }
  return got;
}

struct ThreadArgs {
  core_audio::System* sys;
  std::string device_id;
  std::vector<ExclusiveCandidate> candidates;
  format::SampleFormat engine;
  std::string needs;  // the stream's format in words
  std::uint64_t bytes_per_frame;
  std::uint64_t channels;
  std::promise<std::string> report;  // empty text: success
  std::shared_ptr<ExclusiveShared> shared;
  BufferLadder ladder;
};

tl::expected<void, std::string> fill(core_audio::AudioClient& client, core_audio::RenderClient& render,
                                     ExclusiveShared& s, RepackPlan& plan, std::uint32_t frames) {
  s.wakeups.fetch_add(1, std::memory_order_relaxed);
  const auto started = Clock::now();
  struct Busy {
    ExclusiveShared& s;
    Clock::time_point t;
    ~Busy() { s.busy_us.fetch_add(micros(Clock::now() - t), std::memory_order_relaxed); }
  } busy{s, started};
  std::uint32_t padding = 0;
  if (const HRESULT hr = client.current_padding(&padding); failed(hr))
    return tl::unexpected(call_failed("GetCurrentPadding", hr));
  atomic_max(s.padding_max_frames, padding);
  const bool primed = s.ring->is_primed();
  std::uint8_t* buffer = nullptr;
  if (const HRESULT hr = render.get_buffer(frames, &buffer); failed(hr))
    return tl::unexpected(call_failed("GetBuffer", hr));
  // Counted from what the ring gave, not from a look before: the writer may
  // push in between.
  const std::uint64_t got = repack(*s.ring, plan, buffer, frames, s.clipped);
  const std::uint64_t n = got / plan.engine_frame_bytes;
  s.in_device.store(n, std::memory_order_relaxed);
  s.delivered.fetch_add(n, std::memory_order_relaxed);
  if (primed && n < frames) {
    s.silent.fetch_add(frames - n, std::memory_order_relaxed);
    render.note_padding(static_cast<std::uint32_t>(n), frames);
  }
  if (const HRESULT hr = render.release_buffer(frames, 0); failed(hr))
    return tl::unexpected(call_failed("ReleaseBuffer", hr));
  return {};
}

void run_exclusive_stream(ThreadArgs args) {
  ExclusiveShared& s = *args.shared;
  bool reported = false;
  const auto report = [&](std::string text) {
    reported = true;
    args.report.set_value(std::move(text));
  };
  // COM is the layer's business here: its failure reads as HRESULT text.
  if (const HRESULT hr = args.sys->co_initialize(); failed(hr) && hr != core_audio::kChangedMode)
    return report(fmt::format("wasapi.com_on_stream_failed|{}", platform_text(hr)));
  auto client = activate_audio_client(*args.sys, args.device_id);
  if (!client) return report(client.error());
  auto chosen = select_exclusive_format(**client, args.candidates);
  // A listener reads words, not the tuples of each refused candidate: what
  // the track needs and what the device would take.
  if (!chosen) {
    const std::string code = chosen.error().substr(0, chosen.error().find('|'));
    return report(fmt::format("{}|the track needs {}; the device takes {}", code, args.needs,
                              offered_layouts(**client, static_cast<std::uint16_t>(args.channels))));
  }
  auto kept = initialize_exclusive(
      std::move(*client), [&] { return activate_audio_client(*args.sys, args.device_id); }, *chosen, args.ladder);
  if (!kept) return report(kept.error());
  core_audio::AudioClient& ac = *kept->client;
  Event device_event(false);
  if (const HRESULT hr = ac.set_event_handle(&device_event); failed(hr))
    return report(call_failed("SetEventHandle", hr));
  std::uint32_t frames = 0;
  if (const HRESULT hr = ac.buffer_size(&frames); failed(hr)) return report(call_failed("GetBufferSize", hr));
  log::info(kTarget, "wasapi: эксклюзивный поток открыт",
            {{"buffer_frames", frames},
             {"buffer_100ns", std::uint64_t{kept->buffer_ms} * 10000},
             {"period_100ns", std::uint64_t{kept->period_ms} * 10000},
             {"rate", chosen->rate},
             {"bits", chosen->container_bits},
             {"valid", chosen->valid_bits},
             {"extensible", chosen->extensible}});
  std::unique_ptr<core_audio::RenderClient> render;
  if (const HRESULT hr = ac.render_client(&render); failed(hr) || !render)
    return report(call_failed("IAudioRenderClient", failed(hr) ? hr : core_audio::kFail));
  RepackPlan plan;
  plan.engine_frame_bytes = args.bytes_per_frame;
  plan.device_frame_bytes = args.channels * ((chosen->container_bits + 7u) / 8u);
  plan.engine_sample_bytes = plan.engine_frame_bytes / args.channels;
  plan.device_sample_bytes = plan.device_frame_bytes / args.channels;
  plan.engine = args.engine;
  plan.channels = args.channels;
  plan.device = carried_as(*chosen);
  plan.device_float = chosen->is_float;
  plan.dithered = !format::holds_exactly(plan.engine, plan.device);
  plan.scratch.assign(frames * plan.engine_frame_bytes, 0);
  plan.floats.reserve(frames * args.channels);
  if (plan.dithered) {
    // Warmed once, so the render loop does not allocate.
    std::vector<float> warm(frames * args.channels, 0.0f);
    std::uint32_t state = plan.dither_state;
    dsp::quantize_into(warm, plan.device_float ? format::SampleFormat::I24 : plan.device, state, plan.quantized);
  }
  // Read by the opener after the report below.
  s.device_format = format::EngineFormat{chosen->rate, plan.device, args.channels != 1};
  const std::uint64_t period_us = std::uint64_t{kept->period_ms} * 1000;
  // A device event served late is a gap the listener hears.
  if (!platform::thread::set_priority(platform::thread::Priority::time_critical))
    log::warn(kTarget, "wasapi: приоритет потока вывода не поднят — возможны провалы");
  report(std::string());

  // Pre-buffer: the device starts once the ring is primed (half of it
  // queued, the source's end, or 250 ms after the first write), so that
  // it does not ask for its second buffer before the writer's next turn.
  tl::expected<void, std::string> prefill_result;
  if (!s.ring->is_primed() && Event::wait_any({&s.data_event, &s.stop_event}) != 0) {
    prefill_result = tl::unexpected(std::string("wasapi.closed_before_start"));
  } else {
    while (!s.ring->is_primed()) {
      if (s.stop_event.is_set()) {
        prefill_result = tl::unexpected(std::string("wasapi.closed_before_start"));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::uint64_t queued = s.ring->filled_frames(plan.engine_frame_bytes);
    // Primed by the wait, with less than half the ring queued.
    if (prefill_result && !s.finish_event.is_set() && queued < s.ring->free_frames(plan.engine_frame_bytes)) {
      log::warn(kTarget, "wasapi: пред-буфер не дождан, стартуем с тем, что есть",
                {{"filled", queued}, {"buffer", frames}});
    }
  }
  if (prefill_result) prefill_result = fill(ac, *render, s, plan, frames);
  if (!prefill_result) {
    if (s.stop_event.is_set()) {
      log::debug(kTarget, "wasapi: вывод закрыли до старта");
    } else {
      s.stream_failed = true;
      log::error(kTarget, "wasapi: предзаполнение не состоялось — " + prefill_result.error());
    }
    return;
  }
  if (const HRESULT hr = ac.start(); failed(hr)) {
    s.stream_failed = true;
    log::error(kTarget, "wasapi: эксклюзивный поток не стартовал", {{"error", platform_text(hr)}});
    return;
  }
  auto t = Clock::now();
  for (;;) {
    if (Event::wait_any({&device_event, &s.stop_event}) != 0) break;
    const auto now = Clock::now();
    const std::uint64_t interval = micros(now - t);
    s.wake_interval_sum_us.fetch_add(interval, std::memory_order_relaxed);
    atomic_max(s.wake_interval_max_us, interval);
    atomic_min(s.wake_interval_min_us, interval);
    if (period_us > 0 && interval > period_us + period_us / 4) s.late_wakeups.fetch_add(1, std::memory_order_relaxed);
    t = now;
    if (auto filled = fill(ac, *render, s, plan, frames); !filled) {
      s.stream_failed = true;
      log::error(kTarget, "wasapi: цикл вывода остановлен на ошибке карты", {{"error", filled.error()}});
      break;
    }
  }
  ac.stop();
  (void)reported;
}

class WasapiExclusive final : public output::OutputBackend {
 public:
  WasapiExclusive(std::string name, format::EngineFormat fmt, std::shared_ptr<ExclusiveShared> shared,
                  std::thread thread)
      : name_(std::move(name)),
        format_(fmt),
        shared_(std::move(shared)),
        bytes_per_frame_(ring_bytes_per_frame(fmt)),
        thread_(std::move(thread)) {}
  ~WasapiExclusive() override {
    shared_->stop_event.set();
    if (thread_.joinable()) thread_.join();
  }

  format::EngineFormat format() const override { return format_; }
  format::EngineFormat output_format() const override { return shared_->device_format; }
  output::OutputPath path() const override { return output::OutputPath::Exclusive; }
  std::optional<std::string> device_name() const override { return name_; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override {
    return shared_->stream_failed ? 0 : shared_->ring->free_frames(bytes_per_frame_);
  }
  std::uint64_t queued_frames() override {
    return shared_->ring->filled_frames(bytes_per_frame_) + shared_->in_device.load(std::memory_order_relaxed);
  }
  output::OutputStats stats() const override {
    const auto r = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
    const ExclusiveShared& s = *shared_;
    const std::uint64_t min = r(s.wake_interval_min_us);
    return {r(s.wakeups),
            r(s.delivered),
            r(s.silent),
            r(s.busy_us),
            r(s.wake_interval_sum_us),
            r(s.wake_interval_max_us),
            min == std::numeric_limits<std::uint64_t>::max() ? 0 : min,
            r(s.late_wakeups),
            r(s.padding_max_frames)};
  }
  std::optional<output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override {
    if (shared_->stream_failed) return tl::unexpected(EngineError::coded("wasapi.stream_stopped", ""));
    if (block.is_dsd()) return tl::unexpected(EngineError::coded("wasapi.pcm_only", ""));
    const std::uint64_t channels = format_.channels();
    const std::uint64_t n = std::min(block.pcm.size() / channels, shared_->ring->free_frames(bytes_per_frame_));
    if (n == 0) return 0;
    shared_->ring->push(output::ring_bytes(block.pcm, n * channels));
    shared_->data_event.set();
    return n;
  }
  void flush() override {
    shared_->ring->clear();
    shared_->in_device = 0;
    shared_->clipped = 0;
  }
  void flush_to(std::uint64_t) override { flush(); }
  std::uint64_t clipped_frames() const override { return shared_->clipped.load(std::memory_order_relaxed); }
  // The device stays open for its own format; any other needs a new stream.
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat& fmt) override { return fmt == format_; }
  // Whatever the pre-buffer holds back goes to the device at once; a stream
  // that has failed will never play what is queued.
  tl::expected<void, EngineError> finish() override {
    if (shared_->stream_failed) return tl::unexpected(EngineError::coded("wasapi.stream_stopped", ""));
    shared_->ring->prime();
    shared_->finish_event.set();
    return {};
  }

 private:
  std::string name_;
  format::EngineFormat format_;
  std::shared_ptr<ExclusiveShared> shared_;
  std::uint64_t bytes_per_frame_;
  std::thread thread_;
};

}  // namespace

std::uint64_t ring_bytes_per_frame(const format::EngineFormat& fmt) noexcept {
  const std::uint64_t per_sample = fmt.is_dsd() ? 1 : fmt.sample_format == format::SampleFormat::I16 ? 2 : 4;
  return per_sample * fmt.channels();
}

tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open_exclusive(core_audio::System& sys,
                                                                                 format::EngineFormat fmt,
                                                                                 std::optional<std::string> device_name,
                                                                                 const BufferLadder& ladder) {
  auto record = resolve_device(sys, device_name);
  if (!record) return tl::unexpected(EngineError::other(record.error()));
  auto candidates = exclusive_candidates(fmt);
  if (candidates.empty()) return tl::unexpected(EngineError::coded("wasapi.dsd_not_supported", fmt.display()));
  const std::uint64_t bpf = ring_bytes_per_frame(fmt);
  auto shared = std::make_shared<ExclusiveShared>();
  const std::uint64_t ring_frames = std::max<std::uint64_t>(4096, fmt.rate / 4);
  shared->ring = output::ByteRing::create(bpf * ring_frames);
  shared->ring->set_prime_at(bpf * (ring_frames / 2));
  ThreadArgs args{&sys,   record->id, std::move(candidates), fmt.sample_format, fmt.display(), bpf, fmt.channels(), {},
                  shared, ladder};
  auto reported = args.report.get_future();
  std::thread thread;
  try {
    thread = std::thread([a = std::move(args)]() mutable {
      platform::thread::set_name("wasapi-exclusive");
      run_exclusive_stream(std::move(a));
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(EngineError::coded("wasapi.thread_not_started", e.what()));
  }
  std::string text;
  try {
    text = reported.get();
  } catch (const std::future_error&) {
    thread.join();
    return tl::unexpected(EngineError::coded("wasapi.thread_silent", ""));
  }
  if (!text.empty()) {
    thread.join();
    return tl::unexpected(EngineError::other(text));
  }
  return std::unique_ptr<output::OutputBackend>(new WasapiExclusive(record->name, fmt, shared, std::move(thread)));
}

tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open_exclusive(format::EngineFormat fmt,
                                                                                 std::optional<std::string> device_name,
                                                                                 const BufferLadder& ladder) {
  return open_exclusive(core_audio::system(), fmt, std::move(device_name), ladder);
}

}  // namespace audio_engine::wasapi_output
