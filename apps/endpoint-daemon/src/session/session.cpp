#include "session/session.hpp"

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "net/control.hpp"
#include "pull/pull.hpp"
#include "shared_types/text.hpp"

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

PrepareResult prepare_load(const Load& load) {
  const std::string_view url = load.stream_url;
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
    auto reader = pull::open(pull::HttpClient{}, pull::StreamUrl::make(load.stream_url));
    if (!reader) {
      if (is_coded(reader.error())) return tl::unexpected(reader.error());
      return tl::unexpected("pull " + without_query(url) + ": " + reader.error());
    }
  } else {
    const int fd = ::open(load.stream_url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(net::io_error_display(errno));
    ::close(fd);
  }
  return tl::unexpected(std::string(NO_ENGINE));
}

std::string device_name() {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(variable);
    if (!value) continue;
    const std::string_view name = shared_types::text::trim(value);
    return name.empty() ? "Local endpoint" : std::string(name);
  }
  return "Local endpoint";
}

std::vector<OutputInfo> list_outputs() { return {}; }

Session::Session(std::string endpoint_id) : endpoint_id_(std::move(endpoint_id)), outputs_(list_outputs()) {}

Hello Session::hello() const {
  return Hello{endpoint_id_, device_name(), PROTO_VERSION,
               {"flac", "pcm", "vorbis", "mp3", "aiff", "aac", "alac", "wavpack", "ape", "dsp"},
               44100, outputs_};
}

Heartbeat Session::snapshot() const {
  Heartbeat h;
  h.state = state_;
  h.actual_format = AudioFormat{44100, 16, 2, SignalKind::pcm};
  h.bit_perfect = BitPerfect{true, std::nullopt};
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

// Without a transport there is never anything to render: a started playback
// finds its queue empty and the null output drained, and turns idle.
void Session::render_step() {
  if (fallback_reason_) return;
  if (state_ == TransportState::playing) state_ = TransportState::idle;
}

void Session::start_playback() {
  play_pending_ = false;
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
  const BackendKind requested = !c.native_output.empty()        ? BackendKind::AsioNative
                                : c.mode == OutputMode::shared ? BackendKind::Shared
                                                               : BackendKind::WasapiExclusive;
  if (!released_ && requested == requested_kind_ && degraded == degraded_ && strategy == dsd_strategy_ &&
      c.output == output_ && c.native_output == native_output_ && c.upsample == upsample_ &&
      c.dsd_upsample == dsd_upsample_ && c.pcm_to_dsd == pcm_to_dsd_ && c.volume_mode == volume_mode_) {
    return {snapshot()};
  }
  upsample_ = c.upsample;
  dsd_upsample_ = c.dsd_upsample;
  pcm_to_dsd_ = c.pcm_to_dsd;
  volume_mode_ = c.volume_mode;
  rate_axis_ = convert_axis_ = AxisState::Off;
  requested_kind_ = requested;
  if (!current_item_) {
    state_ = TransportState::idle;
    opened_kind_ = requested;
  }
  dsd_strategy_ = strategy;
  output_ = c.output;
  native_output_ = c.native_output;
  degraded_ = std::move(degraded);
  return {snapshot()};
}

Messages Session::apply_prepared_load(const Load& fields, PrepareResult result) {
  (void)fields;
  if (!result) {
    current_item_.reset();
    play_pending_ = false;
    state_ = TransportState::error;
    return {Event{EventKind::error, std::move(result.error())}};
  }
  // Unreachable until a decoder exists: a prepared source would be installed
  // here and the state would turn buffering.
  current_item_ = fields.item_id;
  state_ = TransportState::buffering;
  return {snapshot()};
}

Messages Session::tick() {
  if ((state_ == TransportState::buffering && play_pending_) || state_ == TransportState::playing) {
    if (state_ == TransportState::buffering) start_playback();
    render_step();
  }
  return {};
}

struct Session::Dispatch {
  Session& s;
  Messages operator()(const Auth&) { return {s.hello()}; }
  Messages operator()(const Configure& c) { return s.configure(c); }
  Messages operator()(const Load& l) { return s.apply_prepared_load(l, prepare_load(l)); }
  Messages operator()(const Play&) {
    s.start_playback();
    s.render_step();
    return {s.snapshot()};
  }
  Messages operator()(const Pause&) {
    s.play_pending_ = false;
    s.state_ = TransportState::paused;
    return {s.snapshot()};
  }
  Messages operator()(const Stop&) { return idle(); }
  Messages operator()(const Flush&) { return idle(); }
  Messages operator()(const ReleaseOutput&) {
    s.play_pending_ = false;
    s.opened_kind_ = BackendKind::Null;
    s.state_ = TransportState::paused;
    s.rate_axis_ = s.convert_axis_ = AxisState::Off;
    s.released_ = true;
    return {s.snapshot()};
  }
  Messages operator()(const RescanOutputs&) {
    s.outputs_ = list_outputs();
    return {Devices{s.outputs_}};
  }
  Messages operator()(const UnpauseAt&) { return sync_start(); }
  Messages operator()(const SkipAhead&) { return sync_start(); }
  Messages operator()(const PauseFor&) { return sync_start(); }
  Messages operator()(const SetVolume& v) {
    s.volume_ = std::clamp(v.value, 0.0f, 1.0f);
    if (!(s.volume_ == s.volume_)) s.volume_ = 0;  // NaN
    s.volume_mode_ = v.mode;
    return {s.snapshot()};
  }
  Messages operator()(const SetDsp& d) {
    s.dsp_enabled_ = d.enabled;
    s.dsp_chain_ = d.chain;
    s.normalization_db_ = d.normalization_db;
    return {s.snapshot()};
  }
  // ping, bye, seek (no transport to move) and renew_stream (nothing
  // loaded to renew) change nothing here.
  template <class Other>
  Messages operator()(const Other&) {
    return {s.snapshot()};
  }

  Messages idle() {
    s.play_pending_ = false;
    s.state_ = TransportState::idle;
    return {s.snapshot()};
  }
  static Messages sync_start() { return {Event{EventKind::error, "daemon.sync_start_unsupported"}}; }
};

Messages Session::dispatch(const FromController& message) { return std::visit(Dispatch{*this}, message); }

}  // namespace endpoint_daemon::session
