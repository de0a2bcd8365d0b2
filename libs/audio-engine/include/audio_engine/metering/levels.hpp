#pragma once

// Peak and RMS levels of PCM blocks, bit-density meters for DSD and DoP, and
// the 48-band spectrum. Levels are dBFS with a floor of -120.

#include "audio_engine/format.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct kiss_fft_state;

namespace audio_engine::metering {

struct ChannelLevel {
  float peak_db = -120.0f;
  float rms_db = -120.0f;
  friend bool operator==(const ChannelLevel&, const ChannelLevel&) = default;
};

struct DspLevels {
  std::array<ChannelLevel, 2> pre;
  std::array<ChannelLevel, 2> post;
  float gain_reduction_db = 0.0f;
  std::uint64_t clipped_frames = 0;
};

struct BlockLevels {
  std::array<ChannelLevel, 2> channels;
  std::uint64_t clipped_frames = 0;
};

struct DspSpectrum {
  std::uint32_t sample_rate = 0;
  std::array<float, 48> bin_hz{};
  std::array<float, 48> db{};
};

float peak_db(float peak) noexcept;
float rms_db(double rms) noexcept;

// Levels of a block of any PCM format, read as F32 without converting it. A
// frame with a sample of magnitude 1.0 or more counts as clipped. With fewer
// than two channels the second level repeats the first.
BlockLevels measure_block(const format::SampleBuffer& block, std::uint64_t channels);

// One bit-density meter per channel, fed with DSD bytes (or DoP payload);
// every 8 bytes give one sample (ones - 32) / 32 in [-1, 1].
class DsdDensityMeters {
 public:
  DsdDensityMeters();
  void feed_planes(const std::vector<std::vector<std::uint8_t>>& planes);
  // I24 or I32 DoP samples; other formats change nothing.
  void feed_dop(const format::SampleBuffer& samples, std::uint64_t channels);
  // Levels since the last read; nothing when no sample was produced.
  std::optional<std::array<ChannelLevel, 2>> read_levels();
  // True when meter 0 has produced samples since its last read.
  bool has_new() const noexcept { return m_[0].count > 0; }
  void clear();
  // Means of groups of k samples (left and right averaged with two channels).
  const std::vector<float>& decimate_for_spectrum(std::uint64_t k);
  unsigned channel_count() const noexcept { return channels_; }

 private:
  struct Meter {
    std::uint16_t ones = 0;
    std::uint8_t group = 0;
    float peak = 0.0f;
    double sum_sq = 0.0;
    std::uint64_t count = 0;
    std::vector<float> fifo;  // produced samples; read from `head`
    std::size_t head = 0;
    void feed(std::uint8_t byte) noexcept;
    std::size_t available() const noexcept { return fifo.size() - head; }
    void compact() noexcept;
    void clear() noexcept;
  };
  std::array<Meter, 2> m_;
  unsigned channels_ = 1;
  std::vector<float> decimated_;
};

class SpectrumAnalyzer {
 public:
  static constexpr std::size_t kSize = 4096;
  explicit SpectrumAnalyzer(std::uint32_t rate);
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  void set_rate(std::uint32_t rate);
  std::uint32_t rate() const noexcept { return rate_; }
  // Averages stereo pairs to mono, then analyses every full window waiting.
  void feed_block(const format::SampleBuffer& block, std::uint64_t channels);
  void push_samples(std::span<const float> samples);
  void analyse();
  void reset();
  std::optional<DspSpectrum> snapshot() const;
  const std::array<float, 48>& centres() const noexcept { return centres_; }

 private:
  kiss_fft_state* plan_ = nullptr;
  std::vector<float> window_;
  float scale_ = 0.0f;
  std::vector<float> fifo_;
  std::vector<float> in_, out_;  // complex interleaved, kSize pairs each
  std::uint32_t rate_ = 0;
  float f_min_ = 30.0f, f_max_ = 20000.0f, step_ = 1.0f;
  std::array<float, 48> centres_{}, values_{}, db_{};
  bool has_spectrum_ = false;
};

}  // namespace audio_engine::metering
