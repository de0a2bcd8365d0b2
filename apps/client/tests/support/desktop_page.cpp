/*
 * Runs the desktop client with its web view on a virtual display and drives it by scripts, as a
 * user would click through it. desktop_e2e_main() sets up the process environment,
 * DesktopTest::prepare() lays out the programs and the sound device, and run_desktop() runs the
 * app on the calling thread and the test's steps on a second one. Page methods post work to the
 * app's thread and the waiting ones block on a future, so they must be called from that second
 * thread. The helpers build on Page::until(), which repeats a script until it gives an answer or
 * throws, and run_desktop() turns the exception into a test failure.
 */
#include "desktop_page.hpp"

#include "corvantique_client_lib/endpoint/controller.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/test_port.hpp"
#include "support/fake_dialogs.hpp"
#include "support/fake_server.hpp"
#include "support/xvfb.hpp"

#include "platform/process.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

// LeakSanitizer looks this function up by its plain C name at run time, hence extern "C". A
// pattern matches part of a name, so "libpango" covers each library whose name contains it. Leaks
// with a matching frame in their allocation stack are not reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n"
         "leak:libpango\nleak:libharfbuzz.so\nleak:libcairo.so\nleak:libX11.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libatk\nleak:libepoxy.so\nleak:libsoup-3.0.so\nleak:libayatana\nleak:libdbusmenu\n";
}

