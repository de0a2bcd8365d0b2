/*
 * Turns a MusicBrainz JSON body into the metadata view and joins it with the state of the request
 * that fetched it. The Mb structs mirror the JSON, the Record specialisations tie its keys to
 * their fields, and the decoded values are then trimmed and chosen by entity kind. Blank text ends
 * up the same as absent text throughout. For a cached response, a body that cannot be decoded is
 * logged and left out, while the request state is still returned.
 */
#include "server_core/metadata/entity.hpp"

#include "json_decode/record.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include <iterator>
#include <utility>
#include <vector>

namespace server_core::metadata {
namespace {

// Either end may be missing on its own: an artist still active has a begin and no end.
struct MbSpan {
  std::optional<std::string> begin;
  std::optional<std::string> end;
};

struct MbArea {
  std::optional<std::string> name;
};

struct MbUrl {
  std::optional<std::string> resource;
};

// Both parts are optional so that an incomplete relation does not fail the whole body;
// clean_relations drops it later.
struct MbRelation {
  std::optional<std::string> type;
  std::optional<MbUrl> url;
};

struct MbAlias {
  std::optional<std::string> name;
  std::optional<std::string> sort_name;
  std::optional<std::string> locale;
  // The service writes null for every alias that is no locale's primary one.
  std::optional<bool> primary;
  std::optional<std::string> type;
};

// One struct takes both artists and release groups. Fields that belong to the other kind keep
// their defaults, and entity_info picks the right ones.
struct MbEntity {
  std::optional<std::string> name;
  std::optional<std::string> title;  // a release group's name
  std::optional<std::string> sort_name;
  // Not optional, unlike its neighbours: absent text stays an empty string until trim_to_option
  // turns it into nullopt.
  std::string disambiguation;
  std::optional<std::string> type;
  std::optional<std::string> primary_type;
  std::vector<std::string> secondary_types;
  std::optional<std::string> first_release_date;
  std::optional<MbSpan> life_span;
  std::optional<MbArea> area;
  std::vector<MbAlias> aliases;
  std::vector<MbRelation> url_relations;
  // Where the service itself puts the links asked for with inc=url-rels.
  std::vector<MbRelation> relations;
};

}  // namespace
}  // namespace server_core::metadata

namespace json_decode {

using namespace server_core::metadata;

// The specialisations have to stand in json_decode, where the Record template lives, and before
// decode_body<MbEntity> is used below. The structs are in an unnamed namespace, which the using
// directive above makes reachable from here.
template <>
struct Record<MbSpan> {
  static constexpr std::string_view name = "MbSpan";
  static constexpr auto members = json_decode::members(defaulted("begin", &MbSpan::begin),
                                                       defaulted("end", &MbSpan::end));
};

template <>
struct Record<MbArea> {
  static constexpr std::string_view name = "MbArea";
  static constexpr auto members = json_decode::members(defaulted("name", &MbArea::name));
};

template <>
struct Record<MbUrl> {
  static constexpr std::string_view name = "MbUrl";
  static constexpr auto members = json_decode::members(defaulted("resource", &MbUrl::resource));
};

template <>
struct Record<MbRelation> {
  static constexpr std::string_view name = "MbRelation";
  static constexpr auto members = json_decode::members(defaulted("type", &MbRelation::type),
                                                       defaulted("url", &MbRelation::url));
};

// The JSON keys are hyphenated where the fields use underscores, so sort-name fills sort_name.
template <>
struct Record<MbAlias> {
  static constexpr std::string_view name = "MbAlias";
  static constexpr auto members = json_decode::members(
      defaulted("name", &MbAlias::name), defaulted("sort-name", &MbAlias::sort_name),
      defaulted("locale", &MbAlias::locale), defaulted("primary", &MbAlias::primary),
      defaulted("type", &MbAlias::type));
};

// Each key is tied to its field by a member pointer, so the order here need not follow the struct.
// A new field is not filled from JSON until it is listed here.
template <>
struct Record<MbEntity> {
  using T = MbEntity;
  static constexpr std::string_view name = "MbEntity";
  static constexpr auto members = json_decode::members(
      defaulted("name", &T::name), defaulted("sort-name", &T::sort_name),
      defaulted("disambiguation", &T::disambiguation), defaulted("type", &T::type),
      defaulted("primary-type", &T::primary_type), defaulted("secondary-types", &T::secondary_types),
      defaulted("first-release-date", &T::first_release_date), defaulted("life-span", &T::life_span),
      defaulted("area", &T::area), defaulted("aliases", &T::aliases), defaulted("url-relations", &T::url_relations),
      defaulted("relations", &T::relations), defaulted("title", &T::title));
};

}  // namespace json_decode

namespace server_core::metadata {

// Maps a kind to its segment in the site's URLs: release_group becomes release-group. An unknown
// kind gives nullopt, and entity_info then leaves source_url unset.
std::optional<std::string_view> path_word(std::string_view kind) noexcept {
  if (kind == "artist") return std::string_view("artist");
  if (kind == "release_group") return std::string_view("release-group");
  return std::nullopt;
}

}  // namespace server_core::metadata

namespace server_core::helpers {

// Absent, empty and whitespace-only text all become nullopt, and "  Live " becomes "Live". Callers
// can therefore test the result alone to know there is something to show.
std::optional<std::string> trim_to_option(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view kept = shared_types::text::trim(*text);
  if (kept.empty()) return std::nullopt;
  // The trimmed view points into the parameter, which dies on return, so the text is copied out.
  return std::string(kept);
}

}  // namespace server_core::helpers

