/*
 * Builds search texts from an apply batch's in-memory context. known_docs walks the created
 * artists, albums and tracks, and Texts answers its lookups, among them the album artist's name,
 * which may come from a vote over the album's tracks. An empty optional means the batch cannot
 * tell, while an empty string is a known, empty answer; the two must stay apart, because the first
 * leaves the entity out and the second goes into its text.
 */
#include "entity_texts.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <shared_types/text.hpp>

namespace db::entities {

namespace {

// The album artist vote counts at most this many tracks of an album; which
// ones, of a larger album, only the statement knows.
constexpr std::size_t kVoteTracks = 1000;

// The parts joined by single spaces and trimmed as SQLite's trim() trims:
// spaces only, no other white space.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += ' ';
    out += part;
    first = false;
  }
  // Only the ends are trimmed. The parts "Blue", "", "Jazz", "" join to "Blue  Jazz " and come out
  // as "Blue  Jazz", with both inner spaces kept where the empty part stood.
  const auto start = out.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  out.erase(out.find_last_not_of(' ') + 1);
  out.erase(0, start);
  return out;
}

// The view points into the optional's own string, so that string has to outlive it.
std::string_view or_empty(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// Answers lookups over one ApplyContext. It keeps a reference to the context and pointers to
// strings inside it, so the context must outlive this object and stay unchanged meanwhile.
class Texts {
 public:
  explicit Texts(const ApplyContext& context) : context_(context) {
    for (const auto& [id, track] : context.track_texts) album_tracks_[track.album_id].push_back(&track.artist_id);
  }

  const ApplyContext::ArtistText* artist(const std::string& id) const {
    auto hit = context_.artist_texts.find(id);
    return hit == context_.artist_texts.end() ? nullptr : &hit->second;
  }

  const ApplyContext::AlbumText* album(const std::string& id) const {
    auto hit = context_.album_texts.find(id);
    return hit == context_.album_texts.end() ? nullptr : &hit->second;
  }

  // coalesce(album artist's name, the vote's name, ''), or nothing when the
  // batch cannot tell.
  std::optional<std::string> album_artist_name(const std::string& album_id) {
    // A remembered nullopt is a hit too, so an album that cannot be told is not worked out again
    // for each of its tracks.
    if (auto hit = artist_names_.find(album_id); hit != artist_names_.end()) return hit->second;
    std::optional<std::string> name = find_album_artist_name(album_id);
    artist_names_.emplace(album_id, name);
    return name;
  }

  // The distinct names credited on the track, in the order of the credits'
  // key (role, position), comma-separated as group_concat joins them.
  std::optional<std::string> credited_names(const std::string& track_id) const {
    // No entry means the credits are unknown; an entry with an empty list gives a known empty
    // string.
    auto credits = context_.credits.find(track_id);
    if (credits == context_.credits.end()) return std::nullopt;
    std::vector<const ApplyContext::KnownCredit*> ordered;
    for (const auto& c : credits->second) ordered.push_back(&c);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto* a, const auto* b) { return a->role != b->role ? a->role < b->role : a->ord < b->ord; });
    std::vector<const std::string*> seen;
    std::string out;
    for (const auto* c : ordered) {
      const ApplyContext::ArtistText* a = artist(c->artist_id);
      // One artist without a text makes the whole list unknown, whereas a null name is merely
      // skipped, as group_concat skips nulls.
      if (!a) return std::nullopt;
      if (!a->name) continue;
      // Compares names, not artist ids: credits of Ann, Bob and another Ann give "Ann,Bob".
      if (std::any_of(seen.begin(), seen.end(), [&](const std::string* s) { return *s == *a->name; })) continue;
      // Tests seen rather than out, so that an empty first name still gets its comma.
      if (!seen.empty()) out += ',';
      out += *a->name;
      seen.push_back(&*a->name);
    }
    return out;
  }

 private:
  std::optional<std::string> find_album_artist_name(const std::string& album_id) const {
    const ApplyContext::AlbumText* al = album(album_id);
    if (!al) return std::nullopt;
    if (al->artist_id) {
      const ApplyContext::ArtistText* a = artist(*al->artist_id);
      if (!a) return std::nullopt;
      return a->name.value_or("");
    }
    // Only an album of this batch has no tracks beyond the batch's own.
    if (!context_.new_albums.contains(album_id)) return std::nullopt;
    auto tracks = album_tracks_.find(album_id);
    if (tracks == album_tracks_.end()) return std::string();
    if (tracks->second.size() > kVoteTracks) return std::nullopt;
    std::unordered_map<std::string_view, std::size_t> votes;
    // One vote per track, counted by artist id. The views used as keys point into the context's
    // strings.
    for (const std::string* artist_id : tracks->second) ++votes[*artist_id];
    // Most tracks first, then the smallest group key.
    const ApplyContext::ArtistText* winner = nullptr;
    std::size_t most = 0;
    for (const auto& [artist_id, count] : votes) {
      const ApplyContext::ArtistText* a = artist(std::string(artist_id));
      if (!a) return std::nullopt;
      // The map's order is unspecified, so ties are settled by group_key: with two tracks each for
      // keys "abba" and "beck", "abba" wins whichever comes first.
      if (!winner || count > most || (count == most && a->group_key < winner->group_key)) {
        most = count;
        winner = a;
      }
    }
    return winner ? winner->name.value_or("") : std::string();
  }

  const ApplyContext& context_;
  std::unordered_map<std::string, std::vector<const std::string*>> album_tracks_;  // new tracks' artists by album
  std::unordered_map<std::string, std::optional<std::string>> artist_names_;
};