namespace client_test {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace corvantique_client_lib;

// Runs a program to its end and returns its exit code, or -1 when it could not be started or
// waited for. args must hold at least the program, as front() is taken from it. Its error output
// stays visible in the test's own.
int run(const std::vector<std::string>& args) {
  process::Options options;
  options.out = process::Sink::null();
  options.err = process::Sink::inherit();
  auto child = process::spawn(args.front(), {args.begin() + 1, args.end()}, options);
  if (!child) return -1;
  auto code = child->wait();
  return code ? *code : -1;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// source is an ffmpeg lavfi expression such as "sine=frequency=330:duration=1". ffmpeg ties
// options to the next file named, so codec and the tags have to stand after the input and before
// the output file.
bool make_tagged_track(const fs::path& file, const std::string& source, const std::vector<std::string>& codec,
                       const std::string& album, int number, const std::string& title) {
  std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2"};
  args.insert(args.end(), codec.begin(), codec.end());
  for (const std::string& tag :
       {"title=" + title, std::string("artist=E2E Artist"), "album=" + album, "track=" + std::to_string(number)}) {
    args.push_back("-metadata");
    args.push_back(tag);
  }
  args.push_back(file.string());
  return run(args) == 0;
}

// Runs body as a script in the page and waits for its answer. Reaching the limit does not stop the
// script; only the wait ends.
shell::Answer Page::eval(const std::string& body, std::chrono::seconds limit) {
  // Shared with the callback because the answer may come after the limit, when this function has
  // returned. The promise must still exist then to take it.
  auto done = std::make_shared<std::promise<shell::Answer>>();
  auto answer = done->get_future();
  app_.shell().post([this, body, done] {
    app_.shell().run_script(body, [done](shell::Answer a) { done->set_value(std::move(a)); });
  });
  if (answer.wait_for(limit) != std::future_status::ready) return tl::unexpected(std::string("script timed out"));
  return answer.get();
}

// Repeats body until it answers something other than null or false; 0 and an empty string count as
// an answer. A script that throws is tried again like one that says false. body therefore runs
// many times, and any click in it has to bear that.
json Page::until(const std::string& what, const std::string& body, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last = "nothing";
  while (std::chrono::steady_clock::now() < deadline) {
    auto answer = eval(body);
    if (answer && !answer->is_null() && *answer != json(false)) return *answer;
    // Kept for the final message, so a script can throw with the state it found and have that
    // shown after the timeout.
    last = answer ? answer->dump() : answer.error();
    std::this_thread::sleep_for(250ms);
  }
  // The limit is looked at only between passes, so a slow last script can carry the wait past it.
  throw std::runtime_error("timed out waiting for " + what + " (last answer: " + last + ")");
}

std::optional<std::string> Page::png(const std::string& name) {
  // The pixels lag the page by a few frames: first let those go by.
  eval(
      "for (let i = 0; i < 8; ++i) await new Promise((done) => requestAnimationFrame(done)); "
      "return true;",
      10s);
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto png = done->get_future();
  // The picture is taken on the app's thread, and the promise is shared for the same reason as in
  // eval().
  app_.shell().post([this, done] { done->set_value(app_.shell().screenshot_png()); });
  if (png.wait_for(10s) != std::future_status::ready) return std::nullopt;
  auto bytes = png.get();
  // The picture also goes to the artifacts folder under its name; a second one of the same name
  // replaces it.
  if (bytes) {
    fs::create_directories(artifacts_);
    std::ofstream(artifacts_ / (name + ".png"), std::ios::binary) << *bytes;
  }
  return bytes;
}

void Page::screenshot(const std::string& name) { (void)png(name); }

std::optional<Picture> Page::picture(const std::string& name) {
  const auto bytes = png(name);
  if (!bytes) return std::nullopt;
  // A failed write or close leaves the loader closed.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // close is called only after a write that worked, and both must succeed before the loader's
  // image is used.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                                            nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  // The image belongs to the loader, so its pixels are copied out before the loader is released
  // below.
  GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> out;
  // The copy below takes one byte per colour, so a picture of another depth gives no result.
  if (image != nullptr && gdk_pixbuf_get_bits_per_sample(image) == 8) {
    Picture p;
    p.width = gdk_pixbuf_get_width(image);
    p.height = gdk_pixbuf_get_height(image);
    // A row may be padded: 5 pixels of 3 channels need 15 bytes but can take up 16. Rows are
    // therefore found by the stride, not by the width.
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* bits = gdk_pixbuf_read_pixels(image);
    p.rgb.reserve(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        // With a stride of 16 and 3 channels, the pixel at x = 2, y = 1 starts at byte 16 + 6 =
        // 22.
        const guchar* px = bits + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
        // Takes red, green and blue and drops an alpha channel if there is one, so Picture holds 3
        // bytes a pixel.
        p.rgb.insert(p.rgb.end(), px, px + 3);
      }
    out = std::move(p);
  }
  g_object_unref(loader);
  return out;
}

void Page::resize(int width, int height) {
  app_.shell().post([width, height] {
    // GTK is used from the app's thread only, hence the posted task. The list is the caller's to
    // free, the windows in it are not.
    GList* all = gtk_window_list_toplevels();
    for (GList* at = all; at != nullptr; at = at->next) {
      GtkWindow* window = GTK_WINDOW(at->data);
      // Popups and hidden windows are in the list as well and must keep their size.
      if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)))
        gtk_window_resize(window, width, height);
    }
    g_list_free(all);
  });
  // The resize takes effect later, so this waits until the page itself reports the new size. If it
  // does not get there, until() throws.
  until("the window at " + std::to_string(width) + "x" + std::to_string(height),
        "return innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height) + ";");
}

void Page::exit() {
  app_.shell().post([this] { app_.shell().request_exit(0); });
}

// Puts a function api(method, path, body) in front of a script. It reads the token at each call,
// so a script that stores a token halfway is signed in from its next call on. A failed request
// throws with its status and text, which until() takes as "not yet". server goes into a quoted
// string as it is and must hold no quote.
std::string with_api(const std::string& server, const std::string& body) {
  return "const api = async (method, path, body) => {"
         "  const token = localStorage.getItem('corvantique.token');"
         "  const headers = { 'content-type': 'application/json' };"
         "  if (token) headers.authorization = 'Bearer ' + token;"
         "  const r = await fetch('" +
         server +
         "/api/v1' + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });"
         "  const text = await r.text();"
         "  if (!r.ok) throw new Error(method + ' ' + path + ': ' + r.status + ' ' + text);"
         "  return text ? JSON.parse(text) : null;"
         "};\n" +
         body;
}

// The tab may not be drawn yet after the move to the settings, so the click is tried until there
// is something to click.
void open_audio_tab(Page& page) {
  go_to(page, "/settings");
  page.until("the Audio tab", R"(
    const tab = [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === 'Audio');
    if (!tab) return false;
    tab.click();
    return true;)");
}

