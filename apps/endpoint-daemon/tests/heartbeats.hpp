#pragma once

// What the end-to-end tests ask of a running daemon: a command's heartbeat,
// and waiting for playback to end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "controller.hpp"
#include "fixture_gen/recording.hpp"

namespace endpoint_test {

// Sends command and reads up to its heartbeat; an event on the way fails the
// test and gives none.
std::optional<protocol::endpoint::Heartbeat> heartbeat_after(TestController& c,
                                                             const protocol::endpoint::FromController& command);
// Pings until the state is not `state` any more.
std::optional<protocol::endpoint::Heartbeat> until_not(TestController& c, protocol::endpoint::TransportState state);
// Pings until the device has played the item up to at_least frames (by
// default: anything of it); none after half a minute or on an event.
std::optional<protocol::endpoint::Heartbeat> until_heard(TestController& c, std::int64_t at_least = 1);
// On a busy machine idle can come while the device still holds the end (its
// queue stopped shrinking for a tick): pings until the position has stood
// for half a second.
bool until_played(TestController& c, std::int64_t position);

// A whole file (a recording, a fixture); empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

// What a stand-in device recorded to `file` (its capture, or one channel of
// an ASIO capture), with the spans its output padded because a loaded
// machine starved it taken out, each checked to be idle (zeros by default).
// The spans are those noted for `capture` (by default: file); unit_bytes is
// the device's frame, or 1 for the bytes of an ASIO channel.
fixture_gen::recording::Heard heard(const std::filesystem::path& file, std::size_t unit_bytes,
                                    const std::filesystem::path& capture = {}, fixture_gen::recording::Idle idle = {});

// A sine of `seconds` at `hz` made by sox (16-bit stereo WAV, at 0.8 of full
// scale), and sox's own decode of it as 16-bit little-endian frames.
struct Track {
  std::string path;
  std::string pcm;
  std::int64_t frames() const { return static_cast<std::int64_t>(pcm.size() / 4); }
};
Track make_track(const std::filesystem::path& dir, const std::string& name, int rate, const char* seconds, int hz);

// DSD listened to as PCM: a recording's bits written as a DSDIFF that ffmpeg
// decodes, the way a DAC would have played them.
using DsdPlanes = std::vector<std::string>;
// A 997 Hz DSD64 tone of `plane_bytes` a channel at half the modulator's
// range, the bits most significant first. The frequency puts no whole number
// of cycles in a period of the transport, so that a cut is no zero crossing.
DsdPlanes dsd_tone(std::uint64_t plane_bytes);
// The tone as a DSF (which holds the bits least significant first), and as
// DoP in a 176.4 kHz 24-bit WAV.
bool write_dsd_tone(const std::filesystem::path& dsf, std::uint64_t plane_bytes);
bool write_dop_wav(const DsdPlanes& planes, const std::filesystem::path& wav);
// One channel of a DSD recording without the idle pattern before and after
// the signal.
std::string without_idle_ends(const std::string& channel, const fixture_gen::recording::Idle& idle);
// What the stand-in driver recorded of each channel, the noted padding and
// the idle pattern before and after the signal taken out; fails the test when
// a channel holds no more than at_least bytes.
void heard_as_dsdiff(const std::filesystem::path& capture, std::uint32_t rate, std::size_t at_least,
                     const std::filesystem::path& dff);
// The DoP payload of a stereo recording in 32-bit words (the marker on top,
// then the older payload byte) from the first DoP frame on; frames without a
// marker are the idle pattern. dop_idle tells what such a device plays when
// nothing came.
DsdPlanes dop_planes(const std::string& recording);
bool dop_idle(const char* frame);
bool write_dsdiff(const DsdPlanes& planes, std::uint32_t rate, const std::filesystem::path& dff);
// ffmpeg's decode of a file (PCM, or DSD through its own DSD decoder) as
// 44.1 kHz stereo floats.
std::vector<float> ffmpeg_decode(const std::filesystem::path& in, const std::filesystem::path& out);
// The largest step between neighbouring samples of channel 0 of a stereo decode.
float largest_step(const std::vector<float>& stereo);

}  // namespace endpoint_test
