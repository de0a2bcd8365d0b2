/*
 * Drives the daemon through a TestController and turns device recordings into data a test can
 * compare. The waiting helpers share one exchange, a command followed by reading until a
 * heartbeat, and repeat it with Ping until the state or position is the wanted one. The DSD
 * helpers work on one string of bytes per channel, the earliest bit in the high bit; a tone in
 * that form goes out as DSF or as DoP in a WAV, and recordings return to it to be written as
 * DSDIFF. Tracks, the DoP WAV and decodes need sox or ffmpeg on the path.
 */
#include "heartbeats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "audio_engine/dsp/dsd_rates.hpp"
#include "fixture_gen/dff.hpp"
#include "fixture_gen/dsf.hpp"
#include "shared_types/file.hpp"

namespace endpoint_test {

std::optional<protocol::endpoint::Heartbeat> heartbeat_after(TestController& c,
                                                             const protocol::endpoint::FromController& command) {
  using namespace protocol::endpoint;
  if (!c.send(command)) return std::nullopt;
  for (;;) {
    // The 30 seconds run anew for each frame, so other endpoint messages skipped here extend the
    // total wait.
    const auto frame = c.next(std::chrono::seconds(30));
    if (!frame || !frame->endpoint()) return std::nullopt;
    if (const auto* h = std::get_if<Heartbeat>(frame->endpoint())) return *h;
    if (const auto* e = std::get_if<Event>(frame->endpoint())) {
      // An event fails the test at once with its detail; a timeout or a frame with no endpoint
      // message only returns empty, which the caller has to check.
      ADD_FAILURE() << "event " << e->detail.value_or("");
      return std::nullopt;
    }
  }
}

// Gives up after 600 polls, about 30 seconds of sleep. An empty result means that or a heartbeat
// that never came.
std::optional<protocol::endpoint::Heartbeat> until_not(TestController& c, protocol::endpoint::TransportState state) {
  for (int i = 0; i < 600; ++i) {
    auto h = heartbeat_after(c, protocol::endpoint::Ping{});
    if (!h || h->state != state) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<protocol::endpoint::Heartbeat> until_heard(TestController& c, std::int64_t at_least) {
  for (int i = 0; i < 1500; ++i) {
    auto h = heartbeat_after(c, protocol::endpoint::Ping{});
    if (!h || h->position_samples >= at_least) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// False only when a heartbeat fails to arrive. The count starts from the caller's position: given
// 1000, readings of 1000, 1000, 1200 count 1, 2, 0, and five equal readings in a row are then
// needed.
bool until_played(TestController& c, std::int64_t position) {
  // A device thread held back by a loaded machine stands for a tick or two
  // with frames still queued; half a second of standing is the end.
  int standing = 0;
  for (int i = 0; i < 300 && standing < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = heartbeat_after(c, protocol::endpoint::Ping{});
    if (!now) return false;
    standing = now->position_samples == position ? standing + 1 : 0;
    position = now->position_samples;
  }
  return true;
}

// A failed read gives an empty string, so a caller that must tell the two apart has to check the
// content.
std::string read_file(const std::filesystem::path& p) {
  return shared_types::file::read_whole(p, 256u << 20).value_or("");
}

// The spans belong to the capture as a whole: for a file holding one channel of it, `capture`
// names where they are kept; left empty, they are read beside `file` itself.
fixture_gen::recording::Heard heard(const std::filesystem::path& file, std::size_t unit_bytes,
                                    const std::filesystem::path& capture, fixture_gen::recording::Idle idle) {
  return fixture_gen::recording::without_padding(read_file(file),
                                                 fixture_gen::recording::read_spans(capture.empty() ? file : capture),
                                                 unit_bytes, std::move(idle));
}

Track make_track(const std::filesystem::path& dir, const std::string& name, int rate, const char* seconds, int hz) {
  const auto wav = dir / (name + ".wav");
  const auto raw = dir / (name + ".raw");
  const auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  // -D keeps sox from adding dither, so the samples are the bare sine and the raw copy below can
  // serve as an exact reference.
  EXPECT_TRUE(sh("sox -D -R -n -r " + std::to_string(rate) + " -b 16 -c 2 '" + wav.string() + "' synth " + seconds +
                 " sine " + std::to_string(hz) + " vol 0.8"));
  EXPECT_TRUE(sh("sox '" + wav.string() + "' -t raw -e signed-integer -b 16 -L '" + raw.string() + "'"));
  return {wav.string(), read_file(raw)};
}

DsdPlanes dsd_tone(std::uint64_t plane_bytes) {
  constexpr std::uint32_t kRate = 2822400;
  DsdPlanes planes(2, std::string(plane_bytes, '\0'));
  for (auto& plane : planes) {
    // A fresh shaper for each plane starts both channels from the same state, so they carry the
    // same bits.
    audio_engine::dsp::DsdNoiseShaper shaper;
    for (std::uint64_t i = 0; i < plane_bytes; ++i) {
      std::uint8_t byte = 0;
      for (unsigned k = 0; k < 8; ++k) {
        const double t = static_cast<double>(i * 8 + k) / kRate;
        // The earliest bit goes to bit 7: k = 0 shifts by 7, k = 7 by 0.
        byte = static_cast<std::uint8_t>(byte | shaper.step(static_cast<float>(std::sin(2 * M_PI * 997 * t)))
                                                    << (7 - k));
      }
      plane[i] = static_cast<char>(byte);
    }
  }
  return planes;
}

bool write_dsd_tone(const std::filesystem::path& dsf, std::uint64_t plane_bytes) {
  const DsdPlanes planes = dsd_tone(plane_bytes);
  // DSF keeps the earliest bit in the low bit, so each byte is mirrored: 0x01 becomes 0x80.
  const auto reversed = [](std::uint8_t b) {
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | (((b >> k) & 1) << (7 - k)));
    return r;
  };
  fixture_gen::dsf::Params params;
  params.plane_bytes = plane_bytes;
  params.content = [&](std::uint32_t ch, std::uint64_t i) {
    return reversed(static_cast<std::uint8_t>(planes[ch][i]));
  };
  return static_cast<bool>(fixture_gen::dsf::write(params, dsf));
}

bool write_dop_wav(const DsdPlanes& planes, const std::filesystem::path& wav) {
  // Each 24-bit sample: the newer payload byte, the older, the marker.
  std::string raw;
  // Two payload bytes a frame turn 2822400 bits a second into 176400 frames. The bound drops an
  // odd last byte: planes of 5 bytes give frames 0 and 1.
  for (std::size_t f = 0; 2 * f + 1 < std::min(planes[0].size(), planes[1].size()); ++f)
    for (const auto& plane : planes) {
      raw.push_back(plane[2 * f + 1]);
      raw.push_back(plane[2 * f]);
      raw.push_back(static_cast<char>(f % 2 == 0 ? 0x05 : 0xFA));
    }
  const auto raw_path = wav.string() + ".raw";
  // The stream is a temporary, closed at the end of this condition, so the data is written out
  // before sox opens the file.
  if (!(std::ofstream(raw_path, std::ios::binary) << raw)) return false;
  return std::system(("sox -t raw -r 176400 -e signed-integer -b 24 -c 2 -L '" + raw_path + "' '" + wav.string() + "'")
                         .c_str()) == 0;
}

// Idle bytes between the ends stay. `idle` gets a pointer to a single byte here, so a test that
// reads a wider unit, such as dop_idle, must not be passed.
std::string without_idle_ends(const std::string& channel, const fixture_gen::recording::Idle& idle) {
  std::size_t first = 0, last = channel.size();
  while (first < last && idle(&channel[first])) ++first;
  while (last > first && idle(&channel[last - 1])) --last;
  return channel.substr(first, last - first);
}

void heard_as_dsdiff(const std::filesystem::path& capture, std::uint32_t rate, std::size_t at_least,
                     const std::filesystem::path& dff) {
  // The two values are mirror images, so idle is known in either bit order.
  const fixture_gen::recording::Idle idle = [](const char* b) { return *b == '\x69' || *b == '\x96'; };
  DsdPlanes planes;
  for (int ch = 0; ch < 2; ++ch) {
    const auto got = heard(capture.string() + "." + std::to_string(ch), 1, capture, idle);
    ASSERT_EQ(got.fault, "");
    planes.push_back(without_idle_ends(got.bytes, idle));
  }
  // Counted in bytes of the shorter channel, after idle is trimmed from its ends.
  ASSERT_GT(std::min(planes[0].size(), planes[1].size()), at_least) << "less of the source reached the driver";
  ASSERT_TRUE(write_dsdiff(planes, rate, dff));
}

// One frame is two 32-bit little-endian words with the payload in bytes 1 and 2 of each; the
// markers in bytes 3 and 7 are not looked at. Plain zeros count as idle too.
bool dop_idle(const char* u) {
  return (u[1] == '\x69' && u[2] == '\x69' && u[5] == '\x69' && u[6] == '\x69') ||
         std::all_of(u, u + 8, [](char c) { return c == 0; });
}

DsdPlanes dop_planes(const std::string& recording) {
  DsdPlanes got(2);
  bool started = false;
  for (std::size_t f = 0; f + 8 <= recording.size(); f += 8) {
    const auto marker = static_cast<std::uint8_t>(recording[f + 3]);
    const bool dop = marker == 0x05 || marker == 0xFA;
    // Frames before the first marker are dropped, but later ones without a marker become two idle
    // bytes a channel, which keeps what follows at its place in time.
    if (!dop && !started) continue;
    started = true;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // Byte 2 holds the older payload and goes first, undoing the order write_dop_wav uses.
      got[ch].push_back(dop ? recording[f + ch * 4 + 2] : '\x69');
      got[ch].push_back(dop ? recording[f + ch * 4 + 1] : '\x69');
    }
  }
  return got;
}

bool write_dsdiff(const DsdPlanes& planes, std::uint32_t rate, const std::filesystem::path& dff) {
  fixture_gen::dff::Params params;
  params.sample_rate = rate;
  // Cut to the shorter channel, since `content` indexes both planes up to this length.
  params.plane_bytes = std::min(planes[0].size(), planes[1].size());
  params.content = [&](std::uint32_t ch, std::uint64_t i) { return static_cast<std::uint8_t>(planes[ch][i]); };
  return static_cast<bool>(fixture_gen::dff::write(params, dff));
}

std::vector<float> ffmpeg_decode(const std::filesystem::path& in, const std::filesystem::path& out) {
  EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + in.string() +
                         "' -af aresample=resampler=soxr -ar 44100 -ac 2 -f f32le '" + out.string() + "'")
                            .c_str()),
            0);
  const std::string bytes = read_file(out);
  // Whole floats only: 10 bytes give 2 values, and the copy below takes 8 bytes.
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// Looks at the left channel alone: {0, 9, 0.5, 9, 0.2, 9} has steps of 0.5 and 0.3 and gives 0.5.
// Fewer than two frames give 0.
float largest_step(const std::vector<float>& stereo) {
  float largest = 0;
  for (std::size_t i = 2; i + 1 < stereo.size(); i += 2)
    largest = std::max(largest, std::fabs(stereo[i] - stereo[i - 2]));
  return largest;
}

}  // namespace endpoint_test
