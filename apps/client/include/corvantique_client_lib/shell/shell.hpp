#pragma once

// The window shell: one desktop window showing a web page served from the
// embedded assets under a custom scheme, the script bridge through which the
// page calls native commands, a tray icon and native dialogs. The client's
// code talks only to this interface; on this system it is GTK 3 with
// WebKitGTK, and no GTK type appears here.
//
// The page sees the bridge as window.__CORVANTIQUE_SHELL__ with
//   invoke(command, args)  -> Promise: the command's JSON answer, or rejected
//                             with its failure string
//   appVersion()           -> Promise<string>
//   setDarkWindow()        -> Promise<null>: the window takes the dark look

#include "corvantique_client_lib/pick/dialogs.hpp"
#include "corvantique_client_lib/shell/assets.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace corvantique_client_lib::shell {

inline constexpr const char* kScheme = "corvantique";
inline constexpr const char* kSchemeHost = "localhost";
inline constexpr const char* kBridgeName = "__CORVANTIQUE_SHELL__";

using Answer = tl::expected<nlohmann::json, std::string>;
using Reply = std::function<void(Answer)>;
// False when the command is unknown: the shell then rejects the call itself.
using InvokeHandler = std::function<bool(const std::string& command, const nlohmann::json& args, Reply reply)>;

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

enum class PointerButton { Left, Middle, Right };
enum class ClickState { Down, Up };
// A tray icon event: a click (button, state, double or not), or the pointer
// entering, moving over or leaving the icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  PointerButton button = PointerButton::Left;
  ClickState state = ClickState::Up;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::string icon_png;                                   // the icon's PNG bytes
  std::vector<std::pair<std::string, std::string>> menu;  // item id, text
  std::function<void(const std::string& item)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// Makes the tray icon; false when there is none to be had.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual bool create(const TrayConfig& config) = 0;
};

// The session's status-notifier tray (libayatana-appindicator). Fails when the
// session bus has no status-notifier watcher: an icon nobody shows would
// leave a hidden window with no way back.
std::unique_ptr<TrayBackend> make_indicator_tray();

class Shell;

struct ShellConfig {
  AssetTable assets;
  std::string csp;      // Content-Security-Policy of every served file
  std::string version;  // appVersion()
  WindowConfig window;
  std::optional<std::string> icon_png;  // the default window icon
  InvokeHandler invoke;
  std::function<void(Shell&)> on_ready;          // once, when the loop runs
  std::function<bool(Shell&)> on_close_request;  // true: the close is prevented
  std::function<void(Shell&)> on_exit;           // the loop's final exit
  std::function<void(Shell&)> on_page_loaded;    // each finished page load
  // A link or a navigation away from the app's own page: the window stays on
  // its page and hands the address (http, https or mailto) here, to open in
  // the system's browser.
  std::function<void(const std::string& uri)> open_external;
  std::unique_ptr<TrayBackend> tray;  // none: make_indicator_tray()
};

class Shell {
 public:
  // Opens the display and builds the window (not shown until run). Fails with
  // the reason, for instance when there is no display.
  static tl::expected<std::unique_ptr<Shell>, std::string> build(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Shows the window at the embedded "index.html" and runs the event loop
  // until the application exits; then on_exit. Answers the exit code.
  int run();

  // From any thread: runs fn on the event loop's thread.
  void post(std::function<void()> fn);

  // Event-loop thread only.
  bool request_exit(int code);
  void show_main_window();  // show, then focus; a missing window is no error
  void hide_main_window();
  bool main_window_visible() const;
  void request_close();  // as the window manager's close button
  bool has_default_icon() const;
  bool create_tray(TrayConfig config);
  bool dark_window() const;
  // Runs an async JavaScript function body in the page; its awaited result
  // as JSON, or the exception's text.
  void run_script(const std::string& body, std::function<void(Answer)> done);
  // The window's pixels as PNG, taken from the screen.
  std::optional<std::string> screenshot_png() const;

  // Native folder and save dialogs; their calls block the calling thread,
  // which must not be the event loop's.
  pick::Dialogs& dialogs();

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvantique_client_lib::shell
