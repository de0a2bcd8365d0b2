#pragma once

// GET /api/v1/tracks/{track_id}/stream: the file as it lies, a DoP
// rendition of a DSD file, or a WAV, FLAC or Opus rendition from the
// transcode cache, with one byte range per request.

#include "server_core/dto/library.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "db/read_scope.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string_view>

namespace server_core {

void add_stream_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::stream {

// Credentials (header, else a media token in mt), the path segment, the
// query, then serve_stream; every failure as the error envelope.
http::Response stream_track(const state::AppState& state, http::Request& request);

// The row, its missing mark, the plan, decodability, the root check, then
// the file, a cached rendition, a fresh build or a growing one. A client
// gone (cancel) ends the wait for a whole growing rendition; the build goes on.
// The row is read in the caller's scope, which is ended once read, and the
// library root kept in `keep` (a connection's Request::keep).
tl::expected<http::Response, ApiError> serve_stream(const state::AppState& state, db::pool::ReadScope& scope,
                                                    std::string_view track_id, const dto::StreamQuery& query,
                                                    const http::Headers& headers, const http::CancelToken& cancel = {},
                                                    std::shared_ptr<void>* keep = nullptr);

}  // namespace library::stream
}  // namespace server_core
