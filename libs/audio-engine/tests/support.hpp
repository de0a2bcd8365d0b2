#pragma once

// Test helpers: fixtures made with Debian's ffmpeg, sox and flac, whole
// decodes by the ffmpeg program for comparison, and sources and outputs of
// our own for the transport.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/source.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace engine_test {

// Polls a condition that a device thread makes true on its own clock. The
// limit only ends a hung test: a loaded machine can hold a device thread
// back for seconds.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 3000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// Runs a program with arguments; fails the test (and returns false) on a non-zero exit.
bool run(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr);

// A two-channel sweep of `seconds` at rate, 16 or 24 bits, as WAV (sox, no dither).
std::filesystem::path make_sweep(const fixture_gen::TempDir& dir, const std::string& name, int rate, int bits,
                                 double seconds, int channels = 2);

// The whole file decoded by the ffmpeg program as raw little-endian samples
// of the given format ("s16le", "s32le", "f32le").
std::vector<std::uint8_t> ffmpeg_decode(const std::filesystem::path& file, const std::string& raw_format);

// Every block of a source, flattened to bytes; the count of blocks in *blocks.
std::vector<std::uint8_t> decode_all(audio_engine::AudioSource& source, std::size_t* blocks = nullptr);

std::unique_ptr<audio_engine::ByteStream> file_stream(const std::filesystem::path& path);

// A stream whose reads fail with an Io error at and after byte fail_at while
// broken is set; a read that reaches it is cut there.
class FailingStream final : public audio_engine::ByteStream {
 public:
  FailingStream(std::unique_ptr<ByteStream> inner, std::uint64_t fail_at)
      : inner_(std::move(inner)), fail_at_(fail_at) {}
  tl::expected<std::size_t, audio_engine::EngineError> read(std::span<std::uint8_t> out) override;
  tl::expected<std::uint64_t, audio_engine::EngineError> seek(std::int64_t o, Whence w) override {
    return inner_->seek(o, w);
  }
  bool broken = true;

 private:
  std::unique_ptr<ByteStream> inner_;
  std::uint64_t fail_at_;
};

// A null output that also keeps every byte written to it.
class RecordingOutput final : public audio_engine::output::OutputBackend {
 public:
  explicit RecordingOutput(audio_engine::format::EngineFormat f, std::uint64_t room = 4096) : null_(f), room_(room) {}
  audio_engine::format::EngineFormat format() const override { return null_.format(); }
  audio_engine::format::EngineFormat output_format() const override { return null_.output_format(); }
  audio_engine::output::OutputPath path() const override { return null_.path(); }
  std::optional<std::string> device_name() const override { return std::nullopt; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override { return room_; }
  std::uint64_t queued_frames() override { return 0; }
  audio_engine::output::OutputStats stats() const override { return {}; }
  std::optional<audio_engine::output::DsdProgress> dsd_progress() const override { return null_.dsd_progress(); }
  tl::expected<std::uint64_t, audio_engine::EngineError> write(const audio_engine::format::Block& block) override;
  void flush() override { null_.flush(); }
  void flush_to(std::uint64_t p) override { null_.flush_to(p); }
  tl::expected<bool, audio_engine::EngineError> reconfigure(const audio_engine::format::EngineFormat&) override {
    return false;
  }
  tl::expected<void, audio_engine::EngineError> finish() override { return {}; }

  std::vector<std::uint8_t> bytes;
  std::vector<audio_engine::format::Block> blocks;  // kept only when keep_blocks
  bool keep_blocks = false;
  std::uint64_t take_at_most = UINT64_MAX;  // a short-taking device

 private:
  audio_engine::output::NullOutput null_;
  std::uint64_t room_;
};

// A source of prepared blocks with a given length; seek targets are recorded.
class ScriptedSource final : public audio_engine::AudioSource {
 public:
  ScriptedSource(audio_engine::format::EngineFormat f, std::deque<audio_engine::format::Block> blocks,
                 std::optional<std::uint64_t> length = std::nullopt)
      : f_(f), blocks_(std::move(blocks)), length_(length) {}
  audio_engine::format::EngineFormat format() const override { return f_; }
  std::optional<std::uint64_t> length_frames() const override { return length_; }
  audio_engine::NextBlock next_block() override;
  tl::expected<void, audio_engine::EngineError> seek(std::uint64_t frame) override {
    seeks.push_back(frame);
    return {};
  }
  std::vector<std::uint64_t> seeks;
  std::optional<audio_engine::EngineError> fail_next;

 private:
  audio_engine::format::EngineFormat f_;
  std::deque<audio_engine::format::Block> blocks_;
  std::optional<std::uint64_t> length_;
};

// Interleaved I16 samples counting up from `from`.
audio_engine::format::Block ramp_i16(std::uint64_t frames, std::uint64_t channels, int from = 0);

}  // namespace engine_test
