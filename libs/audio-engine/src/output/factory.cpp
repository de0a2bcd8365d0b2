/*
 * Opens the output backend for a requested kind by passing the format and device name to the
 * matching opener, and answers which modes and DSD strategies a capability set holds. Failures
 * come back as error values, and no kind falls back to another.
 */
#include "audio_engine/output/backend.hpp"
#include "audio_engine/output/asio.hpp"
#include "audio_engine/output/shared_output.hpp"
#include "audio_engine/output/wasapi.hpp"

#include <algorithm>

namespace audio_engine::output {

bool OutputCapabilities::has_mode(OutputModeCode m) const noexcept {
  return std::find(open_modes.begin(), open_modes.end(), m) != open_modes.end();
}

bool OutputCapabilities::has_dsd_strategy(DsdStrategy s) const noexcept {
  return std::find(dsd_strategies.begin(), dsd_strategies.end(), s) != dsd_strategies.end();
}

// Lists every mode and strategy named here without asking a device, so an entry doesn't promise
// that a given device will open that way.
OutputCapabilities default_modes() {
  return {{OutputModeCode::Shared, OutputModeCode::Exclusive, OutputModeCode::Native},
          {DsdStrategy::Pcm, DsdStrategy::Dop, DsdStrategy::Native}};
}

tl::expected<std::unique_ptr<OutputBackend>, EngineError> open_backend(OutputBackendKind kind, format::EngineFormat fmt,
                                                                       std::optional<std::string> device_name) {
  switch (kind) {
    // Needs no device, so the device name is ignored.
    case OutputBackendKind::Null: return std::unique_ptr<OutputBackend>(new NullOutput(fmt));
    // Both ALSA kinds are refused without looking at the format or the device name.
    case OutputBackendKind::Alsa:
    case OutputBackendKind::AlsaNative:
      return tl::unexpected(
          EngineError::device_unavailable("output.built_without_feature|alsa-native needs Linux with libasound2-dev"));
    case OutputBackendKind::Shared: return shared_output::open(fmt, std::move(device_name));
    case OutputBackendKind::WasapiExclusive:
      return wasapi_output::open_exclusive(fmt, std::move(device_name), wasapi_output::default_ladder());
    case OutputBackendKind::Asio: return asio::open(fmt, std::move(device_name));
  }
  // A value outside the enumeration; no case above is left without a return,
  // so a new kind without one is a -Wswitch warning rather than this.
  return tl::unexpected(EngineError::device_unavailable("output.built_without_feature|device outputs"));
}

}  // namespace audio_engine::output
