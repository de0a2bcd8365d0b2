/*
 * Fetches one API path from a list of directory mirrors and returns the total from the first good
 * answer, then offers helpers that clean, filter and sort the stations. The mirror list comes from
 * the environment or the built-in hosts and is reordered so that recently failed mirrors go last.
 * walk_mirrors races the mirrors on detached threads, runs the caller's decode on its own thread
 * and records each outcome in a process-wide table, which shapes the order of the next walk.
 * Station records pass through filter_stations and station_order before to_station_dto turns them
 * into the reply form.
 */
#include "server_core/radio/directory.hpp"

#include "server_core/radio/station.hpp"

#include "platform/environment.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace server_core::library::radio {
namespace log = shared_types::log;
namespace {

// Applies to one attempt, not to the walk: attempts start at different moments, so a walk over
// several silent mirrors lasts longer than this.
constexpr std::chrono::seconds kAttemptLimit{3};
// A directory list is small; anything larger is a broken mirror.
constexpr std::size_t kBodyCap = 4 * 1024 * 1024;

// Loops so that a scheme pasted twice goes too; mirror_hosts puts exactly one back. The match is
// case-sensitive.
std::string_view strip_scheme(std::string_view host) {
  constexpr std::string_view scheme = "https://";
  while (host.substr(0, scheme.size()) == scheme) host.remove_prefix(scheme.size());
  return host;
}

// Never returns an empty list: a variable that is unset, empty or made only of commas and blanks
// falls back to the built-in mirrors. walk_mirrors relies on this, since it starts mirror 0
// without a check. Entries keep the scheme they were written with.
std::vector<std::string> base_list() {
  const auto seam = platform::environment::get("CORVANTIQUE_RADIO_MIRRORS");
  if (!seam) return builtin_mirrors();
  std::vector<std::string> out;
  std::string_view rest(*seam);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // Without a comma the position is npos and substr takes the whole rest. The trailing slashes
    // go because a path is appended directly to each base.
    auto item = shared_types::text::trim(rest.substr(0, comma));
    while (!item.empty() && item.back() == '/') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return out.empty() ? builtin_mirrors() : out;
}

}  // namespace

// The order matters: it is the order of trial while no mirror is marked as failed.
std::vector<std::string> builtin_mirrors() {
  std::vector<std::string> out;
  for (std::string_view label : {"de1", "nl1", "at1", "all"})
    out.push_back("https://" + std::string(label) + std::string(kApiSuffix));
  return out;
}

// A valid host from the variable goes first and the other mirrors stay behind it as fallbacks.
// Text that is not valid UTF-8 is ignored without a log line, while a host of the wrong form is
// logged and ignored.
std::vector<std::string> mirror_hosts() {
  auto defaults = base_list();
  const auto value = platform::environment::get("CORVANTIQUE_RADIO_HOST");
  if (!value || !shared_types::text::is_valid_utf8(*value)) return defaults;
  const std::string_view host = strip_scheme(shared_types::text::trim(*value));
  const bool well_formed = host.size() >= kApiSuffix.size() &&
                           host.substr(host.size() - kApiSuffix.size()) == kApiSuffix &&
                           host.find('/') == std::string_view::npos;
  if (!well_formed) {
    log::warn(kLogTarget, "radio: зеркало не по форме — беру список по умолчанию", {{"host", host}});
    return defaults;
  }
  std::vector<std::string> out{"https://" + std::string(host)};
  // Skips the chosen host when the list already holds it, so that one walk does not ask it twice.
  // With "nl1" chosen from the built-in four, the order becomes nl1, de1, at1, all.
  for (auto& base : defaults)
    if (base != out.front()) out.push_back(std::move(base));
  return out;
}

// Reads the total as a signed 64-bit number. A header that is missing, malformed or out of range
// gives 0, so 0 can also mean that the total is unknown.
std::int64_t total_count(const std::vector<outbound::Header>& headers) {
  const std::string* value = nullptr;
  for (const auto& h : headers)
    if (shared_types::text::equal_ascii_nocase(h.name, "x-total-count")) {
      value = &h.value;
      break;
    }
  // Only the first matching header counts; a later one is not tried when the first cannot be read.
  if (value == nullptr) return 0;
  for (unsigned char c : *value)
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return 0;
  std::string_view text(*value);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number so that the smallest value fits too.
  std::int64_t acc = 0;
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    // Checks before multiplying, as signed overflow is undefined. At acc = -922337203685477580 a
    // digit 8 passes and lands exactly on the lowest value, while for a digit 9 the bound is
    // -922337203685477579 and the text is refused.
    if (acc < (lowest + digit) / 10) return 0;
    acc = acc * 10 - digit;
  }
  if (negative) return acc;
  // The lowest value has no positive counterpart, so negating it would overflow:
  // "9223372036854775808" gives 0, with a minus sign it is accepted.
  if (acc == lowest) return 0;
  return -acc;
}

