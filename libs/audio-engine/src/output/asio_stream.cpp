/*
 * Streams audio to an ASIO driver through per-channel byte queues. The host side converts blocks
 * and appends them to the queues; the driver calls buffer_switch on its own thread, which moves
 * one half-buffer from the queues to the driver and fills any shortfall with silence. Both sides
 * meet in an AsioCallbackContext, whose lock guards the queues, the priming gate and the count of
 * bytes now playing. open_stream negotiates format, rate and buffers before it starts the driver,
 * and close_stream undoes this in a fixed order. AsioOutput wraps it as a backend that can reopen
 * the same driver in another format.
 */
#include "asio_stream.hpp"

#include "audio_engine/output/asio_convert.hpp"
#include "audio_engine/output/prime_gate.hpp"

#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace audio_engine::asio_output {

// Shared by the host and the driver's thread. It sits on the heap and is found through g_current,
// so moving the AsioStream that owns it does not disturb a running driver.
struct AsioCallbackContext {
  std::vector<std::array<std::vector<std::uint8_t>, 2>> own_buffers;
  std::vector<std::array<std::uint8_t*, 2>> driver_buffers;  // {nullptr, nullptr}: use own
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> queues;  // under lock
  // Bytes of one half-buffer in one channel; like is_pcm and driver_buffers it is set before the
  // driver starts.
  std::uint64_t block_bytes = 0;
  std::atomic<std::uint64_t> delivered_bytes{0}, callbacks{0}, silent_bytes{0};
  // What the last switch gave the driver, a channel: it plays until the
  // next. Under lock with the queues: the frames a switch takes are counted
  // in one or the other at every moment, never in neither.
  std::uint64_t playing_bytes = 0;
  bool is_pcm = true;
  output::PrimeGate gate;  // under lock
  asio::Driver* driver = nullptr;
};

namespace {

using asio::kAseOk;
using asio::kAseSuccess;
constexpr const char* kTarget = "audio_engine::asio_output";

// ASIO callbacks carry no user data: the one open stream is found here.
std::atomic<AsioCallbackContext*> g_current{nullptr};

// With a 1024-byte block and 600 bytes queued, 600 are taken, 424 are filled with silence and the
// driver is told that padding begins at 600. While the gate is closed the whole half is silence,
// the queue stays as it is and nothing counts as padding.
void buffer_switch(long h, bool) {
  AsioCallbackContext* ctx = g_current.load(std::memory_order_acquire);
  if (!ctx) return;
  std::uint64_t take = 0;
  bool primed = false;
  {
    std::lock_guard g(ctx->lock);
    primed = ctx->gate.opens(std::chrono::steady_clock::now());
    const std::uint64_t most = primed ? ctx->block_bytes : 0;
    // Channel 0 sets how much is taken, so the channels advance together.
    take = std::min<std::uint64_t>(most, ctx->queues.empty() ? 0 : ctx->queues[0].size());
    for (std::size_t c = 0; c < ctx->queues.size(); ++c) {
      std::uint8_t* dest = nullptr;
      if (c < ctx->driver_buffers.size() && ctx->driver_buffers[c][h <= 0 ? 0 : 1]) {
        dest = ctx->driver_buffers[c][h <= 0 ? 0 : 1];
      } else {
        if (h > 1 || c >= ctx->own_buffers.size()) continue;
        dest = ctx->own_buffers[c][h <= 0 ? 0 : 1].data();
      }
      auto& q = ctx->queues[c];
      const std::uint64_t n = std::min<std::uint64_t>(most, q.size());
      std::memcpy(dest, q.data(), n);
      // PCM silence is zero bytes. For DSD, 0x69 and 0x96 each have four of eight bits set, which
      // averages to zero level, where zero bytes would be full negative level.
      for (std::uint64_t i = n; i < ctx->block_bytes; ++i) dest[i] = ctx->is_pcm ? 0 : (i % 2 == 0 ? 0x69 : 0x96);
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(take, q.size())));
    }
    ctx->playing_bytes = take;
  }
  // Noted before anything else, as the half is filled: a stand-in holds the
  // switch here, where a loaded machine may hold the driver's thread.
  const bool padded = primed && take < ctx->block_bytes;
  // Called after the lock is released, so a driver that lingers here does not block the host's
  // writes.
  if (padded && ctx->driver) ctx->driver->note_padding(h, take);
  ctx->delivered_bytes.fetch_add(take, std::memory_order_relaxed);
  ctx->callbacks.fetch_add(1, std::memory_order_relaxed);
  if (padded) ctx->silent_bytes.fetch_add(ctx->block_bytes - take, std::memory_order_relaxed);
}

