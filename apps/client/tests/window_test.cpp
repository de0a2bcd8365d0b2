// The real window under a private Xvfb: the embedded page, the script bridge,
// the page's policy, close-to-tray and the exit hook.

#include "corvantique_client_lib/lib/identity.hpp"
#include "corvantique_client_lib/lib/program.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/test_port.hpp"
#include "support/fake_dialogs.hpp"
#include "support/fake_server.hpp"
#include "support/xvfb.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "shared_types/version.hpp"

#include <cstdlib>
#include <fstream>
#include <thread>

// Under the sanitizers: GTK, GLib, WebKit and the libraries below them keep
// allocations for the life of the process, which LeakSanitizer would report as
// this program's leaks. Stacks that pass only through our code still count.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name, hence the C linkage. Each entry matches as a
  // part of a name in the allocation's stack, so `libpango` covers every library whose name
  // contains it.
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n"
         "leak:libpango\nleak:libharfbuzz.so\nleak:libcairo.so\nleak:libX11.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libatk\nleak:libepoxy.so\nleak:libsoup-3.0.so\nleak:libayatana\nleak:libdbusmenu\n";
}

// Generated from the placeholder folder for these tests alone.
namespace corvantique_client_lib::shell {
// Declared by hand, so name and namespace must stay those of the generated source or the link
// fails.
AssetTable placeholder_assets();
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace corvantique_client_lib;
using client_test::FakeDialogs;

// A tray whose success the test decides. The configuration is copied out before the result is
// given, so a refused tray still shows that it was asked.
class FakeTray final : public shell::TrayBackend {
 public:
  explicit FakeTray(bool works, shell::TrayConfig* seen) : works_(works), seen_(seen) {}
  bool create(const shell::TrayConfig& config) override {
    if (seen_ != nullptr) *seen_ = config;
    return works_;
  }

 private:
  bool works_;
  shell::TrayConfig* seen_;
};

// Notes when it is shut down and whether the recorded server still ran then.
class OrderEndpoint final : public endpoint::Commands {
 public:
  // The callback runs during the app's shutdown, so what it captures by reference has to outlive
  // the run.
  explicit OrderEndpoint(std::function<void()> at_shutdown) : at_shutdown_(std::move(at_shutdown)) {}
  endpoint::Answer send(const json&) override { return tl::unexpected(std::string("endpoint.no_greeting")); }
  endpoint::Answer list_outputs() override { return json::array(); }
  endpoint::Answer endpoint_info() override { return tl::unexpected(std::string("endpoint.no_greeting")); }
  void shutdown() override { at_shutdown_(); }

