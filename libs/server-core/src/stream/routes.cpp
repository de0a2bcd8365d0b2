/*
 * Answers a track's stream request with either the library file or a rendition from the transcode
 * cache. stream_track authenticates and looks up the row within one read scope, serve_stream turns
 * the query into a plan, and serve_rendition finds, joins or starts a build. Targets that can grow
 * are served in chunks while their build runs; the others are built whole on a detached thread.
 * Long waits become deferred responses, whose callbacks own copies of what they need. Failures
 * travel as tl::expected and turn into HTTP responses at the outer edge or just before a deferred
 * answer.
 */
#include "server_core/stream/routes.hpp"

#include "server_core/auth/extractor.hpp"
#include "server_core/extract.hpp"
#include "server_core/stream/cache.hpp"
#include "server_core/stream/delivery.hpp"
#include "server_core/stream/plan.hpp"

#include "db/stream.hpp"
#include "scanner/format/classify.hpp"
#include "shared_types/log.hpp"
#include "shared_types/expected.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace server_core {

namespace library::stream {

namespace {

namespace fs = std::filesystem;
using dto::JsonValue;
using transcode::TranscodeTarget;

constexpr std::string_view kTarget = "server_core::library::stream";
constexpr std::int64_t kChunk = 262144;

// Folds a thrown std::exception into the same error channel that f already uses, so callers check
// one result. f must return a tl::expected with ApiError as its error. The context and cause end
// up in the internal error, with the exception's text after the cause.
template <class F>
auto blocking_step(F&& f, std::string_view context, std::string_view cause) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return tl::unexpected(ApiError::internal("internal.runtime", context, std::string(cause) + ": " + e.what()));
  }
}

// Does for file delivery what blocking_step does for builds, with the delivery error instead. It
// matters most on the detached build thread, where an escaping exception would end the process.
template <class F>
auto delivery_step(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return tl::unexpected(delivery_task_failed(e.what()));
  }
}

// HTTP entity tags include their double quotes, so comparisons with request headers need them in
// place.
std::string entity_tag(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The container is checked before the extension, so a DSD container is refused whatever its file
// is called. A row without a container is judged by extension alone.
bool decodable(const db::stream::StreamRow& row) {
  if (scanner::format::is_dsd_container(row.container ? std::optional<std::string_view>(*row.container) : std::nullopt))
    return false;
  return scanner::format::classify_extension(row.relative_path) == scanner::format::MediaKind::Native;
}

JsonValue text_or_null(const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(); }

std::string content_range(std::int64_t start, std::int64_t end, std::optional<std::uint64_t> total) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
         (total ? std::to_string(*total) : std::string("*"));
}

http::Response answer_of(tl::expected<http::Response, ApiError> r) {
  return r ? std::move(*r) : r.error().into_response();
}

// The 206 of a ranged request to a build in flight, once wait_for(start)
// has answered: one chunk of at most 256 KiB, '*' as the total until the
// build is done.
tl::expected<http::Response, ApiError> growing_chunk(
    const transcode::TranscodeSegment& segment, const RangeRequest& range,
    const tl::expected<transcode::TranscodeSegment::Progress, ApiError>& p, std::string_view content_type,
    const std::string& key) {
  if (!p) {
    shared_types::log::warn(kTarget, "сборка транскода не отдала байт вовремя", {{"error", p.error().message}});
    return tl::unexpected(p.error());
  }
  const auto start = static_cast<std::uint64_t>(range.start);
  // available is a count, so byte start exists only if the count is larger: with 1000 bytes
  // written, start 999 can be read and 1000 cannot. This also catches a build that finished
  // shorter than the requested position.
  if (p->available <= start) return tl::unexpected(range_not_satisfiable(static_cast<std::int64_t>(p->available)));
  // The last byte is the smallest of three limits: the chunk size, what is written, and what was
  // asked. For start 1000000 with 1100000 bytes written and an open end, that is the smaller of
  // 1262143 and 1099999, so 100000 bytes go out.
  std::int64_t end = range.start + (kChunk - 1);
  end = std::min(end, static_cast<std::int64_t>(p->available) - 1);
  end = std::min(end, range.end);
  const auto length = static_cast<std::uint64_t>(end - range.start + 1);
  // The read can fail in two ways, by a returned error or by an exception; the inner branch
  // handles the first and delivery_step the second.
  auto bytes = delivery_step([&]() -> tl::expected<std::string, ApiError> {
    auto chunk = segment.read_chunk(start, length);
    if (!chunk) {
      shared_types::log::warn(kTarget, "растущий сегмент не прочитался", {{"error", chunk.error()}});
      return tl::unexpected(ApiError("media.file_missing", "The transcoded file is not readable"));
    }
    return std::move(*chunk);
  });
  if (!bytes) return shared_types::forward_error(bytes);
  http::Response r = http::Response::empty(206);
  r.body = std::move(*bytes);
  // A finished build gets the finished file's tag: its bytes are the same.
  insert_media_headers(r.headers, content_type, p->complete ? entity_tag(key) : entity_tag(key + "-growing"));
  r.headers.set("content-range",
                content_range(range.start, end, p->complete ? std::optional(p->available) : std::nullopt));
  insert_content_length(r.headers, length);
  return r;
}

