/*
 * Works out which transcoding formats and DSD modes the server offers, and writes them with its
 * other details as JSON.
 */
#include "server_core/dto/server_info.hpp"

namespace server_core::dto {

// With both flags on, the modes are native, dop and pcm, and three formats are listed. Without
// ffmpeg, pcm and the formats drop out. With transcoding off, only native remains, whatever
// ffmpeg_runnable says.
ServerInfo ServerInfo::build(bool transcoding_enabled, bool ffmpeg_runnable) {
  ServerInfo info;
  if (transcoding_enabled && ffmpeg_runnable) info.transcode_formats = {"flac", "wav", "opus"};
  info.dsd_modes = {"native"};
  if (transcoding_enabled) {
    info.dsd_modes.emplace_back("dop");
    if (ffmpeg_runnable) info.dsd_modes.emplace_back("pcm");
  }
  return info;
}

void ServerInfo::write(JsonWriter& w) const {
  w.begin_object()
      .member("name", name)
      .member("version", version)
      .member("apiVersion", api_version)
      .member("transcodeFormats", transcode_formats)
      .member("dsdModes", dsd_modes)
      .member("upsampleRates", upsample_rates)
      .member("upsampleFilters", upsample_filters)
      .member("dsdUpsampleRates", dsd_upsample_rates)
      .member("dsdUpsampleFilters", dsd_upsample_filters)
      .member("dsdConvertOrders", dsd_convert_orders)
      .end_object();
}

}  // namespace server_core::dto
