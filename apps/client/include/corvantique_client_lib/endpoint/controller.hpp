#pragma once

// The controller of the local endpoint daemon: starts it on first use, finds
// it through its endpoint.json, authenticates, and carries one request and
// one reply at a time. A lost connection is dropped and re-attached (or the
// daemon restarted) on the next command.

#include "corvantique_client_lib/endpoint/commands.hpp"
#include "corvantique_client_lib/lib/host.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "protocol/endpoint/frame.hpp"

namespace corvantique_client_lib::endpoint {

// A started daemon process.
class Daemon {
 public:
  virtual ~Daemon() = default;
  virtual platform::process::ProcessId pid() const = 0;
  // False once the process has ended; true while it runs or when asking fails.
  virtual bool running() = 0;
  // Terminates it and waits for it.
  virtual void end() = 0;
};

// Starts the daemon for the given daemon folder (its endpoint.log already
// emptied); a failure is the controller's failure text.
using Launcher = std::function<tl::expected<std::unique_ptr<Daemon>, std::string>(const std::filesystem::path& dir)>;

// The real program beside the client or on PATH, with "--data-dir" dir.
Launcher program_launcher(lib::Host host);

struct ControllerOptions {
  lib::Host host;
  Launcher launch;  // none: program_launcher(host)
  std::chrono::milliseconds rendezvous_wait{10'000};
  std::chrono::milliseconds rendezvous_poll{50};
  // The wait between two looks at the rendezvous file; none: a real sleep.
  // Tests see each look through it.
  std::function<void(std::chrono::milliseconds)> pause;
  std::chrono::milliseconds reply_timeout{5'000};
  // A load is answered when the daemon's open of the stream ends, which can
  // take as long as the server needs to build a rendition first.
  std::chrono::milliseconds load_reply_timeout{60'000};
};

// The UI's request as its one controller message, or the reader's message.
tl::expected<protocol::endpoint::FromController, std::string> parse_request(const nlohmann::json& request);
// What send, endpoint_info and list_outputs answer.
nlohmann::json status_json(const protocol::endpoint::FromEndpoint& reply);
nlohmann::json identity_json(const protocol::endpoint::Hello& greeting);
nlohmann::json outputs_json(const std::vector<protocol::endpoint::OutputInfo>& outputs);

class Controller final : public Commands {
 public:
  explicit Controller(ControllerOptions options);
  ~Controller() override;

  Answer send(const nlohmann::json& request) override;
  Answer list_outputs() override;
  Answer endpoint_info() override;
  void shutdown() override;

  // Events the daemon wrote on its own, taken apart from the replies, oldest
  // first (at most the last 64 are kept).
  std::vector<protocol::endpoint::Event> take_events();

 private:
  using Reply = tl::expected<protocol::endpoint::FromEndpoint, std::string>;
  tl::expected<void, std::string> connect();
  Reply request(const protocol::endpoint::FromController& message);
  Reply read_reply(bool first_is_reply, std::chrono::milliseconds timeout);
  // A broken frame among those waiting: the decoder's text.
  std::optional<std::string> drain();
  void keep_unsolicited(protocol::endpoint::FromEndpoint message);
  void drop_connection();
  // Runs one command under the lock; a command that throws poisons it.
  Answer guarded(const std::function<Answer()>& command);

  ControllerOptions options_;
  std::mutex lock_;
  bool poisoned_ = false;
  std::unique_ptr<Daemon> daemon_;
  std::optional<protocol::endpoint::Hello> greeting_;
  platform::net::Socket connection_;
  std::unique_ptr<protocol::endpoint::FrameDecoder> decoder_;
  std::deque<protocol::endpoint::FromEndpoint> waiting_;  // decoded, not yet taken
  std::deque<protocol::endpoint::Event> events_;
};

}  // namespace corvantique_client_lib::endpoint
