// Desktop mode end to end under a private Xvfb: the real window with the
// built web UI, the real server started by the client's supervisor and the
// real endpoint daemon started by its controller, playing into a stand-in
// device that records what it rendered. "Play album" on the album page must
// reach the device sample for sample as an independent ffmpeg decode.
//
// Exit status 77 (skipped) when there is no Xvfb or the build embeds the
// placeholder page instead of the web UI.

#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/test_port.hpp"
#include "support/desktop_page.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using client_test::open_audio_tab;
using client_test::Page;
using client_test::read_all;
using client_test::run;
using client_test::with_api;

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // s16 stereo
constexpr const char* kDevice = "E2E Speakers";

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
  const client_test::DesktopRun desktop{bin, data, dir / "chosen.txt", CORVANTIQUE_TEST_ARTIFACTS,
                                        "http://127.0.0.1:" + std::to_string(fixture_gen::reserved_port())};
  const std::string& server = desktop.server;

  const int code = client_test::run_desktop(desktop, [&](Page& page) {
    const auto ids = client_test::sign_in_with_library(page, server, music, {{"E2E Desktop Album", 2}});
    const std::string& album_id = ids[0];
    const std::string& endpoint_id = ids[1];
    page.screenshot("01-signed-in");
    client_test::play_through_exclusive(page, endpoint_id, kDevice);
    page.screenshot("02-audio-tab");
    client_test::play_album(page, server, album_id, "E2E Desktop Album", "E2E Desktop One", 2);
    page.screenshot("03-play-album");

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
  });
  EXPECT_EQ(code, 0);
}

}  // namespace

int main(int argc, char** argv) { return client_test::desktop_e2e_main(argc, argv); }
