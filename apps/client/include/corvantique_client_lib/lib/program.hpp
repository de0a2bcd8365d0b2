#pragma once

// corvantique-client: the shared state, the window shell with the embedded
// UI, the tray and the hooks, wired together.

#include "corvantique_client_lib/endpoint/commands.hpp"
#include "corvantique_client_lib/lib/dispatch.hpp"
#include "corvantique_client_lib/lib/presence.hpp"
#include "corvantique_client_lib/lib/programs.hpp"
#include "corvantique_client_lib/lib/runtime.hpp"
#include "corvantique_client_lib/server/supervisor.hpp"
#include "corvantique_client_lib/shell/shell.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace corvantique_client_lib::lib {

struct ClientOptions {
  Host host = Host::real();
  std::unique_ptr<endpoint::Commands> endpoint;       // none: endpoint::Unavailable
  server::SupervisorOptions supervisor;               // its host is replaced by `host`
  std::unique_ptr<ProgramRunner> programs;            // none: the recording stand-in
  std::unique_ptr<pick::Dialogs> dialogs;             // none: the shell's native dialogs
  std::unique_ptr<shell::TrayBackend> tray;           // none: the indicator tray
  std::optional<shell::AssetTable> assets;            // none: the embedded UI
  std::optional<std::string> icon_png;                // none: the embedded icon; "" for no icon
  std::function<void(shell::Shell&)> on_page_loaded;  // tests
};

// The tray's look and menu for this client.
shell::TrayConfig tray_config(const std::string& icon_png);

class ClientApp {
 public:
  // Builds the shared state and the window shell; fails with the shell's
  // reason (no display, for one).
  static tl::expected<std::unique_ptr<ClientApp>, std::string> build(ClientOptions options);
  ~ClientApp();
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // The event loop until the application exits; then the exit hook: the
  // endpoint side's shutdown, then the supervisor's. Answers the exit code.
  int run();

  Presence& presence() { return presence_; }
  server::Supervisor& supervisor() { return *supervisor_; }
  ProgramRunner& programs() { return *programs_; }
  shell::Shell& shell() { return *shell_; }

  // The tray's handlers, as the tray calls them.
  void on_tray_menu(const std::string& item);
  void on_tray_icon(const shell::TrayIconEvent& event);

 private:
  ClientApp() = default;
  void create_tray();

  Presence presence_;
  std::unique_ptr<endpoint::Commands> endpoint_;
  std::unique_ptr<server::Supervisor> supervisor_;
  std::unique_ptr<ProgramRunner> programs_;
  std::unique_ptr<pick::Dialogs> dialogs_;
  std::optional<std::string> icon_png_;
  // Destroyed in the reverse order: the runtime's threads are joined first,
  // while the dispatcher they run and the shell they answer through remain.
  std::unique_ptr<shell::Shell> shell_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Runtime> runtime_;
};

// The program, given main's arguments (the program path first): version flag,
// the context made on a thread with an 8 MiB stack, the application, the
// loop. Answers the process's exit status.
int client_main(const std::vector<std::string>& args);

}  // namespace corvantique_client_lib::lib
