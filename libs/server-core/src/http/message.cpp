/*
 * Looks up and edits headers, builds the kinds of answer a handler can return, and recognises a
 * WebSocket handshake. Header names compare without ASCII case, and repeated names are kept as
 * separate entries in the order added. The Response builders differ in what they fill: body for
 * text, source for a file or producer, later for an answer not yet known, websocket for an
 * upgrade.
 */
#include "server_core/http/message.hpp"

#include <algorithm>

namespace server_core::http {

// The size test must come first: std::equal reads as many characters of b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lx = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
           auto ly = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
           return lx == ly;
         });
}

// The first match wins. The view points into the stored header, so it must not be used after the
// list changes.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : items_)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : items_)
    if (iequals(h.name, name)) out.emplace_back(h.value);
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Every entry of that name goes, and the new one lands at the end. Neither argument may view a
  // string held in this list, since the removal could destroy it.
  remove(name);
  append(name, value);
}

void Headers::append(std::string_view name, std::string_view value) {
  items_.push_back(Header{std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(items_, [&](const Header& h) { return iequals(h.name, name); });
}

Response Response::text(std::uint16_t status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.headers.set("content-type", content_type);
  r.body = std::move(body);
  return r;
}

Response Response::json(std::uint16_t status, std::string body) {
  return text(status, std::move(body), "application/json");
}

Response Response::empty(std::uint16_t status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::file(std::uint16_t status, FileRange range) {
  Response r;
  r.status = status;
  r.source = std::move(range);
  return r;
}

Response Response::stream(std::uint16_t status, Producer producer) {
  Response r;
  r.status = status;
  r.source = std::move(producer);
  return r;
}

Response Response::deferred(Later start) {
  Response r;
  r.later = std::make_shared<const Later>(std::move(start));
  return r;
}

Response then(Response response, std::function<void(Response&)> finish) {
  // A deferred answer may itself resolve to another deferred one. The callback below calls then()
  // again on each, so finish runs only on a response without later.
  if (!response.later) {
    finish(response);
    return response;
  }
  // Sharing the start function keeps it alive after response is gone. Only later is carried over,
  // not a status or headers set beside it.
  auto inner = response.later;
  return Response::deferred([inner, finish = std::move(finish)](const CancelToken& token, Answer answer) {
    (*inner)(token, [finish, answer](Response got) { answer(then(std::move(got), finish)); });
  });
}

Response Response::websocket_upgrade(std::shared_ptr<WebSocketSession> session) {
  Response r;
  r.status = 101;
  r.websocket = std::move(session);
  return r;
}

bool is_websocket_upgrade(const Request& request) {
  if (request.method != "GET") return false;
  auto connection = request.headers.get("connection");
  if (!connection) return false;
  std::string lower(*connection);
  for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // Connection can hold a list, so "keep-alive, Upgrade" has to pass too; hence a search rather
  // than a comparison.
  if (lower.find("upgrade") == std::string::npos) return false;
  auto up = request.headers.get("upgrade");
  if (!up || !iequals(*up, "websocket")) return false;
  if (!request.headers.get("sec-websocket-key")) return false;
  auto version = request.headers.get("sec-websocket-version");
  if (!version || *version != "13") return false;
  return request.version >= 11;
}

}  // namespace server_core::http