// Sets up one run: the sound devices, the programs in bin and a free port for the server. A null
// device stands for a machine without outputs. The link is refused if it exists already, so bin
// has to be fresh.
DesktopRun DesktopTest::prepare(json device) {
  if (device.is_null()) {
    // Set to nothing, the stand-ins replace the system's list all the same.
    setenv("CORVANTIQUE_STANDIN_OUTPUTS", "", 1);
  } else {
    // device is this function's own copy, so the two added fields do not reach the caller.
    device["default"] = true;
    device["capture"] = capture.string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is published.
    std::ofstream(dir / "outputs.json") << json{{"wasapi", json::array({device})}}.dump();
    setenv("CORVANTIQUE_STANDIN_OUTPUTS", (dir / "outputs.json").c_str(), 1);
  }
  install_real_server(bin);
  fs::create_symlink(build_bin_dir() / "corvantique-endpoint", bin / "corvantique-endpoint");
  return {bin, data, dir / "chosen.txt", CORVANTIQUE_TEST_ARTIFACTS,
          "http://127.0.0.1:" + std::to_string(fixture_gen::reserved_port())};
}

// Builds the app, runs it here and runs steps on a second thread. Returns the app's exit code, or
// -1 when it could not be built. Failures inside steps are reported to the test and do not change
// the code.
int run_desktop(const DesktopRun& run, const std::function<void(Page&)>& steps) {
  lib::ClientOptions options;
  options.host = host_in(run.bin, {{"CORVANTIQUE_DATA_DIR", run.data.string()}});
  options.supervisor.bind_host = "127.0.0.1";
  options.dialogs = std::make_unique<FakeDialogs>(run.chosen);
  endpoint::ControllerOptions controller;
  // Copied before options is moved into the app, so the app and the endpoint controller work with
  // the same programs and environment.
  controller.host = options.host;
  options.endpoint = std::make_unique<endpoint::Controller>(std::move(controller));
  auto first_load = std::make_shared<std::promise<void>>();
  auto loaded = std::make_shared<bool>(false);
  options.on_page_loaded = [first_load, loaded](shell::Shell&) {
    // The callback comes again when the page reloads, as in sign_in_with_library(). A promise
    // takes one value and a second set_value() would throw, hence the flag.
    if (!*loaded) first_load->set_value();
    *loaded = true;
  };
  auto built = lib::ClientApp::build(std::move(options));
  if (!built) {
    ADD_FAILURE() << built.error();
    return -1;
  }
  lib::ClientApp& app = **built;
  Page page(app, run.artifacts);
  auto page_loaded = first_load->get_future();

  // The captured references stay valid because run_desktop() joins this thread before it returns.
  std::thread driver([&] {
    // The logs and pictures stay for a look after a failure.
    struct ExitAtEnd {
      Page& page;
      const DesktopRun& run;
      // Runs on each way out of the thread's function, the early return included. Without the exit
      // request app.run() would not return and the test would hang. The error code versions are
      // used because a log that does not exist must not throw out of a destructor.
      ~ExitAtEnd() {
        std::error_code ec;
        fs::create_directories(run.artifacts, ec);
        fs::copy_file(run.data / "endpoint" / "endpoint.log", run.artifacts / "endpoint.log",
                      fs::copy_options::overwrite_existing, ec);
        fs::copy_file(run.data / "server.log", run.artifacts / "server.log", fs::copy_options::overwrite_existing, ec);
        page.exit();
      }
    } exit_at_end{page, run};
    // The future keeps a load that came before this wait, so an early page is not missed.
    if (page_loaded.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the page never loaded";
      return;
    }
    // An exception that left a thread's function would end the whole process, so it becomes a test
    // failure here.
    try {
      steps(page);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      // Taken while the app still runs: exit_at_end asks it to stop only when this function is
      // left.
      page.screenshot("failure");
    }
  });
  const int code = app.run();
  driver.join();
  return code;
}

