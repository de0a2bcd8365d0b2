#include "session/session.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "audio_engine/decode/open_source.hpp"
#include "net/control.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/socket.hpp"
#include "pull/pull.hpp"
#include "sacd/image_track.hpp"
#include "shared_types/text.hpp"
#include "platform/path_text.hpp"

namespace endpoint_daemon::session {

using namespace protocol::endpoint;

std::string without_query(std::string_view address) { return std::string(address.substr(0, address.find('?'))); }

std::optional<std::string> format_hint(std::string_view address) {
  const std::string_view path = address.substr(0, address.find('?'));
  const std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size()) return std::nullopt;
  return std::string(segment.substr(dot + 1));
}

std::uint64_t seek_frames(std::int64_t position_ms, std::uint32_t rate) noexcept {
  if (position_ms <= 0) return 0;
  // Whole seconds and the rest apart, so only a true overflow saturates.
  const auto ms = static_cast<std::uint64_t>(position_ms);
  std::uint64_t whole = 0;
  std::uint64_t frames = 0;
  if (__builtin_mul_overflow(ms / 1000, std::uint64_t{rate}, &whole) ||
      __builtin_add_overflow(whole, (ms % 1000) * rate / 1000, &frames)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return frames;
}

bool is_coded(std::string_view text) {
  const std::string_view code = text.substr(0, text.find('|'));
  if (code.find_first_of("._") == std::string_view::npos) return false;
  return code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-._") == std::string_view::npos;
}

namespace {

namespace ae = audio_engine;

// The pull as the decoders read it.
class PulledStream final : public ae::ByteStream {
 public:
  explicit PulledStream(std::unique_ptr<pull::PullReader> reader) : reader_(std::move(reader)) {}
  tl::expected<std::size_t, ae::EngineError> read(std::span<std::uint8_t> out) override {
    auto n = reader_->read(out);
    if (!n) return tl::unexpected(ae::EngineError::io(n.error()));
    return *n;
  }
  tl::expected<std::uint64_t, ae::EngineError> seek(std::int64_t offset, Whence whence) override {
    const auto from = whence == Whence::Start ? pull::SeekFrom::start
                      : whence == Whence::End ? pull::SeekFrom::end
                                              : pull::SeekFrom::current;
    auto at = reader_->seek(from, offset);
    if (!at) return tl::unexpected(ae::EngineError::io(at.error()));
    return *at;
  }

 private:
  std::unique_ptr<pull::PullReader> reader_;
};

}  // namespace

PrepareResult prepare_load(const Load& load) {
  const std::string_view url = load.stream_url;
  const bool pulled = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  auto pulled_failure = [&](const std::string& text) -> std::string {
    if (!pulled || is_coded(text)) return text;
    return "pull " + without_query(url) + ": " + text;
  };
  PreparedSource prepared;
  bool length_unknown = false;
  std::unique_ptr<ae::ByteStream> stream;
  if (pulled) {
    prepared.stream_address = pull::StreamUrl::make(load.stream_url);
    auto reader = pull::open(pull::HttpClient{}, prepared.stream_address);
    if (!reader) return tl::unexpected(pulled_failure(reader.error()));
    length_unknown = !(*reader)->length_known();
    stream = std::make_unique<PulledStream>(std::move(*reader));
  } else {
    // The address is UTF-8; a path made straight from the string reads it
    // on Windows a byte a character (MinGW) or in the code page (MSVC).
    const auto local = platform::path_from_utf8(load.stream_url);
    // The system's own words for a file that cannot be read.
    if (auto readable = platform::open_file(local, platform::OpenMode::read); !readable)
      return tl::unexpected(net::io_error_display(readable.error()));
    auto file = ae::open_file_stream(local);
    if (!file) return tl::unexpected(file.error().text());
    stream = std::move(*file);
  }
  auto source = load.start_frame && load.frames
                    ? sacd::open_image_track(std::move(stream), *load.start_frame, *load.frames)
                    : ae::decode::open_source(std::move(stream), format_hint(load.stream_url), load.start_offset_ms,
                                              load.end_offset_ms);
  if (!source) return tl::unexpected(pulled_failure(source.error().text()));
  prepared.gain_db = load.gain_db;
  auto supply = prefetch::start(std::move(*source), length_unknown);
  if (!supply) return tl::unexpected(std::move(supply.error()));
  prepared.supply = (*supply)->shared();
  prepared.source = std::move(*supply);
  return prepared;
}

std::string debug_form(const ae::format::EngineFormat& format) {
  return "AudioFormat { sample_rate: " + std::to_string(format.rate) +
         ", channels: " + (format.stereo ? "Stereo" : "Mono") +
         ", sample_format: " + std::string(ae::format::name(format.sample_format)) + " }";
}

std::string debug_form(const AudioFormat& format) {
  return "AudioFormat { rate: " + std::to_string(format.rate) + ", bits: " + std::to_string(format.bits) +
         ", channels: " + std::to_string(format.channels) +
         ", sample_format: " + (format.sample_format == SignalKind::dsd ? "Dsd" : "Pcm") + " }";
}

bool same_format(const AudioFormat& expected, const ae::format::EngineFormat& source) {
  using ae::format::SampleFormat;
  const SampleFormat kind = expected.sample_format == SignalKind::dsd ? SampleFormat::Dsd
                            : expected.bits <= 16                     ? SampleFormat::I16
                            : expected.bits <= 24                     ? SampleFormat::I24
                                                                      : SampleFormat::I32;
  return expected.rate == source.rate && (expected.channels == 1) == !source.stereo && kind == source.sample_format;
}

std::optional<Event> format_mismatch(const Load& load, const ae::format::EngineFormat& source) {
  if (!load.expected_format || same_format(*load.expected_format, source)) return std::nullopt;
  return Event{EventKind::error,
               "daemon.format_mismatch|" + debug_form(*load.expected_format) + " != " + debug_form(source)};
}

std::string device_name() {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    const auto value = platform::environment::get(variable);
    if (!value) continue;
    const std::string_view name = shared_types::text::trim(*value);
    return name.empty() ? "Local endpoint" : std::string(name);
  }
  // Neither is set where the desktop window starts the daemon on Linux:
  // without the machine's own name two computers would read alike.
  const std::string machine = platform::net::host_name();
  const std::string_view name = shared_types::text::trim(machine);
  return name.empty() ? "Local endpoint" : std::string(name);
}

