/*
 * Assembles the desktop client and runs it from start to process exit. client_main handles the
 * arguments, loads the embedded assets on a separate thread, gives the options an endpoint
 * controller and calls ClientApp::build, which creates the services, the shell and then the
 * dispatcher between them. While the shell runs, its callbacks lead back into the ClientApp:
 * commands to the dispatcher, tray actions to the window or the exit, and the exit hook to the
 * endpoint and the server. The flags in presence_ link the tray with the decision whether closing
 * the window hides it.
 */
#include "corvantique_client_lib/lib/program.hpp"

#include "corvantique_client_lib/endpoint/controller.hpp"
#include "corvantique_client_lib/lib/identity.hpp"
#include "corvantique_client_lib/paths/commands.hpp"
#include "shared_types/log.hpp"
#include "platform/thread.hpp"
#include "shared_types/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace corvantique_client_lib::lib {
namespace {

namespace log = shared_types::log;
constexpr std::string_view kTarget = "corvantique_client_lib::lib";

constexpr std::string_view kUsage =
    "Usage: corvantique-client [-h | --help | -V | --version]\n"
    "\n"
    "The desktop window around the web UI; it starts the local server and the\n"
    "endpoint when the UI asks. It takes no other arguments.\n"
    "  CORVANTIQUE_DATA_DIR           its data folder, else data beside the program\n"
    "  CORVANTIQUE_LOG_FILE           the local server's log file\n"
    "  SPDLOG_LEVEL                   log filter: a level, or target=level, comma-separated\n";

// A missing asset gives an empty string, which build reads as no icon and which in the end means
// no tray.
std::string embedded_icon() {
  auto icon = shell::find_asset(shell::icon_assets(), "/128x128.png");
  return icon ? icon->body : std::string();
}

}  // namespace

// Starts from 'none' and opens sources by kind. Scripts and styles come from the page's own origin
// alone, while connections and media may also go to http and https addresses, which a separately
// hosted server needs.
std::string content_security_policy() {
  return "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
         "connect-src 'self' ipc: http: https: ws: wss:; img-src 'self' blob: https:; "
         "media-src 'self' blob: http: https:; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

shell::TrayConfig tray_config(const std::string& icon_png) {
  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  config.tooltip = std::string(kProductName);
  config.icon_png = icon_png;
  config.menu = {{std::string(kTrayShow), "Открыть окно"}, {std::string(kTrayQuit), "Выйти"}};
  return config;
}

// Creation order matters: the shell's callbacks refer to the services, and the dispatcher needs
// the finished shell for its dialogs. On failure the partly built app is destroyed and the error
// text returned.
tl::expected<std::unique_ptr<ClientApp>, std::string> ClientApp::build(ClientOptions options) {
  std::unique_ptr<ClientApp> app(new ClientApp);
  // The callbacks keep this raw pointer. It stays valid when app is returned, because moving the
  // unique_ptr does not move the object.
  ClientApp* self = app.get();
  // The shared state, in this order: endpoint side, supervisor, presence.
  app->endpoint_ = options.endpoint ? std::move(options.endpoint) : std::make_unique<endpoint::Unavailable>();
  // Copied and not moved, as options.host is needed again for Services below.
  options.supervisor.host = options.host;
  app->supervisor_ = std::make_unique<server::Supervisor>(std::move(options.supervisor));
  app->programs_ = options.programs ? std::move(options.programs) : std::make_unique<RecordingRunner>();
  app->dialogs_ = std::move(options.dialogs);
  app->icon_png_ = options.icon_png ? *options.icon_png : embedded_icon();
  app->runtime_ = std::make_unique<Runtime>();

  shell::ShellConfig config;
  config.assets = options.assets ? *options.assets : shell::ui_assets();
  config.csp = content_security_policy();
  config.version = std::string(kAppVersion);
  config.window = {"main", std::string(kProductName), kWindowWidth, kWindowHeight, kWindowMinWidth, kWindowMinHeight};
  if (!app->icon_png_->empty()) config.icon_png = app->icon_png_;
  config.invoke = [self](const std::string& command, const nlohmann::json& args, shell::Reply reply) {
    // Until the dispatcher exists the call returns false, just as for an unknown command.
    return self->dispatcher_ && self->dispatcher_->dispatch(command, args, std::move(reply));
  };
  config.on_ready = [self](shell::Shell&) { self->create_tray(); };
  // The callback holds a copy of presence_, yet it sees later changes because the flags are
  // reached through pointers.
  config.on_close_request = [presence = self->presence_](shell::Shell&) { return close_hides_window(presence); };
  config.on_exit = [self](shell::Shell&) {
    // The endpoint daemon goes first, then the server; one lock at a time.
    self->endpoint_->shutdown();
    self->supervisor_->shutdown();
  };
  config.on_page_loaded = std::move(options.on_page_loaded);
  // The system's browser, as Windows opens an address given to its shell.
  config.open_external = [self](const std::string& uri) {
    if (auto started = self->programs_->run({windows_program(paths::kFileManager), {uri}, false}); !started)
      shared_types::log::warn("corvantique_client_lib::lib", "браузер не открылся", {{"error", started.error()}});
  };
  config.tray = std::move(options.tray);

  auto shell = shell::Shell::build(std::move(config));
  if (!shell) return tl::unexpected(shell.error());
  app->shell_ = std::move(*shell);

  // Dialogs given in the options win over the shell's own, so this has to wait until shell_ is
  // set.
  pick::Dialogs& dialogs = app->dialogs_ ? *app->dialogs_ : app->shell_->dialogs();
  app->dispatcher_ = std::make_unique<Dispatcher>(
      Services{options.host, *app->endpoint_, *app->supervisor_, dialogs, *app->programs_}, *app->runtime_);
  return app;
}

ClientApp::~ClientApp() = default;

int ClientApp::run() { return shell_->run(); }

// Runs from on_ready and uses shell_, so it must not be reached before build has stored the shell.
void ClientApp::create_tray() {
  // No default icon, no tray; a tray that cannot be made leaves the flag off
  // and closing the window then ends the program.
  if (!shell_->has_default_icon()) return;
  shell::TrayConfig config = tray_config(*icon_png_);
  config.on_menu = [this](const std::string& item) { on_tray_menu(item); };
  config.on_icon = [this](const shell::TrayIconEvent& event) { on_tray_icon(event); };
  if (shell_->create_tray(std::move(config))) {
    // Set after the tray really exists; setting it earlier could let a closed window hide with no
    // icon to bring it back.
    presence_.tray_present->store(true);
  } else {
    log::info(kTarget, "значка в трее нет: закрытие окна завершит программу");
  }
}

void ClientApp::on_tray_menu(const std::string& item) {
  if (item == kTrayQuit) {
    // The flag goes up before the exit is requested, so a close request raised by that exit
    // already finds it set.
    presence_.quitting->store(true);
    // If the shell does not accept the request, the process is ended directly.
    if (!shell_->request_exit(0)) std::exit(0);
    return;
  }
  shell_->show_main_window();
}

void ClientApp::on_tray_icon(const shell::TrayIconEvent& event) {
  // Reacting to the release alone keeps a click, which has a press and a release, from opening the
  // window twice.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::PointerButton::Left &&
      event.state == shell::ClickState::Up)
    shell_->show_main_window();
}

