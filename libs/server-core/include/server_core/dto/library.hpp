/*
 * Carries library data out as JSON and browse parameters in. Outgoing structs own their data by
 * value and nest: a search hit holds a whole entity view, which may hold a cover, and each level
 * writes itself to the same JsonWriter. Incoming query structs have no write(); a Record table for
 * each lists its wire names, and the initialisers in the struct are the values that stand when a
 * defaulted member is left out. A new query therefore needs the struct, its Record table and its
 * macro line, in that order.
 */
#pragma once

// The library's entities as the API shows them: artists, albums, tracks and
// their list pages, a track's format, technical data, lyrics and credits, the
// scanned folder tree, search results, and the browse, folder, search and
// stream queries.

#include "server_core/dto/common.hpp"
#include "server_core/dto/images.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

// A page of a browse list; nextCursor is null on the last page.
template <View V>
struct Page {
  std::vector<V> items;
  std::optional<std::string> next_cursor;

  // Defined here because Page is a template and its body must be visible wherever a page type is
  // used. Each begin_object needs its end_object: the writer keeps one comma flag per open
  // container, so a missing end would leave the flags of the enclosing container out of step.
  void write(JsonWriter& w) const {
    w.begin_object();
    // JsonWriter::member accepts lists of strings and of 32-bit numbers only, so a list of views
    // goes through write_member.
    write_member(w, "items", items);
    // An empty next_cursor still writes its key, giving "nextCursor":null, so a client can always
    // look for the member.
    w.member("nextCursor", next_cursor).end_object();
  }
};

struct ArtistView {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> sentinel;  // see sentinel_of
  std::optional<std::string> mbid;
  // The counters are std::int64_t to match a JsonWriter::member overload exactly; a plain int
  // would be ambiguous between the integer, bool and floating-point overloads.
  std::int64_t albums = 0;
  std::int64_t tracks = 0;
  std::int64_t appearances = 0;
  std::optional<ImageView> cover;

  void write(JsonWriter& w) const;
};

struct AlbumView {
  std::string id;
  std::optional<std::string> title;
  // Optional here, while TrackView::artist_id is a plain string: code that handles both views must
  // allow for an album without an artist id.
  std::optional<std::string> artist_id;
  std::optional<std::string> artist;
  std::optional<std::string> release_date;
  std::optional<std::string> original_date;
  std::optional<std::string> genre;
  std::optional<std::string> label;
  std::optional<std::string> catalog_number;
  bool compilation = false;
  std::optional<std::int64_t> disc_total;
  std::optional<std::string> mbid;
  std::int64_t track_count = 0;
  // No value means no duration to show, which differs from a duration of 0;
  // FolderView::duration_ms has no such state and starts at 0.
  std::optional<std::int64_t> duration_ms;
  std::optional<ImageView> cover;

  void write(JsonWriter& w) const;
};

struct StreamFormatView {
  std::optional<std::string> container;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitrate_bps;
  bool dsd = false;
  bool decodable = false;

  void write(JsonWriter& w) const;
};

struct TrackView {
  std::string id;
  std::optional<std::string> title;
  std::string album_id;
  std::optional<std::string> album;
  std::string artist_id;
  std::optional<std::string> artist;
  std::optional<std::string> artist_sentinel;
  std::vector<std::string> artist_roles;
  std::optional<std::int64_t> track_number;
  std::optional<std::int64_t> disc_number;
  std::optional<std::int64_t> track_total;
  std::optional<std::int64_t> disc_total;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> work;
  std::optional<std::string> movement;
  std::optional<std::int64_t> movement_number;
  std::optional<std::string> mbid;
  std::optional<std::string> media_file_id;
  bool available = false;
  std::optional<ImageView> cover;
  // Absent as a whole when there is no format to show; when present, its own members can still be
  // missing one by one.
  std::optional<StreamFormatView> format;

  void write(JsonWriter& w) const;
};

struct TrackTechnical {
  std::optional<std::string> container;
  std::optional<std::string> codec;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitrate_bps;
  std::optional<std::int64_t> size_bytes;
  std::string file_path;
  bool is_virtual = false;
  // An offset of 0 is a real value and differs from no offset, so test has_value() rather than
  // comparing with zero.
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  bool decodable = false;
  // Kept as float so that the writer's f32 path can choose the shortest text: 0.1f goes out as
  // 0.1, while the same number widened to double would need 0.10000000149011612.
  std::optional<float> rg_track_gain_db;
  std::optional<float> rg_track_peak;
  std::optional<float> rg_album_gain_db;
  std::optional<float> rg_album_peak;

  void write(JsonWriter& w) const;
};

struct LyricsView {
  bool found = false;
  std::optional<std::string> source;
  bool synced = false;
  std::string language;  // empty when unknown
  std::string text;

  void write(JsonWriter& w) const;
};

struct FolderView {
  std::string id;
  std::string name;
  std::string library_path_id;
  std::string relative_path;
  std::int64_t depth = 0;
  std::int64_t track_count = 0;
  std::int64_t duration_ms = 0;
  std::int64_t subfolder_count = 0;
  std::optional<ImageView> cover;

  void write(JsonWriter& w) const;
};

struct FolderDetail {
  // Held by value, so FolderView has to be defined above this struct.
  FolderView folder;
  std::vector<FolderView> ancestors;

  void write(JsonWriter& w) const;
};

struct CreditView {
  std::string artist_id;
  std::string role;
  std::optional<std::string> name;
  std::optional<std::string> sentinel;

  void write(JsonWriter& w) const;
};

// The sentinel text of an artist's grouping key ("unknown-artist",
// "unknown-album", "various-artists"), or nothing for every other key.
std::optional<std::string> sentinel_of(std::string_view grouping_key);

