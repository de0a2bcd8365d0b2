#pragma once

// The event sockets open on each credential, so that a logout or a
// revocation ends them at once: a socket is authenticated only at its
// handshake, and would otherwise go on receiving events.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::ws {

class EventPump;

class CredentialSockets {
 public:
  // session: the credential is a session (not an API key).
  void add(std::string token_id, std::string user_id, bool session, const std::shared_ptr<EventPump>& pump);
  // Closes the sockets of one credential.
  void close_token(std::string_view token_id);
  // Closes the sockets of every session of a user (API keys stay).
  void close_sessions_of(std::string_view user_id);

 private:
  struct Entry {
    std::string token_id;
    std::string user_id;
    bool session = true;
    std::weak_ptr<EventPump> pump;
  };
  template <class Match>
  void close_where(Match match);

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace server_core::library::ws