namespace server_core::metadata::handlers {
namespace {

using helpers::trim_to_option;

constexpr std::string_view kTarget = "server_core::metadata::handlers";

// An alias without a usable name is dropped whole; the other fields may be missing and are passed
// on as absent.
std::vector<dto::MetadataAlias> clean_aliases(std::vector<MbAlias> aliases) {
  std::vector<dto::MetadataAlias> out;
  for (auto& a : aliases) {
    auto name = trim_to_option(std::move(a.name));
    if (!name) continue;
    dto::MetadataAlias alias;
    alias.name = std::move(*name);
    alias.sort_name = trim_to_option(std::move(a.sort_name));
    alias.locale = trim_to_option(std::move(a.locale));
    // Null and absent both mean not primary.
    alias.primary = a.primary.value_or(false);
    alias.kind = trim_to_option(std::move(a.type));
    out.push_back(std::move(alias));
  }
  return out;
}

// Keeps a relation only if both its type and its address survive trimming, so each link returned
// has both. The order of the input is kept.
std::vector<dto::MetadataLink> clean_relations(std::vector<MbRelation> relations) {
  std::vector<dto::MetadataLink> out;
  for (auto& r : relations) {
    // Has to come before the next line, which reads through r.url.
    if (!r.url) continue;
    auto url = trim_to_option(std::move(r.url->resource));
    auto type = trim_to_option(std::move(r.type));
    if (!url || !type) continue;
    out.push_back(dto::MetadataLink{std::move(*type), std::move(*url)});
  }
  return out;
}

}  // namespace

// Decoding is the only step that reports failure. After it, missing or blank values simply stay
// absent in the result, so a sparse body still gives a valid entity. The kind decides the source
// URL, which field supplies the name and which type is preferred.
tl::expected<dto::MetadataEntityInfo, json_decode::DecodeFailure> entity_info(std::string_view kind,
                                                                              std::string_view mbid,
                                                                              std::string_view body,
                                                                              std::string_view fetched_at) {
  auto read = json_decode::decode_body<MbEntity>(body);
  if (!read) return shared_types::forward_error(read);
  // A reference into the decoded result, so the moves below take its strings instead of copying
  // them. A field must not be read again once it has been moved from.
  MbEntity& e = *read;

  dto::MetadataEntityInfo info;
  info.source = "musicbrainz";
  if (auto word = path_word(kind))
    info.source_url = std::string(kSiteBase) + "/" + std::string(*word) + "/" + std::string(mbid);
  info.mbid = std::string(mbid);
  info.fetched_at = std::string(fetched_at);
  // The service names a release group by its title.
  if (kind == "release_group") info.canonical = trim_to_option(std::move(e.title));
  // Serves every other kind, and also a release group whose title is missing or blank.
  if (!info.canonical) info.canonical = trim_to_option(std::move(e.name));
  info.sort_name = trim_to_option(std::move(e.sort_name));
  info.disambiguation = trim_to_option(std::move(e.disambiguation));
  // Both types are trimmed before the choice, so a blank preferred one does not hide the other. A
  // release group with primary-type "Album" and no type gives Album; an artist with type "Group"
  // gives Group.
  auto type = trim_to_option(std::move(e.type));
  auto primary = trim_to_option(std::move(e.primary_type));
  if (kind == "release_group")
    info.entity_type = primary ? std::move(primary) : std::move(type);
  else
    info.entity_type = type ? std::move(type) : std::move(primary);
  // Blank entries are dropped and the rest keep their order.
  for (auto& t : e.secondary_types)
    if (auto kept = trim_to_option(std::move(t))) info.entity_secondary_types.push_back(std::move(*kept));
  if (e.area) info.area = trim_to_option(std::move(e.area->name));
  if (e.life_span) {
    dto::MetadataLifeSpan span{trim_to_option(std::move(e.life_span->begin)),
                               trim_to_option(std::move(e.life_span->end))};
    // A span blank at both ends is left out, so a life_span that is present has at least one date.
    if (span.begin || span.end) info.life_span = std::move(span);
  }
  info.first_release_date = trim_to_option(std::move(e.first_release_date));
  info.aliases = clean_aliases(std::move(e.aliases));
  info.links = clean_relations(std::move(e.relations));
  // These links go after the ones from relations, so the order of the result shows which list came
  // first.
  auto older = clean_relations(std::move(e.url_relations));
  info.links.insert(info.links.end(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
  return info;
}

// The three parts are filled independently: info needs both an mbid and a response, attempt needs
// only a request, and the mbid is passed through either way. A caller can thus get an attempt
// without info, for example when no response is stored yet.
dto::MetadataLookup parse_cached_entity(std::string_view kind, std::optional<std::string> mbid,
                                        std::optional<db::user_data::MetadataResponseRow> response,
                                        std::optional<db::user_data::MetadataRequestRow> request) {
  dto::MetadataLookup lookup;
  if (mbid && response) {
    // A failed decode does not fail the lookup: info stays unset and the warning names the kind
    // and the error.
    auto info = entity_info(kind, *mbid, response->body, response->fetched_at);
    if (info)
      lookup.info = std::move(*info);
    else
      shared_types::log::warn(kTarget, "кэш внешних метаданных не разобран",
                              {{"error", info.error().message()}, {"kind", kind}});
  }
  if (request) {
    dto::MetadataRequestView view;
    view.kind = std::move(request->kind);
    view.mbid = std::move(request->mbid);
    view.state = std::move(request->state);
    view.outcome = std::move(request->outcome);
    view.attempts = request->attempts;
    view.last_error = std::move(request->last_error);
    view.updated_at = std::move(request->updated_at);
    lookup.attempt = std::move(view);
  }
  // Moved only here because entity_info reads the mbid above.
  lookup.mbid = std::move(mbid);
  return lookup;
}

}  // namespace server_core::metadata::handlers