// The detailed error goes only to the log; the returned ApiError carries just the label.
ApiError upstream_failure(std::string_view label, std::string_view error) {
  log::warn(kLogTarget, "radio: " + std::string(label), {{"error", error}});
  return ApiError("radio.upstream_unavailable", label);
}

// Admits the first URL it is asked about, the mirror's own, and passes later ones to
// admit_station. The flag lives in the closure, so each request needs a fresh one from here.
outbound::Admit mirror_admission() {
  return [first = true](std::string_view url) mutable -> tl::expected<outbound::Admission, outbound::Refusal> {
    if (first) {
      first = false;
      return outbound::Admission{};
    }
    return admit_station(url);
  };
}

namespace {

// A mirror that has not answered within this is joined by the next one,
// without giving it up: one dead mirror costs a request this much, not the
// attempt limit.
constexpr std::chrono::milliseconds kHedge{500};
// A mirror that failed goes behind the others for this long, so that the
// next requests start where an answer came from.
constexpr std::chrono::seconds kDemotion{60};

// Shared by all walks in the process and keyed by the full base URL. The times come from the
// steady clock, so a change of the wall clock neither shortens nor extends a demotion.
std::mutex g_failed_mutex;
std::map<std::string, std::chrono::steady_clock::time_point> g_failed;  // guarded by g_failed_mutex

// A new failure restarts the demotion period; a success clears the mark at once.
void note_mirror(const std::string& mirror, bool failed) {
  std::lock_guard lock(g_failed_mutex);
  if (failed)
    g_failed[mirror] = std::chrono::steady_clock::now();
  else
    g_failed.erase(mirror);
}

// The attempts of one walk, each on a thread of its own: a request that
// gives up does not wait for the attempts it started.
struct Race {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::size_t, tl::expected<outbound::Response, outbound::Error>>> done;  // guarded by mutex
  // Atomic because the fetching threads poll it without taking the mutex.
  std::atomic<bool> over{false};
};

}  // namespace

// Reorders but drops nothing, so a walk still has mirrors to try when all are marked. The
// partition is stable: with a, b, c and a failed 10 seconds ago the order is b, c, a, and once 60
// seconds have passed it is a, b, c again.
std::vector<std::string> mirror_order(std::vector<std::string> mirrors) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_failed_mutex);
  std::stable_partition(mirrors.begin(), mirrors.end(), [&](const std::string& m) {
    const auto it = g_failed.find(m);
    return it == g_failed.end() || now - it->second >= kDemotion;
  });
  return mirrors;
}

