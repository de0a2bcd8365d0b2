#pragma once

// The desktop window driven end to end: the real client with the built web
// UI, its real server and endpoint daemon, under a private Xvfb. A test's
// steps run on a thread of their own and act on the page as a person would.

#include "corvantique_client_lib/lib/program.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace client_test {

// Runs a program to its end; its exit code, -1 when it could not run.
int run(const std::vector<std::string>& args);

std::string read_all(const std::filesystem::path& file);

// The page of the running window, driven from a thread of the test: each
// script is an async function body posted to the window's loop.
class Page {
 public:
  Page(corvantique_client_lib::lib::ClientApp& app, std::filesystem::path artifacts)
      : app_(app), artifacts_(std::move(artifacts)) {}

  corvantique_client_lib::shell::Answer eval(const std::string& body,
                                             std::chrono::seconds limit = std::chrono::seconds(30));

  // Repeats a script until it answers something other than null or false;
  // throws when the time is up, which ends the run.
  nlohmann::json until(const std::string& what, const std::string& body,
                       std::chrono::seconds limit = std::chrono::seconds(60));

  void screenshot(const std::string& name);
  void exit();

 private:
  corvantique_client_lib::lib::ClientApp& app_;
  std::filesystem::path artifacts_;
};

// Calls of the server's API made from the page, as the UI makes them: the
// body may call `api(method, path, body)`.
std::string with_api(const std::string& server, const std::string& body);

// The settings page at its Audio tab, through the UI's own router.
void open_audio_tab(Page& page);

// Where a run keeps its programs and data, and what it shows.
struct DesktopRun {
  std::filesystem::path bin;
  std::filesystem::path data;
  std::filesystem::path chosen;  // the fake file dialogs' answers
  std::filesystem::path artifacts;
  std::string server;  // the local server's address, on a reserved port
};

// Builds the client with its local server and endpoint, runs `steps` on a
// driver thread once the page has loaded, keeps the logs and a picture of a
// failure, and closes the window; the window's exit code.
int run_desktop(const DesktopRun& run, const std::function<void(Page&)>& steps);

// Starts the local server from the page, makes the owner, adds `music` and
// scans it; then signs the UI in (which starts the player and the endpoint).
// Waits until every album title is scanned with its track count; the id of
// each album in that order, and the local endpoint's id last.
std::vector<std::string> sign_in_with_library(Page& page, const std::string& server, const std::filesystem::path& music,
                                              const std::vector<std::pair<std::string, int>>& albums);

// From the Audio tab: the device opened around the system mixer, then made
// the one that plays.
void play_through_exclusive(Page& page, const std::string& endpoint_id, const std::string& device);

// Presses the "Play album" of the album page titled `album` and waits until
// the zone's queue holds its `tracks` and plays the track titled `first`
// (pressing the bar's Play if the zone stays paused).
void play_album(Page& page, const std::string& server, const std::string& album_id, const std::string& album,
                const std::string& first, std::size_t tracks);

// The Xvfb, the environment and the test run of a desktop end-to-end
// program; 77 (skipped) without Xvfb or the built web UI.
int desktop_e2e_main(int argc, char** argv);

}  // namespace client_test