void rate_did_change(double) {}
// Answers 0 to every selector, which tells the driver that the host supports none of them.
long message(long, long, void*, double*) { return 0; }
// Does the same work as the plain switch; the time info is handed back unread, so a null pointer
// is fine.
void* switch_time_info(void* params, long h, bool direct) {
  buffer_switch(h, direct);
  return params;
}

// Has static storage because a driver may keep the pointer it gets in create_buffers and call
// through it as long as the buffers exist.
constexpr asio::Callbacks kCallbacks{&buffer_switch, &rate_did_change, &message, &switch_time_info};

// The block the format selectors of future() read or fill: the type in the first four bytes, the
// rest zero.
struct IoFormat {
  std::array<std::uint8_t, 2048> bytes{};
  explicit IoFormat(std::int32_t type) { std::memcpy(bytes.data(), &type, 4); }
  std::int32_t type() const {
    std::int32_t t = 0;
    std::memcpy(&t, bytes.data(), 4);
    return t;
  }
};

EngineError coded(const char* code, std::string detail) { return EngineError::coded(code, std::move(detail)); }

std::string rate_text(double r) { return fmt::format("{}", r); }

// DSD is counted in bytes, eight samples each, so "frames" in the backend's figures are bytes per
// channel there.
std::uint64_t sample_bytes(const AsioStream& s) { return s.is_pcm ? asio::bytes_per_sample(s.sample_type) : 1; }

// The bytes of each channel's queue the host keeps ahead of the driver: four
// half-buffers, at least 200 ms.
std::uint64_t queue_target(const AsioStream& s) {
  // For 4-byte samples at 44100 Hz, 200 ms are 35280 bytes. Blocks of 1024 bytes stay under that
  // with 4096, while blocks of 32768 bytes raise the target to 131072.
  return std::max<std::uint64_t>({4 * s.block_bytes, s.bytes_per_second * 200 / 1000, 1});
}

}  // namespace

// These four are defaulted here because AsioCallbackContext is a complete type in this file. The
// destructor does not stop the driver; the owner has to call close_stream first.
AsioStream::AsioStream() = default;
AsioStream::AsioStream(AsioStream&&) noexcept = default;
AsioStream& AsioStream::operator=(AsioStream&&) noexcept = default;
AsioStream::~AsioStream() = default;

void set_pcm_io_format(asio::Driver& driver) {
  IoFormat pcm(0);
  // The result is ignored on purpose: a driver without I/O formats refuses the selector and is in
  // PCM anyway.
  driver.future(asio::kSetIoFormat, pcm.bytes.data());
}

