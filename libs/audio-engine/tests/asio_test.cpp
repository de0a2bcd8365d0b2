/*
 * Tests the ASIO output from driver discovery to delivered bytes, using a simulated registry and
 * simulated drivers in place of real ones. Small fake DLL files and registry entries feed
 * discovery, and a Rig bundles them with one working driver for the tests that open an output. The
 * two playback tests let the driver record each channel to a file and compare that with data
 * obtained apart from the output: an ffmpeg decode, or the formula that generated the DSD bytes.
 * The last test goes through the output factory, which uses process-wide simulated layers, so it
 * resets those itself.
 */
#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/output/asio.hpp"
#include "audio_engine/output/wasapi.hpp"

#include "support.hpp"

#include "fixture_gen/dsf.hpp"
#include "fixture_gen/recording.hpp"
#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace audio_engine;
using asio::Hive;
using asio::SimDrivers;
using asio::SimRegistry;
using asio::View;
using format::EngineFormat;
using format::SampleFormat;
namespace recording = fixture_gen::recording;

// A file with a DOS stub pointing at a PE header of the given machine.
std::filesystem::path pe_file(const fixture_gen::TempDir& dir, const std::string& name, std::uint16_t machine,
                              bool good_signature = true) {
  // The machine field ends at byte 69, so 80 zeroed bytes cover what the tests need without any
  // sections or code.
  std::vector<char> b(80, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The four-byte header offset lives at 60 and is little-endian; 64 fits its first byte and the
  // zero fill supplies the rest.
  b[60] = 64;
  b[64] = 'P';
  b[65] = good_signature ? 'E' : 'X';
  // Low byte first: 0x8664 is stored as 64 86.
  b[68] = static_cast<char>(machine & 0xFF);
  b[69] = static_cast<char>(machine >> 8);
  const auto path = dir / name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is handed out.
  std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
  return path;
}

// Canonical spelling, upper case in one pair of braces. Discovery results are compared with these
// strings exactly.
constexpr const char* kIdA = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kIdB = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// A driver needs two entries: the ASIO key that gives its class id, and the class key whose
// InprocServer32 default value gives the file. Both go into the same view, and an empty
// description leaves that value unset.
void register_driver(SimRegistry& reg, View view, const std::string& name, const std::string& clsid,
                     const std::string& server, const std::string& description = "") {
  reg.set(Hive::LocalMachine, view, "SOFTWARE\\ASIO\\" + name, "CLSID", clsid);
  if (!description.empty()) reg.set(Hive::LocalMachine, view, "SOFTWARE\\ASIO\\" + name, "Description", description);
  reg.set(Hive::MachineClasses, view, "CLSID\\" + clsid + "\\InprocServer32", "", server);
}

TEST(AsioDrivers, ClassIdsPathsAndTheWordAsio) {
  // Missing or doubled braces, outer spaces and lower case are repaired. An extra group, a group
  // one digit short or a digit beyond F gives no id at all.
  struct Id {
    const char* in;
    std::optional<std::string> out;
  } ids[] = {
      {"{11111111-2222-3333-4444-555555555555}", kIdA},
      {"11111111-2222-3333-4444-555555555555", kIdA},
      {" {{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}} ", kIdB},
      {"{11111111-2222-3333-4444-555555555555-6666}", std::nullopt},
      {"{1111111-2222-3333-4444-555555555555}", std::nullopt},
      {"{11111111-2222-3333-4444-55555555555G}", std::nullopt},
  };
  for (const auto& c : ids) EXPECT_EQ(asio::canonical_clsid(c.in), c.out) << c.in;

  // The word is matched in any case, but a letter touching it on either side spoils the match,
  // including non-ASCII letters such as Ä and é. Digits do not count as letters, so "ASIO2" and
  // "1ASIO" still match.
  struct Word {
    const char* text;
    bool asio;
  } words[] = {{"Fancy ASIO Driver", true},
               {"asio", true},
               {"ASIO2 driver", true},
               {"FASIODRIVER", false},
               {"Brasioletto", false},
               {"(Asio)", true},
               {"ÄASIO", false},
               {"ASIOé", false},
               {"1ASIO", true}};
  for (const auto& w : words) EXPECT_EQ(asio::names_asio(w.text), w.asio) << w.text;

  fixture_gen::TempDir dir("asio-pe");
  // 0x8664 is x64, 0xAA64 is ARM64 and 0x014C is 32-bit x86. The result 0 covers an unrecognised
  // machine, a bad signature and a missing file alike.
  EXPECT_EQ(asio::pe_bits(pe_file(dir, "a.dll", 0x8664)), 64);
  EXPECT_EQ(asio::pe_bits(pe_file(dir, "b.dll", 0xAA64)), 64);
  EXPECT_EQ(asio::pe_bits(pe_file(dir, "c.dll", 0x014C)), 32);
  EXPECT_EQ(asio::pe_bits(pe_file(dir, "d.dll", 0x0200)), 0);
  EXPECT_EQ(asio::pe_bits(pe_file(dir, "e.dll", 0x8664, false)), 0);
  EXPECT_EQ(asio::pe_bits(dir / "missing.dll"), 0);
}

TEST(AsioDrivers, DiscoveryMergesViewsAndSources) {
  fixture_gen::TempDir dir("asio-disc");
  const auto dll64 = pe_file(dir, "d64.dll", 0x8664).string();
  const auto dll32 = pe_file(dir, "d32.dll", 0x014C).string();
  SimRegistry reg;
  // Registered in both views under one class id (lower case in the 32-bit one).
  register_driver(reg, View::Bits64, " Studio ", kIdA, "\"" + dll64 + "\" /arg", "Studio interface");
  // Same class as the entry above, so the two must merge, and the 64-bit name and path are the
  // ones expected to survive.
  register_driver(reg, View::Bits32, "Studio 32", "11111111-2222-3333-4444-555555555555", dll32);
  // Found again by the class scan: listed once, with the registered name.
  reg.set(Hive::MachineClasses, View::Bits64, std::string("CLSID\\") + kIdA, "", "Studio ASIO class");
  // Only in the class scan.
  reg.set(Hive::MachineClasses, View::Bits64, std::string("CLSID\\") + kIdB, "", "Other asio");
  // The file is 32-bit, so this driver is still discovered but is not usable.
  reg.set(Hive::MachineClasses, View::Bits64, std::string("CLSID\\") + kIdB + "\\InprocServer32", "", dll32);
  // Not ASIO by name, a broken quote and a bad class id: dropped.
  reg.set(Hive::MachineClasses, View::Bits64, "CLSID\\{99999999-2222-3333-4444-555555555555}", "", "Fantasio");
  // The opening quote is never closed, so no path can be taken from the value even though the file
  // exists.
  register_driver(reg, View::Bits64, "Broken quote", "{22222222-2222-3333-4444-555555555555}", "\"" + dll64);
  register_driver(reg, View::Bits64, "Bad id", "{2222-3333}", dll64);

  const auto list = asio::discover_drivers(reg);
  // Must stop the test on failure, because the checks below index the list.
  ASSERT_EQ(list.size(), 2u);
  // Registered as " Studio ", so the name is trimmed; the path below has likewise lost its quotes
  // and the trailing /arg.
  EXPECT_EQ(list[0].name, "Studio");
  EXPECT_EQ(list[0].clsid, kIdA);
  EXPECT_EQ(list[0].description, "Studio interface");
  EXPECT_EQ(list[0].path, dll64);
  EXPECT_TRUE(list[0].usable());
  EXPECT_EQ(list[1].name, "Other asio");
  EXPECT_EQ(list[1].pe_bits, 32);
  EXPECT_FALSE(list[1].usable());

  // Discovery reports what is registered, while this list holds what can be opened: the 32-bit
  // "Other asio" drops out and one entry of two remains.
  const auto outputs = asio::list_outputs(reg);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "Studio");
  EXPECT_EQ(outputs[0].description, std::optional<std::string>("ASIO"));
  EXPECT_FALSE(outputs[0].is_default);
  EXPECT_EQ(outputs[0].open_modes, std::vector<output::OutputModeCode>{output::OutputModeCode::Native});
  EXPECT_EQ(outputs[0].dsd_strategies,
            (std::vector<output::DsdStrategy>{output::DsdStrategy::Pcm, output::DsdStrategy::Dop,
                                              output::DsdStrategy::Native}));

  // A missing 64-bit file loses to an existing 32-bit one of the same class.
  SimRegistry moved;
  register_driver(moved, View::Bits64, "Gone", kIdA, (dir / "nowhere.dll").string());
  register_driver(moved, View::Bits32, "Here", kIdA, dll32);
  const auto m = asio::discover_drivers(moved);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].name, "Here");
}

