// Desktop mode on a computer with no sound device: the endpoint daemon
// lists none and plays into its null output. While it plays the player bar
// says that the sound reaches no device, and the window is looked at in
// every size and language: the album page with its first track in view,
// and the signal-path dialog over a grid of covers.
//
// Exit status 77 (skipped) when there is no Xvfb or the build embeds the
// placeholder page instead of the web UI.

#include "support/desktop_page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using client_test::Page;
using client_test::with_api;

constexpr int kCoverAlbums = 24;
constexpr const char* kQuietAlbum = "E2E Quiet Album";

// The bar says so while it plays; else what the endpoint and the bar said.
void expect_bar_says_no_device(Page& page, const std::string& words) {
  page.until("the bar saying " + words, "const words = " + json(words).dump() + ";" + R"(
    const s = await window.__CORVANTIQUE_SHELL__.invoke('send', { request: { cmd: 'ping' } });
    const bar = document.querySelector('.player-bar');
    const text = bar ? bar.innerText : '';
    if (s.state === 'playing' && text.includes(words)) return true;
    throw new Error(JSON.stringify({ state: s.state, device: s.device, bitPerfectReason: s.bitPerfectReason,
      fallbackReason: s.fallbackReason, bar: text }));)",
             std::chrono::seconds(30));
}

class DesktopNoDevice : public client_test::DesktopTest {
 protected:
  DesktopNoDevice() : DesktopTest("client-desktop-no-device-e2e") {}
};

TEST_F(DesktopNoDevice, TheBarSaysTheSoundReachesNoDeviceAndEveryScreenHolds) {
  // A track long enough to be playing through every look below.
  fs::create_directories(music / kQuietAlbum);
  ASSERT_TRUE(client_test::make_tagged_track(music / kQuietAlbum / "01.flac", "sine=frequency=440:duration=300",
                                             {"-sample_fmt", "s16"}, kQuietAlbum, 1, "E2E Quiet One"));
  std::vector<std::pair<std::string, int>> albums = {{kQuietAlbum, 1}};
  for (auto& cover : client_test::make_cover_albums(music, kCoverAlbums)) albums.push_back(std::move(cover));

  const client_test::DesktopRun desktop = prepare();
  const std::string& server = desktop.server;
  const int code = client_test::run_desktop(desktop, [&](Page& page) {
    const auto ids = client_test::sign_in_with_library(page, server, music, albums);
    const std::string album_page = "/library/albums/" + ids[0];
    client_test::play_album(page, server, ids[0], kQuietAlbum, "E2E Quiet One", 1);
    for (const auto& [language, name] : client_test::kWindowLanguages) {
      client_test::choose_language(page, language, name, album_page);
      for (const auto& [width, height] : client_test::kWindowSizes) {
        const std::string at = language + "-" + std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(at);
        page.resize(width, height);
        client_test::go_to(page, album_page);
        expect_bar_says_no_device(page, language == "en" ? "Playing into no device" : "Воспроизведение без устройства");
        client_test::close_now_playing(page);
        if (width == 480) client_test::expect_first_track_in_view(page);
        page.screenshot(at + "-album");
        client_test::expect_signal_dialog_over_covers(page, at);
      }
    }
  });
  EXPECT_EQ(code, 0);
}

}  // namespace

int main(int argc, char** argv) { return client_test::desktop_e2e_main(argc, argv); }
