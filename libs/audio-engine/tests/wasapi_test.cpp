/*
 * Exercises the exclusive-mode output path, device lookup and endpoint volume against a simulated
 * audio system, so no sound hardware is touched. The negotiation tests build the format
 * candidates, let a simulated device accept or refuse them, and then walk the ladder of buffer
 * durations until Initialize succeeds or fails for good. Outcomes are compared as text: a summary
 * or id on success, or an error string whose key may be followed by a bar and details. Simulated
 * endpoints are shared objects, so tests inject failures by changing their fields and afterwards
 * read back what the code did to them.
 */
#include "audio_engine/output/wasapi.hpp"

#include <gtest/gtest.h>

namespace {

using namespace audio_engine;
using namespace audio_engine::wasapi_output;
using core_audio::SimEndpoint;
using core_audio::SimSystem;
using format::EngineFormat;
using format::SampleFormat;

// Lets the tests write result codes as unsigned hex; codes such as 0x88890006 have the top bit
// set, so they need the explicit cast to the HRESULT type.
constexpr core_audio::HRESULT hr(std::uint32_t v) { return static_cast<core_audio::HRESULT>(v); }

// A device taking exactly the given candidates.
std::shared_ptr<SimEndpoint> device_taking(std::vector<ExclusiveCandidate> takes) {
  auto e = SimSystem::endpoint("{0.0.0.00000000}.{dev}", "Speakers");
  for (const auto& c : takes) e->exclusive_formats.push_back(wave_format(c));
  return e;
}

// What one negotiation left behind, flattened so that a table row can state the outcome as one
// string and two counts.
struct Negotiated {
  std::string result;  // "ok c/v float ext buffer/period" or the failure text
  // The buffer and period durations passed to each Initialize attempt, in that order within the
  // pair.
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  int clients = 0;
};

// Runs the whole chain on the default device: resolve, activate, choose a format, initialize. The
// counters come from endpoint 0, so that endpoint must exist and be the default one, or the counts
// would describe another device. A failure to resolve or activate returns early with no calls and
// zero clients.
Negotiated negotiate(SimSystem& sys, const EngineFormat& fmt) {
  Negotiated n;
  auto record = resolve_device(sys, std::nullopt);
  if (!record) return {record.error(), {}, 0};
  auto client = activate_audio_client(sys, record->id);
  if (!client) return {client.error(), {}, 0};
  // The format check only borrows the client, so the same one can serve the first Initialize
  // attempt below.
  auto chosen = select_exclusive_format(**client, exclusive_candidates(fmt));
  if (!chosen) {
    n.result = chosen.error();
  } else {
    // Ownership of the client moves in here, and it must not be used afterwards. The lambda
    // supplies a fresh client for each further attempt, which is why six attempts end with six
    // clients activated rather than seven.
    auto kept = initialize_exclusive(
        std::move(*client), [&] { return activate_audio_client(sys, record->id); }, *chosen, default_ladder());
    n.result = kept ? "ok " + std::to_string(chosen->container_bits) + "/" + std::to_string(chosen->valid_bits) +
                          (chosen->is_float ? " float" : "") + (chosen->extensible ? " ext " : " plain ") +
                          std::to_string(kept->buffer_ms) + "/" + std::to_string(kept->period_ms)
                    : kept.error();
  }
  // Read after both branches, so a refused format also reports its counts: no Initialize calls,
  // but one client.
  n.calls = sys.endpoints[0]->initialize_calls;
  n.clients = sys.endpoints[0]->clients_activated;
  return n;
}

TEST(WasapiNegotiation, CandidatesAndWaveFormats) {
  // The layouts that carry the samples bit for bit come first (the exact
  // ones, wider containers, floats for up to 24 bits), then those that
  // take fewer bits, widest first.
  const auto i24 = exclusive_candidates({96000, SampleFormat::I24, true});
  // The fields are rate, container bits, valid bits, channels, float and extensible. So the first
  // entry is 24 valid bits in a 32-bit container, and the second is the same samples packed into
  // three bytes.
  EXPECT_EQ(i24, (std::vector<ExclusiveCandidate>{{96000, 32, 24, 2, false, true},
                                                  {96000, 24, 24, 2, false, false},
                                                  {96000, 32, 32, 2, false, true},
                                                  {96000, 32, 32, 2, true, true},
                                                  {96000, 16, 16, 2, false, false}}));
  // A false last field in the engine format gives one channel instead of two. Each of these
  // layouts can hold 16 bits unchanged, so the exact one leads and nothing lossy follows.
  EXPECT_EQ(exclusive_candidates({44100, SampleFormat::I16, false}),
            (std::vector<ExclusiveCandidate>{{44100, 16, 16, 1, false, false},
                                             {44100, 32, 24, 1, false, true},
                                             {44100, 24, 24, 1, false, false},
                                             {44100, 32, 32, 1, false, true},
                                             {44100, 32, 32, 1, true, true}}));
  // For 32-bit integers only the first layout is exact. A 32-bit float has 24 bits of precision,
  // so it ranks behind the 24-bit integer layouts here, with 16 bits last.
  EXPECT_EQ(exclusive_candidates({44100, SampleFormat::I32, true}),
            (std::vector<ExclusiveCandidate>{{44100, 32, 32, 2, false, true},
                                             {44100, 32, 24, 2, false, true},
                                             {44100, 24, 24, 2, false, false},
                                             {44100, 32, 32, 2, true, true},
                                             {44100, 16, 16, 2, false, false}}));
  // DSD has no PCM layout to offer, so the list is empty rather than an error.
  EXPECT_TRUE(exclusive_candidates({2822400, SampleFormat::Dsd, true}).empty());
  EXPECT_EQ(exclusive_candidates({48000, SampleFormat::F32, true}),
            (std::vector<ExclusiveCandidate>{{48000, 32, 32, 2, true, true},
                                             {48000, 32, 32, 2, false, true},
                                             {48000, 32, 24, 2, false, true},
                                             {48000, 24, 24, 2, false, false},
                                             {48000, 16, 16, 2, false, false}}));
  // What each layout holds, which says whether the samples pass unchanged.
  struct Held {
    ExclusiveCandidate c;
    SampleFormat holds;
  } held[] = {{{44100, 16, 16, 2, false, false}, SampleFormat::I16},
              {{44100, 32, 24, 2, false, true}, SampleFormat::I24},
              {{44100, 24, 24, 2, false, false}, SampleFormat::I24},
              {{44100, 32, 32, 2, false, true}, SampleFormat::I32},
              {{44100, 32, 32, 2, true, true}, SampleFormat::F32}};
  for (const auto& h : held) EXPECT_EQ(carried_as(h.c), h.holds) << layout_text(h.c);

  // Packed 24-bit stereo: 2 channels of 3 bytes make a 6-byte frame, so 576000 bytes a second at
  // 96000 Hz. Tag 1 is plain PCM, which carries no extra bytes, and mask 3 is front left plus
  // front right.
  const auto w = wave_format(i24[1]);
  EXPECT_EQ(w.tag, 1);
  EXPECT_EQ(w.block_align, 6);
  EXPECT_EQ(w.avg_bytes_per_sec, 96000u * 6);
  EXPECT_EQ(w.cb_size, 0);
  EXPECT_EQ(w.channel_mask, 3u);
  // The float layout uses the extensible tag 0xFFFE with its 22 extra bytes, and the float subtype
  // tells it from integer PCM. Mono maps to the front centre speaker, mask 4.
  const auto f = wave_format(exclusive_candidates({44100, SampleFormat::F32, false})[0]);
  EXPECT_EQ(f.tag, 0xFFFE);
  EXPECT_EQ(f.cb_size, 22);
  EXPECT_EQ(f.channel_mask, 4u);
  EXPECT_TRUE(f.sub_float);
  // The average byte rate saturates the frame rate, then wraps with the multiplication.
  const auto big = wave_format({0xFFFFFFFFu, 32, 32, 2, false, true});
  // The expected value is 0xFFFFFFFC: rate times two channels is held at 0xFFFFFFFF, then times 4
  // bytes wraps. Multiplying the rate directly by the 8-byte frame would wrap to 0xFFFFFFF8
  // instead.
  EXPECT_EQ(big.avg_bytes_per_sec, 0xFFFFFFFFu * 4u);
}

// Covers both stages: which candidate the device accepts, and which duration Initialize accepts.
// The ladder starts at 10 ms, goes on to 5 ms and ends at 20 ms; size and alignment errors move it
// on, while other codes end it at once.
TEST(WasapiNegotiation, LadderAgainstTheSimulatedDevice) {
  const ExclusiveCandidate i16{44100, 16, 16, 2, false, false};
  const ExclusiveCandidate i24_32{96000, 32, 24, 2, false, true};
  const ExclusiveCandidate i24_24{96000, 24, 24, 2, false, false};
  // Durations are in units of 100 ns, so 10000 make a millisecond and the 10 ms step is keyed as
  // 100000.
  constexpr std::int64_t ms = 10000;
  struct Case {
    const char* what;
    EngineFormat fmt;
    // Runs after the device has been given its three default formats, so it can override those as
    // well as inject Initialize results.
    std::function<void(SimEndpoint&)> setup;
    std::string expect;
    int initialize_calls;
  } cases[] = {
      {"first step taken",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) { (void)e; },
       "ok 16/16 plain 10/10",
       1},
      {"too large, then 5 ms",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) { e.initialize_outcomes[10 * ms] = core_audio::kBufferTooLarge; },
       "ok 16/16 plain 5/5",
       2},
      {"not aligned everywhere",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) {
         // With all six steps refused, the error names the last one tried, 20/20 ms, and uses the
         // ladder_rejected key. A code that stops the ladder early gives initialize_rejected
         // instead.
         for (int m : {10, 5, 3, 2, 1, 20}) e.initialize_outcomes[m * ms] = core_audio::kBufferSizeNotAligned;
       },
       "wasapi.ladder_rejected|44100 / 16 / 20/20 ms - AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED (88890019)",
       6},
      {"alignment retry down to 20 ms",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) {
         // The 20 ms step is left alone, so the sixth attempt succeeds after five refusals.
         for (int m : {10, 5, 3, 2, 1}) e.initialize_outcomes[m * ms] = core_audio::kBufferSizeNotAligned;
       },
       "ok 16/16 plain 20/20",
       6},
      {"device in use stops the ladder",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) { e.initialize_outcomes[10 * ms] = core_audio::kDeviceInUse; },
       "wasapi.initialize_rejected|AUDCLNT_E_DEVICE_IN_USE (8889000A)",
       1},
      {"unlisted code",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) { e.initialize_outcomes[10 * ms] = hr(0x80004005u); },
       "wasapi.initialize_rejected|unknown code 80004005",
       1},
      {"I24 falls back to packed 24",
       {96000, SampleFormat::I24, true},
       [&](SimEndpoint& e) { e.exclusive_formats = {wave_format(i24_24)}; },
       "ok 24/24 plain 10/10",
       1},
      {"I24 closest equal to the first candidate",
       {96000, SampleFormat::I24, true},
       [&](SimEndpoint& e) {
         e.exclusive_formats = {wave_format(i24_32)};
         e.always_closest = true;
         // The device answers with a closest match identical to the format asked about. That must
         // count as acceptance, not as a refusal with a counter-offer.
         e.closest = [](const core_audio::WaveFormat& w) { return std::optional(w); };
       },
       "ok 32/24 ext 10/10",
       1},
      {"I16 on a device that takes only 32-bit frames",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) {
         // This is the fourth candidate for 16-bit input, so three refusals must be passed over
         // before it is reached.
         e.exclusive_formats = {wave_format({44100, 32, 32, 2, false, true})};
       },
       "ok 32/32 ext 10/10",
       1},
      {"nothing taken",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) { e.exclusive_formats.clear(); },
       "wasapi.exclusive_format_rejected|44100 16 16 / false false, 44100 32 24 / false true, 44100 24 24 / false "
       "false, 44100 32 32 / false true, 44100 32 32 / true true",
       0},
      {"nothing taken in 24 bits",
       {96000, SampleFormat::I24, true},
       [&](SimEndpoint& e) { e.exclusive_formats.clear(); },
       "wasapi.exclusive_format_rejected|96000 32 24 / false true, 96000 24 24 / false false, 96000 32 32 / false "
       "true, 96000 32 32 / true true, 96000 16 16 / false false",
       0},
      {"a closest match at the rate leaves the other layouts to be asked",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) {
         // The suggestion for the first candidate, 16/16, is 24/24 at the same rate. It must not
         // end the search: the third candidate is that very layout and is accepted.
         e.exclusive_formats = {wave_format({44100, 24, 24, 2, false, false})};
         e.closest = [](const core_audio::WaveFormat&) {
           return std::optional(wave_format({44100, 24, 24, 2, false, false}));
         };
       },
       "ok 24/24 plain 10/10",
       1},
      {"32-bit words on a device of 16 bits only",
       {44100, SampleFormat::I32, true},
       [&](SimEndpoint& e) { e.exclusive_formats = {wave_format(i16)}; },
       "ok 16/16 plain 10/10",
       1},
      {"closest match at another rate",
       {44100, SampleFormat::I16, true},
       [&](SimEndpoint& e) {
         e.exclusive_formats.clear();
         // Suggesting 48000 Hz for a 44100 Hz request yields a separate rate error, showing the
         // format asked for and then the rate and bits offered. The two flags omitted from the
         // candidate take their defaults.
         e.closest = [](const core_audio::WaveFormat&) { return std::optional(wave_format({48000, 16, 16, 2})); };
       },
       "wasapi.exclusive_rate_rejected|44100 16 16 / 48000 16",
       0},
  };
  // Each row gets a new system and endpoint, so recorded calls, client counts and injected results
  // cannot leak between rows. The device sits at index 0 and is the default, as negotiate
  // requires.
  for (const auto& c : cases) {
    SimSystem sys;
    auto e = device_taking({i16, i24_32, i24_24});
    c.setup(*e);
    sys.endpoints = {e};
    sys.default_index = 0;
    const Negotiated n = negotiate(sys, c.fmt);
    EXPECT_EQ(n.result, c.expect) << c.what;
    EXPECT_EQ(static_cast<int>(n.calls.size()), c.initialize_calls) << c.what;
    // One client per Initialize attempt (at least the one of the format check).
    EXPECT_EQ(n.clients, std::max(1, c.initialize_calls)) << c.what;
    // The ladder uses one duration for both buffer and period, and this holds for refused attempts
    // too.
    for (const auto& [buffer, period] : n.calls) EXPECT_EQ(buffer, period) << c.what;
  }
}

