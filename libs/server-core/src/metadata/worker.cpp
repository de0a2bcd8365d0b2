/*
 * Runs a background thread that takes due metadata requests from the database, fetches each from
 * the external service and records the outcome. run() repeats pass(), which rechecks the settings,
 * picks a batch, spaces the requests out and hands each result to record(). Temporary failures are
 * deferred with a growing delay, tracked in retries_, and the rest are settled for good. The mutex
 * and condition variable guard the stop flag, so stop() can cut a wait short. The worker holds the
 * database weakly and ends once it is gone.
 */
#include "server_core/metadata/worker.hpp"

#include "server_core/metadata/entity.hpp"
#include "server_core/radio/directory.hpp"

#include "db/metadata.hpp"
#include "db/settings.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace server_core::metadata::worker {
namespace {

constexpr std::string_view kTarget = "server_core::metadata::worker";
// A few MiB: an entity with all its aliases and links stays far below.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// A missing setting counts as off, so nothing is fetched until egress has been switched on.
bool egress_on(const std::optional<std::string>& value) { return value && *value == "1"; }

}  // namespace

// Returns nothing when the mbid is not a UUID or the kind has no path word. Checking the mbid
// first keeps slashes and query characters out of the URL. The base is joined as it is, so it
// should not end in a slash.
std::optional<std::string> lookup_url(std::string_view base, std::string_view kind, std::string_view mbid) {
  if (!shared_types::text::is_uuid_text(mbid)) return std::nullopt;
  auto word = path_word(kind);
  if (!word) return std::nullopt;
  return fmt::format("{}/ws/2/{}/{}?fmt=json&inc=aliases+url-rels", base, *word, mbid);
}

// For example, 404 becomes "HTTP 404 Not Found", and a status outside the table keeps its number
// with a placeholder phrase.
std::string status_text(long status) { return fmt::format("HTTP {:03} {}", status, reason_phrase(status)); }

std::string user_agent(std::string_view contact) { return fmt::format("Corvantique/0.2.1 ( {} )", contact); }

// The error side means that the exchange itself failed. Any HTTP status, 500 included, comes back
// as a FetchOutcome, with a body only for 200 and with last_error for the others.
tl::expected<FetchOutcome, outbound::Error> fetch(const state::HttpClient& client, std::string_view agent,
                                                  const std::string& url, std::chrono::milliseconds timeout) {
  outbound::Request request;
  request.url = url;
  request.headers.push_back({"User-Agent", std::string(agent)});
  request.timeout = timeout;
  request.max_body = kMaxBody;
  // The service's address is configuration and passes as it is; where it
  // redirects to is judged as a radio mirror's redirect is, so an answer
  // from a loopback or private address is never fetched and stored.
  request.admit = library::radio::mirror_admission();
  auto answer = outbound::fetch(client, request);
  if (!answer) return shared_types::forward_error(answer);
  FetchOutcome out;
  out.status = answer->status;
  if (answer->status == 200) {
    out.outcome = "found";
    out.body = shared_types::text::lossy_utf8(answer->body);
    return out;
  }
  const long s = answer->status;
  // 404 is a definite answer that the entity is unknown, and 401, 403 and 429 mean the service
  // declined to serve us. Everything else, such as 500 or 304, is a plain error.
  out.outcome = s == 404 ? "not_found" : (s == 401 || s == 403 || s == 429) ? "refused" : "error";
  out.last_error = status_text(s);
  return out;
}

Worker::Worker(std::weak_ptr<db::Db> db, std::shared_ptr<const state::HttpClient> http, Options options)
    : db_(std::move(db)), http_(std::move(http)), options_(std::move(options)) {
  // The thread starts in the constructor body, when all members are initialised, because run()
  // uses them at once.
  thread_ = std::thread([this] { run(); });
}

Worker::~Worker() { stop(); }