// Starts the server, creates its owner, scans music and signs the page in. Returns the album ids
// in the order of albums with the endpoint's id last, so 3 albums give 4 ids. Each pair is an
// album's title and the number of tracks to wait for.
std::vector<std::string> sign_in_with_library(Page& page, const std::string& server, const fs::path& music,
                                              const std::vector<std::pair<std::string, int>>& albums) {
  // The client starts its local server, as the sign-in page asks it to.
  auto started = page.eval(
      "return await window.__CORVANTIQUE_SHELL__.invoke('ensure_local_server', { url: '" + server + "' });", 60s);
  // Here a failed eval() is final and is thrown on: the start and the setup are done once, not
  // polled.
  if (!started) throw std::runtime_error("the local server did not start: " + started.error());

  // The owner, the library folder and its scan.
  auto setup = page.eval(with_api(server,
                                  "const owner = await api('POST', '/auth/setup', { username: 'owner', "
                                  "password: 'Corvantique-e2e-owner-1' });"
                                  "localStorage.setItem('corvantique.token', owner.token);"
                                  "await api('POST', '/library/paths', { path: " +
                                      json(music.string()).dump() +
                                      " });"
                                      "await api('POST', '/library/scan', { pathId: null, mode: null, "
                                      "target: null });"
                                      "return true;"));
  if (!setup) throw std::runtime_error("the library was not set up: " + setup.error());
  std::vector<std::string> ids;
  for (const auto& [title, tracks] : albums) {
    // The album can show up before all its tracks are in, so its id is taken only once the track
    // count matches.
    const json id = page.until(
        "the scanned album " + title,
        with_api(server, "const title = " + json(title).dump() + ", count = " + std::to_string(tracks) + ";" + R"(
      const albums = await api('GET', '/library/albums');
      const found = albums.items.find((a) => (a.title ?? a.name) === title);
      if (!found) return null;
      const list = await api('GET', '/library/albums/' + found.id + '/tracks');
      const items = Array.isArray(list) ? list : list.items;
      return items && items.length === count ? found.id : null;)"));
    if (!id.is_string()) throw std::runtime_error("the album " + title + " has no id");
    ids.push_back(id.get<std::string>());
  }

  // Signed in as the UI keeps it; the reload starts the player, which
  // starts the endpoint daemon and registers it.
  auto signed_in = page.eval("localStorage.setItem('corvantique.server', '" + server +
                             "'); localStorage.setItem('corvantique.language', 'en');"
                             "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
  // The reload was put off with setTimeout so that the script's answer could leave the old page
  // before that page went away.
  if (!signed_in) throw std::runtime_error("the sign-in failed: " + signed_in.error());
  // The mark goes with the old page's window.
  page.until("the library shell",
             "return !window.__beforeReload && document.querySelector('nav') !== null && "
             "document.body.innerText.includes('Albums');");
  // The endpoint registers some time after the reload, so the zone is asked until it lists one.
  const json endpoint_id = page.until("the local endpoint in the local zone", with_api(server, R"(
    const zones = await api('GET', '/zones');
    const local = zones.find((z) => z.id === 'local');
    return local && local.endpoints && local.endpoints.length > 0 ? local.endpoints[0].id : null;)"));
  if (!endpoint_id.is_string()) throw std::runtime_error("the local endpoint has no id");
  ids.push_back(endpoint_id.get<std::string>());
  return ids;
}

// Sets the device to open around the mixer, saves that, then makes it the one that plays. The
// order matters: its last wait expects the endpoint to report the exclusive mode.
void play_through_exclusive(Page& page, const std::string& endpoint_id, const std::string& device) {
  // Shared mode goes through the system's mixer, which has no stand-in
  // here: the device is set to open around it from the Audio tab, then
  // made the one that plays.
  open_audio_tab(page);
  // An expression, not an element: each script looks the row up afresh, as the page may have drawn
  // it anew. device is put into the selector unquoted and must hold no quote.
  const std::string row = "document.querySelector('[data-endpoint=\"' + " + json(endpoint_id).dump() +
                          " + '\"] [data-device=\"host:" + device + "\"]')";
  page.until("the device's Configure button", "const row = " + row + R"(;
    const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Configure');
    if (!button) return false;
    button.click();
    return true;)");
  // One click a task, as a person's clicks come.
  const std::string dialog_button =
      "const dialog = document.querySelector('[role=\"dialog\"]');"
      "const pick = (text) => dialog && [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === "
      "text);";
  // The pressed state may change only after this script has ended. The pass that clicks can then
  // say false, and the next one sees the button pressed and does not click again.
  page.until("the open path chosen", dialog_button + R"(
    const button = pick('Around the mixer');
    if (!button) return false;
    if (button.getAttribute('aria-pressed') !== 'true') button.click();
    return button.getAttribute('aria-pressed') === 'true';)");
  // While the dialog or its button is missing, the call on a null value throws, which counts as
  // "not yet".
  page.until("the dialog saved", dialog_button + "pick('Save').click(); return true;");
  // Throws the row's text so that a timeout shows what the summary said instead.
  page.until("the summary showing it", "const row = " + row + ";" +
                                           "if (!row.textContent.includes('Around the mixer')) "
                                           "throw new Error(row.textContent); return true;");
  page.until("Play through this", "const row = " + row + R"(;
    const button = [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play through this');
    if (!button || button.disabled) return false;
    button.click();
    return true;)");
  // Asks both sides: the endpoint must answer with the exclusive mode and the page must show an
  // active output.
  page.until("the endpoint configured around the mixer", R"(
    const s = await window.__CORVANTIQUE_SHELL__.invoke('send', { request: { cmd: 'ping' } });
    return s.outputMode === 'exclusive' && document.body.innerText.includes('Active output');)");
}

// Opens the album's page, starts it and returns once the server says that first is playing in a
// queue of exactly tracks items.
void play_album(Page& page, const std::string& server, const std::string& album_id, const std::string& album,
                const std::string& first, std::size_t tracks) {
  go_to(page, "/library/albums/" + album_id);
  // The button of this album's page, not of the page it replaces.
  page.until("the Play album button", "const album = " + json(album).dump() + ";" + R"(
    if (document.querySelector('main h1, h1')?.textContent !== album) return false;
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play album');
    if (!button || button.disabled) return false;
    button.click();
    return true;)");
  // The queue and the current title are checked before the state. Play is clicked only while the
  // state is not playing, once a pass, so a playback that runs is not touched.
  page.until("the zone playing " + first,
             with_api(server, "const first = " + json(first).dump() + ", tracks = " + std::to_string(tracks) + ";" +
                                  R"(
    const view = await api('GET', '/zones/local/queue');
    const current = view.items.find((i) => i.id === view.state.currentItemId);
    if (!current || current.title !== first || view.items.length !== tracks) return null;
    if (view.state.status !== 'playing') {
      const bar = document.querySelector('[aria-label="Player"]') ?? document;
      const play = [...bar.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play');
      if (play) play.click();
      return null;
    }
    return true;)"));
}

// pushState alone raises no popstate event, so one is sent by hand to make the page follow the new
// address. Nothing is reloaded and the window's variables survive. The result is not looked at;
// callers wait for what the new page shows.
void go_to(Page& page, const std::string& path) {
  page.eval("history.pushState(null, '', " + json(path).dump() +
            "); window.dispatchEvent(new PopStateEvent('popstate')); return true;");
}

const std::vector<std::pair<int, int>> kWindowSizes = {{480, 560}, {1180, 760}, {1920, 1080}, {2560, 1440}};
// The code is compared with the page's lang attribute, the name with the button's title or text.
const std::vector<std::pair<std::string, std::string>> kWindowLanguages = {{"en", "English"}, {"ru", "Русский"}};

// A click answers false on purpose: only a later pass that finds the page's lang changed ends the
// wait. Then the page goes to back.
void choose_language(Page& page, const std::string& code, const std::string& name, const std::string& back) {
  go_to(page, "/settings");
  page.until("the language " + name, "const code = " + json(code).dump() + ", name = " + json(name).dump() + ";" + R"(
    if (document.documentElement.lang === code) return true;
    const button = [...document.querySelectorAll('button')].find((b) => b.title === name || b.textContent.trim() === name);
    if (button) button.click();
    return false;)");
  go_to(page, back);
}

namespace {

// Full red and blue with no green, which the two tests of a pixel below look for.
constexpr const char* kCoverColour = "0xff00ff";

// Of the pixels in [left, right) x [top, bottom), how many `is` holds for.
template <typename Is>
int count_pixels(const Picture& shot, int left, int top, int right, int bottom, Is is) {
  // Bounds outside the picture are cut to it, and a box with right at or before left counts 0.
  int n = 0;
  for (int y = std::max(0, top); y < std::min(shot.height, bottom); ++y)
    for (int x = std::max(0, left); x < std::min(shot.width, right); ++x) {
      const std::uint8_t* p = shot.at(x, y);
      if (is(p[0], p[1], p[2])) ++n;
    }
  return n;
}

// The covers' colour as it is, and under any shade: red and blue alike,
// no green.
bool cover_bright(int r, int g, int b) { return r > 200 && b > 200 && g < 70; }
// Half dimmed, the colour is about (128, 0, 128): it passes here but not in cover_bright. Dimmed
// to a fifth it is about (51, 0, 51) and passes neither.
bool cover_any_shade(int r, int g, int b) { return r > 60 && b > 60 && g < 40 && std::abs(r - b) < 40; }

}  // namespace

// Makes count albums, each with one track of a second and a plain cover picture beside it. The
// result has the form sign_in_with_library() takes.
std::vector<std::pair<std::string, int>> make_cover_albums(const fs::path& music, int count) {
  std::vector<std::pair<std::string, int>> albums;
  for (int i = 0; i < count; ++i) {
    // Counting from 10 keeps the titles equally long for up to 90 albums, so they sort as text in
    // the order they were made.
    const std::string title = "E2E Cover " + std::to_string(10 + i);
    const fs::path folder = music / title;
    fs::create_directories(folder);
    EXPECT_TRUE(make_tagged_track(folder / "01.flac", "sine=frequency=330:duration=1", {"-sample_fmt", "s16"}, title, 1,
                                  title + " Track"));
    EXPECT_EQ(
        run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             std::string("color=c=") + kCoverColour + ":s=300x300", "-frames:v", "1", (folder / "cover.jpg").string()}),
        0);
    albums.emplace_back(title, 1);
  }
  return albums;
}

// Checks that covers show neither at full brightness around the open signal dialog nor in any
// shade through it. Leaves the dialog closed. An ASSERT returns from this function only, not from
// its caller.
void expect_signal_dialog_over_covers(Page& page, const std::string& name) {
  go_to(page, "/library/albums");
  // The now-playing screen may still be open from an earlier step and would hide the grid.
  close_now_playing(page);
  // Every cover the window shows has its picture.
  page.until("the covers loaded", R"(
    const covers = [...document.querySelectorAll('main [data-testid="cover"]')];
    const shown = covers.filter((c) => {
      const box = c.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight && box.right > 0 && box.left < innerWidth;
    });
    const missing = shown.filter((c) => {
      const image = c.querySelector('img');
      return !image || !image.complete || image.naturalWidth === 0;
    });
    if (shown.length > 0 && missing.length === 0) return true;
    throw new Error(shown.length + ' covers shown, ' + missing.length + ' without their picture');)");
  const auto grid = page.picture(name + "-covers");
  ASSERT_TRUE(grid.has_value());
  // Without this, the zero counts below would also hold for a page with no covers. 5000 pixels are
  // about a square of 71 by 71.
  ASSERT_GT(count_pixels(*grid, 0, 0, grid->width, grid->height, cover_bright), 5000) << "no cover shows at all";
  // The time is set again on each pass that finds no dialog, so the 2 s below count from the last
  // click.
  page.until("the signal dialog open", R"(
    if (document.querySelector('.signal-dialog')) return true;
    document.querySelector('.signal-chip')?.click();
    window.__signalOpened = performance.now();
    return false;)");
  page.until("2 s with the dialog open", "return performance.now() - window.__signalOpened >= 2000;");
  // The dialog's box before and after the picture, as its lines may come
  // and go with each status; what lies in both, a few pixels in.
  const std::string box_now = R"(
    const box = document.querySelector('.signal-dialog').getBoundingClientRect();
    return { left: Math.ceil(box.left) + 4, top: Math.ceil(box.top) + 4, right: Math.floor(box.right) - 4,
             bottom: Math.floor(box.bottom) - 4, width: innerWidth };)";
  // A script that failed gives null here, which the is_object() check below turns into a test
  // failure.
  const json before = page.eval(box_now).value_or(json());
  const auto shot = page.picture(name + "-signal-dialog");
  const json after = page.eval(box_now).value_or(json());
  ASSERT_TRUE(shot.has_value());
  ASSERT_TRUE(before.is_object() && after.is_object());
  // The boxes are in page units and are used as pixel positions, which holds only while both
  // widths are equal.
  ASSERT_EQ(after["width"].get<int>(), shot->width) << "the picture is not the page's size";
  EXPECT_EQ(count_pixels(*shot, 0, 0, shot->width, shot->height, cover_bright), 0)
      << "covers show undimmed over the backdrop";
  // Gives the side of the area common to both boxes: the larger of two left or top edges, the
  // smaller of two right or bottom edges. Lefts of 104 and 110 give 110, rights of 600 and 590
  // give 590.
  const auto inner = [&](const char* side, bool least) {
    const int a = before[side].get<int>(), b = after[side].get<int>();
    return least ? std::min(a, b) : std::max(a, b);
  };
  EXPECT_EQ(count_pixels(*shot, inner("left", false), inner("top", false), inner("right", true), inner("bottom", true),
                         cover_any_shade),
            0)
      << "covers show inside the dialog " << before.dump() << " " << after.dump();
  // The dialog closes on a press on its backdrop, the element around it. Each pass presses again
  // until the dialog is gone.
  page.until("the signal dialog closed", R"(
    const backdrop = document.querySelector('.signal-dialog')?.parentElement;
    if (!backdrop) return true;
    backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    return false;)");
}

// Does nothing when the screen is not open. After a click it answers false, so the wait ends only
// once the screen is really gone.
void close_now_playing(Page& page) {
  page.until("the now-playing screen closed", R"(
    const screen = document.querySelector('.now-playing-screen');
    if (!screen) return true;
    screen.querySelector('.np-close').click();
    return false;)");
}

// Waits for the row to lie wholly inside the main area, edges included, and does not scroll to it.
// The thrown positions end up in the timeout's message.
void expect_first_track_in_view(Page& page) {
  page.until("the first track in view", R"(
    const row = document.querySelector('[data-testid="track-row"]');
    if (!row) return false;
    const box = row.getBoundingClientRect();
    const main = document.querySelector('main').getBoundingClientRect();
    if (box.top >= main.top && box.bottom <= main.bottom) return true;
    throw new Error('the first track at ' + box.top + '..' + box.bottom + ', the page shows ' + main.top + '..' + main.bottom);)",
             std::chrono::seconds(20));
}

// Both skips return 77, so a caller can tell them from a passed run (0) and from failed tests (1).
int desktop_e2e_main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const auto index = shell::find_asset(shell::ui_assets(), "/index.html");
  if (!index || index->body.find("placeholder") != std::string::npos) {
    std::cout << "skipped: this build embeds the placeholder page, not the web UI\n";
    return 77;
  }
  // Lives until this function returns, so the display is there for all the tests.
  Xvfb xvfb;
  if (!xvfb.ok()) {
    std::cout << "skipped: Xvfb did not start\n";
    return 77;
  }
  // The variables are set before the tests run, so the app and the programs it starts see them
  // from the beginning.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  // Keeps GSettings in memory, so the user's own desktop settings are neither read nor changed.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // Together with the unset Wayland display this makes GTK open its windows on the virtual
  // display, not on the user's desktop.
  setenv("GDK_BACKEND", "x11", 1);
  setenv("CORVANTIQUE_DISCOVERY", "0", 1);
  // The web view's storage of an earlier run must not sign this one in.
  fixture_gen::TempDir home{"client-desktop-e2e-home"};
  setenv("HOME", home.path().c_str(), 1);
  // Where these are set they win over HOME, so a new HOME alone could still lead to the user's own
  // folders.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    setenv(name, (home / name).c_str(), 1);
  return RUN_ALL_TESTS();
}

}  // namespace client_test
