#pragma once

// The nine commands the page may call, by exact name. Each call runs as a
// task of the runtime and answers once: a JSON value, or one failure string
// (a dotted key, optionally "|" and a detail; or a bare text).

#include "corvantique_client_lib/endpoint/commands.hpp"
#include "corvantique_client_lib/lib/host.hpp"
#include "corvantique_client_lib/lib/programs.hpp"
#include "corvantique_client_lib/lib/runtime.hpp"
#include "corvantique_client_lib/pick/dialogs.hpp"
#include "corvantique_client_lib/server/supervisor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvantique_client_lib::lib {

inline constexpr std::array<std::string_view, 10> kCommands = {
    "send",          "list_outputs",  "endpoint_info",  "ensure_local_server", "pick_folder", "save_scan_errors",
    "save_playlist", "open_data_dir", "shell_data_dir", "power_off",
};

using Answer = tl::expected<nlohmann::json, std::string>;
using Reply = std::function<void(Answer)>;

// What the commands reach; owned by the program, alive while it runs.
struct Services {
  Host host;
  endpoint::Commands& endpoint;
  server::Supervisor& supervisor;
  pick::Dialogs& dialogs;
  ProgramRunner& programs;
};

class Dispatcher {
 public:
  Dispatcher(Services services, Runtime& runtime) : services_(std::move(services)), runtime_(runtime) {}

  // False, without calling `reply`, for a name that is none of the nine (the
  // shell then rejects the call as a missing command). Otherwise starts the
  // call's task and returns at once; `reply` is called once from that task.
  // A missing or mistyped argument is answered with the shell's argument
  // failure before the command's work starts.
  bool dispatch(std::string_view command, const nlohmann::json& args, Reply reply);

 private:
  Answer run(std::string_view command, const nlohmann::json& args);

  Services services_;
  Runtime& runtime_;
};

}  // namespace corvantique_client_lib::lib