// Waits for the whole build, each step allowing the patience without growth,
// then answers the finished file.
void answer_when_built(std::shared_ptr<const transcode::TranscodeSegment> segment, std::uint64_t need,
                       std::string content_type, std::string key, http::CancelToken cancel, http::Answer answer) {
  // Holds the segment by shared_ptr and the strings by value, because it runs after the function
  // that created it has returned.
  auto done = [segment, content_type, key, cancel,
               answer](tl::expected<transcode::TranscodeSegment::Progress, ApiError> p) {
    if (!p) return answer(p.error().into_response());
    // Not finished yet, so wait again, now for the byte at index available, the first one not
    // written. Passing the old need would ask for something that is already there.
    if (!p->complete) return answer_when_built(segment, p->available, content_type, key, cancel, answer);
    // The range is left empty because this path serves only requests that want the whole file.
    answer(answer_of(delivery_step(
        [&] { return serve_complete_file(segment->final_path(), std::nullopt, content_type, entity_tag(key)); })));
  };
  transcode::TranscodeSegment::when(segment, need, std::move(done), [cancel] { return cancel.cancelled(); });
}

// A FLAC or Opus build still running. Whatever must wait for it is answered
// later, holding no handler thread: a request without a range gets the whole
// file once the build is done; a range from byte S gets its chunk once S is
// written.
tl::expected<http::Response, ApiError> serve_growing(std::shared_ptr<const transcode::TranscodeSegment> segment,
                                                     const std::optional<RangeRequest>& range,
                                                     std::string_view content_type, const std::string& key) {
  // The total length is unknown while the build runs, so an answer without a range has to wait for
  // the end. The content type is copied into a string because the view may not outlive this call.
  if (!range) {
    return http::Response::deferred(
        [segment, type = std::string(content_type), key](const http::CancelToken& cancel, http::Answer answer) {
          answer_when_built(segment, 0, type, key, cancel, std::move(answer));
        });
  }
  // A suffix counts back from the end, which a running build does not have yet, so it cannot be
  // resolved here.
  if (range->start < 0) return tl::unexpected(range_not_satisfiable(0));
  // A player behind the build's end is answered at once.
  const auto start = static_cast<std::uint64_t>(range->start);
  // A value here, whether progress or an error, can be answered on the spot; only an empty result
  // leads to the deferred wait below.
  auto now = segment->peek(start);
  if (now) return growing_chunk(*segment, *range, *now, content_type, key);
  // Range, type and key are captured by value, since the wait can outlast the handler's own
  // variables.
  return http::Response::deferred([segment, r = *range, type = std::string(content_type), key](
                                      const http::CancelToken& cancel, http::Answer answer) {
    transcode::TranscodeSegment::when(
        segment, static_cast<std::uint64_t>(r.start),
        [segment, r, type, key, answer](tl::expected<transcode::TranscodeSegment::Progress, ApiError> p) {
          answer(answer_of(growing_chunk(*segment, r, p, type, key)));
        },
        [cancel] { return cancel.cancelled(); });
  });
}