namespace {

constexpr std::chrono::seconds kDrainStall{1};
// Periods one step may render into a device: more than any device's queue
// holds (at most 20 ms each), and still a bound on the step.
constexpr int kFillPeriods = 64;

}  // namespace

Session::Session(std::string endpoint_id, OutputServices services)
    : services_(std::move(services)), endpoint_id_(std::move(endpoint_id)), outputs_(list_outputs()) {
  if (!services_.now) services_.now = [] { return std::chrono::steady_clock::now(); };
  (void)replace_with_null(ae::format::EngineFormat{});
}

Session::~Session() { restore_hardware_volume(); }

std::uint32_t Session::seek_rate() const {
  return source_format_.is_dsd() ? source_format_.rate / 8 : source_format_.rate;
}

bool Session::supply_ready() const { return !supply_ || prefetch::ready(*supply_); }

void Session::forget_joins() {
  join_gains_.clear();
  begun_seen_ = transport_.sources_begun();
}

void Session::begin_joined_items() {
  bool changed = false;
  for (; begun_seen_ < transport_.sources_begun(); ++begun_seen_) {
    if (join_gains_.empty()) continue;
    if (join_gains_.front()) {
      normalization_db_ = join_gains_.front();
      changed = true;
    }
    join_gains_.pop_front();
  }
  if (!changed) return;
  apply_dsp_chain();
  transport_.normalization_at_once();
}

void Session::skip_queued() {
  promote_queued();
  if (join_gains_.empty()) return;
  if (join_gains_.front()) {
    normalization_db_ = join_gains_.front();
    apply_dsp_chain();
  }
  join_gains_.pop_front();
}

void Session::seek_transport(std::uint64_t frame) {
  const std::uint64_t skipped = transport_.sources_skipped();
  (void)transport_.seek(frame);
  for (std::uint64_t n = skipped; n < transport_.sources_skipped(); ++n) skip_queued();
  item_base_ = 0;
}

void Session::drop_item() {
  forget_joins();
  transport_.clear_queue();
  current_item_.reset();
  stream_address_.reset();
  supply_.reset();
  queued_.clear();
  item_base_ = 0;
  play_pending_ = false;
}