// A fresh set of registry, drivers and files for one test. "Sim" is the driver that opens; "Old"
// is registered with a 32-bit file and gets no simulated instance, so it can turn up in error
// texts but not be opened.
struct Rig {
  fixture_gen::TempDir dir{"asio-open"};
  SimRegistry reg;
  SimDrivers com;
  Rig() {
    register_driver(reg, View::Bits64, "Sim", kIdA, pe_file(dir, "sim.dll", 0x8664).string());
    register_driver(reg, View::Bits64, "Old", kIdB, pe_file(dir, "old.dll", 0x014C).string());
    com.by_clsid[kIdA] = asio::SimDriverSetup{};
  }
  // Returns the live entry, so changes have to be made before asio::open for the opening to see
  // them.
  asio::SimDriverSetup& driver_setup() { return com.by_clsid[kIdA]; }
};

TEST(AsioOutput, OpenFailures) {
  // Each case breaks one thing on an otherwise working rig. The rate pair shows the tolerance: a
  // driver reporting 44100.03 is accepted, one reporting 44200 is a mismatch.
  struct Case {
    const char* what;
    EngineFormat fmt;
    // No name and an empty name both lead to the usable driver, "Sim". A name that cannot be used
    // is an error that lists the registered names, not a reason to fall back.
    std::optional<std::string> name;
    std::function<void(Rig&)> setup;
    // Error code, then a bar and its detail if there is one. An empty string means the open must
    // succeed.
    std::string expect;
  } cases[] = {
      {"32-bit by name", {44100, SampleFormat::I16, true}, "Old", [](Rig&) {}, "asio.driver_not_found|Old / Sim"},
      {"empty name", {44100, SampleFormat::I16, true}, "", [](Rig&) {}, ""},
      {"no drivers",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.reg.clear(); },
       "asio.no_driver_in_registry"},
      {"no drivers, named",
       {44100, SampleFormat::I16, true},
       "X",
       [](Rig& r) { r.reg.clear(); },
       "asio.driver_not_found|X / "},
      {"COM",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.com.co_result = static_cast<std::int32_t>(0x80004005u); },
       "asio.com_unavailable"},
      {"no instance",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.com.by_clsid.clear(); },
       std::string("asio.instance_not_created|") + kIdA},
      {"IUnknown only",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().through_unknown = true; },
       "asio.method_table_unknown"},
      {"init",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) {
         r.driver_setup().init_ok = false;
         // The explicit length of 19 keeps the embedded null and the text after it: 14 characters,
         // the null, then "junk". The expected "no hardware" shows that the message is cut at the
         // null and trimmed.
         r.driver_setup().error_message = std::string("  no hardware \0junk", 19);
       },
       "asio.init_rejected|no hardware"},
      {"init, no text",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().init_ok = false; },
       "asio.init_rejected"},
      {"DSD unsupported",
       {2822400, SampleFormat::Dsd, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().dsd = false; },
       "asio.dsd_format_unavailable|kAsioCanDoIoFormat"},
      {"PCM without IO format",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().dsd = false; },
       ""},
      {"rate", {32000, SampleFormat::I16, true}, std::nullopt, [](Rig&) {}, "asio.rate_not_supported|32000"},
      {"rate close",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().rate_offset = 0.03; },
       ""},
      {"rate off",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().rate_offset = 100; },
       "asio.rate_mismatch|44100 / 44200"},
      {"one output, info fails",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().outputs = 1; },
       "asio.driver_unresponsive|getChannelInfo(1)"},
      {"unknown type",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().pcm_type = 7; },
       "asio.channel_layout_unknown|7"},
      {"no buffer size",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().preferred = r.driver_setup().min_size = 0; },
       "asio.buffer_size_unset"},
      {"createBuffers",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().create_result = -997; },
       "asio.create_buffers_rejected|-997"},
      {"start",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().start_result = -1; },
       "asio.start_rejected"},
      {"Int16 driver, F32 later",
       {44100, SampleFormat::F32, true},
       std::nullopt,
       [](Rig& r) { r.driver_setup().pcm_type = 16; },
       ""},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so neither the setup nor the instance counts carry over.
    Rig rig;
    c.setup(rig);
    auto out = asio::open(rig.reg, rig.com, c.fmt, c.name);
    EXPECT_EQ(out ? std::string() : out.error().text(), c.expect) << c.what;
    if (out) {
      EXPECT_EQ(*(*out)->device_name(), "Sim") << c.what;
      // The output has to be closed before the counts are compared, since an open one still holds
      // its driver instance.
      out->reset();
    }
    // Nothing stays behind: every instance released, COM paired.
    EXPECT_EQ(rig.com.state->instances, rig.com.state->released) << c.what;
    // 0 is the PCM setting. A driver left in DSD mode after a failed or closed open would show 1
    // here.
    EXPECT_EQ(rig.com.state->io_format, 0) << c.what;
  }
}

