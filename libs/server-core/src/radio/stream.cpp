#include "server_core/radio/routes.hpp"
#include "server_core/radio/station.hpp"

#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace server_core::library::radio {
namespace log = shared_types::log;
namespace {

constexpr std::string_view kNotOpened = "станция не открыла поток";

// Only sound passes as sound: anything else could be read as a page by the
// listener's browser.
std::string listener_content_type(const std::string* station) {
  constexpr std::string_view fallback = "application/octet-stream";
  if (station == nullptr) return std::string(fallback);
  std::string_view media = *station;
  media = shared_types::text::trim(media.substr(0, media.find(';')));
  const bool audio = media.size() > 6 && shared_types::text::equal_ascii_nocase(media.substr(0, 6), "audio/");
  if (audio || shared_types::text::equal_ascii_nocase(media, "application/ogg") ||
      shared_types::text::equal_ascii_nocase(media, fallback))
    return *station;
  return std::string(fallback);
}

std::string chosen_address(const RawResolved& record) {
  return shared_types::text::trim(record.url_resolved).empty() ? record.url : record.url_resolved;
}

// A station that has opened must keep sending: a live stream never pauses
// this long, and a relay of a station that went mute would otherwise last
// as long as its listener stays.
constexpr std::chrono::seconds kRelayIdle{30};
// From the request to the station's answer head.
constexpr std::chrono::seconds kStationHead{10};

// One relay's own thread: it waits on the station for the layer's pulls, so
// that a mute station holds neither a handler nor a body thread. The
// producer holds a Feed; when the body ends for any reason the Feed goes,
// the thread stops and the station's connection closes with it.
class Relay {
 public:
  explicit Relay(outbound::Stream upstream) : upstream_(std::move(upstream)) {}

  void pull(const http::CancelToken& cancel, http::ChunkSink sink) {
    std::lock_guard lock(mutex_);
    pulls_.emplace_back(cancel, std::move(sink));
    wake_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    wake_.notify_one();
  }

  void run() {
    auto last_data = std::chrono::steady_clock::now();
    for (;;) {
      std::pair<http::CancelToken, http::ChunkSink> wanted;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !pulls_.empty(); });
        if (closing_) return;
        wanted = std::move(pulls_.front());
        pulls_.pop_front();
      }
      const auto& [cancel, sink] = wanted;
      std::string piece;
      for (;;) {
        if (cancel.cancelled() || closed()) return;
        const auto step = upstream_.next(piece, std::chrono::milliseconds(250));
        if (step == outbound::Stream::Step::data) {
          last_data = std::chrono::steady_clock::now();
          sink(http::Chunk::data(std::move(piece)));
          break;
        }
        if (step == outbound::Stream::Step::end) return sink(http::Chunk::end());
        if (step == outbound::Stream::Step::failed) return sink(http::Chunk::failed("radio relay: " + piece));
        if (std::chrono::steady_clock::now() - last_data >= kRelayIdle)
          return sink(http::Chunk::failed("radio relay: station silent"));
      }
    }
  }

 private:
  bool closed() {
    std::lock_guard lock(mutex_);
    return closing_;
  }
  outbound::Stream upstream_;  // the relay thread's only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<http::CancelToken, http::ChunkSink>> pulls_;  // guarded by mutex_
  bool closing_ = false;                                             // guarded by mutex_
};

struct Feed {
  std::shared_ptr<Relay> relay;
  explicit Feed(std::shared_ptr<Relay> r) : relay(std::move(r)) {}
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  ~Feed() { relay->close(); }
};