std::uint64_t Session::backlog() const {
  std::uint64_t backlog = backend_->queued_frames();
  if (auto dsd = backend_->dsd_progress()) {
    backlog = dsd->queued_bytes > std::numeric_limits<std::uint64_t>::max() / 8
                  ? std::numeric_limits<std::uint64_t>::max()
                  : dsd->queued_bytes * 8;
  }
  return backlog;
}

void Session::promote_queued() {
  if (queued_.empty()) return;
  QueuedItem next = std::move(queued_.front());
  queued_.pop_front();
  current_item_ = std::move(next.id);
  stream_address_ = std::move(next.stream_address);
  supply_ = std::move(next.supply);
}

bool Session::paced_by_clock() const {
  return opened_kind_ == BackendKind::Null || dynamic_cast<const ae::output::NullOutput*>(backend_.get());
}

std::uint64_t Session::null_due() {
  const auto now = services_.now();
  const std::uint64_t per_second = prefetch::frames_per_second(backend_->format());
  if (!null_since_ || now < *null_since_) {
    null_since_ = now;
    null_fed_ = 0;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *null_since_).count();
  const auto elapsed = static_cast<std::uint64_t>(static_cast<long double>(ns) * per_second / 1e9L);
  // A thread held back catches up, but no more than a fifth of a second: a
  // device too plays silence while nothing comes, and does not make up for it.
  if (elapsed > null_fed_ + per_second / 5) {
    null_since_ = now;
    null_fed_ = 0;
    return 0;
  }
  return elapsed;
}

std::uint64_t Session::ramp_frames() const {
  // 5 ms: short enough not to be heard as a fade, long enough to be no click.
  return std::max<std::uint64_t>(1, prefetch::frames_per_second(source_format_) * 5 / 1000);
}

bool Session::begin_fade(AfterFade then) {
  if (state_ != TransportState::playing || fallback_reason_ || transport_.paused || !transport_.has_queued())
    return false;
  transport_.fade_out(ramp_frames());
  after_fade_ = then;
  fade_began_ = services_.now();
  complete_fade(false);
  return true;
}

void Session::complete_fade(bool force) {
  if (after_fade_ == AfterFade::None) return;
  for (int period = 0; period < 3 && transport_.fading_out(); ++period) {
    auto outcome = transport_.render(*backend_);
    begin_joined_items();
    if (!outcome || outcome->kind != ae::transport::RenderOutcome::Kind::Wrote || outcome->frames == 0) break;
  }
  const bool heard = !transport_.fading_out();
  if (!heard && !force) return;
  // A DSD device counts its bytes from the place sought only once flushed
  // there: it plays out what it holds, the ramp last, first.
  const bool dsd_seek = after_fade_ == AfterFade::Seek && transport_.dsd_path();
  if (dsd_seek && backlog() > 0 && !force) return;
  const AfterFade action = std::exchange(after_fade_, AfterFade::None);
  // A ramp the device never took is dropped; the device's queue then goes
  // too, as it did before ramps.
  transport_.fade_in(0);
  switch (action) {
    case AfterFade::Pause: transport_.paused = true; break;
    case AfterFade::Stop:
      forget_joins();
      transport_.clear_queue();
      if (!heard) backend_->flush();
      break;
    case AfterFade::Seek: {
      seek_transport(fade_seek_target_);
      if (!heard || dsd_seek) backend_->flush_to(fade_seek_target_);
      if (heard) transport_.fade_in(ramp_frames());
      break;
    }
    case AfterFade::Load:
      if (fade_load_ && current_item_) {
        PreparedSource prepared = std::move(*fade_load_);
        fade_load_.reset();
        if (auto installed = install_load(*current_item_, std::move(prepared), heard); !installed) {
          drop_item();
          state_ = TransportState::error;
          fade_load_failure_ = std::move(installed.error());
        }
      }
      break;
    case AfterFade::None: break;
  }
}

void Session::follow_joins() {
  const std::uint64_t played = transport_.dsd_path() ? transport_.output_position() : transport_.played_frames();
  const std::uint64_t queued = backlog();
  const std::uint64_t heard = played > queued ? played - queued : 0;
  while (!transport_.joins().empty() && heard >= transport_.joins().front()) {
    item_base_ = transport_.joins().front();
    transport_.pop_join();
    promote_queued();
  }
}