using engine_test::eventually;

// The same FLAC file is decoded twice, once by the engine and played through the driver, once by
// ffmpeg, and the recorded bytes must match the second decode.
TEST(AsioOutput, FlacThroughTheSimulatedDriverEqualsAnIndependentDecode) {
  Rig rig;
  rig.driver_setup().pcm_type = 17;  // Int24LSB: the I16 samples land in the upper two bytes
  // Base name of the recording: each channel goes to its own file with ".0" or ".1" added, and the
  // padded stretches are read back through the base name.
  rig.driver_setup().capture = rig.dir / "asio.raw";
  const auto wav = engine_test::make_sweep(rig.dir, "t.wav", 48000, 16, 0.5);
  const auto flac = rig.dir / "t.flac";
  engine_test::run("flac", {"--silent", "-f", "-o", flac.string(), wav.string()});
  auto source = decode::open_source(engine_test::file_stream(flac), std::string("flac"), std::nullopt, std::nullopt);
  ASSERT_TRUE(source);
  // The whole file is decoded before the output opens, so decoding time cannot starve the driver.
  format::Block all;
  for (;;) {
    auto next = (*source)->next_block();
    ASSERT_TRUE(next);
    // An empty optional is the normal end of the stream; a decoding error has already failed the
    // assertion above.
    if (!next->has_value()) break;
    format::Block::join(all, std::move(**next));
  }
  // Taken now because the write loop empties the buffer. The size counts samples, and two samples
  // make one stereo frame.
  const std::uint64_t frames = all.pcm.size() / 2;
  {
    auto out = asio::open(rig.reg, rig.com, (*source)->format(), std::nullopt);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ((*out)->path(), output::OutputPath::Exclusive);
    // 48000 × 0.2 is 9600 frames, against 4 × 512 = 2048.
    EXPECT_EQ((*out)->writable_frames(), 9600u);  // 200 ms beats four 512-frame halves
    while (!all.empty()) {
      const std::uint64_t room = (*out)->writable_frames();
      if (room == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // Takes at most the free room off the front of the buffer, which is also what brings the
      // loop to its end.
      auto w = (*out)->write(format::Block::of(all.pcm.take_frames(room, 2)));
      ASSERT_TRUE(w) << w.error().text();
    }
    ASSERT_TRUE(eventually([&] { return (*out)->queued_frames() == 0; }));
    // Waits until the driver has received as many frames as were decoded. Leaving the scope then
    // closes the output, before its recording is read.
    ASSERT_TRUE(eventually([&] { return (*out)->stats().delivered >= frames; }));
  }
  const auto reference = engine_test::ffmpeg_decode(flac, "s16le");
  // Two channels of 16 bits make four bytes per frame.
  ASSERT_EQ(reference.size(), frames * 4);
  // A writer starved on a loaded machine leaves the driver padding: only the
  // spans the output counted as silent are taken out, every one of them,
  // since the writer is this test's own thread, not a player with a deadline.
  const auto spans = recording::read_spans(rig.dir / "asio.raw");
  // Rebuilds each channel as the driver should have got it, three bytes per sample with a zero low
  // byte: reference bytes 34 12 become 00 34 12. Channel 1 starts two bytes into each four-byte
  // frame.
  for (std::size_t ch = 0; ch < 2; ++ch) {
    std::string want;
    for (std::size_t f = 0; f < frames; ++f) {
      want.push_back(0);
      want.push_back(static_cast<char>(reference[f * 4 + ch * 2]));
      want.push_back(static_cast<char>(reference[f * 4 + ch * 2 + 1]));
    }
    std::ifstream in(rig.dir / ("asio.raw." + std::to_string(ch)), std::ios::binary);
    const std::string captured((std::istreambuf_iterator<char>(in)), {});
    // An empty string from the comparison means the expected bytes were found.
    EXPECT_EQ(
        recording::holds(recording::without_padding(captured, spans, 1, {}, recording::Forgive::every_span), want, 3),
        "")
        << "channel " << ch;
  }
}

TEST(AsioOutput, DsfThroughTheSimulatedDriverCarriesTheFileBits) {
  // DSF data is LSB first. Driver type 32 takes that order as it is, while type 33 is MSB first
  // and needs the bits of each byte mirrored.
  struct Case {
    long driver_type;
    bool mirrored;
  } cases[] = {{32, false}, {33, true}};
  for (const auto& c : cases) {
    Rig rig;
    rig.driver_setup().dsd_type = c.driver_type;
    rig.driver_setup().capture = rig.dir / "asio.raw";
    fixture_gen::dsf::Params p;
    p.plane_bytes = 16384;
    // The channel term keeps the two channels apart, so a swap would show. i * 7 alone repeats
    // every 256 bytes; adding i >> 8 shifts each run by one, so a lost or repeated 256-byte piece
    // shows too. On channel 0, byte 0 is 0 and byte 256 is 1.
    p.content = [](std::uint32_t ch, std::uint64_t i) {
      return static_cast<std::uint8_t>(ch * 101 + i * 7 + (i >> 8));
    };
    const auto dsf = rig.dir / "t.dsf";
    ASSERT_TRUE(fixture_gen::dsf::write(p, dsf));
    auto source = decode::open_source(engine_test::file_stream(dsf), std::string("dsf"), std::nullopt, std::nullopt);
    ASSERT_TRUE(source) << source.error().text();
    auto out = asio::open(rig.reg, rig.com, (*source)->format(), std::nullopt);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ((*out)->path(), output::OutputPath::NativeDsd);
    // 1 is the DSD setting, which must be in force while the output is open.
    EXPECT_EQ(rig.com.state->io_format, 1);
    std::uint64_t written = 0;
    for (;;) {
      auto next = (*source)->next_block();
      ASSERT_TRUE(next);
      if (!next->has_value()) break;
      ASSERT_FALSE((**next).dsd.bit_order) << "DSF is LSB first";
      auto w = (*out)->write(**next);
      ASSERT_TRUE(w) << w.error().text();
      // The result counts bytes per channel, so the sum is compared with plane_bytes and not with
      // twice that. The loop never waits for room; the total proves that no block was cut short.
      written += *w;
    }
    EXPECT_EQ(written, 16384u);
    // The last half the driver took counts as queued until the next switch
    // has played it out: wait for that, not for the moment of delivery.
    ASSERT_TRUE(eventually([&] {
      const auto progress = (*out)->dsd_progress();
      return progress->delivered_bytes >= 16384 && progress->queued_bytes == 0;
    })) << "queued "
        << (*out)->dsd_progress()->queued_bytes << " after every byte was delivered";
    auto pcm = (*out)->write(format::Block::of(format::SampleBuffer::of_i16({1, 2})));
    ASSERT_FALSE(pcm);
    // The detail names what the open stream carries, not what was offered.
    EXPECT_EQ(pcm.error().text(), "asio.wire_format_mismatch|DSD");
    (*out)->flush_to(1000);
    // Flushing moves the delivered position to the given byte, here back from at least 16384.
    EXPECT_EQ((*out)->dsd_progress()->delivered_bytes, 1000u);
    // Closes the output first, so that the driver's return to PCM can be checked and the recording
    // can be read.
    out->reset();
    EXPECT_EQ(rig.com.state->io_format, 0) << "closing puts the driver back to PCM";

    // Padding the output counted (DSD silence) is taken out, nothing else.
    const auto spans = recording::read_spans(rig.dir / "asio.raw");
    // 0x69 and its mirror image 0x96 are the idle bytes for the two bit orders. The test content
    // runs through both values as well, so the counted spans are needed to tell padding from data.
    const auto dsd_idle = [](const char* b) { return *b == '\x69' || *b == '\x96'; };
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      std::string want(16384, '\0');
      for (std::uint64_t i = 0; i < want.size(); ++i) {
        std::uint8_t b = p.content(ch, i);
        if (c.mirrored) {
          std::uint8_t m = 0;
          // Moves bit k to position 7 - k, so 0x01 becomes 0x80. Written out here so that the
          // expected bytes do not depend on the engine's own reversal.
          for (int k = 0; k < 8; ++k) m = static_cast<std::uint8_t>(m | (((b >> k) & 1) << (7 - k)));
          b = m;
        }
        want[i] = static_cast<char>(b);
      }
      std::ifstream in(rig.dir / ("asio.raw." + std::to_string(ch)), std::ios::binary);
      const std::string captured((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(recording::holds(
                    recording::without_padding(captured, spans, 1, dsd_idle, recording::Forgive::every_span), want, 1),
                "")
          << "type " << c.driver_type << " ch " << ch;
    }
  }
}

TEST(AsioOutput, ReconfigureAndSilenceCounting) {
  Rig rig;
  auto opened = asio::open(rig.reg, rig.com, {48000, SampleFormat::I16, true}, std::nullopt);
  ASSERT_TRUE(opened);
  auto& out = **opened;
  // The driver must have asked for data a few times already, or the zero below would prove
  // nothing.
  ASSERT_TRUE(eventually([&] { return out.stats().wakeups > 3; }));
  EXPECT_EQ(out.stats().silent, 0u) << "nothing counted before the first write";
  // One stereo frame is enough to start the counting; the driver then runs dry and the silent
  // total climbs.
  ASSERT_TRUE(out.write(format::Block::of(format::SampleBuffer::of_i16({1, 2}))));
  ASSERT_TRUE(eventually([&] { return out.stats().silent > 1000; }));
  // The reverse of the refusal in the DSF test: DSD data offered to a PCM stream.
  auto dsd = out.write(format::Block::of(format::DsdData::silence(8, 2)));
  ASSERT_FALSE(dsd);
  EXPECT_EQ(dsd.error().text(), "asio.wire_format_mismatch|PCM");
  auto same = out.reconfigure({48000, SampleFormat::I16, true});
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  auto moved = out.reconfigure({96000, SampleFormat::I16, true});
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(out.format().rate, 96000u);
  // A refused rate does not bring the 96000 stream back. The output object stays usable but
  // closed: writes report that no stream is open, and both frame counts read zero.
  auto refused = out.reconfigure({32000, SampleFormat::I16, true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "asio.rate_not_supported|32000");
  auto w = out.write(format::Block::of(format::SampleBuffer::of_i16({1, 2})));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "asio.stream_not_open");
  EXPECT_EQ(out.queued_frames(), 0u);
  EXPECT_EQ(out.writable_frames(), 0u);
  // Opened while the closed output still exists, which must not block the driver for a new one.
  auto odd = asio::open(rig.reg, rig.com, {48000, SampleFormat::I16, true}, std::nullopt);
  ASSERT_TRUE(odd);
  // Three samples do not fill two stereo frames, and the block is refused as a whole.
  auto t = (*odd)->write(format::Block::of(format::SampleBuffer::of_i16({1, 2, 3})));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "asio.block_not_multiple|3 / 2");
}

}  // namespace

