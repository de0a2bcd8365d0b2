#pragma once

// The single result of probing one file: the technical facts that become a
// media_files row, the tag facts, and probe_data, a compact JSON object (keys
// in ascending byte order) recording how the facts were obtained.

#include "scanner/probe/tag_facts.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scanner::probe {

// Largest duration and bitrate a media_files row holds (SQLite INTEGER).
inline constexpr std::uint64_t kMaxStoredInt = 9223372036854775807ULL;

// The value of "route"; the underlying value is the route's index.
enum class ProbeRoute : std::uint8_t { Dsd = 0, SacdImage = 1, Ffprobe = 2, CueSheet = 3 };

// "dsd", "sacd-image", "ffprobe", "cue-sheet".
std::string_view route_name(ProbeRoute route) noexcept;

struct ProbeOutcome {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> sample_rate;  // for DSD the 1-bit rate
  std::optional<std::uint64_t> bit_depth;    // 1 for DSD
  std::optional<std::uint64_t> channels;
  std::optional<std::uint64_t> bitrate_bps;
  TagFacts tag_facts;  // empty unless tags_read
  std::optional<std::string> container;
  std::optional<std::string> codec;
  std::optional<std::string> error_code;  // "probe_unreadable" or "probe_failed"
  std::optional<std::string> error_message;
  std::optional<std::string> probe_data;  // text form of the JSON object
  bool tags_read = false;                 // the facts came from the tag reader

  // A file recognised by its signature, with no measured facts: probe_data is
  // {"source":"signature","route":..,"container":..} plus "codec" and
  // "refused" when given. No error code.
  static ProbeOutcome signature(std::string container, std::optional<std::string> codec, ProbeRoute route,
                                std::optional<std::string> refused);

  // A failed probe: no facts, the code and message, probe_data
  // {"error":message,"source":"scanner"}.
  static ProbeOutcome failed(std::string code, std::string message);
};

// Inserts every member of `object` (a JSON object) into the outcome's
// probe_data, replacing members of the same key and keeping all others; a
// missing, unparsable or non-object probe_data starts from {}.
void merge_probe_data(ProbeOutcome& outcome, const nlohmann::json& object);

// Takes the tag-reading step's facts into the outcome (tags_read set) and
// writes their "tag_types" and "tags" members into `data`, the outcome's
// probe_data object under construction.
void take_tag_facts(ProbeOutcome& outcome, TagFacts facts, nlohmann::json& data);

// Why a DSD file that was recognised is not played (a compressed stream, an
// unknown version), from its "refused" member; nothing for any other outcome.
std::optional<std::string> dsd_refusal(const ProbeOutcome& outcome);

// The compact text form: no blanks, object members by ascending key, invalid
// UTF-8 in strings replaced rather than thrown over.
std::string probe_data_text(const nlohmann::json& object);

}  // namespace scanner::probe