 private:
  std::function<void()> at_shutdown_;
};

// One X server serves the whole suite, while the folders are new for each test. The variables are
// set in the test process itself, before the first window is built, because the window lives in
// this process and not in a child.
class DesktopWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new client_test::Xvfb;
    if (xvfb_->ok()) setenv("DISPLAY", xvfb_->display().c_str(), 1);
    // No session bus: the status-notifier tray cannot exist here.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Together with the x11 backend below, this keeps the window off a Wayland desktop the tests
    // may be started from; it has to appear on the Xvfb.
    unsetenv("WAYLAND_DISPLAY");
    // The file chooser keeps its settings in memory, not in the user's dconf.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GDK_BACKEND", "x11", 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  // A failed assertion here makes gtest skip the test's body, so no window is tried without a
  // display.
  void SetUp() override { ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start"; }

  fixture_gen::TempDir dir{"client-window"};
  fs::path bin = dir / "bin";
  fs::path data = dir / "data";

  // Made anew for each app, since it owns its dialogs and is moved into the build. Nothing is put
  // into `bin` here: a test that needs a server installs one, and the endpoint program stays
  // absent. Folder and save dialogs both answer chosen.txt.
  lib::ClientOptions options() {
    lib::ClientOptions o;
    o.host = client_test::host_in(bin, {{"CORVANTIQUE_DATA_DIR", data.string()}});
    o.supervisor.bind_host = "127.0.0.1";
    o.dialogs = std::make_unique<FakeDialogs>(dir / "chosen.txt");
    o.assets = shell::placeholder_assets();
    return o;
  }

  static client_test::Xvfb* xvfb_;
};

client_test::Xvfb* DesktopWindow::xvfb_ = nullptr;

// Builds the app with a hook that runs `scenario` once, at the first load.
std::unique_ptr<lib::ClientApp> build(lib::ClientOptions o, std::function<void(lib::ClientApp&)> scenario) {
  // The hook must be in the options before the app it acts on exists, so the pointer travels
  // through a shared cell that is filled after the build. The flag is shared the same way, because
  // the hook may be copied.
  auto holder = std::make_shared<lib::ClientApp*>(nullptr);
  auto fired = std::make_shared<bool>(false);
  o.on_page_loaded = [holder, fired, scenario](shell::Shell&) {
    // A load before the cell is filled is passed over without using up the one run; later loads do
    // not start the scenario again.
    if (*fired || *holder == nullptr) return;
    *fired = true;
    scenario(**holder);
  };
  auto app = lib::ClientApp::build(std::move(o));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  if (!app) return nullptr;
  *holder = app->get();
  // Moving the unique_ptr leaves the app at its address, so the pointer in the cell stays valid
  // for as long as the caller keeps the app.
  return std::move(*app);
}

// Awaits a script in the page and hands its JSON to `then`.
void script(lib::ClientApp& app, const std::string& body, std::function<void(const shell::Answer&)> then) {
  // The answer may come after the calling hook has returned, so `then` must not refer to that
  // hook's locals.
  app.shell().run_script(body, std::move(then));
}

// Builds the app, runs one page script at the first load, lets `after` look
// at the still open window, then exits; the app stays for more checks.
struct ScriptRun {
  std::unique_ptr<lib::ClientApp> app;
  shell::Answer answer;
  int exit_code = -1;
};

// `body` is a function and not a string because the script is put together at the load, with the
// app at hand.
ScriptRun run_script_once(lib::ClientOptions o, std::function<std::string(lib::ClientApp&)> body,
                          std::function<void(lib::ClientApp&)> after = {}) {
  ScriptRun run;
  run.app = build(std::move(o), [&run, body, after](lib::ClientApp& a) {
    // `after` is held by value as the hook's frame may be gone by now; `run` and the app live on
    // until run() below has returned. The exit is asked for last, so `after` still sees the open
    // window.
    script(a, body(a), [&run, &a, after](const shell::Answer& answer) {
      run.answer = answer;
      if (after) after(a);
      a.shell().request_exit(0);
    });
  });
  // The loop runs until the callback asks for the exit. After a failed build the app is null and
  // the code stays -1, which is why tests assert on `app` first.
  if (run.app) run.exit_code = run.app->run();
  return run;
}

// All zero when the picture could not be decoded, so the size checks fail and no crash follows.
struct Pixels {
  int width = 0, height = 0, near_accent = 0, near_background = 0, total = 0;
};

// Decodes the PNG in memory and compares each pixel with the page's two colours.
Pixels count_pixels(const std::string& png) {
  Pixels p;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf: its pixels may be read only until the loader is released, hence
  // the unref after the loop.
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pb == nullptr) {
    g_object_unref(loader);
    return p;
  }
  p.width = gdk_pixbuf_get_width(pb);
  p.height = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb);
  // Rows may be padded, so the offset uses the stride and not width times channels. With 4
  // channels and a stride of 4720, pixel (2, 1) starts at byte 4720 + 8 = 4728.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  // Each channel may differ by up to 11, which allows for slight blending: for a red of 0x7c (124)
  // the values 113 to 135 pass.
  auto near = [](const guchar* c, int r, int g, int b) {
    return std::abs(c[0] - r) < 12 && std::abs(c[1] - g) < 12 && std::abs(c[2] - b) < 12;
  };
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const guchar* c = px + y * stride + x * n;
      ++p.total;
      if (near(c, 0x7c, 0xb0, 0xff)) ++p.near_accent;
      if (near(c, 0x0f, 0x12, 0x16)) ++p.near_background;
    }
  g_object_unref(loader);
  return p;
}