// Codes are printed as eight upper-case hex digits with leading zeros kept. A code without a name
// falls back to the unknown form, even when it is not a failure code.
TEST(WasapiNegotiation, HresultNames) {
  EXPECT_EQ(hresult_name(hr(0x88890006u)), "AUDCLNT_E_BUFFER_TOO_LARGE (88890006)");
  EXPECT_EQ(hresult_name(hr(0x88890024u)), "AUDCLNT_E_OFFLOAD_MODE_ONLY (88890024)");
  EXPECT_EQ(hresult_name(hr(0x00000001u)), "unknown code 00000001");
}

// Builds three endpoints, two sharing the name Speakers, with the default in the middle. That
// makes both the handling of duplicate names and the moving of the default to the front visible.
SimSystem two_devices() {
  SimSystem sys;
  sys.endpoints = {SimSystem::endpoint("id-a", "Speakers"), SimSystem::endpoint("id-b", "Headphones"),
                   SimSystem::endpoint("id-c", "Speakers")};
  sys.default_index = 1;
  return sys;
}

TEST(WasapiDevices, EnumerationAndResolution) {
  SimSystem sys = two_devices();
  auto records = enumerate_render_devices(sys);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  // The default device is listed first and the others keep their system order, so the records run
  // id-b, id-a, id-c.
  EXPECT_EQ((*records)[0], (DeviceRecord{"id-b", "Headphones", true}));
  EXPECT_EQ((*records)[1].id, "id-a");

  // A request may be a name or an id, and none means the default device. The shared name picks the
  // first holder, id-a; id-c is reachable by its id. Matching is case-sensitive, and an empty
  // string is an error, not a request for the default.
  struct Case {
    std::optional<std::string> name;
    std::string expect;  // id or error
  } cases[] = {
      {std::nullopt, "id-b"},
      {"Speakers", "id-a"},
      {"id-c", "id-c"},
      {"speakers", "wasapi.device_not_found|speakers"},
      {"", "wasapi.device_not_found"},
  };
  for (const auto& c : cases) {
    auto r = resolve_device(sys, c.name);
    EXPECT_EQ(r ? r->id : r.error(), c.expect) << c.name.value_or("<none>");
  }

  // Endpoints 0 and 2 are records 1 and 2, because the default comes first. A missing name or id
  // becomes a placeholder instead of failing the enumeration, and the name placeholder can be
  // looked up like a real name.
  sys.endpoints[0]->name.reset();
  sys.endpoints[2]->id.reset();
  records = enumerate_render_devices(sys);
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[1].name, "<без имени>");
  EXPECT_EQ((*records)[2].id, "<без id>");
  auto by_placeholder = resolve_device(sys, "<без имени>");
  ASSERT_TRUE(by_placeholder);
  EXPECT_EQ(by_placeholder->id, "id-a");

  sys.default_index.reset();
  auto none = resolve_device(sys, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "wasapi.no_default_device");
}

