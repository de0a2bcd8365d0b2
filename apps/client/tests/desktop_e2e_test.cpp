// Desktop mode end to end under a private Xvfb: the real window with the
// built web UI, the real server started by the client's supervisor and the
// real endpoint daemon started by its controller, playing into a stand-in
// device that records what it rendered. "Play album" on the album page must
// reach the device sample for sample as an independent ffmpeg decode.
//
// Exit status 77 (skipped) when there is no Xvfb or the build embeds the
// placeholder page instead of the web UI.

#include "corvantique_client_lib/endpoint/controller.hpp"
#include "corvantique_client_lib/lib/program.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/test_port.hpp"
#include "support/fake_dialogs.hpp"
#include "support/fake_server.hpp"
#include "support/xvfb.hpp"

#include "shared_types/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n"
         "leak:libpango\nleak:libharfbuzz.so\nleak:libcairo.so\nleak:libX11.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libatk\nleak:libepoxy.so\nleak:libsoup-3.0.so\nleak:libayatana\nleak:libdbusmenu\n";
}

namespace {

namespace fs = std::filesystem;
namespace process = shared_types::process;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace corvantique_client_lib;

constexpr int kSkipped = 77;
constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // s16 stereo
constexpr const char* kDevice = "E2E Speakers";

const fs::path kArtifacts = CORVANTIQUE_TEST_ARTIFACTS;

int run(const std::vector<std::string>& args) {
  process::Options options;
  options.out = process::Sink::null();
  options.err = process::Sink::inherit();
  auto child = process::spawn(args.front(), {args.begin() + 1, args.end()}, options);
  if (!child) return -1;
  auto code = child->wait();
  return code ? *code : -1;
}

// A noise track (no leading silence to hide a lost first frame) of the album.
void make_track(const fs::path& file, int number, const std::string& title, int seconds) {
  ASSERT_EQ(run({"ffmpeg",
                 "-loglevel",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "anoisesrc=sample_rate=44100:duration=" + std::to_string(seconds) +
                     ":amplitude=0.5:seed=" + std::to_string(number),
                 "-ac",
                 "2",
                 "-sample_fmt",
                 "s16",
                 "-metadata",
                 "title=" + title,
                 "-metadata",
                 "artist=E2E Artist",
                 "-metadata",
                 "album=E2E Desktop Album",
                 "-metadata",
                 "track=" + std::to_string(number),
                 file.string()}),
            0);
}

// The page of the running window, driven from a thread of the test: each
// script is an async function body posted to the window's loop.
class Page {
 public:
  explicit Page(lib::ClientApp& app) : app_(app) {}

  shell::Answer eval(const std::string& body, std::chrono::seconds limit = 30s) {
    auto done = std::make_shared<std::promise<shell::Answer>>();
    auto answer = done->get_future();
    app_.shell().post([this, body, done] {
      app_.shell().run_script(body, [done](shell::Answer a) { done->set_value(std::move(a)); });
    });
    if (answer.wait_for(limit) != std::future_status::ready) return tl::unexpected(std::string("script timed out"));
    return answer.get();
  }

  // Repeats a script until it answers something other than null or false;
  // throws when the time is up, which ends the run.
  json until(const std::string& what, const std::string& body, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last = "nothing";
    while (std::chrono::steady_clock::now() < deadline) {
      auto answer = eval(body);
      if (answer && !answer->is_null() && *answer != json(false)) return *answer;
      last = answer ? answer->dump() : answer.error();
      std::this_thread::sleep_for(250ms);
    }
    throw std::runtime_error("timed out waiting for " + what + " (last answer: " + last + ")");
  }

  void screenshot(const std::string& name) {
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto png = done->get_future();
    app_.shell().post([this, done] { done->set_value(app_.shell().screenshot_png()); });
    if (png.wait_for(10s) != std::future_status::ready) return;
    auto bytes = png.get();
    if (!bytes) return;
    fs::create_directories(kArtifacts);
    std::ofstream(kArtifacts / (name + ".png"), std::ios::binary) << *bytes;
  }

  void exit() {
    app_.shell().post([this] { app_.shell().request_exit(0); });
  }