Hello Session::hello() const {
  return Hello{endpoint_id_,        device_name(),
               PROTO_VERSION,       {"flac", "pcm", "vorbis", "mp3", "aiff", "aac", "alac", "wavpack", "ape", "dsp"},
               source_format_.rate, outputs_};
}

Heartbeat Session::snapshot() const {
  Heartbeat h;
  h.state = state_;
  const std::uint64_t queued = backlog();
  const std::uint64_t position = transport_.output_position();
  const std::uint64_t heard = position > queued ? position - queued : 0;
  h.position_samples = static_cast<std::int64_t>(
      std::min<std::uint64_t>(heard > item_base_ ? heard - item_base_ : 0, std::numeric_limits<std::int64_t>::max()));
  if (state_ != TransportState::idle && state_ != TransportState::error) h.item_id = current_item_;
  h.accurate = transport_.pcm_format().has_value() || transport_.dsd_playback().has_value();
  const auto room = static_cast<std::uint32_t>(std::min<std::uint64_t>(backend_->writable_frames(), UINT32_MAX));
  h.input_buffer = BufferLevel{room, 0};
  h.output_buffer = BufferLevel{
      static_cast<std::uint32_t>(std::min<std::uint64_t>(backend_->writable_frames(), UINT32_MAX)), 0};
  const auto bits = [](ae::format::SampleFormat f) -> std::uint8_t {
    switch (f) {
      case ae::format::SampleFormat::I16: return 16;
      case ae::format::SampleFormat::I24: return 24;
      case ae::format::SampleFormat::Dsd: return 1;
      default: return 32;
    }
  };
  const auto protocol_format = [&](const ae::format::EngineFormat& f) {
    return AudioFormat{f.rate, bits(f.sample_format), static_cast<std::uint8_t>(f.channels()),
                       f.is_dsd() ? SignalKind::dsd : SignalKind::pcm};
  };
  h.actual_format = protocol_format(source_format_);
  // "Bit-perfect" means the samples reach a device unchanged: the graph and
  // the output's own conversion first, then a path that ends in no device
  // or in the system mixer. The output is asked directly, so the answer to
  // a load is already true before the first period.
  if (const auto reason = transport_.graph_hold_reason()) {
    h.bit_perfect = BitPerfect{false, std::string(*reason)};
  } else if (backend_->resamples()) {
    h.bit_perfect = BitPerfect{false, "resampled"};
  } else if (opened_kind_ == BackendKind::Null || fallback_reason_ ||
             dynamic_cast<const ae::output::NullOutput*>(backend_.get())) {
    h.bit_perfect = BitPerfect{false, "output.null"};
  } else if (opened_kind_ == BackendKind::Shared) {
    h.bit_perfect = BitPerfect{false, "output.shared"};
  } else if (rate_axis_ == AxisState::Refused) {
    // The listener asked for a conversion the device did not take.
    h.bit_perfect = BitPerfect{false, "output.rate_refused"};
  } else if (convert_axis_ == AxisState::Refused) {
    h.bit_perfect = BitPerfect{false, "output.convert_refused"};
  } else if (stage_not_built_) {
    h.bit_perfect = BitPerfect{false, "output.stage_not_built"};
  } else if (!ae::format::holds_exactly(backend_->format().sample_format, backend_->output_format().sample_format)) {
    h.bit_perfect = BitPerfect{false, "output.dithered"};
  } else {
    h.bit_perfect = BitPerfect{true, std::nullopt};
  }
  h.output_name = backend_->device_name();
  h.dsp_latency_frames = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(transport_.dsp_latency_frames(), UINT32_MAX));
  if (const auto& levels = transport_.levels(); levels && h.accurate) {
    DspLevels l;
    for (std::size_t i = 0; i < 2; ++i) {
      l.pre[i] = ChannelLevel{levels->pre[i].peak_db, levels->pre[i].rms_db};
      l.post[i] = ChannelLevel{levels->post[i].peak_db, levels->post[i].rms_db};
    }
    l.gain_reduction_db = std::max(-levels->gain_reduction_db, 0.0f);
    // The graph's clips and those of a conversion after it.
    const std::uint64_t clipped = levels->clipped_frames + backend_->clipped_frames();
    l.clipped_frames = static_cast<std::int64_t>(
        std::min<std::uint64_t>(clipped, std::numeric_limits<std::int64_t>::max()));
    h.levels = l;
  }
  if (const auto spectrum = transport_.spectrum()) {
    h.spectrum = DspSpectrum{spectrum->sample_rate,
                             {spectrum->bin_hz.begin(), spectrum->bin_hz.end()},
                             {spectrum->db.begin(), spectrum->db.end()}};
  }
  if (backend_->path() != ae::output::OutputPath::Shared) {
    const auto stats = backend_->stats();
    h.output_cadence = OutputCadence{stats.wakeups, stats.delivered, stats.silent};
  }
  // Also when the device took another layout than the source's.
  if (rate_axis_ == AxisState::Applied || convert_axis_ == AxisState::Applied ||
      (opened_kind_ != BackendKind::Null && !fallback_reason_ && backend_->output_format() != source_format_)) {
    h.output_format = protocol_format(backend_->output_format());
  }
  h.dsd_bypass = transport_.dsd_path() || source_format_.is_dsd() ||
                 transport_.dop_state() == ae::transport::DopState::Dop;
  h.graph_held = h.dsd_bypass && transport_.has_chain();
  h.hardware_volume_db = hardware_volume_db_;
  h.output_mode = opened_kind_ >= BackendKind::WasapiExclusive && !fallback_reason_ ? OutputMode::exclusive
                                                                                    : OutputMode::shared;
  h.fallback_reason = fallback_reason_;
  h.output_dsd = dsd_strategy_;
  h.output_degraded = degraded_;
  auto add = [&](AxisFallback a) {
    if (std::find(h.output_degraded.begin(), h.output_degraded.end(), a) == h.output_degraded.end()) {
      h.output_degraded.push_back(a);
    }
  };
  if (opened_kind_ != requested_kind_ && !released_) add(AxisFallback::mode);
  if (rate_axis_ == AxisState::Refused) add(AxisFallback::rate);
  if (convert_axis_ == AxisState::Refused) add(AxisFallback::convert);
  h.volume_mode = volume_mode_;
  return h;
}