// Each platform step that fails has its own error key. COM already running in another mode is the
// exception: the lookup carries on and finds id-b. One failing item makes the whole lookup fail
// rather than being skipped.
TEST(WasapiDevices, PlatformFailures) {
  struct Case {
    const char* what;
    std::function<void(SimSystem&)> setup;
    std::string expect;
  } cases[] = {
      {"COM", [](SimSystem& s) { s.co_result = core_audio::kFail; }, "wasapi.com_unavailable"},
      {"COM other mode", [](SimSystem& s) { s.co_result = core_audio::kChangedMode; }, "id-b"},
      {"enumerator", [](SimSystem& s) { s.enumerator_result = core_audio::kFail; }, "wasapi.enumerator_missing"},
      {"enum", [](SimSystem& s) { s.enum_result = core_audio::kFail; }, "wasapi.enum_failed"},
      {"item", [](SimSystem& s) { s.failing_item = 2; }, "wasapi.device_item_failed"},
  };
  for (const auto& c : cases) {
    SimSystem sys = two_devices();
    c.setup(sys);
    auto r = resolve_device(sys, std::nullopt);
    EXPECT_EQ(r ? r->id : r.error(), c.expect) << c.what;
  }
  SimSystem sys = two_devices();
  auto client = activate_audio_client(sys, "id-x");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "wasapi.device_by_id_failed|id-x");
  // Endpoint 1 is id-b, so the device is found this time and the failure comes from the activation
  // itself.
  sys.endpoints[1]->activate_result = core_audio::kFail;
  client = activate_audio_client(sys, "id-b");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "wasapi.client_not_activated");
}

