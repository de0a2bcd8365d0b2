/*
 * Runs the shared output against a fake host layer, with no sound hardware needed for most of the
 * tests. Opening an output looks up a device, checks its ranges and builds a fake stream, which
 * leaves the output's callbacks in the device. A test then plays the part of the driver: it writes
 * blocks at one end and calls the data callback to draw bytes from the other, or calls the error
 * callback to simulate a lost device. Alive and built counters on the device show whether streams
 * are closed and rebuilt. The closing tests cover a start that hangs, the real default device
 * where there is one, and the device listing.
 */
#include "audio_engine/output/shared_output.hpp"

#include <gtest/gtest.h>

#include <future>

#include <cstring>
#include <map>

namespace {

using namespace audio_engine;
using namespace audio_engine::shared_output;
using format::EngineFormat;
using format::SampleFormat;

struct FakeStream;

// A device of the fake layer; its streams hand their callbacks back to the test.
struct FakeDevice final : HostDevice {
  std::optional<std::string> dev_name;
  std::vector<ConfigRange> ranges;
  // An empty text means the step succeeds; anything else makes that step fail with this text.
  std::string configs_error, build_error, start_error;
  // Copies of the callbacks of the stream built last. They are set while a stream exists and
  // emptied when one is destroyed, so a test may call them only in between.
  DataCallback data;
  ErrorCallback error;
  int streams_alive = 0;
  int streams_built = 0;

