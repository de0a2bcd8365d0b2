#pragma once

// The server information block of GET /api/v1/system/info, built once at
// start-up.

#include "server_core/dto/json_writer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace server_core::dto {

struct ServerInfo {
  std::string name = "corvantique-server";
  std::string version = "0.2.1";
  std::string api_version = "v1";
  std::vector<std::string> transcode_formats;
  std::vector<std::string> dsd_modes;
  std::vector<std::uint32_t> upsample_rates{88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
  std::vector<std::string> upsample_filters{"soft", "transparent", "long", "heavy", "extreme"};
  std::vector<std::uint32_t> dsd_upsample_rates{5644800, 11289600, 22579200, 6144000, 12288000, 24576000};
  std::vector<std::string> dsd_upsample_filters{"transparent", "long", "heavy", "extreme"};
  std::vector<std::uint32_t> dsd_convert_orders{64, 128, 256, 512};

  // The block for an installation: transcoding enabled means a non-zero
  // cache limit; the lists follow built_formats and dsd_axes.
  static ServerInfo build(bool transcoding_enabled, bool ffmpeg_runnable);

  void write(JsonWriter& w) const;
};

}  // namespace server_core::dto
