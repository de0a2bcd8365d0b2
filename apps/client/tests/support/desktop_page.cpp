#include "desktop_page.hpp"

#include "corvantique_client_lib/endpoint/controller.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "support/fake_dialogs.hpp"
#include "support/fake_server.hpp"
#include "support/xvfb.hpp"

#include "shared_types/process.hpp"

#include <gtest/gtest.h>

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

namespace client_test {

namespace fs = std::filesystem;
namespace process = shared_types::process;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace corvantique_client_lib;

int run(const std::vector<std::string>& args) {
  process::Options options;
  options.out = process::Sink::null();
  options.err = process::Sink::inherit();
  auto child = process::spawn(args.front(), {args.begin() + 1, args.end()}, options);
  if (!child) return -1;
  auto code = child->wait();
  return code ? *code : -1;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

shell::Answer Page::eval(const std::string& body, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<shell::Answer>>();
  auto answer = done->get_future();
  app_.shell().post([this, body, done] {
    app_.shell().run_script(body, [done](shell::Answer a) { done->set_value(std::move(a)); });
  });
  if (answer.wait_for(limit) != std::future_status::ready) return tl::unexpected(std::string("script timed out"));
  return answer.get();
}

json Page::until(const std::string& what, const std::string& body, std::chrono::seconds limit) {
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

void Page::screenshot(const std::string& name) {
  // The pixels lag the page by a few frames: first let those go by.
  eval(
      "for (let i = 0; i < 8; ++i) await new Promise((done) => requestAnimationFrame(done)); "
      "return true;",
      10s);
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto png = done->get_future();
  app_.shell().post([this, done] { done->set_value(app_.shell().screenshot_png()); });
  if (png.wait_for(10s) != std::future_status::ready) return;
  auto bytes = png.get();
  if (!bytes) return;
  fs::create_directories(artifacts_);
  std::ofstream(artifacts_ / (name + ".png"), std::ios::binary) << *bytes;
}

void Page::exit() {
  app_.shell().post([this] { app_.shell().request_exit(0); });
}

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

int run_desktop(const DesktopRun& run, const std::function<void(Page&)>& steps) {
  lib::ClientOptions options;
  options.host = host_in(run.bin, {{"CORVANTIQUE_DATA_DIR", run.data.string()}});
  options.supervisor.bind_host = "127.0.0.1";
  options.dialogs = std::make_unique<FakeDialogs>(run.chosen);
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
  if (!built) {
    ADD_FAILURE() << built.error();
    return -1;
  }
  lib::ClientApp& app = **built;
  Page page(app, run.artifacts);
  auto page_loaded = first_load->get_future();

  std::thread driver([&] {
    // The logs and pictures stay for a look after a failure.
    struct ExitAtEnd {
      Page& page;
      const DesktopRun& run;
      ~ExitAtEnd() {
        std::error_code ec;
        fs::create_directories(run.artifacts, ec);
        fs::copy_file(run.data / "endpoint" / "endpoint.log", run.artifacts / "endpoint.log",
                      fs::copy_options::overwrite_existing, ec);
        fs::copy_file(run.data / "server.log", run.artifacts / "server.log", fs::copy_options::overwrite_existing, ec);
        page.exit();
      }
    } exit_at_end{page, run};
    if (page_loaded.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the page never loaded";
      return;
    }
    try {
      steps(page);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      page.screenshot("failure");
    }
  });
  const int code = app.run();
  driver.join();
  return code;
}

std::vector<std::string> sign_in_with_library(Page& page, const std::string& server, const fs::path& music,
                                              const std::vector<std::pair<std::string, int>>& albums) {
  // The client starts its local server, as the sign-in page asks it to.
  auto started = page.eval(
      "return await window.__CORVANTIQUE_SHELL__.invoke('ensure_local_server', { url: '" + server + "' });", 60s);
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
  if (!signed_in) throw std::runtime_error("the sign-in failed: " + signed_in.error());
  // The mark goes with the old page's window.
  page.until("the library shell",
             "return !window.__beforeReload && document.querySelector('nav') !== null && "
             "document.body.innerText.includes('Albums');");
  const json endpoint_id = page.until("the local endpoint in the local zone", with_api(server, R"(
    const zones = await api('GET', '/zones');
    const local = zones.find((z) => z.id === 'local');
    return local && local.endpoints && local.endpoints.length > 0 ? local.endpoints[0].id : null;)"));
  if (!endpoint_id.is_string()) throw std::runtime_error("the local endpoint has no id");
  ids.push_back(endpoint_id.get<std::string>());
  return ids;
}

void play_through_exclusive(Page& page, const std::string& endpoint_id, const std::string& device) {
  // Shared mode goes through the system's mixer, which has no stand-in
  // here: the device is set to open around it from the Audio tab, then
  // made the one that plays.
  open_audio_tab(page);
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
}

void play_album(Page& page, const std::string& server, const std::string& album_id, const std::string& album,
                const std::string& first, std::size_t tracks) {
  page.eval("history.pushState(null, '', '/library/albums/' + " + json(album_id).dump() +
            "); window.dispatchEvent(new PopStateEvent('popstate')); return true;");
  // The button of this album's page, not of the page it replaces.
  page.until("the Play album button", "const album = " + json(album).dump() + ";" + R"(
    if (document.querySelector('main h1, h1')?.textContent !== album) return false;
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play album');
    if (!button || button.disabled) return false;
    button.click();
    return true;)");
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

int desktop_e2e_main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const auto index = shell::find_asset(shell::ui_assets(), "/index.html");
  if (!index || index->body.find("placeholder") != std::string::npos) {
    std::cout << "skipped: this build embeds the placeholder page, not the web UI\n";
    return 77;
  }
  Xvfb xvfb;
  if (!xvfb.ok()) {
    std::cout << "skipped: Xvfb did not start\n";
    return 77;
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

}  // namespace client_test