// Every step can fail with its own code. The I/O format comes first because the sample types a
// driver reports can depend on it. A failure may leave the driver in DSD, so callers go back with
// set_pcm_io_format.
tl::expected<AsioStream, EngineError> open_stream(std::shared_ptr<asio::Driver> driver,
                                                  const format::EngineFormat& fmt) {
  asio::Driver& d = *driver;
  const bool dsd = fmt.is_dsd();
  if (dsd) {
    IoFormat want(1);
    if (d.future(asio::kCanDoIoFormat, want.bytes.data()) != kAseSuccess)
      return tl::unexpected(coded("asio.dsd_format_unavailable", "kAsioCanDoIoFormat"));
    if (d.future(asio::kSetIoFormat, want.bytes.data()) != kAseSuccess)
      return tl::unexpected(coded("asio.dsd_format_unavailable", "kAsioSetIoFormat"));
    // The driver's word is not enough: the format is read back, since DSD bytes played as PCM
    // would be loud noise.
    IoFormat got(0);
    if (d.future(asio::kGetIoFormat, got.bytes.data()) != kAseSuccess || got.type() != 1)
      return tl::unexpected(coded("asio.dsd_format_not_entered", std::to_string(got.type())));
  } else {
    set_pcm_io_format(d);
    IoFormat got(0);
    // A driver that cannot answer is taken to be in PCM; a clear answer of another format is
    // refused.
    if (d.future(asio::kGetIoFormat, got.bytes.data()) == kAseSuccess && got.type() != 0)
      return tl::unexpected(coded("asio.pcm_format_not_entered", std::to_string(got.type())));
  }
  const double rate = fmt.rate;
  if (d.can_sample_rate(rate) != kAseOk)
    return tl::unexpected(coded("asio.rate_not_supported", std::to_string(fmt.rate)));
  if (d.set_sample_rate(rate) != kAseOk) return tl::unexpected(coded("asio.rate_rejected", std::to_string(fmt.rate)));
  double actual = 0;
  if (d.get_sample_rate(&actual) != kAseOk) return tl::unexpected(coded("asio.driver_unresponsive", "getSampleRate"));
  // Allows 0.1 percent, which is 44.1 Hz at 44100; a driver that stays at 48000 is refused.
  if (std::fabs(actual - rate) > 0.001 * rate)
    return tl::unexpected(coded("asio.rate_mismatch", fmt::format("{} / {}", rate_text(rate), rate_text(actual))));
  long type0 = 0;
  if (d.get_channel_info(0, false, &type0) != kAseOk)
    return tl::unexpected(coded("asio.driver_unresponsive", "getChannelInfo"));
  int index = -1;
  if (dsd)
    index = type0 == 32 ? 0 : type0 == 33 ? 1 : type0 == 40 ? 2 : -1;
  else
    index = asio::pcm_type_index(static_cast<int>(type0));
  if (index < 0) return tl::unexpected(coded("asio.channel_layout_unknown", std::to_string(type0)));
  const auto channels = static_cast<long>(fmt.channels());
  // The stream keeps one sample type for its channels, so a channel that differs cannot be served.
  for (long c = 1; c < channels; ++c) {
    long type = 0;
    if (d.get_channel_info(c, false, &type) != kAseOk)
      return tl::unexpected(coded("asio.driver_unresponsive", fmt::format("getChannelInfo({})", c)));
    if (type != type0)
      return tl::unexpected(coded("asio.channel_layout_differs", fmt::format("{} / {} / {}", c, type, type0)));
  }
  long inputs = 0, outputs = 0;
  // A failed count query is let pass, as the loop above has already asked for each channel it
  // needs; only a reported shortage stops the opening.
  if (d.get_channels(&inputs, &outputs) == kAseOk && std::max(outputs, 0L) < channels)
    return tl::unexpected(coded("asio.channel_count_low", fmt::format("{} / {}", std::max(outputs, 0L), channels)));
  long min = 0, max = 0, preferred = 0, granularity = 0;
  if (d.get_buffer_size(&min, &max, &preferred, &granularity) != kAseOk)
    return tl::unexpected(coded("asio.driver_unresponsive", "getBufferSize"));
  // The driver's preferred size wins; its minimum serves when no preference is given.
  const long size = preferred > 0 ? preferred : min;
  if (size <= 0) return tl::unexpected(coded("asio.buffer_size_unset", ""));

  AsioStream s;
  s.is_pcm = !dsd;
  s.sample_type = static_cast<unsigned>(index);
  s.channels = static_cast<std::uint8_t>(channels);
  std::uint64_t own_bytes = 0;
  if (s.is_pcm) {
    const std::uint64_t b = asio::bytes_per_sample(s.sample_type);
    s.block_bytes = static_cast<std::uint64_t>(size) * b;
    own_bytes = s.block_bytes;
    s.bytes_per_second = fmt.rate * b;
  } else {
    // A size of 512 samples gives a block of 64 bytes, while the host's own halves get 512. The
    // block is what a switch writes, so it must not exceed those halves, as checked below.
    s.block_bytes = std::max<std::uint64_t>(static_cast<std::uint64_t>(size) / 8, 1);
    own_bytes = static_cast<std::uint64_t>(size);
    s.bytes_per_second = fmt.rate / 8;
  }
  if (channels < 1 || s.block_bytes < 1 || s.block_bytes > own_bytes)
    return tl::unexpected(coded("asio.buffers_invalid", fmt::format("{} / {} / {}", channels, size, own_bytes)));
  auto ctx = std::make_unique<AsioCallbackContext>();
  std::vector<asio::BufferInfo> infos(static_cast<std::size_t>(channels));
  ctx->own_buffers.resize(infos.size());
  for (std::size_t c = 0; c < infos.size(); ++c) {
    for (auto& half : ctx->own_buffers[c]) half.assign(own_bytes, 0);
    infos[c].is_input = false;
    infos[c].channel = static_cast<long>(c);
    // The host's own halves are offered first. A driver with buffers of its own overwrites these
    // pointers, which the comparison after create_buffers detects.
    infos[c].buffers[0] = ctx->own_buffers[c][0].data();
    infos[c].buffers[1] = ctx->own_buffers[c][1].data();
  }
  const long created = d.create_buffers(infos.data(), channels, size, &kCallbacks);
  if (created != kAseOk) return tl::unexpected(coded("asio.create_buffers_rejected", std::to_string(created)));
  for (std::size_t c = 0; c < infos.size(); ++c) {
    const bool changed = infos[c].buffers[0] != ctx->own_buffers[c][0].data() ||
                         infos[c].buffers[1] != ctx->own_buffers[c][1].data();
    ctx->driver_buffers.push_back(changed
                                      ? std::array<std::uint8_t*, 2>{static_cast<std::uint8_t*>(infos[c].buffers[0]),
                                                                     static_cast<std::uint8_t*>(infos[c].buffers[1])}
                                      : std::array<std::uint8_t*, 2>{nullptr, nullptr});
  }
  ctx->queues.resize(infos.size());
  ctx->block_bytes = s.block_bytes;
  ctx->is_pcm = s.is_pcm;
  // The driver runs from its start; it takes nothing until half the queue
  // the host keeps is there, so that it does not pad a half-buffer the host
  // was still filling.
  ctx->gate.set_at(queue_target(s) / 2);
  ctx->driver = &d;
  s.context = std::move(ctx);
  s.driver = driver;
  // Must precede start(), since the first switch may come before that returns. The release store
  // pairs with the acquire load in buffer_switch, which then sees a context that is fully set up.
  g_current.store(s.context.get(), std::memory_order_release);
  if (d.start() != kAseOk) {
    // The context is already published and the buffers exist, so a refused start needs the full
    // close.
    close_stream(s);
    return tl::unexpected(coded("asio.start_rejected", ""));
  }
  shared_types::log::info(
      kTarget, "asio: вывод открыт",
      {{"driver", std::string(shared_types::text::trim(shared_types::text::lossy_utf8(d.driver_name())))},
       {"form", s.is_pcm ? "PCM" : "DSD"},
       {"rate", fmt.rate},
       {"channels", channels},
       {"buffer_frames", size}});
  return s;
}