  tl::expected<std::string, std::string> name() const override {
    if (!dev_name) return tl::unexpected(std::string("no name"));
    return *dev_name;
  }
  tl::expected<std::optional<std::string>, std::string> description() const override {
    return std::optional<std::string>("fake host");
  }
  tl::expected<std::vector<ConfigRange>, std::string> output_configs() const override {
    if (!configs_error.empty()) return tl::unexpected(configs_error);
    return ranges;
  }
  // Defined below, after FakeStream, because creating a stream needs the complete type.
  tl::expected<std::unique_ptr<HostStream>, std::string> build_output_stream(const StreamConfig&, DataCallback d,
                                                                             ErrorCallback e) override;
};

struct FakeStream final : HostStream {
  // A plain reference, so the device has to outlive its streams. The shared pointers held by the
  // host or by the test take care of that.
  FakeDevice& device;
  explicit FakeStream(FakeDevice& d) : device(d) { ++device.streams_alive; }
  // Empties the device's callbacks whichever stream set them. An output that built a replacement
  // before dropping the old stream would lose the new callbacks here, so the old one must go
  // first.
  ~FakeStream() override {
    --device.streams_alive;
    device.data = nullptr;
    device.error = nullptr;
  }
  tl::expected<void, std::string> start() override {
    if (!device.start_error.empty()) return tl::unexpected(device.start_error);
    return {};
  }
};

tl::expected<std::unique_ptr<HostStream>, std::string> FakeDevice::build_output_stream(const StreamConfig&,
                                                                                       DataCallback d,
                                                                                       ErrorCallback e) {
  // A refused build returns before the counter and the callbacks are touched.
  if (!build_error.empty()) return tl::unexpected(build_error);
  ++streams_built;
  data = std::move(d);
  error = std::move(e);
  return std::unique_ptr<HostStream>(new FakeStream(*this));
}

struct FakeHost final : Host {
  std::vector<std::shared_ptr<FakeDevice>> devices;
  std::shared_ptr<FakeDevice> def;
  std::string list_error;
  std::shared_ptr<HostDevice> default_output_device() override { return def; }
  tl::expected<std::vector<std::shared_ptr<HostDevice>>, std::string> output_devices() override {
    if (!list_error.empty()) return tl::unexpected(list_error);
    // The list is a copy of shared pointers converted to the base type, so a test can change
    // `devices` later without disturbing a list already given out.
    return std::vector<std::shared_ptr<HostDevice>>(devices.begin(), devices.end());
  }
};

// Six ranges: mono and stereo, each with I16, I32 and F32. None is for 24 bits, yet an I24 output
// opens on them, since those samples travel as 32-bit words.
std::vector<ConfigRange> all_ranges() {
  std::vector<ConfigRange> r;
  for (std::uint16_t ch : {1, 2})
    for (auto f : {HostSampleFormat::I16, HostSampleFormat::I32, HostSampleFormat::F32})
      r.push_back({ch, 8000, 192000, f});
  return r;
}

// Passing no name makes name() fail, which is how a device that cannot be identified is played.
std::shared_ptr<FakeDevice> device(std::optional<std::string> name, std::vector<ConfigRange> ranges = all_ranges()) {
  auto d = std::make_shared<FakeDevice>();
  d->dev_name = std::move(name);
  d->ranges = std::move(ranges);
  return d;
}

// The nameless device comes first, so a lookup by name must get past its error to reach the
// others. The default is the second device and not the first, which tells the two apart.
struct Rig {
  FakeHost host;
  Rig() {
    host.devices = {device(std::nullopt), device("Speakers"), device("Headphones")};
    host.def = host.devices[1];
  }
};

// Samples count up from `start`, so a value read back tells which block and which place it came
// from.
format::Block stereo_i16(std::size_t frames, std::int16_t start = 1) {
  std::vector<std::int16_t> s(frames * 2);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(start + static_cast<int>(i));
  return format::Block::of(format::SampleBuffer::of_i16(std::move(s)));
}

// A new output is empty, so its writable space is the whole ring. For 44100 Hz stereo I16 a
// quarter second is 11025 frames of 4 bytes, 44100 in total. At 8000 Hz it would be only 2000
// frames, so the minimum of 4096 applies, times 4 bytes for a mono float. The 16384 Hz row sits
// exactly on the border.
TEST(SharedOutput, RingHoldsAQuarterSecondButAtLeast4096Frames) {
  struct Case {
    EngineFormat fmt;
    std::uint64_t bytes;
  } cases[] = {
      {{44100, SampleFormat::I16, true}, 44100},
      {{8000, SampleFormat::F32, false}, 16384},
      {{16384, SampleFormat::I16, false}, 8192},
      {{192000, SampleFormat::I24, true}, 48000 * 8},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto out = open(rig.host, c.fmt, std::nullopt);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ((*out)->writable_frames() * bytes_per_frame(c.fmt), c.bytes) << c.fmt.display();
    EXPECT_EQ(ring_capacity(c.fmt), c.bytes);
  }
}

TEST(SharedOutput, DeviceLookup) {
  struct Case {
    std::optional<std::string> asked;
    std::string expect;  // device name or error text
  } cases[] = {
      {std::nullopt, "Speakers"},
      {"   ", "Speakers"},
      {"Headphones", "Headphones"},
      {"headphones", "shared.device_not_found|headphones"},
      {" Headphones", "shared.device_not_found| Headphones"},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto out = open(rig.host, {44100, SampleFormat::I16, true}, c.asked);
    const std::string got = out ? *(*out)->device_name() : out.error().text();
    EXPECT_EQ(got, c.expect) << c.asked.value_or("<none>");
  }
  // A host without devices has a null default, which becomes an error of its own kind and not a
  // host error.
  FakeHost empty;
  auto none = open(empty, {44100, SampleFormat::I16, true}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "shared.no_output_device");
  empty.list_error = "enumeration broke";
  auto broken = open(empty, {44100, SampleFormat::I16, true}, "x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "shared.host_error|enumeration broke");
}

TEST(SharedOutput, FormatRefusals) {
  Rig rig;
  // Rate, channels and sample format must all fit one range. 96000 Hz is covered for F32 but not
  // for I16, so I16 at that rate is refused although the device knows both; mono fails because
  // both ranges are stereo.
  rig.host.def->ranges = {{2, 8000, 192000, HostSampleFormat::F32}, {2, 8000, 48000, HostSampleFormat::I16}};
  struct Case {
    EngineFormat fmt;
    std::string expect;
  } cases[] = {
      {{2822400, SampleFormat::Dsd, true}, "shared.dsd_needs_output|DSD 2822400 Hz / 2 ch"},
      {{96000, SampleFormat::I16, true}, "shared.shared_format_unavailable|Speakers / 96000 Hz / 16 bit / 2 ch"},
      {{48000, SampleFormat::I16, false}, "shared.shared_format_unavailable|Speakers / 48000 Hz / 16 bit / 1 ch"},
      {{96000, SampleFormat::F32, true}, ""},
      {{48000, SampleFormat::I16, true}, ""},
  };
  for (const auto& c : cases) {
    auto out = open(rig.host, c.fmt, std::nullopt);
    EXPECT_EQ(out ? std::string() : out.error().text(), c.expect) << c.fmt.display();
  }
  rig.host.def->configs_error = "no configs";
  auto out = open(rig.host, {48000, SampleFormat::I16, true}, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "shared.host_error|no configs");
  // Clearing the first error lets the open get as far as starting the stream, the next step that
  // can fail.
  rig.host.def->configs_error.clear();
  rig.host.def->start_error = "busy";
  out = open(rig.host, {48000, SampleFormat::I16, true}, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "shared.host_error|busy");
  // The stream had been built before its start failed, so this shows that a failed open also
  // destroys it.
  EXPECT_EQ(rig.host.def->streams_alive, 0);
}

TEST(SharedOutput, WriteTakesWhatFitsAndTheCallbackPadsWithSilence) {
  Rig rig;
  auto opened = open(rig.host, {44100, SampleFormat::I16, true}, std::nullopt);
  ASSERT_TRUE(opened);
  auto& out = **opened;
  const std::uint64_t capacity = out.writable_frames();
  // Leaves room for exactly 600 frames. The next write offers 1000 and gets 600 accepted, and the
  // one after that gets 0: a full ring is reported by the count, not as an error.
  auto first = out.write(stereo_i16(capacity - 600));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, capacity - 600);
  auto second = out.write(stereo_i16(1000, 7));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 600u);
  EXPECT_EQ(*out.write(stereo_i16(10)), 0u);
  EXPECT_EQ(out.queued_frames(), capacity);

