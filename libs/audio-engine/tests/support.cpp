#include "support.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace engine_test {

using audio_engine::format::Block;

bool run(const std::string& program, const std::vector<std::string>& args, std::string* out) {
  auto child = platform::process::spawn(program, args);
  if (!child) {
    ADD_FAILURE() << program << ": " << child.error().message;
    return false;
  }
  std::string err;
  // Both pipes are drained at once: read one after the other, a child that fills the stderr pipe
  // would block while this side still waits for stdout to end. The join must come before err is
  // read.
  std::thread errs([&] { err = platform::read_all(child->take_stderr()).value_or(std::string()); });
  std::string text = platform::read_all(child->take_stdout()).value_or(std::string());
  errs.join();
  auto rc = child->wait();
  if (!rc || *rc != 0) {
    ADD_FAILURE() << program << " failed: " << err;
    return false;
  }
  if (out) *out = std::move(text);
  return true;
}

std::filesystem::path make_sweep(const fixture_gen::TempDir& dir, const std::string& name, int rate, int bits,
                                 double seconds, int channels) {
  const auto path = dir / name;
  std::vector<std::string> args = {"-D",
                                   "-n",
                                   "-r",
                                   std::to_string(rate),
                                   "-c",
                                   std::to_string(channels),
                                   "-b",
                                   std::to_string(bits),
                                   path.string(),
                                   "synth",
                                   std::to_string(seconds),
                                   "sine",
                                   "50-15000"};
  if (channels >= 2) {
    args.insert(args.end(), {"sine", "12000-100"});
    // Channels past the second get steady tones that tell them apart: 500 Hz for c = 2, 600 Hz for
    // c = 3.
    for (int c = 2; c < channels; ++c) args.insert(args.end(), {"sine", std::to_string(300 + 100 * c)});
  }
  args.insert(args.end(), {"vol", "0.7"});
  // The result is not checked here: after a failure the path is still returned, though the file
  // may not exist.
  run("sox", args);
  return path;
}

std::vector<std::uint8_t> ffmpeg_decode(const std::filesystem::path& file, const std::string& raw) {
  std::string out;
  run("ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f", raw, "-"}, &out);
  return {out.begin(), out.end()};
}

std::vector<std::uint8_t> decode_all(audio_engine::AudioSource& source, std::size_t* blocks) {
  std::vector<std::uint8_t> out;
  std::size_t count = 0;
  for (;;) {
    auto b = source.next_block();
    if (!b) {
      ADD_FAILURE() << b.error().text();
      break;
    }
    // An empty optional is the regular end of the source, not an error, and is not counted as a
    // block.
    if (!*b) break;
    ++count;
    auto flat = (*b)->to_flat();
    out.insert(out.end(), flat.begin(), flat.end());
  }
  if (blocks) *blocks = count;
  return out;
}

std::unique_ptr<audio_engine::ByteStream> file_stream(const std::filesystem::path& path) {
  auto s = audio_engine::open_file_stream(path);
  EXPECT_TRUE(s) << path;
  return s ? std::move(*s) : nullptr;
}

tl::expected<std::size_t, audio_engine::EngineError> FailingStream::read(std::span<std::uint8_t> out) {
  if (!broken) return inner_->read(out);
  auto pos = inner_->position();
  if (!pos) return tl::unexpected(pos.error());
  if (*pos >= fail_at_) return tl::unexpected(audio_engine::EngineError::io("Input/output error"));
  // The read is cut at the failure point so that every byte before it still arrives. With fail_at_
  // = 1000 and the position at 900, a 4096-byte request asks for 100 bytes, and a read at 1000
  // fails.
  return inner_->read(out.subspan(0, std::min<std::uint64_t>(out.size(), fail_at_ - *pos)));
}

tl::expected<std::uint64_t, audio_engine::EngineError> RecordingOutput::write(const Block& block) {
  Block part = block;
  const std::uint64_t ch = format().channels();
  // The smallest limit wins: 512 frames offered, room for 200 and take_at_most 64 record 64. The
  // caller learns from the returned count that only the head was taken.
  const std::uint64_t n = std::min({part.frames(ch), room_, take_at_most});
  if (part.is_dsd()) {
    part.dsd = part.dsd.take_bytes(n);
  } else {
    // PCM goes to null_ whole and before anything is recorded, so a refused block leaves bytes and
    // blocks untouched.
    auto check = null_.write(block);
    if (!check) return check;
    part.pcm = part.pcm.take_frames(n, ch);
  }
  auto flat = part.to_flat();
  bytes.insert(bytes.end(), flat.begin(), flat.end());
  if (keep_blocks) blocks.push_back(part);
  if (part.is_dsd()) (void)null_.write(part);
  return n;
}

audio_engine::NextBlock ScriptedSource::next_block() {
  // A pending error goes out once, ahead of the queue; the blocks behind it stay and follow on
  // later calls.
  if (fail_next) {
    auto e = *fail_next;
    fail_next.reset();
    return tl::unexpected(e);
  }
  if (blocks_.empty()) return std::optional<Block>{};
  Block b = std::move(blocks_.front());
  blocks_.pop_front();
  return std::optional<Block>(std::move(b));
}

Block ramp_i16(std::uint64_t frames, std::uint64_t channels, int from) {
  std::vector<std::int16_t> s(frames * channels);
  // The ramp counts samples, not frames: two channels from 0 give 0, 1 in the first frame and 2, 3
  // in the next. Past 32767 the cast wraps to -32768.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(from + static_cast<int>(i));
  return Block::of(audio_engine::format::SampleBuffer::of_i16(std::move(s)));
}

}  // namespace engine_test