// The order matters: the driver is stopped before the context is unpublished, and its buffers are
// disposed of before the own halves in the context are freed. A second call returns at once
// because the driver pointer is then empty.
void close_stream(AsioStream& s) {
  if (!s.driver) return;
  s.driver->stop();
  g_current.store(nullptr, std::memory_order_release);
  s.driver->dispose_buffers();
  s.context.reset();
  s.driver.reset();
}

namespace {

// Keeps its own reference to the driver beside the stream's, so that reconfigure can close the
// stream and open another on the same driver. stream_ is empty after a failed reconfigure, and the
// methods that use it check for that.
class AsioOutput final : public output::OutputBackend {
 public:
  AsioOutput(std::string name, format::EngineFormat fmt, AsioStream stream, std::shared_ptr<asio::Driver> driver,
             bool owns_com, asio::ComFactory& com)
      : name_(std::move(name)), format_(fmt), driver_(std::move(driver)), owns_com_(owns_com), com_(com) {
    stream_.emplace(std::move(stream));
  }
  // The stream ends first, then the driver goes back to PCM and is released, and COM is left last,
  // as the driver must not outlive it. com_ is a reference, so the factory has to outlive the
  // backend.
  ~AsioOutput() override {
    if (stream_) close_stream(*stream_);
    stream_.reset();
    set_pcm_io_format(*driver_);
    driver_.reset();
    if (owns_com_) com_.co_uninitialize();
  }

