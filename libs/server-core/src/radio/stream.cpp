#include "server_core/radio/routes.hpp"
#include "server_core/radio/station.hpp"

#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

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
                                             {{"limit", "1"}}, "не разобран резолв станции");
  if (!lookup) return lookup.error().into_response();
  if (lookup->records.empty()) return ApiError("radio.station_not_found", "Станции нет в каталоге").into_response();
  auto checked = check_station_url(chosen_address(lookup->records.front()));
  if (!checked) return checked.error().into_response();

  // The list is taken here so that the click goes where the lookup went.
  std::thread(report_click, s.http, uuid, mirror_hosts()).detach();

  outbound::Request request;
  request.url = checked->url;
  request.admit = admit_station;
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
  auto upstream = std::make_shared<outbound::Stream>(std::move(*opened));
  auto answer = http::Response::stream(200, http::Producer::blocking([upstream](const http::CancelToken& cancel) {
                                         std::string piece;
                                         while (!cancel.cancelled()) {
                                           switch (upstream->next(piece, std::chrono::milliseconds(250))) {
                                             case outbound::Stream::Step::data:
                                               return http::Chunk::data(std::move(piece));
                                             case outbound::Stream::Step::idle: break;
                                             case outbound::Stream::Step::end: return http::Chunk::end();
                                             case outbound::Stream::Step::failed:
                                               return http::Chunk::failed("radio relay: " + piece);
                                           }
                                         }
                                         return http::Chunk::end();
                                       }));
  answer.headers.set("content-type", content_type);
  answer.headers.set("cache-control", "no-store");
  answer.headers.set("x-content-type-options", "nosniff");
  answer.headers.set("content-security-policy", "sandbox");
  return answer;
}

}  // namespace server_core::library::radio
