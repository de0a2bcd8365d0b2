/*
 * Plays PCM through a host device shared with other programs. write() puts whole frames into a
 * byte ring, and the stream's data callback drains it on the host's side. A stream error merely
 * raises a flag; the next write() sees it and rebuilds the stream around the same ring. Opening
 * goes through finding the device, building the stream and starting it, and a backend exists only
 * if all of that succeeds.
 */
#include "audio_engine/output/shared_output.hpp"

#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace audio_engine::shared_output {

namespace {

constexpr const char* kTarget = "audio_engine::shared_output";

// I24 counts as 4 bytes because its samples travel in 32-bit words, as in ring_bytes and in the
// I32 host format chosen by build_stream.
std::uint64_t sample_bytes(format::SampleFormat f) noexcept { return f == format::SampleFormat::I16 ? 2 : 4; }

}  // namespace

std::uint64_t bytes_per_frame(const format::EngineFormat& fmt) noexcept {
  return fmt.channels() * sample_bytes(fmt.sample_format);
}

// Holds a quarter of a second but at least 4096 frames. At 48000 Hz that is 12000 frames, or 48000
// bytes for stereo I16; at 8000 Hz a quarter would be 2000, so 4096 applies.
std::uint64_t ring_capacity(const format::EngineFormat& fmt) noexcept {
  return bytes_per_frame(fmt) * std::max<std::uint64_t>(fmt.rate / 4, 4096);
}

EngineError host_error(const std::string& text) { return EngineError::coded("shared.host_error", text); }

tl::expected<std::shared_ptr<HostDevice>, EngineError> find_device(Host& host, const std::optional<std::string>& name) {
  // Trimming serves only to detect a blank name, which selects the default device. The comparison
  // below uses the name untrimmed.
  if (!name || shared_types::text::trim(*name).empty()) {
    auto device = host.default_output_device();
    if (!device) return tl::unexpected(EngineError::coded("shared.no_output_device", ""));
    return device;
  }
  auto devices = host.output_devices();
  if (!devices) return tl::unexpected(host_error(devices.error()));
  for (auto& device : *devices) {
    // A device whose name can't be read is passed over rather than failing the search. If two
    // share a name, the first one wins.
    auto device_name = device->name();
    if (device_name && *device_name == *name) return device;
  }
  return tl::unexpected(EngineError::coded("shared.device_not_found", *name));
}

tl::expected<std::unique_ptr<HostStream>, EngineError> build_stream(HostDevice& device, const std::string& device_name,
                                                                    const format::EngineFormat& fmt,
                                                                    std::shared_ptr<output::ByteRing> ring,
                                                                    std::shared_ptr<std::atomic<bool>> error_flag) {
  HostSampleFormat mapped = HostSampleFormat::I16;
  switch (fmt.sample_format) {
    case format::SampleFormat::I16: mapped = HostSampleFormat::I16; break;
    case format::SampleFormat::I24:
    case format::SampleFormat::I32: mapped = HostSampleFormat::I32; break;
    case format::SampleFormat::F32: mapped = HostSampleFormat::F32; break;
    case format::SampleFormat::Dsd: return tl::unexpected(EngineError::coded("shared.dsd_needs_output", fmt.display()));
  }
  auto ranges = device.output_configs();
  if (!ranges) return tl::unexpected(host_error(ranges.error()));
  const auto channels = static_cast<std::uint16_t>(fmt.channels());
  // Channels and sample format must match exactly and the rate must lie within the range; nothing
  // is resampled or converted to make a format fit.
  const auto fits = std::find_if(ranges->begin(), ranges->end(), [&](const ConfigRange& r) {
    return r.channels == channels && r.min_rate <= fmt.rate && fmt.rate <= r.max_rate && r.format == mapped;
  });
  if (fits == ranges->end())
    return tl::unexpected(
        EngineError::coded("shared.shared_format_unavailable", fmt::format("{} / {}", device_name, fmt.display())));
  // The callbacks hold their own references to the ring and the flag, so both live as long as the
  // stream does. When the ring runs short, pop_into fills the rest with silence.
  auto stream = device.build_output_stream(
      StreamConfig{channels, fmt.rate, mapped}, [ring](std::span<std::uint8_t> buffer) { ring->pop_into(buffer); },
      [error_flag](const std::string& error) {
        shared_types::log::error(kTarget, "shared: поток вывода упал, ждёт пересборки", {{"error", error}});
        // Only the flag is set here: rebuilding at this point would destroy the stream from within
        // its own callback.
        error_flag->store(true);
      });
  if (!stream) return tl::unexpected(host_error(stream.error()));
  return std::move(*stream);
}

tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(Host& host, format::EngineFormat fmt,
                                                                       std::optional<std::string> device_name) {
  auto device = find_device(host, device_name);
  if (!device) return tl::unexpected(device.error());
  auto name = (*device)->name();
  if (!name) return tl::unexpected(host_error(name.error()));
  auto ring = output::ByteRing::create(ring_capacity(fmt));
  auto error_flag = std::make_shared<std::atomic<bool>>(false);
  auto stream = build_stream(**device, *name, fmt, ring, error_flag);
  if (!stream) return tl::unexpected(stream.error());
  // If the start fails, the stream is destroyed on return and no backend is created.
  if (auto started = (*stream)->start(); !started) return tl::unexpected(host_error(started.error()));
  return std::unique_ptr<output::OutputBackend>(
      new SharedOutput(host, std::move(*stream), std::move(*name), fmt, std::move(ring), std::move(error_flag)));
}

tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(format::EngineFormat fmt,
                                                                       std::optional<std::string> device_name) {
  return open(default_host(), fmt, std::move(device_name));
}

SharedOutput::SharedOutput(Host& host, std::unique_ptr<HostStream> stream, std::string device_name,
                           format::EngineFormat fmt, std::shared_ptr<output::ByteRing> ring,
                           std::shared_ptr<std::atomic<bool>> error_flag)
    : host_(host),
      stream_(std::move(stream)),
      device_name_(std::move(device_name)),
      format_(fmt),
      ring_(std::move(ring)),
      error_flag_(std::move(error_flag)),
      bytes_per_frame_(bytes_per_frame(fmt)) {}

// The stream goes first: its callbacks hold the ring and the flag.
SharedOutput::~SharedOutput() { stream_.reset(); }

tl::expected<void, EngineError> SharedOutput::rebuild() {
  // The old stream must stop feeding from the ring before another starts.
  stream_.reset();
  // The device is looked up afresh by the name saved at opening. An output opened on the default
  // device therefore stays with that device, even if the default has changed since.
  auto device = find_device(host_, device_name_);
  if (!device) return tl::unexpected(device.error());
  auto stream = build_stream(**device, device_name_, format_, ring_, error_flag_);
  // On this and the other error returns the flag stays set and stream_ stays empty, so the next
  // write() tries again.
  if (!stream) return tl::unexpected(stream.error());
  if (auto started = (*stream)->start(); !started) return tl::unexpected(host_error(started.error()));
  // Cleared only once the new stream has started. Bytes still in the ring are kept, and the new
  // stream plays them.
  error_flag_->store(false);
  stream_ = std::move(*stream);
  shared_types::log::warn(kTarget, "shared: поток вывода пересобран после ошибки", {{"device", device_name_}});
  return {};
}

tl::expected<std::uint64_t, EngineError> SharedOutput::write(const format::Block& block) {
  if (error_flag_->load()) {
    if (auto rebuilt = rebuild(); !rebuilt) return tl::unexpected(rebuilt.error());
  }
  if (block.is_dsd()) return tl::unexpected(EngineError::coded("shared.pcm_only", ""));
  const std::uint64_t channels = format_.channels();
  const std::uint64_t frames = block.pcm.size() / channels;
  // Free space is counted in whole frames, so no frame is split. With 512 frames offered and room
  // for 300, 600 stereo samples are pushed and 300 is returned. The callback only frees space in
  // the meantime, so with a single writer the push takes everything.
  const std::uint64_t n = std::min(frames, ring_->free_frames(bytes_per_frame_));
  // Zero is a success: the ring has no room or the block was empty, and the caller can offer the
  // frames again later.
  if (n == 0) return 0;
  ring_->push(output::ring_bytes(block.pcm, n * channels));
  return n;
}

}  // namespace audio_engine::shared_output
