#pragma once

// The stand-in render devices of a build without WASAPI: simulated endpoints
// that play at their own clock and can record what they rendered, read at
// start-up from the JSON file that CORVANTIQUE_STANDIN_OUTPUTS names:
//   {"wasapi": [{"name": "...", "id": "...", "default": true,
//                "formats": [{"rate": 44100, "bits": 16, "channels": 2}],
//                "capture": "/path/raw", "volume": 0.5, "volumeSteps": 100}]}
// bits 16, 24 or 32 (integer) or "float": true; 24 bits are taken in both
// layouts (in a 32-bit container and packed) unless "container": 32 or 24
// names one; "id", "default", "capture",
// "volume" (0..1) and "volumeSteps" are optional. An "asio" list of
// {"name": "...", "capture": "/path/raw"} adds simulated ASIO drivers that
// take PCM and native DSD and record each channel to capture.0, capture.1...
// (a stub server file is written beside the description for each). While the variable is set,
// even to nothing, the stand-in devices take the place of the system's device
// list, so tests never wake the system's audio layers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/output/backend.hpp"

namespace endpoint_daemon::standin {

// Installs the devices the file describes; the failure text names the file
// and what is wrong in it.
std::optional<std::string> install(const std::filesystem::path& file);
// From CORVANTIQUE_STANDIN_OUTPUTS, when it is set and not empty.
std::optional<std::string> install_from_environment();

// CORVANTIQUE_STANDIN_OUTPUTS is set.
bool replaces_system_list();

// The installed devices as device-list records, in file order.
std::vector<audio_engine::output::OutputDeviceEntry> listed();

}  // namespace endpoint_daemon::standin