TEST(WasapiDevices, EndpointVolume) {
  SimSystem sys = two_devices();
  // Refers to the default device, so calls made without a name act on this endpoint.
  auto& e = *sys.endpoints[1];
  e.volume_steps = 5;  // 0, 25, 50, 75, 100 %
  e.min_db = -40.0f;
  struct Case {
    float level;
    float scalar;
    float db;
  } cases[] = {{1.7f, 1.0f, 0.0f}, {-0.2f, 0.0f, -40.0f}, {0.5f, 0.5f, -20.0f}, {0.6f, 0.6f, -20.0f}};
  // Levels are clamped to 0..1 before being written, so 1.7 becomes 1.0. The returned decibels
  // follow the device's steps: 0.6 is stored as 0.6 but snaps to the 50 % step, halfway up from
  // -40 dB, giving -20 dB.
  for (const auto& c : cases) {
    auto db = set_volume(sys, std::nullopt, c.level);
    ASSERT_TRUE(db);
    EXPECT_FLOAT_EQ(e.volume_scalar, c.scalar) << c.level;
    EXPECT_FLOAT_EQ(*db, c.db) << c.level;
  }
  // The level found before a change can be read back and put back.
  e.volume_scalar = 0.3f;
  // Reading returns the scalar level, not decibels, so the result can be passed straight back to
  // set_volume.
  auto found = read_volume(sys, std::nullopt);
  ASSERT_TRUE(found);
  ASSERT_TRUE(set_volume(sys, std::nullopt, 0.9f));
  ASSERT_TRUE(set_volume(sys, std::nullopt, *found));
  EXPECT_FLOAT_EQ(e.volume_scalar, 0.3f);
  auto steps = volume_steps(sys, "Headphones");
  ASSERT_TRUE(steps);
  EXPECT_EQ(*steps, 5u);

  // From here the injected failures pile up, which also checks the order of the steps: the level
  // is written before it is read back, so a failing read reports an error after the change has
  // taken effect.
  e.volume_read_result = core_audio::kFail;
  auto unreadable = set_volume(sys, std::nullopt, 0.25f);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "wasapi.volume_unreadable");
  EXPECT_FLOAT_EQ(e.volume_scalar, 0.25f);  // the new level stays set
  // Reading still fails too, yet the write error is the one reported because the write comes
  // first.
  e.volume_write_result = core_audio::kFail;
  EXPECT_EQ(set_volume(sys, std::nullopt, 0.9f).error(), "wasapi.volume_unwritable");
  e.volume_steps_result = core_audio::kFail;
  EXPECT_EQ(volume_steps(sys, std::nullopt).error(), "wasapi.volume_steps_unreadable");
  EXPECT_EQ(volume_steps(sys, "Nope").error(), "wasapi.device_not_found|Nope");
  // The step query is still set to fail, but activation precedes it and its error wins.
  e.activate_result = core_audio::kFail;
  EXPECT_EQ(volume_steps(sys, std::nullopt).error(), "wasapi.volume_not_activated");
}

}  // namespace