namespace {

// Carries the options into the loading thread and the result or failure text back out.
struct ContextJob {
  ClientOptions options;
  std::string failure;
  bool failed = false;
};

// Failures are stored in the job, because an exception leaving a thread's function would end the
// process without the message client_main prints.
void make_context(ContextJob* job) {
  try {
    job->options.icon_png = embedded_icon();
    job->options.assets = shell::ui_assets();
    // The page must be there and whole before a window shows it.
    if (!shell::find_asset(*job->options.assets, "/index.html"))
      throw std::runtime_error("the embedded page is damaged");
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  }
}

}  // namespace

int client_main(const std::vector<std::string>& args) {
  shared_types::check_version_flag(kProgramName, args);
  shared_types::check_arguments(kProgramName, args, kUsage);
  (void)log::init({});

  ContextJob job;
  // 8u << 20 is 8 * 1048576 = 8388608 bytes, the 8MiB named in the message. job is shared by
  // reference and read right afterwards, so the call must return after make_context has ended.
  if (!platform::thread::run_with_stack(8u << 20, [&job] { make_context(&job); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (job.failed) {
    std::fprintf(stderr, "%s\n", job.failure.c_str());
    return 101;
  }

  endpoint::ControllerOptions controller;
  controller.host = job.options.host;
  // Creating the controller starts no daemon; that happens with the first command that connects.
  job.options.endpoint = std::make_unique<endpoint::Controller>(std::move(controller));
  auto app = ClientApp::build(std::move(job.options));
  if (!app) {
    std::fprintf(stderr, "окно клиента не поднялось: %s\n", app.error().c_str());
    return 101;
  }
  const int code = (*app)->run();
  // Blocked command work (a dialog whose loop is gone, a server start still
  // waiting) must not hold the process: the children are already ended.
  std::fflush(nullptr);
  // _Exit runs no destructors and flushes no streams, hence the flush before it. Cleanup that must
  // happen on a normal exit belongs in on_exit, since ~ClientApp is not reached here.
  std::_Exit(code);
}

}  // namespace corvantique_client_lib::lib