std::optional<Event> Session::render_step() {
  if (fallback_reason_) return std::nullopt;
  const bool paced = paced_by_clock();
  const std::uint64_t due = paced ? null_due() : 0;
  // A device's room paces the periods: each step fills all of it, so that
  // the queue outlasts a thread held back on a loaded machine. The clock
  // paces the null output, which may catch up a late tick.
  for (int period = 0; period < (paced ? 12 : kFillPeriods); ++period) {
    if (paced && null_fed_ > due) return std::nullopt;
    auto outcome = transport_.render(*backend_);
    begin_joined_items();
    if (!outcome) {
      drop_item();
      state_ = TransportState::error;
      return Event{EventKind::error, outcome.error().text()};
    }
    if (transport_.take_underrun()) {
      // The stream comes slower than it plays: the period ended in a ramp,
      // and playback waits for a longer read-ahead than last time.
      refill_seconds_ = std::min<std::uint64_t>(refill_seconds_ * 2, 15);
      state_ = TransportState::underrun;
      return Event{EventKind::underrun, std::nullopt};
    }
    using Kind = ae::transport::RenderOutcome::Kind;
    switch (outcome->kind) {
      case Kind::Wrote:
        if (outcome->frames == 0) return std::nullopt;
        if (paced) null_fed_ += outcome->frames;
        drain_backlog_.reset();
        continue;
      case Kind::Paused: return std::nullopt;
      case Kind::FormatChange:
        // At a join the previous item's tail still sits in the device: it
        // plays out before the output is rebuilt for the next one.
        if (backlog() > 0) {
          (void)backend_->finish();
          drains_for_join_ = true;
          return std::nullopt;
        }
        source_format_ = outcome->format;
        at_join_ = true;
        if (!rebuild_output(outcome->format)) state_ = TransportState::error;
        at_join_ = false;
        null_since_.reset();
        // The next item is decoded already: the reopened device gets it now,
        // not a tick later.
        if (state_ == TransportState::error || paced || paced_by_clock()) return std::nullopt;
        continue;
      case Kind::Drained: break;
    }
    // A source still queued has nothing decoded yet: wait for the supply.
    if (transport_.has_queued()) return std::nullopt;
    // The item has played once the device has its last frame. A device
    // takes its queue a buffer at a time, which can be longer than a tick
    // (an ASIO half-buffer of 4096 frames is 93 ms), and a loaded machine
    // can hold its thread back as long: only a queue that has not shrunk
    // for a second belongs to a device that stopped taking.
    const bool finished = backend_->finish().has_value();
    const std::uint64_t left = backlog();
    const auto now = services_.now();
    if (!drain_backlog_ || left < *drain_backlog_) drain_shrank_at_ = now;
    if (!finished || left == 0 || now - drain_shrank_at_ >= kDrainStall) state_ = TransportState::idle;
    drain_backlog_ = left == 0 ? std::nullopt : std::optional<std::uint64_t>(left);
    return std::nullopt;
  }
  return std::nullopt;
}

