/*
 * Finds a sample layout and a buffer size that a device accepts in WASAPI exclusive mode. An
 * engine format becomes an ordered list of candidate layouts, the device is asked about them in
 * that order, and the first one it supports is then used to initialize a client, step by step down
 * a ladder of buffer sizes. Failures travel as one string, a code and a detail split by a bar, and
 * device result codes are turned into readable names for it.
 */
#include "audio_engine/output/wasapi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace audio_engine::wasapi_output {

namespace {

using core_audio::HRESULT;

// An empty detail gives the bare code with no trailing bar.
std::string coded(std::string_view code, const std::string& detail) {
  return detail.empty() ? std::string(code) : fmt::format("{}|{}", code, detail);
}

// These codes all complain about the buffer size or the period, as their names in hresult_name
// show, so another ladder step may still succeed. For other failures a new size would not help,
// and initialize_exclusive gives up at once.
bool retry_code(HRESULT hr) {
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x88890006u:
    case 0x88890013u:
    case 0x88890015u:
    case 0x88890016u:
    case 0x88890019u:
    case 0x88890020u: return true;
    default: return false;
  }
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

// Pairs of buffer and period in milliseconds, tried from left to right: 10 first, then shorter
// ones down to 1, and 20 as the last resort. Both numbers of a pair are equal.
BufferLadder default_ladder() { return {{10, 10}, {5, 5}, {3, 3}, {2, 2}, {1, 1}, {20, 20}}; }

// The exact layouts come first, so a lossy one is reached after those have been refused. For I24
// the order is 24 in 32, packed 24, 32-bit integer, float, 16-bit. A format without exact layouts,
// such as Dsd, gets an empty list.
std::vector<ExclusiveCandidate> exclusive_candidates(const format::EngineFormat& fmt) {
  auto out = exact_candidates(fmt);
  if (out.empty()) return out;
  const auto ch = static_cast<std::uint16_t>(fmt.channels());
  const std::uint32_t r = fmt.rate;
  const ExclusiveCandidate i16{r, 16, 16, ch, false, false}, i24_32{r, 32, 24, ch, false, true},
      i24{r, 24, 24, ch, false, false}, i32{r, 32, 32, ch, false, true}, f32{r, 32, 32, ch, true, true};
  // Every layout the device may take at this rate: first those that carry
  // the samples bit for bit (wider containers, floats for up to 24 bits),
  // then those the render thread requantises with dither, widest first.
  std::vector<ExclusiveCandidate> more;
  switch (fmt.sample_format) {
    case format::SampleFormat::I16: more = {i24_32, i24, i32, f32}; break;
    case format::SampleFormat::I24: more = {i32, f32, i16}; break;
    case format::SampleFormat::I32: more = {i24_32, i24, f32, i16}; break;
    case format::SampleFormat::F32: more = {i32, i24_32, i24, i16}; break;
    case format::SampleFormat::Dsd: break;
  }
  // Appending in order keeps the ranking, and the search keeps a layout from being asked twice.
  for (const auto& c : more)
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

// The valid bits decide, not the container: 24 valid bits in a 32-bit container are I24.
format::SampleFormat carried_as(const ExclusiveCandidate& c) noexcept {
  if (c.is_float) return format::SampleFormat::F32;
  return c.valid_bits <= 16   ? format::SampleFormat::I16
         : c.valid_bits <= 24 ? format::SampleFormat::I24
                              : format::SampleFormat::I32;
}

// The fields are rate, container bits, valid bits, channels, float, extensible. I24 has two
// lossless forms, and the padded 32-bit container is preferred to packed 24.
std::vector<ExclusiveCandidate> exact_candidates(const format::EngineFormat& fmt) {
  const auto ch = static_cast<std::uint16_t>(fmt.channels());
  switch (fmt.sample_format) {
    case format::SampleFormat::I16: return {{fmt.rate, 16, 16, ch, false, false}};
    case format::SampleFormat::I24: return {{fmt.rate, 32, 24, ch, false, true}, {fmt.rate, 24, 24, ch, false, false}};
    case format::SampleFormat::I32: return {{fmt.rate, 32, 32, ch, false, true}};
    case format::SampleFormat::F32: return {{fmt.rate, 32, 32, ch, true, true}};
    case format::SampleFormat::Dsd: break;
  }
  return {};
}

// At 44100 Hz stereo with 24 bits in 32, a sample takes 4 bytes, block_align is 8 and
// avg_bytes_per_sec is 352800.
core_audio::WaveFormat wave_format(const ExclusiveCandidate& c) {
  core_audio::WaveFormat w;
  const std::uint32_t bytes = (c.container_bits + 7u) / 8u;
  // The product is formed in 64 bits and capped, so a huge rate cannot wrap at this step.
  const std::uint64_t frames_rate = static_cast<std::uint64_t>(c.rate) * c.channels;
  const std::uint32_t saturated = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(frames_rate, std::numeric_limits<std::uint32_t>::max()));
  w.tag = c.extensible ? core_audio::kTagExtensible : core_audio::kTagPcm;
  w.channels = c.channels;
  w.rate = c.rate;
  w.avg_bytes_per_sec = saturated * bytes;  // wraps modulo 2^32, as the field does
  w.block_align = static_cast<std::uint16_t>(c.channels * bytes);
  w.bits = c.container_bits;
  // 22 is the number of bytes that WAVEFORMATEXTENSIBLE adds after the basic header.
  w.cb_size = c.extensible ? 22 : 0;
  w.valid_bits = c.valid_bits;
  // Mono goes to the front centre speaker (4), stereo to front left and front right (1 + 2).
  w.channel_mask = c.channels == 1 ? 4u : 3u;
  w.sub_float = c.is_float;
  return w;
}

// The result code counts only if the device names no closest match. If it names one, the answer
// comes from comparing that match with the candidate.
FormatCheck check_exclusive_format(core_audio::AudioClient& client, const ExclusiveCandidate& candidate) {
  std::optional<core_audio::WaveFormat> closest;
  const HRESULT hr = client.is_format_supported(wave_format(candidate), &closest);
  if (!closest) return {core_audio::failed(hr) ? FormatCheck::Answer::Rejected : FormatCheck::Answer::Supported, {}};
  // Valid bits and the float flag exist only in the extended header. Without it the container
  // width stands for the valid bits and the match counts as integer.
  const bool ext = closest->tag == core_audio::kTagExtensible && closest->cb_size >= 22;
  ExclusiveCandidate m{closest->rate,
                       closest->bits,
                       ext ? closest->valid_bits : closest->bits,
                       closest->channels,
                       ext && closest->sub_float,
                       ext};
  // The extensible flag is left out of the comparison, so a match that differs only in its header
  // form still means Supported.
  if (m.is_float == candidate.is_float && m.channels == candidate.channels && m.valid_bits == candidate.valid_bits &&
      m.rate == candidate.rate && m.container_bits == candidate.container_bits)
    return {FormatCheck::Answer::Supported, {}};
  return {FormatCheck::Answer::Closest, m};
}

// The order of the candidates is the preference, as the first supported one wins. If none is, the
// error reports a rate mismatch or else lists each layout asked.
tl::expected<ExclusiveCandidate, std::string> select_exclusive_format(
    core_audio::AudioClient& client, const std::vector<ExclusiveCandidate>& candidates) {
  std::vector<std::string> rejected;
  std::optional<std::string> other_rate;
  for (const auto& c : candidates) {
    const FormatCheck check = check_exclusive_format(client, c);
    switch (check.answer) {
      case FormatCheck::Answer::Supported: return c;
      // A device's closest match names one layout it prefers, not every one
      // it takes: the other layouts at this rate are still asked.
      case FormatCheck::Answer::Closest:
        // Only the first mismatch is kept, asked layout before the slash and the device's after
        // it, such as "96000 32 24 / 48000 32".
        if (check.closest.rate != c.rate && !other_rate) {
          other_rate = fmt::format("{} {} {} / {} {}", c.rate, c.container_bits, c.valid_bits, check.closest.rate,
                                   check.closest.container_bits);
        }
        [[fallthrough]];
      case FormatCheck::Answer::Rejected:
        rejected.push_back(fmt::format("{} {} {} / {} {}", c.rate, c.container_bits, c.valid_bits,
                                       bool_text(c.is_float), bool_text(c.extensible)));
        break;
    }
  }
  // A differing rate outranks the list of rejected layouts, even if other candidates were refused
  // outright.
  if (other_rate) return tl::unexpected(coded("wasapi.exclusive_rate_rejected", *other_rate));
  return tl::unexpected(coded("wasapi.exclusive_format_rejected", fmt::format("{}", fmt::join(rejected, ", "))));
}

// Gives "48000 Hz / 24 bit in 32" for a padded layout and "48000 Hz / 24 bit" for a packed one.
std::string layout_text(const ExclusiveCandidate& c) {
  if (c.is_float) return fmt::format("{} Hz / 32-bit float", c.rate);
  if (c.valid_bits != c.container_bits)
    return fmt::format("{} Hz / {} bit in {}", c.rate, c.valid_bits, c.container_bits);
  return fmt::format("{} Hz / {} bit", c.rate, c.valid_bits);
}

// Asks the device 40 questions, five layouts at each of eight rates. A closest match does not
// count as taken.
std::string offered_layouts(core_audio::AudioClient& client, std::uint16_t channels) {
  static constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
  std::vector<std::string> taken;
  for (const std::uint32_t rate : kRates) {
    const ExclusiveCandidate layouts[] = {{rate, 16, 16, channels, false, false},
                                          {rate, 24, 24, channels, false, false},
                                          {rate, 32, 24, channels, false, true},
                                          {rate, 32, 32, channels, false, true},
                                          {rate, 32, 32, channels, true, true}};
    for (const auto& c : layouts)
      if (check_exclusive_format(client, c).answer == FormatCheck::Answer::Supported) taken.push_back(layout_text(c));
  }
  if (taken.empty()) return "none of the usual PCM layouts";
  return fmt::format("{}", fmt::join(taken, ", "));
}

// Takes ownership of the client and passes it on in the KeptStep that worked. The first step uses
// the given client, and each later one gets a new client from fresh, whose failure ends the
// search.
tl::expected<KeptStep, std::string> initialize_exclusive(std::unique_ptr<core_audio::AudioClient> client,
                                                         const ClientSource& fresh, const ExclusiveCandidate& candidate,
                                                         const BufferLadder& ladder) {
  const core_audio::WaveFormat wave = wave_format(candidate);
  // The dash remains in the error text if the ladder is empty.
  std::string kept = "-";
  for (const auto& [buffer_ms, period_ms] : ladder) {
    if (!client) {
      auto next = fresh();
      if (!next) return tl::unexpected(next.error());
      client = std::move(*next);
    }
    // WASAPI counts time in units of 100 ns, so 10 ms becomes 100000.
    const HRESULT hr = client->initialize(std::int64_t{buffer_ms} * 10000, std::int64_t{period_ms} * 10000, wave);
    if (!core_audio::failed(hr)) return KeptStep{buffer_ms, period_ms, std::move(client)};
    if (!retry_code(hr)) return tl::unexpected(coded("wasapi.initialize_rejected", hresult_name(hr)));
    // Overwritten at each step, so the final error names the last sizes tried.
    kept = fmt::format("{}/{} ms - {}", buffer_ms, period_ms, hresult_name(hr));
    // Releases the refused client before fresh is asked for the next one.
    client.reset();
  }
  return tl::unexpected(
      coded("wasapi.ladder_rejected", fmt::format("{} / {} / {}", candidate.rate, candidate.container_bits, kept)));
}

// A listed code gives its name and hex value, such as "AUDCLNT_E_DEVICE_IN_USE (8889000A)". Others
// give the hex value alone.
std::string hresult_name(core_audio::HRESULT hr) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {0x88890001u, "AUDCLNT_E_NOT_INITIALIZED"},         {0x88890004u, "AUDCLNT_E_DEVICE_INVALIDATED"},
      {0x88890006u, "AUDCLNT_E_BUFFER_TOO_LARGE"},        {0x88890008u, "AUDCLNT_E_UNSUPPORTED_FORMAT"},
      {0x8889000Au, "AUDCLNT_E_DEVICE_IN_USE"},           {0x88890013u, "AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL"},
      {0x88890015u, "AUDCLNT_E_INCORRECT_BUFFER_SIZE"},   {0x88890016u, "AUDCLNT_E_BUFFER_SIZE_ERROR"},
      {0x88890019u, "AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED"}, {0x88890020u, "AUDCLNT_E_INVALID_DEVICE_PERIOD"},
      {0x88890024u, "AUDCLNT_E_OFFLOAD_MODE_ONLY"},
  };
  const auto code = static_cast<std::uint32_t>(hr);
  for (const auto& [value, name] : kNames)
    if (value == code) return fmt::format("{} ({:08X})", name, code);
  return fmt::format("unknown code {:08X}", code);
}

}  // namespace audio_engine::wasapi_output