  format::EngineFormat format() const override { return format_; }
  format::EngineFormat output_format() const override { return format_; }
  output::OutputPath path() const override {
    return format_.is_dsd() ? output::OutputPath::NativeDsd : output::OutputPath::Exclusive;
  }
  std::optional<std::string> device_name() const override { return name_; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override {
    if (!stream_) return 0;
    const std::uint64_t target = queue_target(*stream_);
    const std::uint64_t pending = this->pending();
    // With a target of 35280 bytes and 20000 pending, 15280 bytes or 3820 four-byte frames fit.
    // write() does not enforce the target, so pending may exceed it and the result is then 0.
    return (target > pending ? target - pending : 0) / sample_bytes(*stream_);
  }
  // The half-buffer the driver still plays counts too: a driver closed at
  // a join would cut it, and with long buffers that is most of 100 ms.
  std::uint64_t queued_frames() override {
    // DSD reports 0 here; its position comes from dsd_progress.
    if (!stream_ || format_.is_dsd()) return 0;
    return unplayed() / sample_bytes(*stream_);
  }
  output::OutputStats stats() const override {
    if (!stream_) return {};
    const auto& c = *stream_->context;
    const std::uint64_t b = sample_bytes(*stream_);
    output::OutputStats s;
    s.wakeups = c.callbacks.load(std::memory_order_relaxed);
    s.delivered = c.delivered_bytes.load(std::memory_order_relaxed) / b;
    s.silent = c.silent_bytes.load(std::memory_order_relaxed) / b;
    return s;
  }
  std::optional<output::DsdProgress> dsd_progress() const override {
    if (!stream_ || !format_.is_dsd()) return std::nullopt;
    auto& c = *stream_->context;
    // Figures are bytes per channel. After a switch the half now playing is counted in both the
    // delivered and the unplayed bytes.
    return output::DsdProgress{c.delivered_bytes.load(std::memory_order_relaxed), unplayed(),
                               c.silent_bytes.load(std::memory_order_relaxed)};
  }
  // Returns what was queued per channel, in bytes for DSD and in frames for PCM. A block of the
  // wrong kind is refused, as the driver stays in the format it was opened with.
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override {
    if (!stream_) return tl::unexpected(coded("asio.stream_not_open", ""));
    std::vector<std::vector<std::uint8_t>> vectors;
    if (block.is_dsd()) {
      if (stream_->is_pcm) return tl::unexpected(coded("asio.wire_format_mismatch", "PCM"));
      for (const auto& plane : block.dsd.planes)
        vectors.push_back(asio::reverse_dsd_bits(plane, block.dsd.bit_order, stream_->sample_type));
      return append(std::move(vectors));
    }
    if (!stream_->is_pcm) return tl::unexpected(coded("asio.wire_format_mismatch", "DSD"));
    auto converted = asio::convert_pcm(block.pcm, stream_->sample_type, format_.channels());
    if (!converted) return tl::unexpected(converted.error());
    auto n = append(std::move(*converted));
    return n / sample_bytes(*stream_);
  }
  void flush() override { flush_to_counter(0); }
  // For DSD the delivered count goes on from the given position; PCM starts again at 0.
  void flush_to(std::uint64_t position) override { flush_to_counter(format_.is_dsd() ? position : 0); }
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat& fmt) override {
    // The same format keeps the stream running, but not after a failed attempt: then stream_ is
    // empty and asking for the old format opens it again.
    if (stream_ && fmt == format_) return true;
    if (stream_) {
      // The old stream has to go first, since the callbacks find one context at a time. If opening
      // fails, write() reports asio.stream_not_open until a later reconfigure succeeds.
      close_stream(*stream_);
      stream_.reset();
    }
    auto s = open_stream(driver_, fmt);
    if (!s) {
      set_pcm_io_format(*driver_);
      return tl::unexpected(s.error());
    }
    stream_.emplace(std::move(*s));
    format_ = fmt;
    return true;
  }
  // What is queued is all there will be: the driver takes it now.
  tl::expected<void, EngineError> finish() override {
    if (stream_) {
      std::lock_guard g(stream_->context->lock);
      // Without this a tail shorter than the gate's threshold might wait in the queue.
      stream_->context->gate.force();
    }
    return {};
  }