namespace {

// The factory reaches the process-wide simulated layers for the WASAPI
// exclusive and ASIO kinds.
TEST(OutputFactory, DeviceKindsOpenTheirBackends) {
  // This state is shared by the whole process, hence its endpoints are replaced here and emptied
  // again further down.
  auto& sys = core_audio::sim_system();
  auto e = core_audio::SimSystem::endpoint("{factory}", "Factory device");
  // 48000 Hz, 16 bits and two channels, matching the format requested below.
  e->exclusive_formats.push_back(wasapi_output::wave_format({48000, 16, 16, 2, false, false}));
  sys.endpoints = {e};
  sys.default_index = 0;
  {
    // No device name is given, so the endpoint at default_index is the one expected.
    auto out = output::open_backend(output::OutputBackendKind::WasapiExclusive, {48000, SampleFormat::I16, true},
                                    std::nullopt);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*(*out)->device_name(), "Factory device");
    EXPECT_EQ((*out)->path(), output::OutputPath::Exclusive);
  }
  // Done after the scope above has closed its output. With the list empty, default_index 0 points
  // at nothing and the open must report that.
  sys.endpoints.clear();
  auto none = output::open_backend(output::OutputBackendKind::WasapiExclusive, {48000, SampleFormat::I16, true},
                                   std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "wasapi.no_default_device");

