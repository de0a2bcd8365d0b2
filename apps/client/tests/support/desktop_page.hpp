#pragma once

// The desktop window driven end to end: the real client with the built web
// UI, its real server and endpoint daemon, under a private Xvfb. A test's
// steps run on a thread of their own and act on the page as a person would.

#include "corvantique_client_lib/lib/program.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace client_test {

// Runs a program to its end; its exit code, -1 when it could not run.
int run(const std::vector<std::string>& args);

std::string read_all(const std::filesystem::path& file);

// A stereo track by ffmpeg from the lavfi `source`, encoded with `codec`'s
// options, tagged by E2E Artist as `title`, number `number` of `album`;
// false when ffmpeg failed.
bool make_tagged_track(const std::filesystem::path& file, const std::string& source,
                       const std::vector<std::string>& codec, const std::string& album, int number,
                       const std::string& title);

// The screen's pixels of the window, 8-bit RGB, row after row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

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
  // The window's pixels as the screen shows them, kept as `name` too.
  std::optional<Picture> picture(const std::string& name);
  // The window made this size, as a person would drag it; waits until the
  // page has the room.
  void resize(int width, int height);
  void exit();

 private:
  std::optional<std::string> png(const std::string& name);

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

// A desktop run's folders, its programs and the daemon's one stand-in
// device, which records what it plays into `capture`.
class DesktopTest : public testing::Test {
 protected:
  explicit DesktopTest(const char* name) : dir(name) {}
  // The daemon lists only `device` (its name, id and formats; the
  // recording is added), or no device at all when it is null; the real
  // server and endpoint are put in place.
  DesktopRun prepare(nlohmann::json device = nullptr);

  fixture_gen::TempDir dir;
  std::filesystem::path bin = dir / "bin";
  std::filesystem::path data = dir / "data";
  std::filesystem::path music = dir / "music";
  std::filesystem::path capture = dir / "capture.raw";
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

// The page at `path`, through the UI's own router.
void go_to(Page& page, const std::string& path);

// The window sizes and languages (code, own name) screens are looked at in.
extern const std::vector<std::pair<int, int>> kWindowSizes;
extern const std::vector<std::pair<std::string, std::string>> kWindowLanguages;

// The language chosen on the settings page, as a person chooses it; the
// page at `back` again after.
void choose_language(Page& page, const std::string& code, const std::string& name, const std::string& back);

// `count` albums of one short track each, in covers of one colour no page
// uses, to tell in the window's pixels where a cover shows; their titles
// with their track counts.
std::vector<std::pair<std::string, int>> make_cover_albums(const std::filesystem::path& music, int count);

// Over the albums' grid of covers the signal-path dialog and its
// backdrop are what the window paints, 2 s after it opened too: no cover
// shows undimmed anywhere, nor in any shade inside the dialog. The pictures
// are kept as `name`-covers and `name`-signal-dialog.
void expect_signal_dialog_over_covers(Page& page, const std::string& name);

// The now-playing screen, which opens by itself when music starts, closed.
void close_now_playing(Page& page);

// An album page's first track row is whole inside the page, between the
// top bar and the player bar.
void expect_first_track_in_view(Page& page);

// The Xvfb, the environment and the test run of a desktop end-to-end
// program; 77 (skipped) without Xvfb or the built web UI.
int desktop_e2e_main(int argc, char** argv);

}  // namespace client_test