 private:
  // Reads both counts under one lock, so a switch that moves bytes from the queue to playing
  // cannot make them vanish or count twice.
  std::uint64_t unplayed() const {
    auto& c = *stream_->context;
    std::lock_guard g(c.lock);
    return (c.queues.empty() ? 0 : c.queues[0].size()) + c.playing_bytes;
  }
  std::uint64_t pending() const {
    std::lock_guard g(stream_->context->lock);
    return stream_->context->queues.empty() ? 0 : stream_->context->queues[0].size();
  }
  // Returns the growth of channel 0's queue in bytes, which stands for every channel.
  std::uint64_t append(std::vector<std::vector<std::uint8_t>> vectors) {
    auto& c = *stream_->context;
    std::uint64_t before = 0, after = 0;
    {
      std::lock_guard g(c.lock);
      before = c.queues.empty() ? 0 : c.queues[0].size();
      for (std::size_t i = 0; i < c.queues.size() && i < vectors.size(); ++i)
        c.queues[i].insert(c.queues[i].end(), vectors[i].begin(), vectors[i].end());
      after = c.queues.empty() ? 0 : c.queues[0].size();
      // The gate is told the total now queued, not the amount added, because its threshold is a
      // queue level.
      if (!vectors.empty()) c.gate.pushed(after, std::chrono::steady_clock::now());
    }
    return after - before;
  }
  void flush_to_counter(std::uint64_t delivered) {
    if (!stream_) return;
    auto& c = *stream_->context;
    {
      std::lock_guard g(c.lock);
      for (auto& q : c.queues) q.clear();
      // The queue has to fill to the threshold again before the driver takes anything, as after
      // opening.
      c.gate.reset();
      // The driver still plays its current half, but it belongs to the discarded audio and no
      // longer counts as unplayed.
      c.playing_bytes = 0;
    }
    c.delivered_bytes = delivered;
  }

  std::string name_;
  format::EngineFormat format_;
  std::optional<AsioStream> stream_;
  std::shared_ptr<asio::Driver> driver_;
  bool owns_com_;
  asio::ComFactory& com_;
};

}  // namespace

std::unique_ptr<output::OutputBackend> make_backend(std::string name, format::EngineFormat fmt, AsioStream stream,
                                                    std::shared_ptr<asio::Driver> driver, bool owns_com,
                                                    asio::ComFactory& com) {
  return std::make_unique<AsioOutput>(std::move(name), fmt, std::move(stream), std::move(driver), owns_com, com);
}

}  // namespace audio_engine::asio_output