// The script waits for frames and a short pause before it answers, since a finished load does not
// mean a painted window; the picture is taken after that answer.
TEST_F(DesktopWindow, ShowsTheEmbeddedPageAndIsPhotographed) {
  std::optional<std::string> shot;
  auto run = run_script_once(
      options(),
      [](lib::ClientApp&) {
        // Two frames after the load, the page is on the screen.
        return "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
               "await new Promise(r => setTimeout(r, 300));"
               "return {title: document.title, root: !!document.getElementById('root'), href: location.href,"
               " version: document.getElementById('version').textContent,"
               " w: window.innerWidth, h: window.innerHeight};";
      },
      [&](lib::ClientApp& a) { shot = a.shell().screenshot_png(); });
  ASSERT_TRUE(run.app);
  EXPECT_EQ(run.exit_code, 0);
  const auto& page = run.answer;
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["title"], "Corvantique");
  EXPECT_EQ((*page)["root"], true);
  EXPECT_EQ((*page)["href"], "corvantique://localhost/index.html");
  // The page fills this text from the shell's answer, so it also shows that the bridge worked
  // during a normal load.
  EXPECT_EQ((*page)["version"], "Version 0.2.1");  // read through the bridge
  EXPECT_EQ((*page)["w"], 1180);
  EXPECT_EQ((*page)["h"], 760);

  // The picture is written out before the pixel checks, so it is there to look at when one of them
  // fails.
  ASSERT_TRUE(shot);
  const fs::path out = fs::path(CORVANTIQUE_TEST_BIN_DIR).parent_path() / "test-output";
  fs::create_directories(out);
  std::ofstream(out / "client-window.png", std::ios::binary) << *shot;
  const Pixels p = count_pixels(*shot);
  EXPECT_EQ(p.width, 1180);
  EXPECT_EQ(p.height, 760);
  // The page's dark background fills most of it; its accent disc (160 px
  // across) shows in the middle.
  EXPECT_GT(p.near_background, p.total / 2);
  // A disc 160 px across covers about 20106 pixels (3.1416 × 80 × 80); the lower bound leaves room
  // for blended edges and for what is drawn over it.
  EXPECT_GT(p.near_accent, 15000);
  EXPECT_TRUE(run.app->shell().dark_window());
}