Messages Session::with_event(std::optional<Event> event) const {
  Messages out;
  if (event) out.emplace_back(std::move(*event));
  out.emplace_back(snapshot());
  return out;
}

void Session::start_playback() {
  play_pending_ = false;
  null_since_.reset();
  // A source with nothing ready after a second of playing is an underrun.
  transport_.underrun_ramp_frames = ramp_frames();
  transport_.underrun_after_frames = prefetch::frames_per_second(source_format_);
  if (released_) (void)rebuild_output(backend_->format());
  // Resuming starts from silence in the device: ramp up, not a jump.
  if (transport_.paused && state_ == TransportState::paused) transport_.fade_in(ramp_frames());
  transport_.paused = false;
  state_ = TransportState::playing;
}

Messages Session::configure(const Configure& c) {
  std::vector<AxisFallback> degraded;
  DsdStrategy strategy = c.dsd;
  if ((strategy == DsdStrategy::dop && c.mode != OutputMode::exclusive) ||
      (strategy == DsdStrategy::native && c.native_output.empty())) {
    strategy = DsdStrategy::pcm;
    degraded.push_back(AxisFallback::dsd);
  }
  const BackendKind requested = !c.native_output.empty()       ? BackendKind::Asio
                                : c.mode == OutputMode::shared ? BackendKind::Shared
                                                               : BackendKind::WasapiExclusive;
  if (!released_ && requested == requested_kind_ && degraded == degraded_ && strategy == dsd_strategy_ &&
      c.output == output_ && c.native_output == native_output_ && c.upsample == upsample_ &&
      c.dsd_upsample == dsd_upsample_ && c.pcm_to_dsd == pcm_to_dsd_ && c.volume_mode == volume_mode_) {
    return {snapshot()};
  }
  upsample_ = c.upsample;
  failed_upsample_rate_.reset();
  dsd_upsample_ = c.dsd_upsample;
  pcm_to_dsd_ = c.pcm_to_dsd;
  volume_mode_ = c.volume_mode;
  rate_axis_ = convert_axis_ = AxisState::Off;
  stage_not_built_ = false;
  requested_kind_ = requested;
  if (!current_item_) {
    state_ = TransportState::idle;
    opened_kind_ = requested;
  }
  dsd_strategy_ = strategy;
  output_ = c.output;
  native_output_ = c.native_output;
  degraded_ = std::move(degraded);
  apply_volume();
  std::optional<Event> event;
  if (current_item_) {
    const bool was_playing = state_ == TransportState::playing;
    (void)rebuild_output(backend_->format());
    if (was_playing) {
      if (fallback_reason_) {
        state_ = TransportState::error;
      } else {
        state_ = TransportState::playing;
        event = render_step();
      }
    }
  }
  return with_event(std::move(event));
}

