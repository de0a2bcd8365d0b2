#pragma once

// The values of a scan wherever it crosses a boundary: where a scan job
// stands, which step runs, how thorough a requested scan is. The same texts
// are stored in the scan job's row, written into the scanner's progress lines
// and into the API's views.

#include <array>
#include <cstdint>
#include <string_view>

#include "shared_types/wire/json.hpp"

namespace shared_types::wire {

enum class ScanJobState : std::uint8_t { queued, running, finished, failed, cancelled };
enum class ScanPhase : std::uint8_t { walking, probing, applying, images, cleaning, folders };
enum class ScanMode : std::uint8_t { quick, full, selective };

}  // namespace shared_types::wire

namespace json_decode {

// Written only; job states are read from the database as text.
template <>
struct Enumeration<shared_types::wire::ScanJobState> {
  static constexpr std::array<std::string_view, 5> spellings{"queued", "running", "finished", "failed", "cancelled"};
};

template <>
struct Enumeration<shared_types::wire::ScanMode> {
  static constexpr std::array<std::string_view, 3> spellings{"quick", "full", "selective"};
};

template <>
struct Enumeration<shared_types::wire::ScanPhase> {
  static constexpr std::array<std::string_view, 6> spellings{"walking", "probing",  "applying",
                                                             "images",  "cleaning", "folders"};
};

}  // namespace json_decode