struct ArtistHit {
  // The rank sits beside the view and not inside it, so the same ArtistView serves both browse
  // pages and search hits.
  ArtistView artist;
  double rank = 0;  // null when not finite

  void write(JsonWriter& w) const;
};

struct AlbumHit {
  AlbumView album;
  double rank = 0;

  void write(JsonWriter& w) const;
};

struct TrackHit {
  TrackView track;
  double rank = 0;

  void write(JsonWriter& w) const;
};

// Holds three separately typed lists and, unlike Page, no next cursor; KindQuery accepts no cursor
// either.
struct SearchResults {
  std::string query;
  std::vector<ArtistHit> artists;
  std::vector<AlbumHit> albums;
  std::vector<TrackHit> tracks;

  void write(JsonWriter& w) const;
};

struct ListQuery {
  std::optional<std::string> cursor;
  // Stands when the query has no limit. Neither this type nor its Record table states a range, so
  // the number alone says nothing about being positive or small.
  std::int64_t limit = 50;
  bool include_missing = false;
};

struct AlbumListQuery {
  std::optional<std::string> artist_id;
  std::optional<std::string> cursor;
  std::int64_t limit = 50;
  bool include_missing = false;
};

// The filters are independent optionals: the type allows none, one or several of them at once and
// does not say which combinations are meaningful.
struct BrowseQuery {
  std::optional<std::string> album_id;
  std::optional<std::string> artist_id;
  std::optional<std::string> relation;
  std::optional<std::string> cursor;
  std::int64_t limit = 50;
  bool include_missing = false;
};

// The album and artist detail routes and an album's track list.
struct IncludeMissingQuery {
  // PresenceQuery is an alias of this type and not a second one, so a single Record specialisation
  // covers both names; adding one for the alias would be a redefinition.
  bool include_missing = false;
};
using PresenceQuery = IncludeMissingQuery;

struct FolderTracksQuery {
  bool recursive = false;
};

struct KindQuery {
  std::string q;
  std::optional<std::string> kind;
  // Optional, unlike the limit of 50 in the list queries, so the handler can tell a missing limit
  // from a given one.
  std::optional<std::int64_t> limit;
  bool include_missing = false;
};

// The media token travels in `mt`, which is no member: the stream handler
// reads it from the target itself.
struct StreamQuery {
  std::optional<std::string> mode;
  std::optional<std::string> format;
  std::optional<std::string> dsd;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> max_bitrate;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::ListQuery> {
  using T = server_core::dto::ListQuery;
  static constexpr std::string_view name = "ListQuery";
  // In these query tables a std::optional field is listed with optional() and a field with an
  // initialiser with defaulted(). For a target with only a cursor, limit stays 50 and
  // include_missing stays false. The unqualified optional is the json_decode function, not
  // std::optional.
  static constexpr auto members = json_decode::members(optional("cursor", &T::cursor), defaulted("limit", &T::limit),
                                                       defaulted("includeMissing", &T::include_missing));
};

template <>
struct Record<server_core::dto::AlbumListQuery> {
  using T = server_core::dto::AlbumListQuery;
  static constexpr std::string_view name = "AlbumListQuery";
  static constexpr auto members = json_decode::members(optional("artistId", &T::artist_id),
                                                       optional("cursor", &T::cursor), defaulted("limit", &T::limit),
                                                       defaulted("includeMissing", &T::include_missing));
};

template <>
struct Record<server_core::dto::BrowseQuery> {
  using T = server_core::dto::BrowseQuery;
  static constexpr std::string_view name = "BrowseQuery";
  // The wire names are camelCase and the fields snake_case, so each pair is spelled out; a field
  // added to the struct but not listed here is never filled from the query.
  static constexpr auto members = json_decode::members(
      optional("albumId", &T::album_id), optional("artistId", &T::artist_id), optional("relation", &T::relation),
      optional("cursor", &T::cursor), defaulted("limit", &T::limit), defaulted("includeMissing", &T::include_missing));
};

template <>
struct Record<server_core::dto::IncludeMissingQuery> {
  using T = server_core::dto::IncludeMissingQuery;
  static constexpr std::string_view name = "IncludeMissingQuery";
  static constexpr auto members = json_decode::members(defaulted("includeMissing", &T::include_missing));
};

template <>
struct Record<server_core::dto::FolderTracksQuery> {
  using T = server_core::dto::FolderTracksQuery;
  static constexpr std::string_view name = "FolderTracksQuery";
  static constexpr auto members = json_decode::members(defaulted("recursive", &T::recursive));
};

template <>
struct Record<server_core::dto::KindQuery> {
  using T = server_core::dto::KindQuery;
  static constexpr std::string_view name = "KindQuery";
  // q is the only member listed as required among the queries of the library; whether its text is
  // empty is not checked by this table.
  static constexpr auto members = json_decode::members(required("q", &T::q), optional("kind", &T::kind),
                                                       optional("limit", &T::limit),
                                                       defaulted("includeMissing", &T::include_missing));
};

template <>
struct Record<server_core::dto::StreamQuery> {
  using T = server_core::dto::StreamQuery;
  static constexpr std::string_view name = "StreamQuery";
  // Every member is optional, so a target with none of them still describes a valid StreamQuery
  // with all fields empty.
  static constexpr auto members = json_decode::members(
      optional("mode", &T::mode), optional("format", &T::format), optional("dsd", &T::dsd),
      optional("sampleRate", &T::sample_rate), optional("maxBitrate", &T::max_bitrate));
};

}  // namespace json_decode

// These lines stand outside both namespaces, hence the fully qualified names, and below the Record
// specialisations they depend on.
SERVER_CORE_DTO_QUERY(server_core::dto::ListQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::AlbumListQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::BrowseQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::IncludeMissingQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::FolderTracksQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::KindQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::StreamQuery)