// Runs decode on the calling thread, one body at a time, so decode may write to the caller's
// variables without a lock. A value returned by decode is the reason why the body was refused;
// nullopt accepts it and ends the walk.
tl::expected<std::int64_t, ApiError> walk_mirrors(
    const state::AppState& state, std::string_view path, const QueryPairs& query, std::string_view label,
    const std::function<std::optional<std::string>(std::string_view)>& decode, const http::CancelToken& cancel) {
  // Holds the latest transport or decode error. A bad HTTP status is only logged, so a walk that
  // met nothing else ends with the general message at the bottom.
  std::optional<std::string> recorded;
  const std::string query_text = outbound::form_encode(query);
  const auto mirrors = mirror_order(mirror_hosts());
  auto race = std::make_shared<Race>();
  // Raises the flag on every way out, exceptions included, so that attempts still running learn
  // that nobody waits for them.
  struct Over {
    Race& race;
    ~Over() { race.over = true; }
  } over{*race};
  std::size_t started = 0, finished = 0;
  std::vector<bool> answered(mirrors.size(), false);
  const auto start_next = [&] {
    outbound::Request request;
    request.url = mirrors[started] + std::string(path);
    if (!query_text.empty()) request.url += "?" + query_text;
    request.timeout = kAttemptLimit;
    request.max_body = kBodyCap;
    request.admit = mirror_admission();
    // Captures by value, because the attempt may outlive this call and its parameters.
    request.abandoned = [race, cancel] { return race->over.load() || cancel.cancelled(); };
    // Detached: the first good answer ends the race, and the losers, which
    // share only `race`, stop at their next abandoned() check.
    std::thread([race, client = state.http, request = std::move(request), index = started] {
      auto answer = outbound::fetch(*client, request);
      std::lock_guard lock(race->mutex);
      race->done.emplace_back(index, std::move(answer));
      race->changed.notify_all();
    }).detach();
    ++started;
  };
  // The first mirror starts alone. If all stay silent, the others join at about 500, 1000 and 1500
  // ms, so they overlap instead of each waiting for the previous one to time out.
  start_next();
  auto hedge_at = std::chrono::steady_clock::now() + kHedge;
  while (finished < mirrors.size()) {
    std::unique_lock lock(race->mutex);
    race->changed.wait_until(lock,
                             std::min(hedge_at, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
                             [&] { return !race->done.empty(); });
    // Comes before the queue is read, so a cancelled walk returns no result even if one has just
    // arrived.
    if (cancel.cancelled()) return tl::unexpected(ApiError("radio.upstream_unavailable", "запрос оставлен до ответа"));
    if (race->done.empty()) {
      lock.unlock();
      if (std::chrono::steady_clock::now() >= hedge_at && started < mirrors.size()) {
        start_next();
        hedge_at = std::chrono::steady_clock::now() + kHedge;
      }
      continue;
    }
    // Takes the answer out under the lock and then releases it, so that decoding and logging do
    // not hold up other attempts that want to deliver.
    auto [index, answer] = std::move(race->done.front());
    race->done.pop_front();
    lock.unlock();
    ++finished;
    const std::string& mirror = mirrors[index];
    bool failed = true;
    if (!answer) {
      // A body cut short or too large counts as an unreadable body.
      if (answer.error().kind == outbound::Error::Kind::too_large)
        log::warn(kLogTarget, "radio: тело зеркала не разобрано", {{"mirror", mirror}, {"error", answer.error().text}});
      if (answer.error().kind != outbound::Error::Kind::abandoned) recorded = answer.error().text;
    } else if (answer->status < 200 || answer->status > 299) {
      log::warn(kLogTarget, "radio: зеркало отказало", {{"mirror", mirror}, {"status", answer->status}});
    } else if (auto refused = decode(answer->body)) {
      log::warn(kLogTarget, "radio: тело зеркала не разобрано", {{"mirror", mirror}, {"error", *refused}});
      recorded = std::move(*refused);
    } else {
      failed = false;
    }
    note_mirror(mirror, failed);
    answered[index] = true;
    if (!failed) {
      // Those it overtook are as good as dead for the next requests.
      for (std::size_t i = 0; i < started; ++i)
        if (!answered[i]) note_mirror(mirrors[i], true);
      return total_count(answer->headers);
    }
    // A failure hands over at once.
    if (started < mirrors.size()) {
      start_next();
      hedge_at = std::chrono::steady_clock::now() + kHedge;
    }
  }
  if (recorded) return tl::unexpected(upstream_failure(label, *recorded));
  return tl::unexpected(ApiError("radio.upstream_unavailable", "Каталог радио недоступен"));
}

// Values up to 4608 are taken as kbps already and larger ones as bits per second, rounded to the
// nearest thousand: 320 stays 320, 128000 gives 128 and 127500 also gives 128. bitrate_bands uses
// the same border and must change with it.
std::int64_t bitrate_kbps(std::int64_t bitrate) noexcept {
  if (bitrate <= 4608) return bitrate;
  // (value + 500) / 1000 without overflowing near the top.
  return bitrate / 1000 + (bitrate % 1000 >= 500 ? 1 : 0);
}

std::optional<std::string> non_empty_trimmed(std::string_view text) {
  const auto trimmed = shared_types::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Blank homepage, favicon, tags and country become absent values, whereas identifier, name and
// codec pass through unchanged even when empty.
dto::RadioStationDto to_station_dto(RawStation s) {
  dto::RadioStationDto out;
  out.station_uuid = std::move(s.stationuuid);
  out.name = std::move(s.name);
  out.homepage = non_empty_trimmed(s.homepage);
  out.favicon = non_empty_trimmed(s.favicon);
  out.tags = non_empty_trimmed(s.tags);
  out.country = non_empty_trimmed(s.country);
  out.codec = std::move(s.codec);
  out.bitrate = bitrate_kbps(s.bitrate);
  out.votes = s.votes;
  return out;
}

// Sorts by higher bitrate, then more votes, then name in byte order. Bitrates are compared after
// conversion, so 128 and 128000 count as equal.
bool station_order(const RawStation& a, const RawStation& b) noexcept {
  const auto ka = bitrate_kbps(a.bitrate), kb = bitrate_kbps(b.bitrate);
  if (ka != kb) return ka > kb;
  if (a.votes != b.votes) return a.votes > b.votes;
  return a.name < b.name;
}

// Keeps the first station of each identifier, in input order. Stations without an identifier
// cannot be compared, so all of them stay.
std::vector<RawStation> filter_stations(std::vector<RawStation> stations, std::int64_t min_kbps) {
  std::vector<RawStation> kept;
  std::unordered_set<std::string> seen;
  for (auto& s : stations) {
    // Tested before the identifier is recorded, so a copy that is too low does not block a later
    // copy that qualifies.
    if (bitrate_kbps(s.bitrate) < min_kbps) continue;
    if (!s.stationuuid.empty() && !seen.insert(s.stationuuid).second) continue;
    kept.push_back(std::move(s));
  }
  return kept;
}

// The stable sort leaves stations that tie on all three keys in the order in which the bands
// delivered them.
std::vector<RawStation> merge_bands(std::vector<RawStation> stations, std::int64_t min_kbps) {
  auto kept = filter_stations(std::move(stations), min_kbps);
  std::stable_sort(kept.begin(), kept.end(), station_order);
  return kept;
}

}  // namespace server_core::library::radio
