#pragma once

// A zone's DSP state and the saved DSP presets: their views and the two
// bodies that carry a chain.

#include "server_core/dto/dsp.hpp"

#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

struct DspPresetView {
  std::string id;
  std::string name;
  std::vector<DspNode> chain;
  std::string created_at;
  std::string updated_at;

  void write(JsonWriter& w) const;
};

struct ZoneDspView {
  bool enabled = false;
  std::optional<std::string> preset_id;
  std::vector<DspNode> chain;
  float volume = 1;
  NormalizationPolicy normalization;
  std::optional<std::string> updated_at;

  void write(JsonWriter& w) const;
};

// Body of PUT /api/v1/zones/{zone}/dsp. Ranges (volume 0..1, pre-amp
// -12..12 dB) are the mixer's checks.
struct SetZoneDspRequest {
  bool enabled = false;
  std::vector<DspNode> chain;
  std::optional<std::string> preset_id;
  std::optional<float> volume;
  std::optional<NormalizationPolicy> normalization;
};

// Body of POST /api/v1/mixer/presets and PUT /api/v1/mixer/presets/{id}.
struct SaveDspPresetRequest {
  std::string name;
  std::vector<DspNode> chain;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::SetZoneDspRequest> {
  using T = server_core::dto::SetZoneDspRequest;
  static constexpr std::string_view name = "SetZoneDspRequest";
  static constexpr auto members = json_decode::members(
      required("enabled", &T::enabled), required("chain", &T::chain), defaulted("presetId", &T::preset_id),
      defaulted("volume", &T::volume, read_finite_f32), defaulted("normalization", &T::normalization));
};

template <>
struct Record<server_core::dto::SaveDspPresetRequest> {
  using T = server_core::dto::SaveDspPresetRequest;
  static constexpr std::string_view name = "SaveDspPresetRequest";
  static constexpr auto members = json_decode::members(required("name", &T::name), required("chain", &T::chain));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::SetZoneDspRequest)
SERVER_CORE_DTO_BODY(server_core::dto::SaveDspPresetRequest)