Messages Session::apply_prepared_load(const Load& fields, PrepareResult result) {
  follow_joins();
  complete_fade(true);
  // Behind an item still playing, the new one is queued without touching
  // it: the transport joins the two sample for sample.
  if (fields.append && current_item_ && transport_.has_queued()) {
    if (!result) return {Event{EventKind::error, std::move(result.error())}};
    if (auto mismatch = format_mismatch(fields, result->source->format())) return {std::move(*mismatch)};
    transport_.push_source(std::move(result->source), result->gain_db.has_value());
    join_gains_.push_back(result->gain_db);
    queued_.push_back({fields.item_id, std::move(result->stream_address), std::move(result->supply)});
    return {snapshot()};
  }
  if (!result) {
    drop_item();
    state_ = TransportState::error;
    return {Event{EventKind::error, std::move(result.error())}};
  }
  if (auto mismatch = format_mismatch(fields, result->source->format())) {
    state_ = TransportState::error;
    return {std::move(*mismatch)};
  }
  play_pending_ = false;
  // While an item plays, it ramps down first, as at a stop; the new item
  // reads as loaded at once and is put in place once the ramp is written.
  if (state_ == TransportState::playing) {
    fade_load_.emplace(std::move(*result));
    current_item_ = fields.item_id;
    if (begin_fade(AfterFade::Load)) {
      if (after_fade_ == AfterFade::Load) {
        // Nothing of the new item is heard yet.
        queued_.clear();
        item_base_ = std::numeric_limits<std::uint64_t>::max();
        state_ = TransportState::buffering;
      }
      if (fade_load_failure_) return {Event{EventKind::error, *std::exchange(fade_load_failure_, std::nullopt)}};
      return {snapshot()};
    }
    result = std::move(*fade_load_);
    fade_load_.reset();
  }
  if (auto installed = install_load(fields.item_id, std::move(*result), false); !installed) {
    drop_item();
    state_ = TransportState::error;
    return {Event{EventKind::error, std::move(installed.error())}};
  }
  return {snapshot()};
}

tl::expected<void, std::string> Session::install_load(std::string item_id, PreparedSource prepared, bool heard) {
  const ae::format::EngineFormat format = prepared.source->format();
  source_format_ = format;
  if (prepared.gain_db) normalization_db_ = prepared.gain_db;
  apply_dsp_chain();
  // A device kept open still holds the previous item. Unless that ends in a
  // ramp, it is dropped before the rebuild, which may queue the settling
  // silence of a new format. A ramp in a device of another format plays out
  // first: the first period finds the new format and rebuilds then.
  if (!heard) backend_->flush();
  if (!heard || format == backend_->format()) {
    if (auto rebuilt = rebuild_output(format); !rebuilt) return tl::unexpected(std::move(rebuilt.error()));
  }
  forget_joins();
  transport_.clear_queue();
  queued_.clear();
  item_base_ = 0;
  transport_.push_source(std::move(prepared.source));
  current_item_ = std::move(item_id);
  stream_address_ = std::move(prepared.stream_address);
  supply_ = std::move(prepared.supply);
  state_ = TransportState::buffering;
  drain_backlog_.reset();
  return {};
}

Messages Session::tick() {
  drains_for_join_ = false;
  follow_joins();
  if (after_fade_ != AfterFade::None) {
    // Half a second for the device to make room for the ramp (and, before a
    // DSD seek, to play it out).
    complete_fade(services_.now() - fade_began_ >= std::chrono::milliseconds(500));
    if (fade_load_failure_) return {Event{EventKind::error, *std::exchange(fade_load_failure_, std::nullopt)}};
    return {};
  }
  if (state_ == TransportState::buffering && play_pending_ && supply_ready()) {
    start_playback();
  } else if (state_ == TransportState::underrun && (!supply_ || prefetch::holds(*supply_, refill_seconds_))) {
    state_ = TransportState::playing;
  } else if (state_ != TransportState::playing) {
    return {};
  }
  if (auto event = render_step()) return {std::move(*event)};
  return {};
}

