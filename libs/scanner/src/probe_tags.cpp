/*
 * Probes an audio file with TagLib and fills the outcome from its audio properties. A plain open
 * comes first to obtain the system's error text, then the file is parsed and its concrete class
 * decides container, codec rule and bit depth. Each refusal goes through outcome_from_tag_error
 * together with the caller's hint. Sample rate, channels and bit depth must be set before the
 * later steps, because the bit rate, the WAV codec and the DoP check depend on them.
 */
#include "scanner/probe_tags.hpp"

#include "scanner/probe_codec.hpp"
#include "scanner/probe_dop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <aifffile.h>
#include <apefile.h>
#include <asffile.h>
#include <fileref.h>
#include <flacfile.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <trueaudiofile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <string>

namespace scanner::probe {

namespace {

// How the codec is found: Fixed takes it from the table row, None leaves it unset, and the other
// three look into the file by path.
enum class Codec { Fixed, Aiff, Mpeg, Wav, None };

// One row of the file-type table: the reader's type, its name in probe_data,
// container and codec (or how the codec is found).
struct FileKind {
  std::string file_type;
  std::string container;
  Codec codec_rule = Codec::None;
  // Set only in rows whose rule is Fixed.
  std::optional<std::string> codec;
  std::optional<int> bits;  // bit depth the type reports
};

// Finds the row by the runtime class of the opened file. Classes whose row has no bit depth, such
// as MPEG or Opus, leave it empty, so the outcome has none either.
FileKind kind_of(TagLib::File* file) {
  // bitsPerSample is not part of TagLib's common AudioProperties class, so the lambda needs the
  // concrete file type to reach it.
  auto bits = [](auto* f) -> std::optional<int> {
    if (const auto* p = f->audioProperties()) return p->bitsPerSample();
    return std::nullopt;
  };
  if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) return {"Flac", "flac", Codec::Fixed, "flac", bits(f)};
  if (dynamic_cast<TagLib::MPEG::File*>(file)) return {"Mpeg", "mp3", Codec::Mpeg, std::nullopt, std::nullopt};
  if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return {"Wav", "wav", Codec::Wav, std::nullopt, bits(f)};
  if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return {"Aiff", "aiff", Codec::Aiff, std::nullopt, bits(f)};
  if (auto* f = dynamic_cast<TagLib::APE::File*>(file)) return {"Ape", "ape", Codec::Fixed, "ape", bits(f)};
  // MP4 is a container for more than one codec, so the row names none.
  if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) return {"Mp4", "mp4", Codec::None, std::nullopt, bits(f)};
  if (dynamic_cast<TagLib::MPC::File*>(file)) return {"Mpc", "mpc", Codec::Fixed, "musepack", std::nullopt};
  if (dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return {"Opus", "opus", Codec::Fixed, "opus", std::nullopt};
  if (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return {"Vorbis", "ogg", Codec::Fixed, "vorbis", std::nullopt};
  if (dynamic_cast<TagLib::Ogg::Speex::File*>(file)) return {"Speex", "speex", Codec::Fixed, "speex", std::nullopt};
  if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file)) return {"WavPack", "wv", Codec::Fixed, "wavpack", bits(f)};
  // Types beyond the twelve: the reader's own name, no codec.
  if (dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) return {"Custom(\"OggFlac\")", "OggFlac", Codec::None, {}, {}};
  if (dynamic_cast<TagLib::ASF::File*>(file)) return {"Custom(\"Asf\")", "Asf", Codec::None, {}, {}};
  if (auto* f = dynamic_cast<TagLib::TrueAudio::File*>(file)) {
    return {"Custom(\"TrueAudio\")", "TrueAudio", Codec::None, {}, bits(f)};
  }
  return {"Custom(\"Unknown\")", "Unknown", Codec::None, {}, {}};
}

// TagLib gives plain ints with 0 for an unknown value; those become "not known". Negative values
// must stop here too, as the cast would turn them into huge numbers.
std::optional<std::uint64_t> reported(int value) {
  if (value <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// The platform's text when the file cannot be opened for reading.
std::optional<std::string> open_failure(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

}  // namespace

ProbeOutcome probe_with_tag_reader(const std::filesystem::path& path, const std::optional<SignatureHint>& hint) {
  // The true flag marks a file that could not be opened; the later refusals pass false because
  // opening worked and the content was the problem.
  if (auto text = open_failure(path)) return outcome_from_tag_error({true, std::move(*text)}, hint);

  // The reader tries the extension's type first and falls back to the content.
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  TagLib::File* file = ref.file();
  if (!file || !file->isValid()) {
    return outcome_from_tag_error({false, "читатель тегов не распознал формат файла"}, hint);
  }
  // The MPEG reader takes any bytes for a stream; without one frame there is none.
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file); mpeg && mpeg->firstFrameOffset() < 0) {
    return outcome_from_tag_error({false, "читатель тегов не распознал формат файла"}, hint);
  }
  const TagLib::AudioProperties* props = file->audioProperties();
  if (!props) return outcome_from_tag_error({false, "читатель тегов не прочитал свойства файла"}, hint);

  const FileKind kind = kind_of(file);
  ProbeOutcome out;
  out.container = kind.container;
  const int millis = props->lengthInMilliseconds();
  // A length of zero or less is written to the JSON as 0, while out.duration_ms stays unset.
  const std::uint64_t duration = millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
  if (duration > 0) out.duration_ms = duration;
  out.sample_rate = reported(props->sampleRate());
  out.channels = reported(props->channels());
  if (kind.bits) out.bit_depth = reported(*kind.bits);
  // With all three values known the rate is exact for plain samples: 48000 * 24 * 2 = 2304000. If
  // one is missing, the reader's own figure is used.
  if ((kind.container == "aiff" || kind.container == "wav") && out.sample_rate && out.bit_depth && out.channels) {
    out.bitrate_bps = *out.sample_rate * *out.bit_depth * *out.channels;
  } else if (props->bitrate() >= 1) {
    // TagLib reports kilobits per second, so 320 becomes 320000. The cast comes first to keep the
    // product out of int range.
    out.bitrate_bps = static_cast<std::uint64_t>(props->bitrate()) * 1000;
  }
  switch (kind.codec_rule) {
    case Codec::Fixed: out.codec = kind.codec; break;
    case Codec::Aiff: out.codec = aiff_codec_name(path); break;
    case Codec::Mpeg: out.codec = mpeg_codec_name(path); break;
    case Codec::Wav: out.codec = wav_codec_name(path, out.bit_depth); break;
    case Codec::None: break;
  }

  nlohmann::json data{{"source", "tags"}, {"file_type", kind.file_type}, {"duration_ms", duration}};
  if (kind.container == "wav") {
    // DoP is looked for in WAV files only; the "dop" key is absent when nothing is found.
    if (const auto dop = detect_dop(path, out.sample_rate, out.bit_depth, out.channels)) {
      data["dop"] = {{"pair", dop->pair}, {"dsd_rate_hz", dop->dsd_rate_hz}, {"carrier_rate_hz", dop->carrier_rate_hz}};
    }
  }
  out.probe_data = probe_data_text(data);
  return out;
}

}  // namespace scanner::probe