  fixture_gen::TempDir dir("asio-factory");
  auto& reg = asio::sim_registry();
  // Drops whatever an earlier test left in the shared registry; the count of one output below
  // relies on it.
  reg.clear();
  register_driver(reg, View::Bits64, "Factory ASIO", kIdA, pe_file(dir, "f.dll", 0x8664).string());
  asio::sim_drivers().by_clsid[kIdA] = asio::SimDriverSetup{};
  {
    // A DSD format through the same factory call has to end up on the native DSD path.
    auto out = output::open_backend(output::OutputBackendKind::Asio, {2822400, SampleFormat::Dsd, true},
                                    std::string("Factory ASIO"));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ((*out)->path(), output::OutputPath::NativeDsd);
  }
  // Without an argument the list comes from the process-wide registry, so this has to run before
  // the clear below.
  EXPECT_EQ(asio::list_outputs().size(), 1u);
  // The registered file disappears with the temporary directory, so the entry must not outlive
  // this test.
  reg.clear();
  asio::sim_drivers().by_clsid.clear();

  // The shared kind plays through the machine's layer: opened, or a shared-mode code.
  auto shared = output::open_backend(output::OutputBackendKind::Shared, {48000, SampleFormat::I16, true}, std::nullopt);
  // Either result passes, since it depends on the sound devices of the machine. A failure must
  // carry a code that starts with "shared.", which is what rfind at position 0 tests.
  if (!shared) {
    EXPECT_EQ(shared.error().text().rfind("shared.", 0), 0u) << shared.error().text();
  }
}

}  // namespace
