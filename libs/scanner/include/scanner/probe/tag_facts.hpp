#pragma once

// The plain facts the scan keeps from a file's tags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scanner/tags/tag.hpp"

namespace scanner::probe {

struct TagFacts {
  std::optional<std::string> title, artist, album, album_artist, genre;
  std::optional<std::string> date, original_date;
  std::optional<std::string> composer, conductor, lyricist, publisher, label, catalog_number, work, movement;
  std::optional<std::uint32_t> track_number, track_total, disc_number, disc_total;  // never 0
  std::optional<std::int64_t> movement_number, movement_total;                      // > 0
  std::optional<bool> compilation;
  // MusicBrainz identifiers, kept only in UUID form (case as written).
  std::optional<std::string> mb_recording_id, mb_artist_id, mb_album_artist_id, mb_release_group_id;
  std::optional<float> rg_track_gain_db, rg_track_peak, rg_album_gain_db, rg_album_peak;
  std::vector<std::string> tag_types;                          // kinds holding items, in tag order
  std::vector<std::pair<std::string, std::string>> tag_pairs;  // (item name, text as stored), no pair twice

  friend bool operator==(const TagFacts&, const TagFacts&) = default;
};

// Every field decided by walking the tags with the primary tag first and
// the rest in the reader's order; the first tag with a usable (trimmed,
// non-empty) value decides. Never fails: what cannot be read is absent.
TagFacts read_tag_facts(const tags::TaggedFile& file);
// The same over tags already in tag order.
TagFacts read_tag_facts(const std::vector<const tags::Tag*>& order);

// The tags in the order the facts consult them.
std::vector<const tags::Tag*> tag_order(const tags::TaggedFile& file);

// Kind names of the tags that hold at least one item, in the given order.
std::vector<std::string> tag_type_names(const std::vector<const tags::Tag*>& ordered);

nlohmann::json strings_to_json_array(const std::vector<std::string>& texts);

// The "tags" member of probe_data: one text member per item name, in byte
// order of the names; the last pair of a name wins.
nlohmann::json tag_pairs_to_json(const std::vector<std::pair<std::string, std::string>>& pairs);

// A ReplayGain text: U+2212 and U+00A0 normalised, a decimal comma accepted
// when there is no point, an optional "dB"/"db" suffix marking decibels.
struct GainNumber {
  enum class Kind { Invalid, Plain, Decibels };
  Kind kind = Kind::Invalid;
  float value = 0;
  friend bool operator==(const GainNumber&, const GainNumber&) = default;
};
GainNumber parse_gain_number(std::string_view text);

}  // namespace scanner::probe
