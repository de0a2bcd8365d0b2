/*
 * Carries user data out to clients and their changes back in. Outgoing types hold plain values
 * that a caller fills and write turns into JSON; larger ones contain smaller ones by value, as a
 * playlist detail contains its entries and each entry its track. Incoming types have no write: a
 * Record specialisation ties their JSON names to their members, and a macro line at the end marks
 * each as a body or a query. A new request therefore needs its struct, its Record and its macro
 * line, in that order.
 */
#pragma once

// A user's own library data as the API shows it: annotations, favorites,
// listening statistics and history, playlists, and the bodies and query of
// the favorite, rating and playlist routes. Every member is written; absent
// values as null.

#include "server_core/dto/library.hpp"
#include "server_core/dto/radio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

struct AnnotationView {
  bool favorited = false;
  // Nullopt means no rating and is written as null, which keeps it apart from a stored number.
  std::optional<std::int64_t> rating;

  void write(JsonWriter& w) const;
};

// One list mixes several kinds of item here, so each row carries its kind as text beside the id.
struct RecentlyAdded {
  std::string kind;
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string added_at;

  void write(JsonWriter& w) const;
};

struct FavoritesView {
  std::vector<ArtistView> artists;
  std::vector<AlbumView> albums;
  std::vector<TrackView> tracks;
  std::vector<FolderView> folders;
  std::vector<RadioFavoriteView> radios;
  std::vector<RecentlyAdded> recent;

  void write(JsonWriter& w) const;
};

struct TopTrack {
  // The id and the play count are plain members, while title and artist may be missing, so a
  // reader must be ready to show a top track by its id alone.
  std::string track_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::int64_t plays = 0;

  void write(JsonWriter& w) const;
};

// Totals and window figures stand side by side, but the length of the window is not part of the
// answer. A default-constructed value describes a user with no plays: zero counts, no first play
// and no top track.
struct ListeningStats {
  std::int64_t total_plays = 0;
  std::optional<std::string> first_played_at;
  std::int64_t unique_tracks = 0;
  std::int64_t library_tracks = 0;
  std::int64_t listening_ms = 0;
  std::int64_t plays_window = 0;
  std::int64_t plays_previous_window = 0;
  std::int64_t listening_ms_window = 0;
  std::int64_t new_tracks_window = 0;
  std::optional<TopTrack> top_track;

  void write(JsonWriter& w) const;
};

struct HistoryEntry {
  TrackView track;
  std::string played_at;
  std::int64_t watched_ms = 0;
  bool completed = false;
  std::string context;
  std::optional<std::string> context_id;

  void write(JsonWriter& w) const;
};

struct PlaylistView {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string kind;  // "manual" or "imported"
  std::string created_at;
  std::string updated_at;
  // Only a count, unlike the member of the same name in PlaylistDetail, which holds the entries
  // themselves.
  std::int64_t items = 0;  // the number of entries
  std::optional<ImageView> cover;

  void write(JsonWriter& w) const;
};

struct PlaylistItemView {
  // If a track is in a playlist twice, its two entries share a track but differ in this id, so the
  // entry id is what tells them apart.
  std::string id;  // of the entry, not of the track
  std::int64_t position = 0;
  TrackView track;

  void write(JsonWriter& w) const;
};

struct PlaylistDetail {
  PlaylistView playlist;
  std::vector<PlaylistItemView> items;

  void write(JsonWriter& w) const;
};

// An entry of an imported text that became no item: its line (from 1), the
// line as written and why ("not_found", "ambiguous", "not_a_file").
struct SkippedEntry {
  std::int64_t line = 0;
  std::string entry;
  std::string reason;
};

struct PlaylistImportResult {
  PlaylistView playlist;
  std::int64_t added = 0;
  // Nothing in the type ties this count to the size of skipped_entries; whoever fills the result
  // has to set both.
  std::int64_t skipped = 0;
  std::vector<SkippedEntry> skipped_entries;  // "skippedEntries", in the order of the text

  void write(JsonWriter& w) const;
};

// Unknown members are refused. The members matter for radio favorites only.
struct PutFavoriteRequest {
  std::optional<std::string> label;
  std::optional<std::string> codec;
  std::optional<std::int64_t> bitrate;
  std::optional<std::string> favicon;
};

struct SetRatingRequest {
  // Any integer decodes: {"value":9} reaches the handler as 9, so code that uses this number
  // before the range check cannot rely on it.
  std::int64_t value = 0;  // 1..5 is the handler's check
};

struct CreatePlaylistRequest {
  std::string name;
  std::optional<std::string> description;
};

struct RenamePlaylistRequest {
  std::string name;
  // An omitted description arrives as nullopt and an empty one as an empty string, so the two can
  // still be told apart after decoding.
  std::optional<std::string> description;
};

// An absent list is an empty one; null or anything but strings is malformed.
struct AddPlaylistTracksRequest {
  // A plain vector, so after decoding {} and {"trackIds":[]} look the same.
  std::vector<std::string> track_ids;
};

