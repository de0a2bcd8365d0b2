/*
 * Answers the requests that browse the host's folders and edit the list of network roots. Each
 * handler first refuses API keys, then validates its input. Root changes answer with the whole
 * list and publish an event when something changed. Folder listings are deferred: the handler
 * checks the path, and Listings reads the folder on a thread of its own, sharing one read among
 * all requests that wait for the same path.
 */
#include "server_core/extract.hpp"
#include "server_core/fs/picker.hpp"
#include "server_core/fs/routes.hpp"
#include "server_core/text.hpp"

#include "../answers.hpp"

#include "shared_types/text.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server_core::fs {
namespace {

using answers::error;

// The host's folders are the owner's to browse at a session; a key handed
// to another program has no business there.
std::optional<ApiError> refuse_api_key(const Caller& caller) {
  if (caller.kind != extract::TokenKind::api_key) return std::nullopt;
  return validation_field("kind", "the server's folders are browsed with a session, not with an API key");
}

// The picker's query string: its failures answer in plain text.
tl::expected<dto::PathQuery, http::Response> path_query(const http::Request& r) {
  auto v = json_decode::decode_query<dto::PathQuery>(r.query);
  if (!v)
    return tl::unexpected(extract::rejection_response(
        json_decode::reject(json_decode::QueryFailure{std::move(v.error())}, json_decode::RejectionForm::plain_text)));
  return std::move(*v);
}

http::Response roots_answer(const state::AppState& s) {
  auto roots = allowed_roots(s);
  if (!roots) return error(roots.error());
  return answers::json(200, dto::FsRoots{std::move(*roots)});
}

void publish_roots_changed(const state::AppState& s, const std::string& path) {
  auto payload = dto::JsonValue::object();
  payload.set("path", dto::JsonValue(path));
  s.events.publish("fs.updated", std::move(payload));
}

http::Response change_roots(const state::AppState& s, RootChange change, const std::string& path) {
  auto changed = change_network_roots(*s.db, change, path);
  if (!changed) return error(changed.error());
  // The event goes out only when the list really changed; the caller gets the current list either
  // way.
  if (*changed) publish_roots_changed(s, path);
  return roots_answer(s);
}

// Folder listings, read off the handler threads: a folder of 100,000
// subfolders takes a while to read, and ten people opening it at once wait
// for one read of it between them.
class Listings {
 public:
  // The first request for a path starts the read, and later ones only add their answer to the
  // list. With three requests the sizes are 1, 2 and 3: one thread starts, and land() calls three
  // answers with the same response.
  void join(const std::string& path, http::Answer answer) {
    {
      // The lock ends before the thread starts, because the catch branch calls land() on this same
      // thread and land() locks mutex_ again.
      std::lock_guard lock(mutex_);
      auto& waiting = flights_[path];
      waiting.push_back(std::move(answer));
      if (waiting.size() > 1) return;
    }
    try {
      std::thread([this, path] { land(path, listed(path)); }).detach();
    } catch (const std::system_error& e) {
      // No thread could be started, so everyone waiting by now gets the error; without this the
      // entry would stay and later requests for the path would wait forever.
      land(path, error(ApiError::internal("internal.runtime", "список папок", e.what())));
    }
  }

 private:
  // Exceptions become a response here: one that left the detached thread would end the process.
  static http::Response listed(const std::string& path) {
    try {
      auto listing = list_checked_directory(path);
      if (!listing) return error(listing.error());
      return answers::json(200, *listing);
    } catch (const std::exception& e) {
      return error(ApiError::internal("internal.runtime", "список папок", e.what()));
    }
  }
  void land(const std::string& path, const http::Response& response) {
    std::vector<http::Answer> waiting;
    {
      std::lock_guard lock(mutex_);
      // The entry is there because each flight lands once and only land() erases it.
      auto it = flights_.find(path);
      waiting = std::move(it->second);
      // Erased in the same locked step that takes the waiters, so a request arriving later starts
      // a fresh read. Nothing is cached.
      flights_.erase(it);
    }
    // Called without the lock, so a slow answer does not block requests for other folders.
    for (auto& answer : waiting) answer(response);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<http::Answer>> flights_;  // guarded by mutex_
};

Listings& listings() {
  static auto* one = new Listings();  // lives on past main's end with threads still reading
  return *one;
}

}  // namespace

http::Response list_roots(const state::AppState& s, const Caller& c, http::Request&) {
  if (auto refused = refuse_api_key(c)) return error(*refused);
  return roots_answer(s);
}

http::Response list_directories(const state::AppState&, const Caller& c, http::Request& r) {
  if (auto refused = refuse_api_key(c)) return error(*refused);
  auto query = path_query(r);
  if (!query) return std::move(query.error());
  // The path's check is a few calls; only the read waits elsewhere.
  auto checked = check_directory_path(query->path);
  if (!checked) return error(checked.error());
  // The path is the canonical one from the check, so different spellings of a folder share one
  // read. The cancel token is not used: a client that gives up does not stop a read that others
  // may wait for.
  return http::Response::deferred([path = std::move(*checked)](const http::CancelToken&, http::Answer answer) {
    listings().join(path, std::move(answer));
  });
}

http::Response add_network_root(const state::AppState& s, const Caller& c, http::Request& r) {
  if (auto refused = refuse_api_key(c)) return error(*refused);
  auto body = extract::map_json_rejection<dto::AddNetworkRootRequest>(r);
  if (!body) return error(body.error());
  // A view into body->path; display_form() makes the copy that is passed on.
  const std::string_view trimmed = shared_types::text::trim(body->path);
  if (trimmed.empty() || text::holds_nul(trimmed)) return error(validation_field("path", "path is empty"));
  // Trailing separators go, so "/mnt/media/" and "/mnt/media" name the same root.
  return change_roots(s, RootChange::add, display_form(trimmed));
}

http::Response remove_network_root(const state::AppState& s, const Caller& c, http::Request& r) {
  if (auto refused = refuse_api_key(c)) return error(*refused);
  auto query = path_query(r);
  if (!query) return std::move(query.error());
  if (text::holds_nul(query->path)) return error(validation_field("path", "path is empty"));
  // Trimmed and shaped as in add_network_root(), so either spelling finds the root that was added.
  return change_roots(s, RootChange::remove, display_form(shared_types::text::trim(query->path)));
}

}  // namespace server_core::fs

namespace server_core {

// Wraps each handler in bind_authed, since all of them need a Caller to check. Adding and removing
// a root share one path and differ by method.
void add_fs_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  r.add("GET", "/api/v1/fs/roots", bind_authed(s, &fs::list_roots));
  r.add("GET", "/api/v1/fs/directories", bind_authed(s, &fs::list_directories));
  r.add("POST", "/api/v1/fs/network", bind_authed(s, &fs::add_network_root));
  r.add("DELETE", "/api/v1/fs/network", bind_authed(s, &fs::remove_network_root));
}

}  // namespace server_core
