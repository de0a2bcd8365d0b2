#pragma once

// The output types the server shares with the endpoint protocol: an
// endpoint's declared outputs, stream formats, conversion targets, their
// enumerations, and the settings of one output (request and view). The
// endpoint's outputs and capabilities are also kept as JSON text in its row;
// the stored form leaves out an absent driver and empty lists, and reads
// back to the same values.

#include "server_core/dto/common.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

enum class OutputMode : std::uint8_t { shared, exclusive };
enum class OutputApi : std::uint8_t { host, native };
enum class OutputDriver : std::uint8_t { wasapi, asio, alsa };
enum class DsdStrategy : std::uint8_t { native, dop, pcm };
enum class VolumeMode : std::uint8_t { hardware, software, none };
enum class UpsampleFilter : std::uint8_t { soft, transparent, long_, heavy, extreme };
enum class SignalKind : std::uint8_t { pcm, dsd };

struct OutputInfo {
  std::string name;
  std::string description;
  OutputApi api = OutputApi::host;
  std::optional<OutputDriver> driver;
  bool is_default = false;
  std::vector<OutputMode> open_modes;
  std::vector<DsdStrategy> dsd_strategies;

  // driver left out when absent, the two lists when empty.
  void write(JsonWriter& w) const;
  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

struct AudioFormat {
  std::uint32_t rate = 0;
  std::uint8_t bits = 0;
  std::uint8_t channels = 0;
  SignalKind sample_format = SignalKind::pcm;

  void write(JsonWriter& w) const;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct Upsample {
  std::uint32_t hz = 0;
  UpsampleFilter filter = UpsampleFilter::soft;

  void write(JsonWriter& w) const;
  friend bool operator==(const Upsample&, const Upsample&) = default;
};

struct PcmToDsd {
  std::uint32_t order = 0;
  UpsampleFilter filter = UpsampleFilter::soft;

  void write(JsonWriter& w) const;
  friend bool operator==(const PcmToDsd&, const PcmToDsd&) = default;
};

// Body of PUT /api/v1/endpoints/{endpoint_id}/outputs; every member may be
// left out. Whether a value suits the endpoint is the handler's check.
struct SetOutputSettingsRequest {
  std::optional<std::string> device;
  std::optional<OutputMode> mode;
  std::optional<DsdStrategy> dsd;
  std::optional<Upsample> upsample;
  std::optional<Upsample> dsd_upsample;
  std::optional<PcmToDsd> pcm_to_dsd;
  std::optional<VolumeMode> volume_mode;
  std::optional<std::string> label;
  bool activate = false;  // null reads as absent
};

// Members without a value are left out; device and isActive always written.
struct OutputSettingsView {
  std::string device;
  std::optional<OutputMode> mode;
  std::optional<DsdStrategy> dsd;
  std::optional<Upsample> upsample;
  std::optional<Upsample> dsd_upsample;
  std::optional<PcmToDsd> pcm_to_dsd;
  std::optional<VolumeMode> volume_mode;
  std::optional<std::string> label;
  bool is_active = false;

  void write(JsonWriter& w) const;
};

inline void write_output_settings_view(JsonWriter& w, const OutputSettingsView& view) { view.write(w); }

// The stored texts of an endpoint's row: one JSON array each. A text that
// does not read fails as a whole with the reader's message.
std::string stored_outputs_text(const std::vector<OutputInfo>& outputs);
tl::expected<std::vector<OutputInfo>, std::string> read_stored_outputs(std::string_view text);
std::string stored_texts_text(const std::vector<std::string>& texts);
tl::expected<std::vector<std::string>, std::string> read_stored_texts(std::string_view text);

// A boolean member for which null means absent (false).
json_decode::Result<void> read_flag_or_null(json_decode::Reader& r, bool& out);

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Enumeration<server_core::dto::OutputMode> {
  static constexpr std::array<std::string_view, 2> spellings{"shared", "exclusive"};
};
template <>
struct Enumeration<server_core::dto::OutputApi> {
  static constexpr std::array<std::string_view, 2> spellings{"host", "native"};
};
template <>
struct Enumeration<server_core::dto::OutputDriver> {
  static constexpr std::array<std::string_view, 3> spellings{"wasapi", "asio", "alsa"};
};
template <>
struct Enumeration<server_core::dto::DsdStrategy> {
  static constexpr std::array<std::string_view, 3> spellings{"native", "dop", "pcm"};
};
template <>
struct Enumeration<server_core::dto::VolumeMode> {
  static constexpr std::array<std::string_view, 3> spellings{"hardware", "software", "none"};
};
template <>
struct Enumeration<server_core::dto::UpsampleFilter> {
  static constexpr std::array<std::string_view, 5> spellings{"soft", "transparent", "long", "heavy", "extreme"};
};
template <>
struct Enumeration<server_core::dto::SignalKind> {
  static constexpr std::array<std::string_view, 2> spellings{"pcm", "dsd"};
};

template <>
struct Record<server_core::dto::OutputInfo> {
  using T = server_core::dto::OutputInfo;
  static constexpr std::string_view name = "OutputInfo";
  static constexpr auto members = json_decode::members(
      required("name", &T::name), required("description", &T::description), defaulted("api", &T::api),
      defaulted("driver", &T::driver), defaulted("isDefault", &T::is_default), defaulted("openModes", &T::open_modes),
      defaulted("dsdStrategies", &T::dsd_strategies));
};

template <>
struct Record<server_core::dto::AudioFormat> {
  using T = server_core::dto::AudioFormat;
  static constexpr std::string_view name = "AudioFormat";
  static constexpr auto members = json_decode::members(required("rate", &T::rate), required("bits", &T::bits),
                                                       required("channels", &T::channels),
                                                       required("sampleFormat", &T::sample_format));
};

template <>
struct Record<server_core::dto::Upsample> {
  using T = server_core::dto::Upsample;
  static constexpr std::string_view name = "Upsample";
  static constexpr auto members = json_decode::members(required("hz", &T::hz), defaulted("filter", &T::filter));
};

template <>
struct Record<server_core::dto::PcmToDsd> {
  using T = server_core::dto::PcmToDsd;
  static constexpr std::string_view name = "PcmToDsd";
  static constexpr auto members =
      json_decode::members(required("order", &T::order), defaulted("filter", &T::filter));
};

template <>
struct Record<server_core::dto::SetOutputSettingsRequest> {
  using T = server_core::dto::SetOutputSettingsRequest;
  static constexpr std::string_view name = "SetOutputSettingsRequest";
  static constexpr auto members = json_decode::members(
      defaulted("device", &T::device), defaulted("mode", &T::mode), defaulted("dsd", &T::dsd),
      defaulted("upsample", &T::upsample), defaulted("dsdUpsample", &T::dsd_upsample),
      defaulted("pcmToDsd", &T::pcm_to_dsd), defaulted("volumeMode", &T::volume_mode),
      defaulted("label", &T::label), defaulted("activate", &T::activate, server_core::dto::read_flag_or_null));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::SetOutputSettingsRequest)
SERVER_CORE_DTO_BODY(std::vector<server_core::dto::OutputInfo>)
SERVER_CORE_DTO_BODY(std::vector<std::string>)