// Serves a build of source for target. The key names the cache file and also forms its entity tag,
// so the file, the tag and the conditional range all depend on the same row and target.
tl::expected<http::Response, ApiError> serve_rendition(const state::AppState& state, const db::stream::StreamRow& row,
                                                       const fs::path& source, const TranscodeTarget& target,
                                                       const std::optional<RangeRequest>& asked,
                                                       const http::Headers& headers) {
  // A cache budget of zero switches off all builds, DoP included, since each of them is served
  // from a cache file.
  if (state.config->transcode_cache_bytes == 0)
    return tl::unexpected(
        ApiError("media.format_unsupported", "Transcoding is disabled on this server")
            .with_details(JsonValue(JsonValue::Object{{"reason", JsonValue("CORVANTIQUE_TRANSCODE_CACHE_MB=0")}})));
  const std::string key = transcode::TranscodeKey::compute(row, target);
  auto final_path = transcode::cache_file_path(state.transcode_dir, key, target.extension());
  if (!final_path)
    return tl::unexpected(
        ApiError::internal("internal.runtime", "transcode path", "transcode key is not a content address"));
  const std::string etag = entity_tag(key);
  // A build's bytes are the same growing and finished: either tag holds.
  const auto range = range_if_unchanged(asked, headers, {etag, entity_tag(key + "-growing")});
  const std::string_view content_type = target.content_type();
  auto& counters = transcode::stats();

  if (target.grows()) {
    // The registry answers with either a finished file or a segment in progress, and the two
    // alternatives below cover both. A finished file is served with ordinary range handling, which
    // also allows suffix ranges.
    auto lookup = blocking_step([&] { return state.transcodes->get_or_start(*final_path, source, target, row); },
                                "transcode registry", "registry worker did not return");
    if (!lookup) return shared_types::forward_error(lookup);
    if (std::holds_alternative<transcode::TranscodeRegistry::Ready>(*lookup))
      return delivery_step([&] { return serve_complete_file(*final_path, range, content_type, etag); });
    return serve_growing(std::get<std::shared_ptr<transcode::TranscodeSegment>>(*lookup), range, content_type, key);
  }

  // A target that cannot grow is usable only once complete, so the choice is between the cached
  // file and a full build.
  if (transcode::cache_hit(*final_path)) {
    counters.hits.fetch_add(1);
    return delivery_step([&] { return serve_complete_file(*final_path, range, content_type, etag); });
  }
  counters.misses.fetch_add(1);
  // Built on a thread of its own, answered when done: the build mostly waits
  // for an ffmpeg slot, and no handler thread waits with it.
  return http::Response::deferred([final_path = *final_path, source, target, row, range,
                                   type = std::string(content_type),
                                   etag](const http::CancelToken&, http::Answer answer) {
    // Copies everything it uses, because the detached thread outlives both the request handler and
    // the enclosing lambda.
    auto build = [=] {
      auto built = blocking_step([&] { return transcode::build_whole_file(final_path, source, target, row); },
                                 "transcode task", "transcode worker did not return");
      if (!built) return answer(built.error().into_response());
      transcode::stats().built.fetch_add(1);
      answer(answer_of(delivery_step([&] { return serve_complete_file(final_path, range, type, etag); })));
    };
    // Starting a thread can fail when the system has none left. The build has not run in that
    // case, so answering from the handler here is the one and only answer.
    try {
      std::thread(build).detach();
    } catch (const std::system_error& e) {
      answer(ApiError::internal("internal.runtime", "transcode task", e.what()).into_response());
    }
  });
}

}  // namespace

