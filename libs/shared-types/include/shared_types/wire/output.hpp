#pragma once

// Device and format values that the endpoint protocol and the server's API
// share: the outputs an endpoint offers, audio formats, the rate and
// PCM-to-DSD conversion settings, and their enumerations. One definition,
// one reader (the json_decode tables below) and one writer serve the
// endpoint, the desktop client and the server.
//
// Enumerations are one byte whose value is the position of its JSON name.
// A reader takes a name as a string or as an object whose one member is the
// name with the value null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_decode/record.hpp"
#include "shared_types/wire/json.hpp"

namespace shared_types::wire {

enum class OutputMode : std::uint8_t { shared, exclusive };
enum class DsdStrategy : std::uint8_t { native, dop, pcm };
enum class OutputApi : std::uint8_t { host, native };
enum class OutputDriver : std::uint8_t { wasapi, asio, alsa };
enum class VolumeMode : std::uint8_t { hardware, software, none };
enum class UpsampleFilter : std::uint8_t { soft, transparent, long_, heavy, extreme };
enum class SignalKind : std::uint8_t { pcm, dsd };

// All four members are required.
struct AudioFormat {
  std::uint32_t rate = 0;  // hertz; the one-bit rate for DSD
  std::uint8_t bits = 0;
  std::uint8_t channels = 0;
  SignalKind sample_format = SignalKind::pcm;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// filter reads as soft when left out.
struct Upsample {
  std::uint32_t hz = 0;
  UpsampleFilter filter = UpsampleFilter::soft;
  friend bool operator==(const Upsample&, const Upsample&) = default;
};

// order is a DSD rate class (64, 128, ...), not a clock rate.
struct PcmToDsd {
  std::uint32_t order = 0;
  UpsampleFilter filter = UpsampleFilter::soft;
  friend bool operator==(const PcmToDsd&, const PcmToDsd&) = default;
};

// name and description are required. Written with driver left out when
// absent and the two lists when empty; the defaults read them back so.
// Lists keep the order they were filled in, repeats included.
struct OutputInfo {
  std::string name;
  std::string description;
  OutputApi api = OutputApi::host;
  std::optional<OutputDriver> driver;
  bool is_default = false;
  std::vector<OutputMode> open_modes;
  std::vector<DsdStrategy> dsd_strategies;
  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

// Compact JSON objects, members in declared order. None of these holds a
// float, so both forms write the same bytes.
void append_json(std::string& out, const AudioFormat& v, FloatForm form);
void append_json(std::string& out, const Upsample& v, FloatForm form);
void append_json(std::string& out, const PcmToDsd& v, FloatForm form);
void append_json(std::string& out, const OutputInfo& v, FloatForm form);

// "AudioFormat { rate: 44100, bits: 16, channels: 2, sample_format: Pcm }",
// the form error details carry.
std::string diagnostic_text(const AudioFormat& format);

}  // namespace shared_types::wire

namespace json_decode {

template <>
struct Enumeration<shared_types::wire::OutputMode> {
  static constexpr std::array<std::string_view, 2> spellings{"shared", "exclusive"};
};
template <>
struct Enumeration<shared_types::wire::DsdStrategy> {
  static constexpr std::array<std::string_view, 3> spellings{"native", "dop", "pcm"};
};
template <>
struct Enumeration<shared_types::wire::OutputApi> {
  static constexpr std::array<std::string_view, 2> spellings{"host", "native"};
};
template <>
struct Enumeration<shared_types::wire::OutputDriver> {
  static constexpr std::array<std::string_view, 3> spellings{"wasapi", "asio", "alsa"};
};
template <>
struct Enumeration<shared_types::wire::VolumeMode> {
  static constexpr std::array<std::string_view, 3> spellings{"hardware", "software", "none"};
};
template <>
struct Enumeration<shared_types::wire::UpsampleFilter> {
  static constexpr std::array<std::string_view, 5> spellings{"soft", "transparent", "long", "heavy", "extreme"};
};
template <>
struct Enumeration<shared_types::wire::SignalKind> {
  static constexpr std::array<std::string_view, 2> spellings{"pcm", "dsd"};
};

template <>
struct Record<shared_types::wire::AudioFormat> {
  using T = shared_types::wire::AudioFormat;
  static constexpr std::string_view name = "AudioFormat";
  static constexpr auto members = json_decode::members(required("rate", &T::rate), required("bits", &T::bits),
                                                       required("channels", &T::channels),
                                                       required("sampleFormat", &T::sample_format));
};

template <>
struct Record<shared_types::wire::Upsample> {
  using T = shared_types::wire::Upsample;
  static constexpr std::string_view name = "Upsample";
  static constexpr auto members = json_decode::members(required("hz", &T::hz), defaulted("filter", &T::filter));
};

template <>
struct Record<shared_types::wire::PcmToDsd> {
  using T = shared_types::wire::PcmToDsd;
  static constexpr std::string_view name = "PcmToDsd";
  static constexpr auto members = json_decode::members(required("order", &T::order), defaulted("filter", &T::filter));
};

// driver is defaulted, not optional: the array form may end before it, as
// before any other member with a default.
template <>
struct Record<shared_types::wire::OutputInfo> {
  using T = shared_types::wire::OutputInfo;
  static constexpr std::string_view name = "OutputInfo";
  static constexpr auto members = json_decode::members(
      required("name", &T::name), required("description", &T::description), defaulted("api", &T::api),
      defaulted("driver", &T::driver), defaulted("isDefault", &T::is_default), defaulted("openModes", &T::open_modes),
      defaulted("dsdStrategies", &T::dsd_strategies));
};

}  // namespace json_decode