struct Session::Dispatch {
  Session& s;
  Messages operator()(const Auth&) { return {s.hello()}; }
  Messages operator()(const Configure& c) { return s.configure(c); }
  Messages operator()(const Load& l) { return s.apply_prepared_load(l, prepare_load(l)); }
  Messages operator()(const Play&) {
    // The loaded item is put in place once its predecessor's ramp is out.
    if (s.after_fade_ == AfterFade::Load) {
      s.play_pending_ = true;
      return {s.snapshot()};
    }
    // Nothing to play: after a failed load the device may still be playing
    // out the previous item, which must not read as this one playing.
    if (!s.current_item_ && !s.transport_.has_queued()) {
      s.play_pending_ = false;
      if (s.state_ != TransportState::error) s.state_ = TransportState::idle;
      return {s.snapshot()};
    }
    if (!s.supply_ready()) {
      s.play_pending_ = true;
      return {s.snapshot()};
    }
    s.start_playback();
    return s.with_event(s.render_step());
  }
  Messages operator()(const Pause&) {
    if (!s.begin_fade(AfterFade::Pause)) s.transport_.paused = true;
    s.play_pending_ = false;
    s.state_ = TransportState::paused;
    return {s.snapshot()};
  }
  Messages operator()(const Stop&) {
    // The device plays out what it holds, which ends in the ramp.
    const bool faded = s.begin_fade(AfterFade::Stop);
    s.source_format_ = s.backend_->format();
    if (!faded) return idle(true);
    s.queued_.clear();
    s.play_pending_ = false;
    s.state_ = TransportState::idle;
    return {s.snapshot()};
  }
  Messages operator()(const Flush&) { return idle(true); }
  Messages operator()(const Seek& k) {
    const std::uint64_t frames = seek_frames(k.position_ms, s.seek_rate());
    // Sources joined but not heard yet are the transport's head already:
    // the seek lands in the first of them.
    while (!s.transport_.joins().empty()) {
      s.transport_.pop_join();
      s.promote_queued();
    }
    // While playing, the old place ramps down behind what the device holds
    // and the new one ramps up after it.
    s.fade_seek_target_ = frames;
    if (s.begin_fade(AfterFade::Seek)) return {s.snapshot()};
    s.seek_transport(frames);
    s.backend_->flush_to(frames);
    return {s.snapshot()};
  }
  Messages operator()(const RenewStream& r) {
    if (s.current_item_ == r.item_id && s.stream_address_) s.stream_address_->replace(r.stream_url);
    for (auto& q : s.queued_)
      if (q.id == r.item_id && q.stream_address) q.stream_address->replace(r.stream_url);
    return {s.snapshot()};
  }
  Messages operator()(const ReleaseOutput&) {
    s.transport_.paused = true;
    s.play_pending_ = false;
    (void)s.replace_with_null(s.backend_->format());
    s.source_format_ = s.backend_->format();
    s.opened_kind_ = BackendKind::Null;
    s.state_ = TransportState::paused;
    s.rate_axis_ = s.convert_axis_ = AxisState::Off;
    s.stage_not_built_ = false;
    s.released_ = true;
    return {s.snapshot()};
  }
  Messages operator()(const RescanOutputs&) {
    s.outputs_ = list_outputs();
    s.failed_upsample_rate_.reset();
    return {Devices{s.outputs_}};
  }
  Messages operator()(const UnpauseAt&) { return sync_start(); }
  Messages operator()(const SkipAhead&) { return sync_start(); }
  Messages operator()(const PauseFor&) { return sync_start(); }
  Messages operator()(const SetVolume& v) {
    s.volume_ = std::clamp(v.value, 0.0f, 1.0f);
    if (!(s.volume_ == s.volume_)) s.volume_ = 0;  // NaN
    s.volume_mode_ = v.mode;
    s.apply_volume();
    s.apply_dsp_chain();
    return {s.snapshot()};
  }
  Messages operator()(const SetDsp& d) {
    s.dsp_enabled_ = d.enabled;
    s.dsp_chain_ = d.chain;
    s.normalization_db_ = d.normalization_db;
    s.apply_dsp_chain();
    return {s.snapshot()};
  }
  // ping and bye change nothing.
  template <class Other>
  Messages operator()(const Other&) {
    return {s.snapshot()};
  }

  Messages idle(bool drop_device_queue) {
    s.forget_joins();
    s.transport_.clear_queue();
    s.queued_.clear();
    s.item_base_ = 0;
    if (drop_device_queue) s.backend_->flush();
    s.play_pending_ = false;
    s.state_ = TransportState::idle;
    return {s.snapshot()};
  }
  static Messages sync_start() { return {Event{EventKind::error, "daemon.sync_start_unsupported"}}; }
};

Messages Session::dispatch(const FromController& message) {
  follow_joins();
  // A play waits for a load's ramp rather than cut it short.
  if (!std::holds_alternative<Ping>(message) &&
      !(after_fade_ == AfterFade::Load && std::holds_alternative<Play>(message)))
    complete_fade(true);
  return std::visit(Dispatch{*this}, message);
}

}  // namespace endpoint_daemon::session
