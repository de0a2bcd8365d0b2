#pragma once

// The metadata worker: one background thread that works off the queued
// metadata requests, asking the web service for one entity at a time and
// recording every attempt on its row (the body of an answer 200 is cached
// as it came). It sends nothing unless metadata.egress is "1" and a contact
// is set; requests are at least 1.05 s apart, across batches too.
//
// Transient failures (no answer in time, no connection, 429, 503) leave the
// row queued and are tried again later, after a growing delay, up to three
// tries; then, and for every other outcome, the row is settled.

#include "server_core/outbound.hpp"
#include "server_core/state.hpp"

#include "db/db.hpp"
#include "db/user_data.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace server_core::metadata::worker {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

inline constexpr std::int64_t kBatchSize = 16;
inline constexpr std::chrono::seconds kIdlePause{5};
inline constexpr std::chrono::milliseconds kRequestGap{1050};
inline constexpr std::chrono::seconds kLookupTimeout{10};
inline constexpr int kMaxTries = 3;
// Before the second try; doubled before each later one.
inline constexpr std::chrono::seconds kRetryDelay{30};

inline constexpr std::string_view kBadMbid = "MBID не похож на UUID";
inline constexpr std::string_view kTimedOut = "провайдер не ответил за отведённое время";

// The rules' clock. Empty members take the steady clock and a wait that
// stop() cuts short; a test's sleep may advance its own time and return.
struct Clock {
  std::function<TimePoint()> now;
  std::function<void(Duration)> sleep;
};

struct Options {
  std::string base_url;  // scheme and host of the web service, no trailing slash
  Clock clock;
  std::chrono::milliseconds lookup_timeout = kLookupTimeout;
};

// The result of one lookup that got an answer.
struct FetchOutcome {
  std::string outcome;                    // found, not_found, refused, error
  std::optional<std::string> body;        // found only
  std::optional<std::string> last_error;  // the other three
  long status = 0;
};

// base + "/ws/2/<artist|release-group>/<mbid>?fmt=json&inc=aliases+url-rels";
// none when the mbid is not in UUID form (8-4-4-4-12 hex digits, either
// case) or the kind is neither artist nor release_group.
std::optional<std::string> lookup_url(std::string_view base, std::string_view kind, std::string_view mbid);

// "HTTP 503 Service Unavailable"; "<unknown status code>" in place of the
// phrase for a code without one.
std::string status_text(long status);

// "Corvantique/0.2.1 ( <contact> )"
std::string user_agent(std::string_view contact);

// One GET with our User-Agent, the body capped; the answer's status mapped
// to an outcome. Errors are the HTTP client's.
tl::expected<FetchOutcome, outbound::Error> fetch(const state::HttpClient& client, std::string_view agent,
                                                  const std::string& url, std::chrono::milliseconds timeout);

class Worker {
 public:
  // Starts the thread; the first pass begins at once. The gap runs from the
  // end of one exchange to the start of the next.
  Worker(std::weak_ptr<db::Db> db, std::shared_ptr<const state::HttpClient> http, Options options);
  ~Worker();  // stop()
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Ends the thread after the lookup in flight, if any; idempotent.
  void stop();

 private:
  struct Retry {
    int tries = 0;
    TimePoint not_before{};
  };

  void run();
  // Rows handled, or the database error that ended the pass.
  tl::expected<std::int64_t, db::DbError> pass();
  // A transient failure before the last try leaves the row queued.
  void record(const db::Db& db, const db::user_data::MetadataRequestRow& row, FetchOutcome outcome, bool transient);
  TimePoint now() const;
  void sleep(Duration d);
  bool stopping() const;

  std::weak_ptr<db::Db> db_;
  std::shared_ptr<const state::HttpClient> http_;
  Options options_;
  std::map<std::pair<std::string, std::string>, Retry> retries_;
  std::optional<TimePoint> last_request_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Starts the server's worker over the state's database and HTTP client and
// keeps it in the state (the base address: CORVANTIQUE_METADATA_URL when
// set, else the service's own).
void spawn(state::AppState& state);

}  // namespace server_core::metadata::worker
