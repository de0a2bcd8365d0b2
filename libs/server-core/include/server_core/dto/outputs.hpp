#pragma once

// The output types the server shares with the endpoint protocol (an
// endpoint's declared outputs, stream formats, conversion targets and their
// enumerations: the shared wire types), and the settings of one output
// (request and view). The endpoint's outputs and capabilities are also kept
// as JSON text in its row; the stored form leaves out an absent driver and
// empty lists, and reads back to the same values.

#include "server_core/dto/common.hpp"
#include "shared_types/wire/output.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

using shared_types::wire::AudioFormat;
using shared_types::wire::DsdStrategy;
using shared_types::wire::OutputApi;
using shared_types::wire::OutputDriver;
using shared_types::wire::OutputInfo;
using shared_types::wire::OutputMode;
using shared_types::wire::PcmToDsd;
using shared_types::wire::SignalKind;
using shared_types::wire::Upsample;
using shared_types::wire::UpsampleFilter;
using shared_types::wire::VolumeMode;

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
struct Record<server_core::dto::SetOutputSettingsRequest> {
  using T = server_core::dto::SetOutputSettingsRequest;
  static constexpr std::string_view name = "SetOutputSettingsRequest";
  static constexpr auto members = json_decode::members(
      defaulted("device", &T::device), defaulted("mode", &T::mode), defaulted("dsd", &T::dsd),
      defaulted("upsample", &T::upsample), defaulted("dsdUpsample", &T::dsd_upsample),
      defaulted("pcmToDsd", &T::pcm_to_dsd), defaulted("volumeMode", &T::volume_mode), defaulted("label", &T::label),
      defaulted("activate", &T::activate, server_core::dto::read_flag_or_null));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::SetOutputSettingsRequest)
SERVER_CORE_DTO_BODY(std::vector<server_core::dto::OutputInfo>)
SERVER_CORE_DTO_BODY(std::vector<std::string>)