// One script sends all the commands and collects every outcome, so a single window covers the
// whole bridge.
TEST_F(DesktopWindow, BridgeAnswersEveryCommand) {
  auto o = options();
  client_test::install_fake_server(bin, "listen");
  const auto port = fixture_gen::reserved_port();
  auto run = run_script_once(std::move(o), [&](lib::ClientApp&) {
    const std::string local = "http://127.0.0.1:" + std::to_string(port);
    // `run` turns a refusal into {err: ...}; without it the first rejected command would end the
    // script. The awaits in the object literal are evaluated from top to bottom, so the commands
    // go out one after the other in the order written, on which the checks of the recorded
    // programs rely.
    return std::string(
        "const s = window.__CORVANTIQUE_SHELL__;"
        "const run = async (c, args) => { try { return {ok: await s.invoke(c, args)}; }"
        "  catch (e) { return {err: e}; } };"
        "return {"
        " send: await run('send', {request: {cmd: 'play'}}),"
        " sendNoRequest: await run('send', {}),"
        " listOutputs: await run('list_outputs'),"
        " endpointInfo: await run('endpoint_info'),"
        " ensureRemote: await run('ensure_local_server', {url: 'http://192.168.1.20:22050'}),"
        " ensureLocal: await run('ensure_local_server', {url: '" +
        local +
        "'}),"
        " ensureNoUrl: await run('ensure_local_server', {}),"
        " pickRemote: await run('pick_folder', {url: 'http://192.168.1.20:22050'}),"
        " pickLocal: await run('pick_folder', {url: '" +
        local +
        "'}),"
        " save: await run('save_scan_errors', {text: 'x'}),"
        " saveNumber: await run('save_scan_errors', {text: 5}),"
        " dataDir: await run('shell_data_dir'),"
        " openDir: await run('open_data_dir'),"
        " power: await run('power_off'),"
        " unknown: await run('reboot', {}),"
        " wrongCase: await run('Power_Off'),"
        " version: await s.appVersion(),"
        " dark: await s.setDarkWindow(),"
        "};");
  });
  ASSERT_TRUE(run.app);
  ASSERT_TRUE(run.answer) << run.answer.error();
  const json& r = *run.answer;
  // No endpoint program was put into `bin`, so a well-formed endpoint command fails with this
  // error.
  const json not_found = {{"err", "endpoint.daemon_not_found|corvantique-endpoint"}};
  EXPECT_EQ(r["send"], not_found);
  // The arguments are checked before the daemon is looked for: the answer names the missing
  // request although there is no daemon either.
  EXPECT_EQ(r["sendNoRequest"], json({{"err", "invalid arguments of send: `request` is missing"}}));
  EXPECT_EQ(r["listOutputs"], not_found);
  EXPECT_EQ(r["endpointInfo"], not_found);
  // A server on another machine is not the client's to start, yet the call succeeds with null.
  // That nothing was started shows in the count of starts at the end.
  EXPECT_EQ(r["ensureRemote"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["ensureLocal"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["ensureNoUrl"], json({{"err", "invalid arguments of ensure_local_server: `url` is missing"}}));
  EXPECT_EQ(r["pickRemote"], json({{"err", "folder.remote_server"}}));
  EXPECT_EQ(r["pickLocal"], json({{"ok", (dir / "chosen.txt").string()}}));
  EXPECT_EQ(r["save"], json({{"ok", (dir / "chosen.txt").string()}}));
  // Read after the whole script has run, so it also shows that the refused save with a number left
  // the file as it was.
  EXPECT_EQ(client_test::read_file(dir / "chosen.txt"), "x");
  EXPECT_EQ(r["saveNumber"], json({{"err", "invalid arguments of save_scan_errors: `text` must be a string"}}));
  EXPECT_EQ(r["dataDir"], json({{"ok", data.string()}}));
  EXPECT_EQ(r["openDir"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["power"], json({{"ok", nullptr}}));
  // Command names are matched exactly: an unknown name and a known one in other letter case get
  // the same kind of answer.
  EXPECT_EQ(r["unknown"], json({{"err", "command reboot not found"}}));
  EXPECT_EQ(r["wrongCase"], json({{"err", "command Power_Off not found"}}));
  EXPECT_EQ(r["version"], "0.2.1");
  EXPECT_EQ(r["dark"], nullptr);

  // The stand-ins recorded the file manager and the power-off, in call order.
  auto& runner = dynamic_cast<lib::RecordingRunner&>(run.app->programs());
  // The exact count matters: of all the commands above, only opening the data folder and powering
  // off may ask for a program.
  const auto asked = runner.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].command_line(), "C:\\Windows\\explorer.exe " + data.string());
  EXPECT_EQ(asked[1].command_line(), "C:\\Windows\\System32\\shutdown.exe /s /t 3");
  // One start in all: the remote address, the call without an address and the folder dialog for
  // the local server added none.
  EXPECT_EQ(client_test::fake_starts(bin), 1);
}

// Navigations away from the app's page: the window stays where it is, with
// its bridge, and each address goes to the system's browser (the recording
// stand-in here), a new window too; what is no web address goes nowhere.
TEST_F(DesktopWindow, LinksAwayOpenInTheBrowserAndTheWindowKeepsItsPage) {
  // `how` is the start of a script that the quoted address completes. `opened` is set for http,
  // https and mailto addresses and clear for the file address.
  const struct {
    std::string how;  // page script that leaves for the address
    std::string address;
    bool opened;
  } cases[] = {
      {"location.href = ", "https://127.0.0.1:2/listen?a=1", true},
      {"const l = document.createElement('a'); document.body.appendChild(l); l.href = ", "http://127.0.0.2:2/admin",
       true},
      {"const l = document.createElement('a'); document.body.appendChild(l); l.target = '_blank'; l.href = ",
       "http://127.0.0.1:2/new", true},
      {"location.assign(", "mailto:someone@example.com", true},
      {"location.href = ", "file:///etc/passwd", false},
  };
  // A new app for each address, because the load hook fires once per app and the recorded requests
  // belong to the app.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::unique_ptr<lib::ClientApp> app;
    // Starts as an error, so a run that ends without the second script's answer fails the
    // assertion below.
    shell::Answer after = tl::unexpected(std::string("no answer"));
    app = build(options(), [&](lib::ClientApp& a) {
      const std::string close = c.how.back() == '(' ? ")" : c.how[0] == 'c' ? "; l.click()" : "";
      auto ask_again = [&after, &a] {
        // The page, asked again, is still the app's and still has its bridge.
        script(a,
               "return {href: location.href, bridge: typeof window.__CORVANTIQUE_SHELL__, version: await "
               "window.__CORVANTIQUE_SHELL__.appVersion()};",
               [&](const shell::Answer& answer) {
                 after = answer;
                 a.shell().request_exit(0);
               });
      };
      script(a, c.how + "'" + c.address + "'" + close + "; return location.href;",
             [&c, &a, ask_again](const shell::Answer&) {
               // For a refused address there is no request to wait for, so the page is asked again
               // at once.
               if (!c.opened) return ask_again();
               // Until the browser was asked for, or long past when it would have been.
               struct Wait {
                 // Lives on the heap because the timer callback is a plain C function that gets
                 // one pointer and runs after this lambda has returned. `then` is a copy for the
                 // same reason.
                 lib::ClientApp& app;
                 std::function<void()> then;
                 gint64 until;
               };
               // Looks every 20 ms from the window's own loop; a blocking wait here would hold up
               // the loop that has to handle the navigation. After 20 s it goes on regardless, and
               // the count of requests below then reports the missing one.
               g_timeout_add(
                   20,
                   [](gpointer data) -> gboolean {
                     auto* w = static_cast<Wait*>(data);
                     const bool asked = !dynamic_cast<lib::RecordingRunner&>(w->app.programs()).requests().empty();
                     if (!asked && g_get_monotonic_time() < w->until) return G_SOURCE_CONTINUE;
                     // Called before the delete, since the function is part of the object;
                     // removing the source ensures the freed pointer is not used again.
                     w->then();
                     delete w;
                     return G_SOURCE_REMOVE;
                   },
                   new Wait{a, ask_again, g_get_monotonic_time() + 20 * G_USEC_PER_SEC});
             });
    });
    ASSERT_TRUE(app);
    app->run();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["href"], "corvantique://localhost/index.html");
    EXPECT_EQ((*after)["bridge"], "object");
    EXPECT_EQ((*after)["version"], "0.2.1");
    const auto asked = dynamic_cast<lib::RecordingRunner&>(app->programs()).requests();
    if (c.opened) {
      // Exactly one, so an address handed over twice fails as well.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].command_line(), "C:\\Windows\\explorer.exe " + c.address);
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

// Uses the real server, since the point is whether it lets the window's origin read its answers.
// The page has an origin of its own, so a refusal makes fetch reject and the script's error shows
// in the answer.
TEST_F(DesktopWindow, PageReachesTheServerItHadStartedUnderItsPolicy) {
  client_test::install_real_server(bin);
  const auto port = fixture_gen::reserved_port();
  auto run = run_script_once(options(), [&](lib::ClientApp&) {
    const std::string local = "http://127.0.0.1:" + std::to_string(port);
    return std::string(
        "const s = window.__CORVANTIQUE_SHELL__;"
        "await s.invoke('ensure_local_server', {url: '" +
        local +
        "'});"
        "const health = await fetch('" +
        local +
        "/health');"
        "const own = await fetch('/library/albums/al_1?x=1');"
        "const page = await own.text();"
        // An inline script breaks the policy and must not run.
        "window.inlineRan = false;"
        "const el = document.createElement('script'); el.textContent = 'window.inlineRan = true;';"
        "document.body.appendChild(el);"
        "await new Promise(r => setTimeout(r, 100));"
        "const healthBody = await health.text();"
        // A cross-origin answer is readable only when the server allowed
        // the window's origin.
        "return {health: health.status, healthBody,"
        " ownStatus: own.status, ownIsPage: page.includes('id=\"root\"'),"
        " csp: own.headers.get('content-security-policy'), inlineRan: window.inlineRan};");
  });
  ASSERT_TRUE(run.app);
  ASSERT_TRUE(run.answer) << run.answer.error();
  const json& r = *run.answer;
  EXPECT_EQ(r["health"], 200) << r.dump();
  EXPECT_FALSE(r["healthBody"].get<std::string>().empty());
  EXPECT_EQ(r["ownStatus"], 200);
  // A path of the UI's router that is no file, with a query, still gets the page, so such an
  // address can be loaded directly.
  EXPECT_EQ(r["ownIsPage"], true);
  // The policy must come with that answer too, not just with index.html; the inline script shows
  // that it is enforced.
  EXPECT_EQ(r["csp"], lib::content_security_policy());
  EXPECT_EQ(r["inlineRan"], false);
  // The exit hook ended the server the client had started.
  EXPECT_FALSE(corvantique_client_lib::server::probe("127.0.0.1", port));
}

// The scenario closes and reopens the window from inside the load hook and notes the visibility
// after the steps of interest; the order of the shutdown is checked after the run.
TEST_F(DesktopWindow, WithATrayClosingHidesAndQuitEndsEndpointFirstThenServer) {
  client_test::install_fake_server(bin, "listen");
  const auto port = fixture_gen::reserved_port();
  shell::TrayConfig seen;
  auto o = options();
  o.tray = std::make_unique<FakeTray>(true, &seen);
  // Empty until the server runs, so a shutdown before that would be noted as "server not running"
  // and fail the check.
  std::optional<pid_t> server_pid;
  bool server_ran_at_endpoint_shutdown = false;
  int endpoint_shutdowns = 0;
  // Looks at the server's process at the very moment the endpoint is told to stop: still alive
  // means the endpoint went first.
  o.endpoint = std::make_unique<OrderEndpoint>([&] {
    ++endpoint_shutdowns;
    server_ran_at_endpoint_shutdown = server_pid && client_test::process_alive(*server_pid);
  });
  std::vector<bool> visible;
  auto app = build(std::move(o), [&](lib::ClientApp& a) {
    ASSERT_TRUE(a.supervisor().ensure("http://127.0.0.1:" + std::to_string(port)).has_value());
    server_pid = a.supervisor().recorded()->first;
    visible.push_back(a.shell().main_window_visible());
    a.shell().request_close();
    visible.push_back(a.shell().main_window_visible());
    // Three events that must not bring the window back: the right button, a double click and the
    // press of the left button. The release of the left button, further down, does.
    a.on_tray_icon({shell::TrayIconEvent::Kind::Click, shell::PointerButton::Right, shell::ClickState::Up});
    a.on_tray_icon({shell::TrayIconEvent::Kind::DoubleClick, shell::PointerButton::Left, shell::ClickState::Up});
    a.on_tray_icon({shell::TrayIconEvent::Kind::Click, shell::PointerButton::Left, shell::ClickState::Down});
    visible.push_back(a.shell().main_window_visible());
    a.on_tray_icon({shell::TrayIconEvent::Kind::Click, shell::PointerButton::Left, shell::ClickState::Up});
    visible.push_back(a.shell().main_window_visible());
    a.shell().request_close();
    a.on_tray_menu("show");
    visible.push_back(a.shell().main_window_visible());
    a.shell().request_close();
    // Quit while hidden.
    a.on_tray_menu("quit");
  });
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(*app->presence().tray_present);
  EXPECT_TRUE(*app->presence().quitting);
  // In order: open at first, hidden by the close, still hidden after the three ignored events,
  // shown by the left button's release, shown by the menu after another close.
  EXPECT_EQ(visible, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(seen.id, "corvantique");
  EXPECT_EQ(seen.tooltip, "Corvantique");
  // The first of each pair is the id that on_tray_menu is given in the scenario above; the second
  // is the label the user reads.
  EXPECT_EQ(seen.menu, (std::vector<std::pair<std::string, std::string>>{{"show", "Открыть окно"}, {"quit", "Выйти"}}));
  // A PNG file begins with one non-text byte followed by these three letters.
  EXPECT_EQ(seen.icon_png.substr(1, 3), "PNG");
  EXPECT_EQ(endpoint_shutdowns, 1);
  EXPECT_TRUE(server_ran_at_endpoint_shutdown);
  ASSERT_TRUE(server_pid);
  // The server must also have been waited for, since an ended child that was not would still count
  // as alive.
  EXPECT_FALSE(client_test::process_alive(*server_pid));
}

// No case asks for the exit: the close request alone has to end run(), as no tray is left to bring
// a hidden window back.
TEST_F(DesktopWindow, WithoutATrayClosingEndsTheProgramAndItsServer) {
  struct Case {
    const char* name;
    bool indicator;  // the real status-notifier tray (none on this display)
    bool fake_works;
    bool icon;
    bool tray_asked;
  };
  // Three ways to end up without a tray: the real one finds no host, the fake one is asked and
  // refuses, and the last one would work but is not asked because there is no icon.
  const Case cases[] = {
      {"no status-notifier host", true, false, true, false},
      {"tray refused", false, false, true, true},
      {"no default icon", false, true, false, false},
  };
  for (const auto& c : cases) {
    client_test::install_fake_server(bin, "listen");
    const auto port = fixture_gen::reserved_port();
    shell::TrayConfig seen;
    auto o = options();
    if (!c.indicator) o.tray = std::make_unique<FakeTray>(c.fake_works, &seen);
    if (!c.icon) o.icon_png = std::string();
    std::optional<pid_t> server_pid;
    auto app = build(std::move(o), [&](lib::ClientApp& a) {
      ASSERT_TRUE(a.supervisor().ensure("http://127.0.0.1:" + std::to_string(port)).has_value());
      server_pid = a.supervisor().recorded()->first;
      a.shell().request_close();
    });
    ASSERT_TRUE(app) << c.name;
    app->run();
    EXPECT_FALSE(*app->presence().tray_present) << c.name;
    // The id is filled in when create() is called, whatever it returns, so it tells "asked and
    // refused" from "not asked". With the real tray no fake is installed and it stays empty.
    EXPECT_EQ(!seen.id.empty(), c.tray_asked) << c.name;
    EXPECT_FALSE(app->shell().main_window_visible()) << c.name;
    ASSERT_TRUE(server_pid) << c.name;
    EXPECT_FALSE(client_test::process_alive(*server_pid)) << c.name;
  }
}

}  // namespace

namespace {

// The first open file-chooser window, if any.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  // The list belongs to the caller but the widgets in it do not, so the list alone is freed.
  // Hidden choosers are skipped, as a dialog may outlast its answer for a while.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

// The shell's own dialogs, opened from a pool thread and answered as a user
// would: the save dialog offers the suggested name, both are cancelled, and
// the calling thread gets the answers.
TEST_F(DesktopWindow, NativeDialogsAnswerTheirCaller) {
  auto o = options();
  o.dialogs.reset();  // the shell's native dialogs
  // Shared by two threads without a lock: the caller thread writes `saved` and `folder`, which are
  // read after the join, while `phase` and `offered_name` are touched by the window's loop and,
  // after it has ended, by the checks.
  struct Steps {
    std::thread caller;
    pick::Choice saved, folder;
    std::string offered_name;
    int phase = 0;
    lib::ClientApp* app = nullptr;
  } steps;
  auto app = build(std::move(o), [&](lib::ClientApp& a) {
    steps.app = &a;
    // Each call returns only once its dialog is answered, so it needs a thread of its own while
    // the loop shows the dialog and runs the timer below.
    steps.caller = std::thread([&steps] {
      steps.saved = steps.app->shell().dialogs().choose_save_file("corvantique-scan-errors.txt");
      steps.folder = steps.app->shell().dialogs().choose_folder();
    });
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* st = static_cast<Steps*>(data);
          GtkWidget* chooser = open_chooser();
          if (chooser == nullptr) return G_SOURCE_CONTINUE;
          const auto action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser));
          GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
          if (cancel == nullptr) return G_SOURCE_CONTINUE;
          // Phase and kind of dialog must both fit. If the save dialog is still visible at the
          // next turn, phase 1 with a save action matches neither branch and it is not clicked
          // twice.
          if (st->phase == 0 && action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
            st->offered_name = name != nullptr ? name : "";
            // GTK hands over a newly allocated name; g_free accepts null.
            g_free(name);
            gtk_button_clicked(GTK_BUTTON(cancel));  // as the user's click
            st->phase = 1;
            return G_SOURCE_CONTINUE;
          }
          if (st->phase == 1 && action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
            gtk_button_clicked(GTK_BUTTON(cancel));
            st->phase = 2;
            st->app->shell().request_exit(0);
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        &steps);
  });
  ASSERT_TRUE(app);
  app->run();
  // Joined before the results are read. When the page did not load, no thread was started and
  // there is nothing to join.
  if (steps.caller.joinable()) steps.caller.join();
  EXPECT_EQ(steps.offered_name, "corvantique-scan-errors.txt");
  EXPECT_EQ(steps.phase, 2);
  EXPECT_TRUE(std::holds_alternative<pick::Cancelled>(steps.saved));
  EXPECT_TRUE(std::holds_alternative<pick::Cancelled>(steps.folder));
}

std::string client_binary() { return (client_test::build_bin_dir() / "corvantique-client").string(); }

// Runs the built program as a process of its own and watches it from outside, through the X
// server.
TEST_F(DesktopWindow, TheProgramOpensItsWindowAndTouchesNothingElse) {
  fixture_gen::TempDir dir("client-program");
  platform::process::Options o;
  o.env = {{"DISPLAY", xvfb_->display()}, {"CORVANTIQUE_DATA_DIR", (dir / "data").string()}};
  o.out = platform::process::Sink::null();
  o.err = platform::process::Sink::append_to(dir / "client.log");
  auto child = platform::process::spawn(client_binary(), {}, o);
  ASSERT_TRUE(child);

  std::vector<std::pair<int, int>> shown;
  // At most 600 looks with 50 ms between them, so about 30 s for the window to appear.
  for (int i = 0; i < 600 && shown.empty(); ++i) {
    shown = client_test::shown_windows(xvfb_->display(), "Corvantique");
    if (shown.empty()) {
      // A program that has already ended fails at once with its log, without waiting out the rest
      // of the time.
      ASSERT_FALSE(*child->try_wait()) << client_test::read_file(dir / "client.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(shown.size(), 1u) << client_test::read_file(dir / "client.log");
  EXPECT_EQ(shown[0], std::make_pair(1180, 760));
  // It starts nothing by itself and makes no data folder.
  EXPECT_FALSE(fs::exists(dir / "data"));
  // The window would stay open by itself, so the program is killed and then waited for.
  child->kill();
  (void)child->wait();
}

// `out` is compared whole, `err_start` as the beginning of the error output, since the rest of a
// message can vary.
struct ProgramCase {
  std::vector<std::string> args;
  std::string display;
  int status;
  std::string out;
  std::string err_start;
};

TEST(Program, VersionFlagAndMissingDisplay) {
  // The version is printed with an empty or unreachable display, so the flag is handled before a
  // window is tried. An unknown argument likewise ends with 2 and the usage, not with the 101 of a
  // missing display.
  const ProgramCase cases[] = {
      {{"-V"}, "", 0, shared_types::version_line("corvantique-client") + "\n", ""},
      {{"--version"}, ":9999", 0, shared_types::version_line("corvantique-client") + "\n", ""},
      {{}, ":9999", 101, "", "окно клиента не поднялось: "},
      {{"--other"}, ":9999", 2, "", "corvantique-client: unknown argument: --other\nUsage: corvantique-client "},
  };
  for (const auto& c : cases) {
    fixture_gen::TempDir dir("client-program");
    platform::process::Options o;
    o.env = {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", ""}, {"CORVANTIQUE_DATA_DIR", (dir / "data").string()}};
    o.out = platform::process::Sink::append_to(dir / "out");
    o.err = platform::process::Sink::append_to(dir / "err");
    auto child = platform::process::spawn(client_binary(), c.args, o);
    ASSERT_TRUE(child);
    EXPECT_EQ(*child->wait(), c.status);
    EXPECT_EQ(client_test::read_file(dir / "out"), c.out);
    // rfind from position 0 can match at the very start alone, so 0 means "begins with". An empty
    // `err_start` matches whatever was written.
    EXPECT_EQ(client_test::read_file(dir / "err").rfind(c.err_start, 0), 0u) << client_test::read_file(dir / "err");
    EXPECT_FALSE(fs::exists(dir / "data"));
  }
}

}  // namespace