  // Drain everything plus 8 extra bytes: the tail is zeros and the ring empties.
  std::vector<std::uint8_t> buffer(capacity * 4 + 8, 0xAA);
  // Called on the test's own thread in place of the driver. The buffer was filled with 0xAA, so a
  // byte the callback failed to write would not pass for silence.
  rig.host.def->data(buffer);
  std::int16_t head = 0;
  std::memcpy(&head, buffer.data(), 2);
  EXPECT_EQ(head, 1);
  std::int16_t second_head = 0;
  std::memcpy(&second_head, buffer.data() + (capacity - 600) * 4, 2);
  // The second block starts right behind the first, at frame capacity - 600, with 4 bytes to a
  // frame.
  EXPECT_EQ(second_head, 7);
  for (std::size_t i = capacity * 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(out.queued_frames(), 0u);

  auto dsd = out.write(format::Block::of(format::DsdData::silence(16, 2)));
  ASSERT_FALSE(dsd);
  EXPECT_EQ(dsd.error().text(), "shared.pcm_only");
}

TEST(SharedOutput, SamplesReachTheLayerAsLittleEndianWords) {
  struct Case {
    EngineFormat fmt;
    format::SampleBuffer samples;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {{48000, SampleFormat::I16, false}, format::SampleBuffer::of_i16({0x1234, -2}), {0x34, 0x12, 0xFE, 0xFF}},
      {{48000, SampleFormat::I24, false},
       format::SampleBuffer::of_i32(SampleFormat::I24, {0x12345600}),
       {0x00, 0x56, 0x34, 0x12}},
      {{48000, SampleFormat::F32, false}, format::SampleBuffer::of_f32({1.0f}), {0x00, 0x00, 0x80, 0x3F}},
  };
  for (auto& c : cases) {
    Rig rig;
    auto out = open(rig.host, c.fmt, std::nullopt);
    ASSERT_TRUE(out);
    ASSERT_TRUE((*out)->write(format::Block::of(c.samples)));
    std::vector<std::uint8_t> got(c.bytes.size());
    rig.host.def->data(got);
    EXPECT_EQ(got, c.bytes) << c.fmt.display();
  }
}

TEST(SharedOutput, StreamErrorRebuildsOnTheNextWrite) {
  Rig rig;
  auto opened = open(rig.host, {44100, SampleFormat::I16, true}, "Headphones");
  ASSERT_TRUE(opened);
  auto& out = **opened;
  // This own pointer keeps the device, and its counters, alive while it is missing from the host's
  // list.
  auto dev = rig.host.devices[2];
  ASSERT_TRUE(out.write(stereo_i16(100)));
  // The callback itself rebuilds nothing that the test relies on; the following write has to
  // notice the error and act on it.
  dev->error("device unplugged");

  // The device has gone: every write retries and fails until it is back.
  auto saved = rig.host.devices;
  rig.host.devices.pop_back();
  for (int i = 0; i < 2; ++i) {
    // The output goes on looking for the device it was opened with. It does not move to the
    // default one, although "Speakers" is still there.
    auto w = out.write(stereo_i16(10));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "shared.device_not_found|Headphones");
  }
  // The broken stream has been dropped even though no replacement could be opened.
  EXPECT_EQ(dev->streams_alive, 0);
  rig.host.devices = saved;
  auto w = out.write(stereo_i16(10));
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(*w, 10u);
  EXPECT_EQ(dev->streams_alive, 1);
  EXPECT_EQ(dev->streams_built, 2);
  // The ring kept its content through the rebuild.
  EXPECT_EQ(out.queued_frames(), 110u);
  out.flush();
  EXPECT_EQ(out.queued_frames(), 0u);
  EXPECT_EQ(out.writable_frames(), 11025u);
  ASSERT_TRUE(out.write(stereo_i16(10)));
  // The ring is emptied whatever the target position is; this output reports no DSD progress that
  // would continue from it.
  out.flush_to(12345);
  EXPECT_EQ(out.queued_frames(), 0u);
}

