/*
 * Reduces the tags of one file, possibly several of different kinds, to a single set of facts.
 * tag_order puts the primary tag first, and the helpers walk that order until a tag settles the
 * field. Some helpers pass a bad value on to the next tag, while others let the first non-blank
 * text decide alone, so a malformed value there empties the field. Besides the chosen facts,
 * read_tag_facts collects the distinct name and text pairs of all the tags. parse_gain_number is
 * the shared reader for gain and peak texts.
 */
#include "scanner/probe/tag_facts.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "shared_types/text.hpp"

namespace scanner::probe {
namespace {

using tags::ItemKey;
using tags::Tag;
using tags::TagItem;
using Order = std::vector<const Tag*>;

// Step 2: in each tag the first item with the key decides for that tag; a
// non-text value or a blank text hands over to the next tag.
std::optional<std::string> first_text(const Order& order, ItemKey key) {
  for (const auto* tag : order) {
    const auto* item = tag->first(key);
    if (item == nullptr || item->value != TagItem::Value::Text) continue;
    const auto trimmed = shared_types::text::trim(item->text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The whole text must be a number. One leading plus is dropped because from_chars does not accept
// it: "+7" gives 7, "++7" gives nothing.
template <typename Int>
std::optional<Int> parse_int(std::string_view s, bool allow_minus) {
  if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
    if (s.front() == '+') s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+') return std::nullopt;
  Int value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Checking the end refuses trailing characters, so "3/12" is not read as 3; an out-of-range
  // value fails through ec.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Step 4: untrimmed text, the first tag with a non-zero number decides.
std::optional<std::uint32_t> first_number(const Order& order, ItemKey key) {
  for (const auto* tag : order) {
    const auto* item = tag->first(key);
    if (item == nullptr || item->value != TagItem::Value::Text) continue;
    // A text that does not parse, or a zero, passes to the next tag. Since nothing is trimmed, "
    // 5" is refused here.
    if (const auto n = parse_int<std::uint32_t>(item->text, false); n && *n != 0) return n;
  }
  return std::nullopt;
}

// Step 5: the first non-empty text alone decides.
std::optional<std::int64_t> movement_number(const Order& order, ItemKey key) {
  const auto text = first_text(order, key);
  if (!text) return std::nullopt;
  // Keeps the part before the slash: "3/12" gives 3. Without a slash find returns npos and substr
  // takes the whole text.
  const auto head = shared_types::text::trim(std::string_view(*text).substr(0, text->find('/')));
  const auto n = parse_int<std::int64_t>(head, true);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

using shared_types::text::ascii_lower;

// An unknown word such as "maybe" does not decide; the search goes on to the next tag. A
// recognised "no" does end it, so a later tag cannot turn false into true.
std::optional<bool> compilation(const Order& order) {
  for (const auto* tag : order) {
    const auto* item = tag->first(ItemKey::FlagCompilation);
    if (item == nullptr || item->value != TagItem::Value::Text) continue;
    const auto t = shared_types::text::ascii_lower(shared_types::text::trim(item->text));
    if (t == "1" || t == "yes" || t == "true") return true;
    if (t == "0" || t == "no" || t == "false") return false;
  }
  return std::nullopt;
}

// A first text that is not a UUID clears the field; later tags are not asked for a better one.
std::optional<std::string> mbid(const Order& order, ItemKey key) {
  auto text = first_text(order, key);
  if (text && !shared_types::text::is_uuid_text(*text)) text.reset();
  return text;
}

std::optional<float> gain(const Order& order, ItemKey key) {
  const auto text = first_text(order, key);
  if (!text) return std::nullopt;
  const auto g = parse_gain_number(*text);
  // from_chars also accepts "inf" and "nan", hence the finite check. Both limits, -30 and 30, are
  // themselves allowed.
  if (g.kind == GainNumber::Kind::Invalid || !std::isfinite(g.value) || g.value < -30.0f || g.value > 30.0f)
    return std::nullopt;
  return g.value;
}

std::optional<float> peak(const Order& order, ItemKey key) {
  const auto text = first_text(order, key);
  if (!text) return std::nullopt;
  const auto g = parse_gain_number(*text);
  if (g.kind == GainNumber::Kind::Invalid) return std::nullopt;
  // A peak is kept as a linear amplitude, so a value written in decibels is converted: "-6 dB"
  // gives 10^(-0.3), about 0.501. A plain number is taken as linear already.
  const float linear = g.kind == GainNumber::Kind::Decibels ? std::pow(10.0f, g.value / 20.0f) : g.value;
  if (!std::isfinite(linear) || linear <= 0.0f || linear > 4.0f) return std::nullopt;
  return linear;
}

// One pass from left to right; inserted text is not searched again. from must not be empty, or the
// position would never advance and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (auto hit = s.find(from); hit != std::string::npos; hit = s.find(from, at)) {
    out.append(s, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

}  // namespace

// The pointers refer to tags owned by file, so file must outlive the order. The primary tag is
// recognised by address, which keeps it from being listed twice.
Order tag_order(const tags::TaggedFile& file) {
  Order order;
  const auto* primary = file.primary_tag();
  if (primary != nullptr) order.push_back(primary);
  for (const auto& tag : file.tags)
    if (&tag != primary) order.push_back(&tag);
  return order;
}

std::vector<std::string> tag_type_names(const Order& ordered) {
  std::vector<std::string> names;
  for (const auto* tag : ordered)
    if (!tag->items.empty()) names.emplace_back(tags::kind_name(tag->kind));
  return names;
}

TagFacts read_tag_facts(const tags::TaggedFile& file) { return read_tag_facts(tag_order(file)); }

TagFacts read_tag_facts(const Order& order) {
  TagFacts f;
  f.title = first_text(order, ItemKey::TrackTitle);
  f.artist = first_text(order, ItemKey::TrackArtist);
  f.album = first_text(order, ItemKey::AlbumTitle);
  f.album_artist = first_text(order, ItemKey::AlbumArtist);
  f.genre = first_text(order, ItemKey::Genre);
  f.date = first_text(order, ItemKey::RecordingDate);
  // Year is a fallback for the whole order: a RecordingDate in the last tag still wins over a Year
  // in the primary one.
  if (!f.date) f.date = first_text(order, ItemKey::Year);
  f.original_date = first_text(order, ItemKey::OriginalReleaseDate);
  f.composer = first_text(order, ItemKey::Composer);
  f.conductor = first_text(order, ItemKey::Conductor);
  f.lyricist = first_text(order, ItemKey::Lyricist);
  f.publisher = first_text(order, ItemKey::Publisher);
  f.label = first_text(order, ItemKey::Label);
  f.catalog_number = first_text(order, ItemKey::CatalogNumber);
  f.work = first_text(order, ItemKey::Work);
  f.movement = first_text(order, ItemKey::Movement);
  f.track_number = first_number(order, ItemKey::TrackNumber);
  f.track_total = first_number(order, ItemKey::TrackTotal);
  f.disc_number = first_number(order, ItemKey::DiscNumber);
  f.disc_total = first_number(order, ItemKey::DiscTotal);
  f.movement_number = movement_number(order, ItemKey::MovementNumber);
  f.movement_total = movement_number(order, ItemKey::MovementTotal);
  f.compilation = compilation(order);
  f.mb_recording_id = mbid(order, ItemKey::MusicBrainzRecordingId);
  f.mb_artist_id = mbid(order, ItemKey::MusicBrainzArtistId);
  f.mb_album_artist_id = mbid(order, ItemKey::MusicBrainzReleaseArtistId);
  f.mb_release_group_id = mbid(order, ItemKey::MusicBrainzReleaseGroupId);
  f.rg_track_gain_db = gain(order, ItemKey::ReplayGainTrackGain);
  f.rg_track_peak = peak(order, ItemKey::ReplayGainTrackPeak);
  f.rg_album_gain_db = gain(order, ItemKey::ReplayGainAlbumGain);
  f.rg_album_peak = peak(order, ItemKey::ReplayGainAlbumPeak);
  f.tag_types = tag_type_names(order);
  // A hash set keeps the "no pair twice" rule linear in the number of items.
  std::unordered_set<std::string> seen;
  for (const auto* tag : order) {
    for (const auto& item : tag->items) {
      if (item.value == TagItem::Value::Binary) continue;
      const auto name = tags::item_name(item.key);
      std::string both;
      both.reserve(name.size() + 1 + item.text.size());
      // The zero byte separates name from text, so that "ab" with "c" and "a" with "bc" do not
      // form the same key.
      both.append(name).push_back('\0');
      both.append(item.text);
      // insert reports whether the key is new, so the pairs keep the order of first appearance.
      // One name may occur several times with different texts.
      if (seen.insert(std::move(both)).second) f.tag_pairs.emplace_back(std::string(name), item.text);
    }
  }
  return f;
}

nlohmann::json strings_to_json_array(const std::vector<std::string>& texts) {
  auto array = nlohmann::json::array();
  for (const auto& t : texts) array.push_back(t);
  return array;
}

// An object holds one value per name, so when a name repeats the last pair wins.
nlohmann::json tag_pairs_to_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto object = nlohmann::json::object();  // a sorted map: byte order of the names
  for (const auto& [name, text] : pairs) object[name] = text;
  return object;
}

// Accepts the spellings found in gain tags and gives the number with its unit. For example, a text
// with U+2212, "6,5" and " dB" becomes "-6.5 dB", then loses the suffix and yields -6.5 as
// Decibels. Input that does not parse gives a default-built GainNumber.
GainNumber parse_gain_number(std::string_view input) {
  std::string s(input);
  replace_all(s, "\xE2\x88\x92", "-");  // U+2212 minus sign
  replace_all(s, "\xC2\xA0", " ");      // no-break space
  std::string t(shared_types::text::trim(s));
  if (t.empty()) return {};
  // A comma is a decimal separator only if there is no point. "1,234.5" keeps its comma, and the
  // final end check then refuses it.
  if (t.find(',') != std::string::npos && t.find('.') == std::string::npos) replace_all(t, ",", ".");
  auto kind = GainNumber::Kind::Plain;
  std::string_view v = shared_types::text::trim(t);
  // The suffix is matched as "dB" or "db" only; any other letter case stays in the text and fails
  // the parse.
  if (v.size() >= 2 && (v.substr(v.size() - 2) == "dB" || v.substr(v.size() - 2) == "db")) {
    v.remove_suffix(2);
    kind = GainNumber::Kind::Decibels;
  }
  v = shared_types::text::trim(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return {};
  float value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != v.data() + v.size()) return {};
  return GainNumber{kind, value};
}

}  // namespace scanner::probe
