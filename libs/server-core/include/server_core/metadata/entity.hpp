#pragma once

// Reading a stored answer of the MusicBrainz web service into the view the
// API shows. The body is read straight into small typed records (object or
// array form, unknown keys skipped, a repeated key or a wrong type makes the
// whole body unreadable), then every text is trimmed and the list entries
// that carry nothing are dropped. Nothing is written back.

#include "server_core/dto/metadata.hpp"

#include "db/user_data.hpp"
#include "json_decode/failure.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace server_core::metadata {

// Scheme and host of the service's web site, without a trailing slash; the
// lookups go to the same host unless CORVANTIQUE_METADATA_URL points them
// elsewhere.
inline constexpr std::string_view kSiteBase = "https://musicbrainz.org";

// The path word of a request kind: "artist" for "artist", "release-group"
// for "release_group", none for anything else.
std::optional<std::string_view> path_word(std::string_view kind) noexcept;

}  // namespace server_core::metadata

namespace server_core::helpers {

// The text without leading and trailing Unicode White_Space; none when the
// text was absent or nothing remains.
std::optional<std::string> trim_to_option(std::optional<std::string> text);

}  // namespace server_core::helpers

namespace server_core::metadata::handlers {

// The view of one stored body for a kind ("artist", "release_group"), or the
// reader's error when the body is unreadable. No side effect.
tl::expected<dto::MetadataEntityInfo, json_decode::DecodeFailure> entity_info(std::string_view kind,
                                                                              std::string_view mbid,
                                                                              std::string_view body,
                                                                              std::string_view fetched_at);

// One lookup's answer from the entity's mbid, its cached response and its
// request row. Never fails: an unreadable body is logged at WARN ("кэш
// внешних метаданных не разобран") and leaves `info` empty.
dto::MetadataLookup parse_cached_entity(std::string_view kind, std::optional<std::string> mbid,
                                        std::optional<db::user_data::MetadataResponseRow> response,
                                        std::optional<db::user_data::MetadataRequestRow> request);

}  // namespace server_core::metadata::handlers