TEST(SharedOutput, AnswersOfTheInterface) {
  Rig rig;
  auto opened = open(rig.host, {48000, SampleFormat::I32, true}, std::nullopt);
  ASSERT_TRUE(opened);
  auto& out = **opened;
  EXPECT_EQ(out.path(), output::OutputPath::Shared);
  EXPECT_FALSE(out.resamples());
  EXPECT_FALSE(out.accepts_float());
  EXPECT_FALSE(out.dsd_progress());
  EXPECT_EQ(out.stats(), output::OutputStats{});
  auto r = out.reconfigure({96000, SampleFormat::I32, true});
  // The call succeeds with the value false: not being able to change format in place is an answer
  // and not an error.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// The real layer: plays on the machine's default device when there is one.
// A library start that never returns must not hang its caller.
TEST(SharedOutput, AStartThatHangsIsGivenUpAfterItsLimit) {
  using audio_engine::shared_output::start_within;
  // The optional separates two things: false inside it means the start returned and failed, while
  // an empty one means it did not return in time.
  EXPECT_EQ(start_within([] { return true; }, std::chrono::seconds(30)), std::optional<bool>(true));
  EXPECT_EQ(start_within([] { return false; }, std::chrono::seconds(30)), std::optional<bool>(false));
  // The start function holds its own copy of the shared future, so it can go on waiting after the
  // caller has given up, without touching the test's local variables.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  const auto t0 = std::chrono::steady_clock::now();
  const auto hung = start_within(
      [released] {
        released.wait();
        return true;
      },
      std::chrono::milliseconds(200));
  EXPECT_FALSE(hung.has_value());
  // The fault is a caller held for good; 10 s is far above what a loaded
  // machine adds to the 200 ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  release->set_value();  // let the left-behind thread end before the process does
}

TEST(SharedOutput, PortAudioDefaultDevicePlaysWhenPresent) {
  // Skips, and does not fail, where the machine has no device or its device refuses the format.
  // 480 frames are 10 ms at 48000 Hz and fit easily into the 12000 frames of an empty ring, so the
  // write must take them all.
  auto& host = default_host();
  if (!host.default_output_device()) GTEST_SKIP() << "no output device on this machine";
  auto out = open({48000, SampleFormat::I16, true}, std::nullopt);
  if (!out) GTEST_SKIP() << out.error().text();
  auto w = (*out)->write(stereo_i16(480));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, 480u);
}

}  // namespace

#include "audio_engine/output/wasapi.hpp"

namespace {

// Uses the same fake host as the tests above. The listing keeps the host's order and marks the
// default; with no default set, no entry is marked. A failed enumeration gives an empty list and
// no error, so a caller cannot tell it from a machine without devices.
TEST(WasapiListing, DevicesOfTheLayerWithTheDefaultMarked) {
  Rig rig;
  auto list = audio_engine::wasapi_output::list_outputs(rig.host);
  ASSERT_EQ(list.size(), 2u) << "the device without a name is skipped";
  EXPECT_EQ(list[0].name, "Speakers");
  EXPECT_TRUE(list[0].is_default);
  EXPECT_EQ(list[1].name, "Headphones");
  EXPECT_FALSE(list[1].is_default);
  EXPECT_EQ(list[1].description, std::optional<std::string>("fake host"));
  EXPECT_EQ(list[1].open_modes,
            (std::vector<output::OutputModeCode>{output::OutputModeCode::Shared, output::OutputModeCode::Exclusive}));
  EXPECT_EQ(list[1].dsd_strategies,
            (std::vector<output::DsdStrategy>{output::DsdStrategy::Pcm, output::DsdStrategy::Dop}));
  rig.host.def = nullptr;
  for (const auto& entry : audio_engine::wasapi_output::list_outputs(rig.host)) EXPECT_FALSE(entry.is_default);
  rig.host.list_error = "gone";
  EXPECT_TRUE(audio_engine::wasapi_output::list_outputs(rig.host).empty());
}

}  // namespace