 private:
  lib::ClientApp& app_;
};

// Calls of the server's API made from the page, as the UI makes them.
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

// The settings page at its Audio tab, through the UI's own router.
void open_audio_tab(Page& page) {
  page.eval(
      "history.pushState(null, '', '/settings'); window.dispatchEvent(new PopStateEvent('popstate')); "
      "return true;");
  page.until("the Audio tab", R"(
    const tab = [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === 'Audio');
    if (!tab) return false;
    tab.click();
    return true;)");
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DesktopPlayback : public testing::Test {
 protected:
  fixture_gen::TempDir dir{"client-desktop-e2e"};
  fs::path bin = dir / "bin";
  fs::path data = dir / "data";
  fs::path music = dir / "music";
  fs::path capture = dir / "capture.raw";
};

TEST_F(DesktopPlayback, PlayAlbumReachesTheLocalEndpointSampleForSampleAndGapless) {
  const fs::path album = music / "E2E Desktop Album";
  fs::create_directories(album);
  make_track(album / "01.flac", 1, "E2E Desktop One", 12);
  make_track(album / "02.flac", 2, "E2E Desktop Two", 4);
  // Both tracks decoded by ffmpeg and joined: the album as it must sound,
  // the second track right after the last sample of the first.
  std::string decoded;
  for (const char* track : {"01", "02"}) {
    const fs::path raw = dir / (std::string(track) + ".raw");
    ASSERT_EQ(run({"ffmpeg", "-loglevel", "error", "-y", "-i", (album / (std::string(track) + ".flac")).string(), "-f",
                   "s16le", raw.string()}),
              0);
    decoded += read_all(raw);
  }
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kRate * kFrameBytes * 16));

  // The daemon lists only this stand-in device and records what it plays.
  std::ofstream(dir / "outputs.json") << json{
      {"wasapi",
       {{{"name", kDevice},
         {"id", "{e2e-speakers}"},
         {"default", true},
         {"formats", {{{"rate", kRate}, {"bits", 16}, {"channels", 2}}}},
         {"capture", capture.string()}}}}}.dump();
  setenv("CORVANTIQUE_STANDIN_OUTPUTS", (dir / "outputs.json").c_str(), 1);

  client_test::install_real_server(bin);
  fs::create_symlink(client_test::build_bin_dir() / "corvantique-endpoint", bin / "corvantique-endpoint");
  const std::string server = "http://127.0.0.1:" + std::to_string(fixture_gen::reserved_port());

  lib::ClientOptions options;
  options.host = client_test::host_in(bin, {{"CORVANTIQUE_DATA_DIR", data.string()}});
  options.supervisor.bind_host = "127.0.0.1";
  options.dialogs = std::make_unique<client_test::FakeDialogs>(dir / "chosen.txt");
  endpoint::ControllerOptions controller;
  controller.host = options.host;
  options.endpoint = std::make_unique<endpoint::Controller>(std::move(controller));
  auto first_load = std::make_shared<std::promise<void>>();
  auto loaded = std::make_shared<bool>(false);
  options.on_page_loaded = [first_load, loaded](shell::Shell&) {
    if (!*loaded) first_load->set_value();
    *loaded = true;
  };
  auto built = lib::ClientApp::build(std::move(options));
  ASSERT_TRUE(built) << built.error();
  lib::ClientApp& app = **built;
  Page page(app);

