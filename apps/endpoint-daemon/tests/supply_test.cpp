/*
 * Runs the prefetch supply against a scripted decoder, then against a real FLAC file. The supply's
 * own thread pulls blocks from an AudioSource into a queue, and the test takes them out with
 * next_block as a player would. Test and source share a Script, through which the test holds the
 * decoder, makes it fail and sees its destruction. Because the two threads run freely, queue state
 * is read under the supply's mutex and awaited by polling with a time limit. The last test sends a
 * decoded file through supply and Transport and compares the bytes with ffmpeg's.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/transport.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "prefetch/supply.hpp"

namespace {

using audio_engine::EngineError;
using audio_engine::NextBlock;
using audio_engine::format::Block;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;
using namespace endpoint_daemon::prefetch;

// Mono I16 blocks of 1000 frames whose samples are their frame index (mod
// 2^15); fails once at each listed position, and waits while the position
// has reached `allow`.
struct Script {
  // Ten blocks of 1000 frames. Like fail_at, this is a plain field read on the decoder thread, so
  // it has to be set before start.
  std::uint64_t length = 10000;
  std::set<std::uint64_t> fail_at;
  // Atomic because tests raise it while the decoder thread is polling it.
  std::atomic<std::uint64_t> allow{UINT64_MAX};
  std::atomic<bool> seek_fails{false};
  std::atomic<int> destroyed{0};
};

class ScriptedSource final : public audio_engine::AudioSource {
 public:
  ScriptedSource(std::shared_ptr<Script> script, std::uint32_t rate = 44100) : s_(std::move(script)), rate_(rate) {}
  // The script is owned jointly, so the count can still be read after the source is gone.
  ~ScriptedSource() override { ++s_->destroyed; }
  EngineFormat format() const override { return {rate_, SampleFormat::I16, false}; }
  std::optional<std::uint64_t> length_frames() const override { return s_->length; }
  // The hold comes first, then the failure, then the end. A failure leaves position_ as it is and
  // removes its entry, so the next call delivers the very block that failed and no frame is lost.
  NextBlock next_block() override {
    while (position_ >= s_->allow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s_->fail_at.erase(position_) != 0) return tl::unexpected(EngineError::decoder("decoder.read_failed|boom"));
    if (position_ >= s_->length) return std::nullopt;
    const std::uint64_t n = std::min<std::uint64_t>(1000, s_->length - position_);
    std::vector<std::int16_t> samples(n);
    // The remainder keeps the value inside the int16 range; frame 32768 starts again at 0.
    for (std::uint64_t i = 0; i < n; ++i) samples[i] = static_cast<std::int16_t>((position_ + i) % 32768);
    position_ += n;
    return Block::of(SampleBuffer::of_i16(std::move(samples)));
  }
  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
    // A failed seek leaves the position where it was.
    if (s_->seek_fails) return tl::unexpected(EngineError::decoder("decoder.seek_failed|no"));
    position_ = frame;
    return {};
  }

 private:
  std::shared_ptr<Script> s_;
  std::uint32_t rate_;
  std::uint64_t position_ = 0;
};

// The next block that is not "nothing yet", or the end or an error.
NextBlock next_ready(PrefetchSupply& supply) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    NextBlock next = supply.next_block();
    // The order matters: an error must be ruled out before the optional is looked at, and the end
    // before the block is. After 10 s the empty block itself is returned, so a stuck supply fails
    // the caller's check instead of hanging the test.
    if (!next || !*next || !(*next)->empty() || std::chrono::steady_clock::now() > deadline) return next;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Polls until the condition holds, or returns false after 10 s. No lock is taken here, so a
// condition that reads the supply's state has to lock the mutex itself.
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::uint64_t buffered(SupplyShared& shared) {
  // The decoder thread changes this count, hence the lock.
  std::lock_guard lock(shared.mutex);
  return shared.state.buffered_frames;
}

TEST(PrefetchSupply, LimitIsThirtySecondsOrSixtyFourMebibytes) {
  struct Row {
    EngineFormat format;
    std::uint64_t limit;
  };
  // The smaller of the two bounds applies. 44100 Hz gives 30 s, 1323000 frames. Stereo F32 at
  // 384000 Hz would need 11520000 frames, but 64 MiB at 8 bytes a frame ends at 8388608. A DSD
  // frame is one byte, eight bits, per channel: 2822400 times 30 over 8 is 10584000. A rate of 0
  // still gives 1, so the limit is not zero.
  const Row rows[] = {
      {{44100, SampleFormat::I16, true}, 1323000},    {{384000, SampleFormat::F32, true}, 8388608},
      {{2822400, SampleFormat::Dsd, true}, 10584000}, {{22579200, SampleFormat::Dsd, true}, 33554432},
      {{48000, SampleFormat::I24, false}, 1440000},   {{0, SampleFormat::I16, true}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format.display());
    EXPECT_EQ(limit_frames(row.format), row.limit);
  }
}

TEST(PrefetchSupply, HandsOutBlocksInOrderThenAFailureOnceThenMore) {
  auto script = std::make_shared<Script>();
  // The fourth block fails on its first try and is delivered on the second.
  script->fail_at = {3000};
  auto supply = start(std::make_unique<ScriptedSource>(script), false).value();
  std::uint64_t expected = 0;
  std::optional<std::string> failure;
  for (;;) {
    NextBlock next = next_ready(*supply);
    if (!next) {
      EXPECT_FALSE(failure) << "a failure is handed out once";
      failure = next.error().text();
      // An error does not end the stream: reading goes on until the end is reported.
      continue;
    }
    if (!*next) break;
    // The counter runs on across blocks, so a lost, repeated or swapped block shows at its first
    // sample. It stays below 32768, so the values do not wrap.
    for (std::int16_t sample : (*next)->pcm.i16) EXPECT_EQ(sample, static_cast<std::int16_t>(expected++));
  }
  // Every block, none lost around the failure; a failure while blocks are
  // queued waits behind them, so it may not be seen at all.
  EXPECT_EQ(expected, 10000u);
  if (failure) {
    EXPECT_EQ(*failure, "decoder.read_failed|boom");
  }
  // The end keeps being the end.
  EXPECT_FALSE(*supply->next_block());
}

TEST(PrefetchSupply, AnEmptyQueueIsNothingYetWithoutWaiting) {
  auto script = std::make_shared<Script>();
  // Lets exactly two blocks through before the decoder is held.
  script->allow = 2000;
  auto supply = start(std::make_unique<ScriptedSource>(script), true).value();
  ASSERT_TRUE(eventually([&] { return buffered(*supply->shared()) == 2000; }));
  EXPECT_EQ(next_ready(*supply).value()->frames(1), 1000u);
  EXPECT_EQ(next_ready(*supply).value()->frames(1), 1000u);
  // The decoder is held: the supply answers at once with an empty block.
  const auto before = std::chrono::steady_clock::now();
  // A block that is present but empty is neither an error nor the end; the ASSERT below tells
  // these apart.
  for (int i = 0; i < 100; ++i) {
    NextBlock next = supply->next_block();
    ASSERT_TRUE(next && *next);
    EXPECT_TRUE((*next)->empty());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  script->allow = UINT64_MAX;
  // The held block follows with sample 2000, so the empty answers skipped nothing.
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 2000);
}

TEST(PrefetchSupply, SeeksDropTheQueueAndResumeAfterTheEnd) {
  auto script = std::make_shared<Script>();
  auto supply = start(std::make_unique<ScriptedSource>(script), false).value();
  // Waits until the source has been read to its end, with the whole queue still unread. The seek
  // must then both discard the queued blocks, which start at 0, and set a finished decoder going
  // again.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(supply->shared()->mutex);
    return supply->shared()->state.ended;
  }));
  ASSERT_TRUE(supply->seek(7500));
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 7500);
  // A seek while decoding: only blocks from the new position follow.
  ASSERT_TRUE(supply->seek(500));
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 500);
  // The block after the one at 500 starts 1000 frames later, so nothing from the earlier position
  // is mixed in.
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 1500);
}

TEST(PrefetchSupply, AFailedSeekStopsTheSupply) {
  auto script = std::make_shared<Script>();
  auto supply = start(std::make_unique<ScriptedSource>(script), false).value();
  script->seek_fails = true;
  // The call succeeds although the source will refuse: the seek is carried out on the decoder
  // thread, and its failure comes out of next_block.
  ASSERT_TRUE(supply->seek(100));
  NextBlock first = next_ready(*supply);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "decoder.seek_failed|no");
  // Unlike a failed read, a failed seek is final. The decoder's own error is handed out first, and
  // the next call reports that the supply has stopped.
  NextBlock later = supply->next_block();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "daemon.supply_stopped");
  // The thread ended and destroyed the source.
  EXPECT_TRUE(eventually([&] { return script->destroyed == 1; }));
}

TEST(PrefetchSupply, DestroyingTheSupplyEndsTheThreadAndItsSource) {
  auto script = std::make_shared<Script>();
  // About 38 minutes at 44100 Hz, so the queue reaches its limit of 1323000 frames long before the
  // source ends.
  script->length = 100'000'000;
  auto supply = start(std::make_unique<ScriptedSource>(script), false).value();
  ASSERT_TRUE(eventually([&] { return buffered(*supply->shared()) >= limit_frames(supply->format()); }));
  // The supply is destroyed with a full queue and an unfinished source, and its thread must still
  // come to an end.
  supply.reset();
  EXPECT_TRUE(eventually([&] { return script->destroyed == 1; }));
}

TEST(PrefetchSupply, AnUnknownLengthWaitsForFifteenSecondsOrTheEnd) {
  struct Row {
    bool length_unknown;
    std::uint64_t length;
    // The hold is checked between blocks, so a multiple of 1000 stops the queue at exactly this
    // many frames.
    std::uint64_t held_at;
    bool ready_while_held;
  };
  const Row rows[] = {
      {true, 2'000'000, 661'000, false},  // 15 s at 44100 Hz is 661500 frames
      {true, 2'000'000, 662'000, true},
      {true, 300'000, UINT64_MAX, true},  // ended first
      {false, 2'000'000, 1000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.held_at);
    auto script = std::make_shared<Script>();
    script->length = row.length;
    script->allow = row.held_at;
    auto supply = start(std::make_unique<ScriptedSource>(script), row.length_unknown).value();
    auto& shared = *supply->shared();
    // Either condition may come first: the row of 300000 frames ends without reaching its hold,
    // while the others stop at it.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(shared.mutex);
      return shared.state.ended || shared.state.buffered_frames >= row.held_at;
    }));
    EXPECT_EQ(ready(shared), row.ready_while_held);
    // Releases the decoder thread from its polling loop, which has no other way out, so that it
    // can end when the supply is destroyed.
    script->allow = UINT64_MAX;
  }
}

// A null output that keeps the samples it takes.
class Capture final : public audio_engine::output::OutputBackend {
 public:
  explicit Capture(EngineFormat f) : null_(f) {}
  EngineFormat format() const override { return null_.format(); }
  EngineFormat output_format() const override { return null_.format(); }
  audio_engine::output::OutputPath path() const override { return null_.path(); }
  std::optional<std::string> device_name() const override { return std::nullopt; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override { return null_.writable_frames(); }
  std::uint64_t queued_frames() override { return 0; }
  audio_engine::output::OutputStats stats() const override { return {}; }
  std::optional<audio_engine::output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  // Keeps the bytes in the order in which the transport hands them over, then lets the null output
  // decide how many frames count as written.
  tl::expected<std::uint64_t, EngineError> write(const Block& block) override {
    const auto bytes = block.to_flat();
    captured.insert(captured.end(), bytes.begin(), bytes.end());
    return null_.write(block);
  }
  void flush() override {}
  void flush_to(std::uint64_t) override {}
  tl::expected<bool, EngineError> reconfigure(const EngineFormat&) override { return false; }
  tl::expected<void, EngineError> finish() override { return {}; }

  std::vector<std::uint8_t> captured;

 private:
  audio_engine::output::NullOutput null_;
};

// Collects the standard output of a shell command. It is read to the end before pclose, so the
// command cannot block on a full pipe. If the pipe does not open, the result is empty, which the
// caller checks for.
std::vector<std::uint8_t> command_output(const std::string& command) {
  std::vector<std::uint8_t> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<std::uint8_t, 65536> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
    out.insert(out.end(), buf.data(), buf.data() + n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

TEST(PrefetchSupply, AFlacThroughTheSupplyAndTransportEqualsAnFfmpegDecode) {
  struct Row {
    const char* sample_fmt;
    SampleFormat engine;
    const char* raw;
  };
  // 24-bit samples are encoded from s32 with 24 raw bits and compared with s32le, so to_flat has
  // to give I24 samples as four bytes in that same layout.
  const Row rows[] = {{"s16", SampleFormat::I16, "s16le"}, {"s32", SampleFormat::I24, "s32le"}};
  fixture_gen::TempDir dir("endpoint-supply");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sample_fmt);
    const auto flac = dir / (std::string("noise-") + row.sample_fmt + ".flac");
    const std::string make = std::string(
                                 "ffmpeg -loglevel error -y -f lavfi -i "
                                 "'anoisesrc=sample_rate=48000:duration=3:amplitude=0.7' -ac 2 -sample_fmt ") +
                             row.sample_fmt + (row.engine == SampleFormat::I24 ? " -bits_per_raw_sample 24" : "") +
                             " '" + flac.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto expected = command_output("ffmpeg -loglevel error -i '" + flac.string() + "' -f " + row.raw + " -");
    ASSERT_FALSE(expected.empty());

    auto stream = audio_engine::open_file_stream(flac);
    ASSERT_TRUE(stream);
    auto source = audio_engine::decode::open_source(std::move(*stream), "flac", std::nullopt, std::nullopt);
    ASSERT_TRUE(source) << source.error().text();
    ASSERT_EQ((*source)->format(), (EngineFormat{48000, row.engine, true}));
    audio_engine::transport::Transport transport;
    // Takes the format before the source is moved into start on the next line.
    Capture out((*source)->format());
    transport.push_source(start(std::move(*source), false).value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!transport.drained() && std::chrono::steady_clock::now() < deadline) {
      auto rendered = transport.render(out);
      ASSERT_TRUE(rendered) << rendered.error().text();
      // Drained with something still queued means that the supply had nothing ready yet, so the
      // loop gives the decoder a moment instead of spinning.
      if (rendered->kind == audio_engine::transport::RenderOutcome::Kind::Drained && transport.has_queued()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_EQ(out.captured.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both byte arrays.
    EXPECT_TRUE(out.captured == expected);
  }
}

}  // namespace