tl::expected<http::Producer, std::string> relay_producer(outbound::Stream upstream) {
  auto relay = std::make_shared<Relay>(std::move(upstream));
  try {
    // Detached: the feed's end closes the relay, which the thread sees at
    // its next wake; it shares only `relay`.
    std::thread([relay] { relay->run(); }).detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
  auto feed = std::make_shared<Feed>(relay);
  return http::Producer::async(
      [feed](const http::CancelToken& cancel, http::ChunkSink sink) { feed->relay->pull(cancel, std::move(sink)); });
}

http::Response not_opened(std::string_view error) {
  log::warn(kLogTarget, "radio: " + std::string(kNotOpened), {{"error", error}});
  return ApiError("radio.upstream_unavailable", kNotOpened).into_response();
}

}  // namespace

void report_click(std::shared_ptr<const state::HttpClient> client, std::string station_uuid,
                  std::vector<std::string> mirrors) {
  const std::string suffix = "/json/url/" + outbound::encode_path_segment(station_uuid) + "/click";
  for (const auto& mirror : mirrors) {
    outbound::Request request;
    request.method = "POST";
    request.url = mirror + suffix;
    request.timeout = std::chrono::seconds(3);
    request.admit = mirror_admission();
    auto answer = outbound::fetch(*client, request);
    if (!answer) {
      log::debug(kLogTarget, "radio: зеркало не приняло клик", {{"error", answer.error().text}});
      continue;
    }
    if (answer->status >= 200 && answer->status <= 299) return;
    log::debug(kLogTarget, "radio: клик не засчитан", {{"status", answer->status}});
  }
}

http::Response stream_station(const state::AppState& s, http::Request& r) {
  auto token = extract::stream_credential(r);
  if (!token) return token.error().into_response();
  auto caller = extract::authenticate_token(s, *token, extract::MediaTokens::admitted);
  if (!caller) return caller.error().into_response();
  if (r.params.empty()) return ApiError("not_found.route", "No route matches this path").into_response();
  const std::string& uuid = r.params[0];

  auto lookup = fetch_directory<RawResolved>(s, "/json/stations/byuuid/" + outbound::encode_path_segment(uuid),
                                             {{"limit", "1"}}, "не разобран резолв станции", r.cancel);
  if (!lookup) return lookup.error().into_response();
  if (lookup->records.empty()) return ApiError("radio.station_not_found", "Станции нет в каталоге").into_response();
  auto checked = check_station_url(chosen_address(lookup->records.front()));
  if (!checked) return checked.error().into_response();

  // The list is taken here so that the click goes where the lookup went.
  // Detached: a count sent for the directory's sake, each try within three
  // seconds, that the listener must not wait for.
  std::thread(report_click, s.http, uuid, mirror_order(mirror_hosts())).detach();

  outbound::Request request;
  request.url = checked->url;
  request.admit = admit_station;
  request.head_timeout = kStationHead;
  request.abandoned = [cancel = r.cancel] { return cancel.cancelled(); };
  auto opened = outbound::Stream::open(*s.http, std::move(request));
  if (!opened) {
    const auto& e = opened.error();
    if (e.kind == outbound::Error::Kind::refused && is_rejection(e.text))
      return ApiError("radio.url_rejected", e.text).into_response();
    return not_opened(e.text);
  }
  if (opened->status() < 200 || opened->status() > 299) {
    auto details = dto::JsonValue::object();
    details.set("status", dto::JsonValue(static_cast<std::int64_t>(opened->status())));
    return ApiError("radio.upstream_unavailable", "Станция отказала в открытии потока")
        .with_details(std::move(details))
        .into_response();
  }
  const std::string content_type = listener_content_type(opened->header("content-type"));
  auto producer = relay_producer(std::move(*opened));
  if (!producer)
    return ApiError::internal("internal.runtime", "не собран ответ потока", producer.error()).into_response();
  auto answer = http::Response::stream(200, std::move(*producer));
  answer.headers.set("content-type", content_type);
  answer.headers.set("cache-control", "no-store");
  answer.headers.set("x-content-type-options", "nosniff");
  answer.headers.set("content-security-policy", "sandbox");
  return answer;
}

}  // namespace server_core::library::radio