  auto page_loaded = first_load->get_future();
  auto steps = [&] {
    if (page_loaded.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the page never loaded";
      return;
    }

    // The client starts its local server, as the sign-in page asks it to.
    auto started = page.eval(
        "return await window.__CORVANTIQUE_SHELL__.invoke('ensure_local_server', { url: '" + server + "' });", 60s);
    ASSERT_TRUE(started) << started.error();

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
    ASSERT_TRUE(setup) << setup.error();
    const json album_id = page.until("the scanned album", with_api(server, R"(
      const albums = await api('GET', '/library/albums');
      const found = albums.items.find((a) => (a.title ?? a.name) === 'E2E Desktop Album');
      if (!found) return null;
      const tracks = await api('GET', '/library/albums/' + found.id + '/tracks');
      const list = Array.isArray(tracks) ? tracks : tracks.items;
      return list && list.length === 2 ? found.id : null;)"));
    ASSERT_TRUE(album_id.is_string());

    // Signed in as the UI keeps it; the reload starts the player, which
    // starts the endpoint daemon and registers it.
    auto signed_in = page.eval("localStorage.setItem('corvantique.server', '" + server +
                               "'); localStorage.setItem('corvantique.language', 'en');"
                               "setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(signed_in) << signed_in.error();
    std::this_thread::sleep_for(500ms);
    page.until("the library shell",
               "return document.querySelector('nav') !== null && "
               "document.body.innerText.includes('Albums');");
    const json endpoint_id = page.until("the local endpoint in the local zone", with_api(server, R"(
      const zones = await api('GET', '/zones');
      const local = zones.find((z) => z.id === 'local');
      return local && local.endpoints && local.endpoints.length > 0 ? local.endpoints[0].id : null;)"));
    ASSERT_TRUE(endpoint_id.is_string());
    page.screenshot("01-signed-in");

    // Shared mode goes through the system's mixer, which has no stand-in
    // here: the device is set to open around it from the Audio tab, then
    // made the one that plays.
    open_audio_tab(page);
    const std::string row = "document.querySelector('[data-endpoint=\"' + " + endpoint_id.dump() +
                            " + '\"] [data-device=\"host:" + kDevice + "\"]')";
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
    page.until("the open path chosen", dialog_button + R"(
      const button = pick('Around the mixer');
      if (!button) return false;
      if (button.getAttribute('aria-pressed') !== 'true') button.click();
      return button.getAttribute('aria-pressed') === 'true';)");
    page.until("the dialog saved", dialog_button + "pick('Save').click(); return true;");
    page.until("the summary showing it", "const row = " + row + ";" +
                                             "if (!row.textContent.includes('Around the mixer')) "
                                             "throw new Error(row.textContent); return true;");
    page.until("Play through this", "const row = " + row + R"(;
      const button = [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play through this');
      if (!button || button.disabled) return false;
      button.click();
      return true;)");
    page.until("the endpoint configured around the mixer", R"(
      const s = await window.__CORVANTIQUE_SHELL__.invoke('send', { request: { cmd: 'ping' } });
      return s.outputMode === 'exclusive' && document.body.innerText.includes('Active output');)");
    page.screenshot("02-audio-tab");

    // The album page and its "Play album" button, as a person would press it.
    page.eval("history.pushState(null, '', '/library/albums/' + " + album_id.dump() +
              "); window.dispatchEvent(new PopStateEvent('popstate')); return true;");
    page.until("the Play album button", R"(
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play album');
      if (!button || button.disabled) return false;
      button.click();
      return true;)");
    page.screenshot("03-play-album");

    const json playing = page.until("the zone playing the first track", with_api(server, R"(
      const view = await api('GET', '/zones/local/queue');
      const current = view.items.find((i) => i.id === view.state.currentItemId);
      if (!current || current.title !== 'E2E Desktop One' || view.items.length !== 2) return null;
      if (view.state.status !== 'playing') {
        const bar = document.querySelector('[aria-label="Player"]') ?? document;
        const play = [...bar.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play');
        if (play) play.click();
        return null;
      }
      return view.items.length;)"));
    EXPECT_EQ(playing, json(2));

    const json status = page.until("the endpoint playing on the stand-in device", R"(
      const s = await window.__CORVANTIQUE_SHELL__.invoke('send', { request: { cmd: 'ping' } });
      if (s.state !== 'playing') throw new Error(JSON.stringify(s));
      return s;)");
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status.value("device", ""), kDevice);
    page.until("the player bar showing the track", "return document.body.innerText.includes('E2E Desktop One');");

    // At the join the player follows the device to the second track.
    page.until("the zone on the second track", with_api(server, R"(
      const view = await api('GET', '/zones/local/queue');
      const current = view.items.find((i) => i.id === view.state.currentItemId);
      return current && current.title === 'E2E Desktop Two' ? true : null;)"));
    page.until("the player bar showing the second track", R"(
      const bar = document.querySelector('[aria-label="Player"]');
      return bar !== null && bar.innerText.includes('E2E Desktop Two');)");

    // Over the albums' cover grid the signal-path dialog and its backdrop
    // stay on top: what the window paints at the dialog's middle belongs to
    // the dialog, and beside it to the backdrop.
    page.eval(
        "history.pushState(null, '', '/library/albums'); window.dispatchEvent(new PopStateEvent('popstate')); "
        "return true;");
    page.until("the signal chip over the cover grid", R"(
      // The now-playing screen, opened by itself when playback started, goes first.
      const screen = document.querySelector('.now-playing-screen');
      if (screen) {
        screen.querySelector('.np-close').click();
        return false;
      }
      if (!document.querySelector('[data-testid="cover"], .cover')) return false;
      const chip = [...document.querySelectorAll('button')].find((b) => b.title === 'Signal path');
      if (!chip) return false;
      chip.click();
      return true;)");
    page.until("the signal dialog on top", R"(
      const dialog = document.querySelector('[role="dialog"][aria-label="Signal path"]');
      if (!dialog) return false;
      const box = dialog.getBoundingClientRect();
      const middle = document.elementFromPoint(box.left + box.width / 2, box.top + Math.min(box.height / 2, 40));
      if (!dialog.contains(middle)) throw new Error('the middle of the dialog shows ' + (middle && middle.outerHTML.slice(0, 120)));
      const beside = document.elementFromPoint(Math.max(2, box.left - 8), box.top + 10);
      if (!beside || !beside.classList.contains('dialog-backdrop'))
        throw new Error('beside the dialog shows ' + (beside && beside.outerHTML.slice(0, 120)));
      return true;)");
    page.screenshot("04-signal-dialog");
    page.until("the signal dialog closed", R"(
      const dialog = document.querySelector('[role="dialog"][aria-label="Signal path"]');
      if (!dialog) return true;
      [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Close').click();
      return false;)");

    // What the device recorded, from the first sample of the album on: both
    // tracks without a sample lost or added between them.
    const std::string head = decoded.substr(0, 256);
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    std::string captured;
    std::size_t at = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
      captured = read_all(capture);
      at = captured.find(head);
      if (at != std::string::npos && captured.size() - at >= decoded.size()) break;
      std::this_thread::sleep_for(250ms);
    }
    page.screenshot("05-playing");
    ASSERT_NE(at, std::string::npos) << "the first samples never reached the device (" << captured.size()
                                     << " bytes recorded)";
    ASSERT_GE(captured.size() - at, decoded.size()) << "the recording ends early";
    std::size_t differ = 0;
    while (differ < decoded.size() && captured[at + differ] == decoded[differ]) ++differ;
    EXPECT_EQ(differ, decoded.size()) << "the samples differ from ffmpeg's decode at frame " << differ / kFrameBytes;

    // The Audio tab tells what plays, from the endpoint's own status.
    open_audio_tab(page);
    page.until("the output card telling what plays", std::string(R"(
      const card = document.querySelector('[aria-labelledby="output-card-title"]');
      const text = card ? card.innerText : '';
      if (![')") + kDevice + R"(', 'Around the mixer', '44100 Hz · 16 bit · 2 ch', 'Release the output']
        .every((part) => text.includes(part))) throw new Error(text);
      return true;)");
    page.screenshot("06-audio-tab-playing");
  };
  std::thread driver([&] {
    // The logs and pictures stay for a look after a failure.
    struct ExitAtEnd {
      Page& page;
      fs::path data;
      ~ExitAtEnd() {
        std::error_code ec;
        fs::create_directories(kArtifacts, ec);
        fs::copy_file(data / "endpoint" / "endpoint.log", kArtifacts / "endpoint.log",
                      fs::copy_options::overwrite_existing, ec);
        fs::copy_file(data / "server.log", kArtifacts / "server.log", fs::copy_options::overwrite_existing, ec);
        page.exit();
      }
    } exit_at_end{page, data};
    try {
      steps();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      page.screenshot("failure");
    }
  });

  const int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const auto index = shell::find_asset(shell::ui_assets(), "/index.html");
  if (!index || index->body.find("placeholder") != std::string::npos) {
    std::cout << "skipped: this build embeds the placeholder page, not the web UI\n";
    return kSkipped;
  }
  client_test::Xvfb xvfb;
  if (!xvfb.ok()) {
    std::cout << "skipped: Xvfb did not start\n";
    return kSkipped;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("CORVANTIQUE_DISCOVERY", "0", 1);
  // The web view's storage of an earlier run must not sign this one in.
  fixture_gen::TempDir home{"client-desktop-e2e-home"};
  setenv("HOME", home.path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    setenv(name, (home / name).c_str(), 1);
  return RUN_ALL_TESTS();
}
