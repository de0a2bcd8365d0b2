#pragma once

// Global search: one text matched against the folded index of artists,
// albums and tracks; each group's best hits come back as the browse lists'
// views with their full-text rank. Reads only.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/library.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "db/search.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace server_core {

void add_search_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::search {

using SearchGroup = db::search::SearchKind;

inline constexpr std::int64_t kDefaultLimit = 20;
inline constexpr std::int64_t kMaxLimit = 200;

// "artist"/"artists", "album"/"albums", "track"/"tracks", exactly; anything
// else is validation.field on "kind" "Unknown group '<text>': expected
// artists, albums or tracks".
tl::expected<SearchGroup, ApiError> parse_group(std::string_view text);

// search.query_too_short (details field "q") when q folds to fewer than
// three characters, then the group, the limit clamped to 1..200, and the
// artist, album and track pipelines asked for, one after the other.
tl::expected<dto::SearchResults, ApiError> run_search(const state::AppState& state, const dto::KindQuery& query);

// GET /api/v1/search?q=&kind=&limit=&includeMissing=: 200 SearchResults.
http::Response search(const state::AppState& s, const extract::AuthContext& c, http::Request& r);

}  // namespace library::search
}  // namespace server_core
