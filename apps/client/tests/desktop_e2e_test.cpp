// Desktop mode end to end under a private Xvfb: the real window with the
// built web UI, the real server started by the client's supervisor and the
// real endpoint daemon started by its controller, playing into a stand-in
// device that records what it rendered. "Play album" on the album page must
// reach the device sample for sample as an independent ffmpeg decode.
//
// Exit status 77 (skipped) when there is no Xvfb or the build embeds the
// placeholder page instead of the web UI.

#include "support/desktop_page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
constexpr int kCoverAlbums = 24;

// A noise track (no leading silence to hide a lost first frame).
void make_track(const fs::path& file, const std::string& album, int number, const std::string& title, int seconds) {
  ASSERT_TRUE(client_test::make_tagged_track(file,
                                             "anoisesrc=sample_rate=44100:duration=" + std::to_string(seconds) +
                                                 ":amplitude=0.5:seed=" + std::to_string(number),
                                             {"-sample_fmt", "s16"}, album, number, title));
}

class DesktopPlayback : public client_test::DesktopTest {
 protected:
  DesktopPlayback() : DesktopTest("client-desktop-e2e") {}
};

TEST_F(DesktopPlayback, PlayAlbumReachesTheLocalEndpointSampleForSampleAndGapless) {
  const fs::path album = music / "E2E Desktop Album";
  fs::create_directories(album);
  make_track(album / "01.flac", "E2E Desktop Album", 1, "E2E Desktop One", 12);
  make_track(album / "02.flac", "E2E Desktop Album", 2, "E2E Desktop Two", 4);
  // A grid of covers behind the signal dialog.
  std::vector<std::pair<std::string, int>> albums = {{"E2E Desktop Album", 2}};
  for (auto& cover : client_test::make_cover_albums(music, kCoverAlbums)) albums.push_back(std::move(cover));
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
  const client_test::DesktopRun desktop = prepare(
      {{"name", kDevice}, {"id", "{e2e-speakers}"}, {"formats", {{{"rate", kRate}, {"bits", 16}, {"channels", 2}}}}});
  const std::string& server = desktop.server;

  const int code = client_test::run_desktop(desktop, [&](Page& page) {
    const auto ids = client_test::sign_in_with_library(page, server, music, albums);
    const std::string& album_id = ids[0];
    const std::string& endpoint_id = ids.back();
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
    client_test::expect_signal_dialog_over_covers(page, "04");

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

    // A small window still shows the album's first track below its hero.
    page.resize(480, 560);
    client_test::go_to(page, "/library/albums/" + album_id);
    client_test::expect_first_track_in_view(page);
    page.screenshot("07-album-480x560");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace

int main(int argc, char** argv) { return client_test::desktop_e2e_main(argc, argv); }