void Worker::stop() {
  {
    // The flag is set under the mutex that sleep() waits with, so a stop cannot slip in between
    // its check and its wait and leave the thread sleeping for the full time.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A repeated call finds nothing left to join. A thread cannot join itself, so a call from the
  // worker thread only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Worker::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

// The default is the steady clock, so changes to the system time do not stretch or shorten gaps
// and retry delays.
TimePoint Worker::now() const { return options_.clock.now ? options_.clock.now() : std::chrono::steady_clock::now(); }

void Worker::sleep(Duration d) {
  if (options_.clock.sleep) {
    options_.clock.sleep(d);
    return;
  }
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wake-ups and returns at once if stop was already requested.
  wake_.wait_for(lock, d, [&] { return stop_; });
}

void Worker::run() {
  while (!stopping()) {
    auto handled = pass();
    if (!handled)
      shared_types::log::warn(kTarget, "итерация метаданных не отработала", {{"error", handled.error().text()}});
    if (db_.expired() || stopping()) return;
    // A pass that handled rows is followed by the next one immediately. The pause applies after an
    // error or an empty pass, which keeps a failing database or a disabled setting from causing a
    // busy loop.
    if (!handled || *handled == 0) sleep(kIdlePause);
  }
}

// Returns how many rows were handled. Zero also covers a database that is gone, egress switched
// off and a blank contact. The locked pointer keeps the database alive for the whole pass.
tl::expected<std::int64_t, db::DbError> Worker::pass() {
  auto db = db_.lock();
  if (!db) return 0;
  auto egress = db::settings::get(db->pool(), "metadata.egress");
  if (!egress) return shared_types::forward_error(egress);
  if (!egress_on(*egress)) return 0;
  auto contact = db::settings::get(db->pool(), "metadata.contact");
  if (!contact) return shared_types::forward_error(contact);
  const std::string trimmed(shared_types::text::trim(contact->value_or("")));
  if (trimmed.empty()) return 0;
  const std::string agent = user_agent(trimmed);

  // Rows waiting for a retry stay at the head of the queue: read past them.
  auto rows = db::metadata::due_requests(db->pool(), kBatchSize + static_cast<std::int64_t>(retries_.size()));
  if (!rows) return shared_types::forward_error(rows);
  // One time reading serves the whole selection, so every row is judged against the same moment.
  const TimePoint at = now();
  std::vector<db::user_data::MetadataRequestRow> batch;
  for (auto& row : *rows) {
    if (static_cast<std::int64_t>(batch.size()) == kBatchSize) break;
    auto waiting = retries_.find({row.kind, row.mbid});
    // Rows whose delay has not run out are passed over. Once it has, the row joins a batch again
    // and keeps its count of tries.
    if (waiting != retries_.end() && waiting->second.not_before > at) continue;
    batch.push_back(std::move(row));
  }

  std::int64_t handled = 0;
  for (const auto& row : batch) {
    if (stopping()) break;
    // A row without a usable URL sends nothing, so it neither waits for the gap nor moves
    // last_request_.
    const auto url = lookup_url(options_.base_url, row.kind, row.mbid);
    // The gap is kept before every request, the first of a batch too.
    if (url && last_request_) {
      const TimePoint due = *last_request_ + kRequestGap;
      if (const TimePoint t = now(); t < due) sleep(due - t);
      if (stopping()) break;
    }
    // Read again for each row, so switching egress off during a batch stops it before the next
    // request. The contact is not reread: agent stays the same for the pass.
    auto again = db::settings::get(db->pool(), "metadata.egress");
    if (!again) return shared_types::forward_error(again);
    if (!egress_on(*again)) break;
    ++handled;
    if (!url) {
      // Trying again cannot repair a malformed key, so the row is settled as an error at once.
      record(*db, row, FetchOutcome{"error", std::nullopt, std::string(kBadMbid), 0}, false);
      continue;
    }
    auto fetched = fetch(*http_, agent, *url, options_.lookup_timeout);
    // Counted from the end of the exchange: the service has seen this
    // request by then, however late it was delivered.
    last_request_ = now();
    if (!fetched) {
      const auto& e = fetched.error();
      const bool timed_out = e.kind == outbound::Error::Kind::timeout;
      const bool transient = timed_out || e.kind == outbound::Error::Kind::transport;
      record(*db, row, FetchOutcome{"error", std::nullopt, timed_out ? std::string(kTimedOut) : e.text, 0}, transient);
      continue;
    }
    // Only these two statuses are worth another try. If the tries run out, 429 settles as
    // "refused" and 503 as "error", following the mapping in fetch().
    const bool transient = fetched->status == 429 || fetched->status == 503;
    record(*db, row, std::move(*fetched), transient);
  }
  return handled;
}

// Either defers the row for another try or settles it with its final outcome. The tries are
// counted in memory only, so a restarted worker counts from zero.
void Worker::record(const db::Db& db, const db::user_data::MetadataRequestRow& row, FetchOutcome outcome,
                    bool transient) {
  const std::pair<std::string, std::string> key{row.kind, row.mbid};
  const std::string now_text = shared_types::now_utc();
  bool retry = false;
  if (transient) {
    Retry& r = retries_[key];
    ++r.tries;
    retry = r.tries < kMaxTries;
    // The delay doubles with each failure: kRetryDelay times 1 after the first, times 2 after the
    // second and times 4 after the third, as long as the tries stay below kMaxTries.
    if (retry) r.not_before = now() + kRetryDelay * (1 << (r.tries - 1));
  }
  // The last try settles with the outcome the answer maps to.
  if (!retry) retries_.erase(key);
  const std::string last_error = outcome.last_error.value_or("");
  auto written = db.writer().call([&](db::Connection& c) -> tl::expected<std::int64_t, db::DbError> {
    if (retry) return db::metadata::defer(c, row.kind, row.mbid, last_error, now_text);
    return db::metadata::settle(c, row.kind, row.mbid, outcome.outcome, outcome.body, outcome.last_error, now_text);
  });
  if (!written) {
    // Not recorded: the row is asked for again as if untried.
    if (retry) retries_.erase(key);
    shared_types::log::warn(kTarget, "попытка метаданных не записана",
                            {{"db_error", written.error().text()}, {"kind", row.kind}});
  }
}

// state.db and state.http must be set before this call, because the worker takes its handles here.
// The configured address replaces the built-in one when present.
void spawn(state::AppState& state) {
  Options options;
  options.base_url = state.config && state.config->metadata_url ? *state.config->metadata_url : std::string(kSiteBase);
  state.metadata_worker = std::make_shared<Worker>(state.db, state.http, std::move(options));
}

}  // namespace server_core::metadata::worker
