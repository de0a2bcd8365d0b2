#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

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
  std::uint64_t length = 10000;
  std::set<std::uint64_t> fail_at;
  std::atomic<std::uint64_t> allow{UINT64_MAX};
  std::atomic<bool> seek_fails{false};
  std::atomic<int> destroyed{0};
};

class ScriptedSource final : public audio_engine::AudioSource {
 public:
  ScriptedSource(std::shared_ptr<Script> script, std::uint32_t rate = 44100) : s_(std::move(script)), rate_(rate) {}
  ~ScriptedSource() override { ++s_->destroyed; }
  EngineFormat format() const override { return {rate_, SampleFormat::I16, false}; }
  std::optional<std::uint64_t> length_frames() const override { return s_->length; }
  NextBlock next_block() override {
    while (position_ >= s_->allow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s_->fail_at.erase(position_) != 0) return tl::unexpected(EngineError::decoder("decoder.read_failed|boom"));
    if (position_ >= s_->length) return std::nullopt;
    const std::uint64_t n = std::min<std::uint64_t>(1000, s_->length - position_);
    std::vector<std::int16_t> samples(n);
    for (std::uint64_t i = 0; i < n; ++i) samples[i] = static_cast<std::int16_t>((position_ + i) % 32768);
    position_ += n;
    return Block::of(SampleBuffer::of_i16(std::move(samples)));
  }
  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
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
    if (!next || !*next || !(*next)->empty() || std::chrono::steady_clock::now() > deadline) return next;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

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
  std::lock_guard lock(shared.mutex);
  return shared.state.buffered_frames;
}

TEST(PrefetchSupply, LimitIsThirtySecondsOrSixtyFourMebibytes) {
  struct Row {
    EngineFormat format;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {{44100, SampleFormat::I16, true}, 1323000},
      {{384000, SampleFormat::F32, true}, 8388608},
      {{2822400, SampleFormat::Dsd, true}, 10584000},
      {{22579200, SampleFormat::Dsd, true}, 33554432},
      {{48000, SampleFormat::I24, false}, 1440000},
      {{0, SampleFormat::I16, true}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format.display());
    EXPECT_EQ(limit_frames(row.format), row.limit);
  }
}

TEST(PrefetchSupply, HandsOutBlocksInOrderThenAFailureOnceThenMore) {
  auto script = std::make_shared<Script>();
  script->fail_at = {3000};
  auto supply = start(std::make_unique<ScriptedSource>(script), false);
  std::uint64_t expected = 0;
  std::optional<std::string> failure;
  for (;;) {
    NextBlock next = next_ready(*supply);
    if (!next) {
      EXPECT_FALSE(failure) << "a failure is handed out once";
      failure = next.error().text();
      continue;
    }
    if (!*next) break;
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
  script->allow = 2000;
  auto supply = start(std::make_unique<ScriptedSource>(script), true);
  ASSERT_TRUE(eventually([&] { return buffered(*supply->shared()) == 2000; }));
  EXPECT_EQ(next_ready(*supply).value()->frames(1), 1000u);
  EXPECT_EQ(next_ready(*supply).value()->frames(1), 1000u);
  // The decoder is held: the supply answers at once with an empty block.
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    NextBlock next = supply->next_block();
    ASSERT_TRUE(next && *next);
    EXPECT_TRUE((*next)->empty());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  script->allow = UINT64_MAX;
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 2000);
}

TEST(PrefetchSupply, SeeksDropTheQueueAndResumeAfterTheEnd) {
  auto script = std::make_shared<Script>();
  auto supply = start(std::make_unique<ScriptedSource>(script), false);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(supply->shared()->mutex);
    return supply->shared()->state.ended;
  }));
  ASSERT_TRUE(supply->seek(7500));
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 7500);
  // A seek while decoding: only blocks from the new position follow.
  ASSERT_TRUE(supply->seek(500));
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 500);
  EXPECT_EQ(next_ready(*supply).value()->pcm.i16.front(), 1500);
}

TEST(PrefetchSupply, AFailedSeekStopsTheSupply) {
  auto script = std::make_shared<Script>();
  auto supply = start(std::make_unique<ScriptedSource>(script), false);
  script->seek_fails = true;
  ASSERT_TRUE(supply->seek(100));
  NextBlock first = next_ready(*supply);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "decoder.seek_failed|no");
  NextBlock later = supply->next_block();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "daemon.supply_stopped");
  // The thread ended and destroyed the source.
  EXPECT_TRUE(eventually([&] { return script->destroyed == 1; }));
}

TEST(PrefetchSupply, DestroyingTheSupplyEndsTheThreadAndItsSource) {
  auto script = std::make_shared<Script>();
  script->length = 100'000'000;
  auto supply = start(std::make_unique<ScriptedSource>(script), false);
  ASSERT_TRUE(eventually([&] { return buffered(*supply->shared()) >= limit_frames(supply->format()); }));
  supply.reset();
  EXPECT_TRUE(eventually([&] { return script->destroyed == 1; }));
}

TEST(PrefetchSupply, AnUnknownLengthWaitsForFifteenSecondsOrTheEnd) {
  struct Row {
    bool length_unknown;
    std::uint64_t length;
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
    auto supply = start(std::make_unique<ScriptedSource>(script), row.length_unknown);
    auto& shared = *supply->shared();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(shared.mutex);
      return shared.state.ended || shared.state.buffered_frames >= row.held_at;
    }));
    EXPECT_EQ(ready(shared), row.ready_while_held);
    script->allow = UINT64_MAX;
  }
}

}  // namespace