tl::expected<http::Response, ApiError> serve_stream(const state::AppState& state, db::pool::ReadScope& scope,
                                                    std::string_view track_id, const dto::StreamQuery& query,
                                                    const http::Headers& headers,
                                                    const http::CancelToken& /*cancel: the layer's waits watch it*/,
                                                    std::shared_ptr<void>* keep) {
  // The result has two layers: the outer one fails on a database error, the inner one is empty
  // when the track does not exist. Hence the two checks after the scope ends.
  auto found = scope.read([&](db::Connection& c) { return db::stream::find_track_stream(c, track_id); });
  // Nothing below reads the database: the connection goes back before any file work.
  scope.end();
  if (!found) return tl::unexpected(from_db_error(std::move(found.error())));
  if (!*found) return tl::unexpected(ApiError("library.track_not_found", "No such track"));
  // Refers into found, which lives until this function returns; deferred work must therefore take
  // a copy of the row.
  const db::stream::StreamRow& row = **found;
  if (row.missing)
    return tl::unexpected(
        ApiError("media.file_missing", "The file behind this track is gone")
            .with_details(JsonValue(JsonValue::Object{{"mediaFileId", JsonValue(row.media_file_id)}})));

  auto plan = transcode::plan_stream(query, transcode::source_of(row.sample_rate, row.bit_depth, row.codec));
  if (!plan) return shared_types::forward_error(plan);
  // Only a row with both a start frame and a frame count is treated as a track inside an image.
  const bool image_track = row.start_frame && row.frames;
  // Null for DoP and transcode plans, so the pointer doubles as the test for the original mode in
  // the branches below.
  const auto* original = std::get_if<transcode::PlanOriginal>(&*plan);
  if (original) {
    // A plain original must be something this server can decode. Asking for native DSD lifts that
    // check, and so does an image track. A DSD container requested without the DSD axis is
    // therefore refused.
    if (!original->dsd && !image_track && !decodable(row))
      return tl::unexpected(ApiError("media.format_unsupported", "This server cannot decode that format")
                                .with_details(JsonValue(JsonValue::Object{{"codec", text_or_null(row.codec)},
                                                                          {"container", text_or_null(row.container)},
                                                                          {"path", JsonValue(row.relative_path)}})));
  } else if (image_track) {
    return tl::unexpected(ApiError("media.image_needs_dsd", "A SACD image track plays as DSD only"));
  }

  if (original) {
    // The tag changes with the row's updated_at, so a client resuming with an If-Range from before
    // an update does not get bytes of two versions joined together.
    const std::string etag = entity_tag(row.media_file_id + "-" + row.updated_at);
    const auto range = range_if_unchanged(request_range(headers), headers, {etag});
    return delivery_step([&] {
      return serve_library_file(row.library_path, row.relative_path, range, media_content_type(row.container), etag,
                                keep);
    });
  }
  // Builds need the real path of the source, and resolving it against the library root can fail or
  // throw, so it happens before any cache work.
  auto source = delivery_step([&] { return resolve_under_root(row.library_path, row.relative_path); });
  if (!source) return shared_types::forward_error(source);
  // A DoP plan leaves the target's profile at its default; only a transcode plan fills it in.
  TranscodeTarget target;
  if (const auto* t = std::get_if<transcode::PlanTranscode>(&*plan)) target.profile = t->profile;
  return serve_rendition(state, row, *source, target, request_range(headers), headers);
}

// Authentication has to come first, because serve_stream ends the shared read scope right after
// its own lookup.
http::Response stream_track(const state::AppState& state, http::Request& request) {
  // The session and the stream row in one read transaction; a revoked
  // session or a removed stream still counts from the next request on.
  db::pool::ReadScope scope(state.db->pool());
  auto caller = extract::media_auth(state, request, scope);
  if (!caller) return caller.error().into_response();
  // A request without a path parameter becomes an empty id and goes through the normal lookup.
  const std::string track_id = request.params.empty() ? std::string() : request.params[0];
  auto query = extract::query_or_malformed<dto::StreamQuery>(request);
  if (!query) return query.error().into_response();
  auto served = serve_stream(state, scope, track_id, *query, request.headers, request.cancel, request.keep);
  if (!served) return served.error().into_response();
  return std::move(*served);
}

}  // namespace library::stream

// The handler keeps its own shared_ptr to the state, so the state lives at least as long as the
// registered route.
void add_stream_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  r.add("GET", "/api/v1/tracks/{track_id}/stream",
        [s](http::Request& request) { return library::stream::stream_track(*s, request); });
}

}  // namespace server_core
