#pragma once

// The probe driver: one file of a library path in, one ProbeOutcome out.

#include "ffmpeg_bridge/ffprobe.hpp"
#include "scanner/probe/outcome.hpp"

#include <tl/expected.hpp>

#include <filesystem>

namespace scanner::probe {

// Decides by the extension class first and the head second, trying in a fixed
// order the SACD image route (class Iso), the CUE test (class Cue), the DSD
// route (a DSF or DSDIFF head, whatever the extension), the tag reader, and
// for class Other without geometry last ffprobe. Never fails: every failure is
// an outcome, an exception thrown inside a reader included ("probe_failed",
// "пробивание упало"). Blocking; keeps no state, so it may run on many
// threads at once. Reads the file several times, starts ffprobe at most once,
// writes nothing.
ProbeOutcome probe_file(const std::filesystem::path& path);

// The ffprobe fallback on its own, over an outcome the routes produced; runs
// only when the outcome lacks the sample rate or the channel count. Program
// missing or not startable: a refusal ("refused"); any other failure, timeouts
// and a busy process pool included: "probe_failed" ("error"). The answer fills
// what the outcome lacks, and with geometry forgives an earlier failure.
// With `lengths`, ffprobe runs whatever the outcome holds and its duration
// and bitrate replace the outcome's (the tag reader reads a WAV's 32-bit
// sizes, which RF64 leaves at 4 GiB). A Matroska file's tags, which the tag
// reader cannot read, come from the answer too.
void ffprobe_fallback(ProbeOutcome& outcome, const std::filesystem::path& path, bool lengths = false);

// The same with the bridge's result given, for tests.
using FfprobeResult = tl::expected<ffmpeg_bridge::FfprobeInfo, ffmpeg_bridge::FfmpegError>;
void apply_ffprobe_result(ProbeOutcome& outcome, const FfprobeResult& result, bool lengths = false);

}  // namespace scanner::probe