struct SetPlaylistOrderRequest {
  // These are entry ids (PlaylistItemView::id), not track ids. With one track held as entries a
  // and b, the list b, a is a distinct order that track ids could not express.
  std::vector<std::string> item_ids;
};

struct ImportPlaylistRequest {
  std::string name;
  std::string content;  // M3U text
};

struct HistoryQuery {
  // No default is set here, so the code that reads the query must choose a limit when this is
  // nullopt.
  std::optional<std::int64_t> limit;
};

// The query of an import whose body is the M3U text itself.
struct ImportPlaylistQuery {
  // May be missing, while the JSON form of the import requires its name; a handler serving both
  // has to deal with a missing name only here.
  std::optional<std::string> name;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::PutFavoriteRequest> {
  using T = server_core::dto::PutFavoriteRequest;
  static constexpr std::string_view name = "PutFavoriteRequest";
  // The sequence is part of the contract, because the array form is read by position and may stop
  // early: ["Jazz","mp3"] sets label and codec and leaves bitrate and favicon absent. Reordering
  // these lines changes what such a body means.
  static constexpr auto members = json_decode::members(defaulted("label", &T::label), defaulted("codec", &T::codec),
                                                       defaulted("bitrate", &T::bitrate),
                                                       defaulted("favicon", &T::favicon));
  // Since every member may be left out, a misspelt one would otherwise pass as a request without
  // it; with this flag the body is refused instead. The other records in this header do not set
  // it.
  static constexpr bool refuse_unknown = true;
};

template <>
struct Record<server_core::dto::SetRatingRequest> {
  using T = server_core::dto::SetRatingRequest;
  static constexpr std::string_view name = "SetRatingRequest";
  static constexpr auto members = json_decode::members(required("value", &T::value));
};

template <>
struct Record<server_core::dto::CreatePlaylistRequest> {
  using T = server_core::dto::CreatePlaylistRequest;
  static constexpr std::string_view name = "CreatePlaylistRequest";
  static constexpr auto members = json_decode::members(required("name", &T::name),
                                                       defaulted("description", &T::description));
};

template <>
struct Record<server_core::dto::RenamePlaylistRequest> {
  using T = server_core::dto::RenamePlaylistRequest;
  static constexpr std::string_view name = "RenamePlaylistRequest";
  static constexpr auto members = json_decode::members(required("name", &T::name),
                                                       defaulted("description", &T::description));
};

template <>
struct Record<server_core::dto::AddPlaylistTracksRequest> {
  using T = server_core::dto::AddPlaylistTracksRequest;
  static constexpr std::string_view name = "AddPlaylistTracksRequest";
  static constexpr auto members = json_decode::members(defaulted("trackIds", &T::track_ids));
};

template <>
struct Record<server_core::dto::SetPlaylistOrderRequest> {
  using T = server_core::dto::SetPlaylistOrderRequest;
  static constexpr std::string_view name = "SetPlaylistOrderRequest";
  static constexpr auto members = json_decode::members(defaulted("itemIds", &T::item_ids));
};

template <>
struct Record<server_core::dto::ImportPlaylistRequest> {
  using T = server_core::dto::ImportPlaylistRequest;
  static constexpr std::string_view name = "ImportPlaylistRequest";
  static constexpr auto members = json_decode::members(required("name", &T::name), required("content", &T::content));
};

template <>
struct Record<server_core::dto::HistoryQuery> {
  using T = server_core::dto::HistoryQuery;
  static constexpr std::string_view name = "HistoryQuery";
  static constexpr auto members = json_decode::members(optional("limit", &T::limit));
};

template <>
struct Record<server_core::dto::ImportPlaylistQuery> {
  using T = server_core::dto::ImportPlaylistQuery;
  static constexpr std::string_view name = "ImportPlaylistQuery";
  static constexpr auto members = json_decode::members(optional("name", &T::name));
};

}  // namespace json_decode

// These lines stay outside the namespaces and after the Record specialisations, since a
// specialisation has to be declared before anything makes use of it. Types read from the request
// body and types read from the query string take different macros.
SERVER_CORE_DTO_BODY(server_core::dto::PutFavoriteRequest)
SERVER_CORE_DTO_BODY(server_core::dto::SetRatingRequest)
SERVER_CORE_DTO_BODY(server_core::dto::CreatePlaylistRequest)
SERVER_CORE_DTO_BODY(server_core::dto::RenamePlaylistRequest)
SERVER_CORE_DTO_BODY(server_core::dto::AddPlaylistTracksRequest)
SERVER_CORE_DTO_BODY(server_core::dto::SetPlaylistOrderRequest)
SERVER_CORE_DTO_BODY(server_core::dto::ImportPlaylistRequest)
SERVER_CORE_DTO_QUERY(server_core::dto::HistoryQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::ImportPlaylistQuery)