// The result tells whether the text passed the UTF-8 check; known_docs records an embedded artist
// only when it did.
bool keep(search::KnownTexts& into, const std::string& id, std::string text) {
  if (!shared_types::text::is_valid_utf8(text)) return false;
  into.emplace(id, std::move(text));
  return true;
}

}  // namespace

search::KnownDocs known_docs(const ApplyContext& context) {
  search::KnownDocs docs;
  Texts texts(context);
  for (const std::string& id : context.search.artist_ids) {
    if (const ApplyContext::ArtistText* a = texts.artist(id)) keep(docs.artists, id, a->name.value_or(""));
  }
  for (const std::string& id : context.new_albums) {
    const ApplyContext::AlbumText* al = texts.album(id);
    auto artist_name = texts.album_artist_name(id);
    if (!al || !artist_name) continue;
    // The order of the parts has to match the album source statement, or the text would differ
    // from what that statement reads. The third EmbeddedArtist value is true when the album has no
    // artist id, so its name came from the vote or is empty.
    if (keep(docs.albums, id, joined({or_empty(al->title), *artist_name, or_empty(al->genre), or_empty(al->label)})))
      docs.embeds.emplace(id, search::EmbeddedArtist{id, *artist_name, !al->artist_id, true});
  }
  // A track needs its artist, its album, the album artist's name and its credits all known; one
  // gap skips it. Its embedded entry names the album, not the track, as the holder of the artist
  // name.
  for (const auto& [id, t] : context.track_texts) {
    const ApplyContext::ArtistText* artist = texts.artist(t.artist_id);
    const ApplyContext::AlbumText* al = texts.album(t.album_id);
    if (!artist || !al) continue;
    auto album_artist = texts.album_artist_name(t.album_id);
    auto credited = texts.credited_names(id);
    if (!album_artist || !credited) continue;
    if (keep(docs.tracks, id,
             joined({or_empty(t.title), or_empty(artist->name), or_empty(al->title), *album_artist, or_empty(al->genre),
                     or_empty(t.work), or_empty(t.movement), *credited})))
      docs.embeds.emplace(id, search::EmbeddedArtist{t.album_id, *album_artist, !al->artist_id, false});
  }
  return docs;
}

}  // namespace db::entities
