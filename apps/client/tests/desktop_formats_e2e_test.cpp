// Desktop mode end to end on a DAC that takes 24 bits only in a 32-bit
// container: an MP3 album and then a FLAC album, played from the album page
// under a private Xvfb through the real server and endpoint daemon into a
// recording stand-in. The FLAC's 16 bits reach the device whole and the MP3's
// decode dithered to 24, and the window says so all along: what plays, the
// format the device gets, "Bit Perfect" or why not, and never that the
// output is missing.
//
// Exit status 77 (skipped) when there is no Xvfb or the build embeds the
// placeholder page instead of the web UI.

#include "fixture_gen/recording.hpp"
#include "support/desktop_page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace recording = fixture_gen::recording;
using namespace std::chrono_literals;
using nlohmann::json;
using client_test::Page;
using client_test::read_all;
using client_test::run;
using client_test::with_api;

constexpr int kRate = 44100;
constexpr std::size_t kFrameBytes = 8;  // two 32-bit words
constexpr const char* kDevice = "E2E DAC 24-in-32";
const std::string kMp3Album = "E2E MP3 Album";
const std::string kFlacAlbum = "E2E FLAC Album";
const std::vector<std::string> kMp3Titles = {"E2E MP3 One", "E2E MP3 Two"};
const std::vector<std::string> kFlacTitles = {"E2E FLAC One", "E2E FLAC Two"};
const std::vector<int> kSeconds = {9, 3};

// Noise under a tone, so that every low bit matters and nothing is silent.
void make_track(const fs::path& file, const std::string& album, int number, const std::string& title, int seconds,
                const std::vector<std::string>& codec) {
  ASSERT_TRUE(client_test::make_tagged_track(file,
                                             "aevalsrc=0.4*sin(2*PI*" + std::to_string(300 + 200 * number) +
                                                 "*t)+0.2*(2*random(" + std::to_string(number) +
                                                 ")-1):s=44100:d=" + std::to_string(seconds),
                                             codec, album, number, title));
}

// ffmpeg's decode of the files one after the other, in the raw form asked.
std::string decoded(const std::vector<fs::path>& files, const fs::path& scratch, const std::string& form) {
  std::string all;
  for (const fs::path& file : files) {
    EXPECT_EQ(run({"ffmpeg", "-loglevel", "error", "-y", "-i", file.string(), "-f", form, scratch.string()}), 0);
    all += read_all(scratch);
  }
  return all;
}

std::vector<double> words_of(const std::string& raw) {
  std::vector<double> out(raw.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int32_t v = 0;
    std::memcpy(&v, raw.data() + i * 4, 4);
    out[i] = v / 2147483648.0;
  }
  return out;
}

std::vector<double> floats_of(const std::string& raw) {
  std::vector<double> out(raw.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float v = 0;
    std::memcpy(&v, raw.data() + i * 4, 4);
    out[i] = v;
  }
  return out;
}

// Where frame 0 of `reference` lies in `heard` (both interleaved stereo),
// found where a stretch from the reference's first second matches within
// `tolerance`; npos when it is nowhere.
std::size_t find_within(const std::vector<double>& heard, const std::vector<double>& reference, double tolerance) {
  const std::size_t probe_at = kRate, probe = 4096;
  if (reference.size() < (probe_at + probe) * 2) return std::string::npos;
  for (std::size_t at = probe_at; (at + probe) * 2 <= heard.size(); ++at) {
    std::size_t i = 0;
    while (i < probe * 2 && std::abs(heard[at * 2 + i] - reference[probe_at * 2 + i]) <= tolerance) ++i;
    if (i == probe * 2) return at - probe_at;
  }
  return std::string::npos;
}

// What the window shows of the signal at a moment: the bar's title, its
// output line, the bit-perfect chip and any warning of a missing output.
// Every change is kept, from the first one on, for a look at the end.
const char* kWatch = R"(
  if (!window.__shown) {
    window.__shown = [];
    const look = () => {
      const bar = document.querySelector('[aria-label="Player"]');
      const chip = document.querySelector('.signal-chip');
      const lines = bar && bar.querySelector('.player-lines');
      const now = {
        title: bar?.querySelector('.player-title')?.textContent ?? null,
        live: bar?.classList.contains('live') ?? false,
        output: [...(lines?.querySelectorAll('.signal-line') ?? [])].map((l) => l.textContent).find((t) => t.startsWith('Output')) ?? null,
        chip: chip?.textContent ?? null,
        warning: /not connected|Playing into no device/.test(document.body.innerText),
      };
      const last = window.__shown[window.__shown.length - 1];
      if (!last || JSON.stringify({ ...last, at: 0 }) !== JSON.stringify({ ...now, at: 0 }))
        window.__shown.push({ ...now, at: Math.round(performance.now()) });
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    look();
  }
  return true;)";

class DesktopFormats : public client_test::DesktopTest {
 protected:
  DesktopFormats() : DesktopTest("client-desktop-formats-e2e") {}
};

TEST_F(DesktopFormats, Mp3AndFlacAlbumsOnA24In32DacShowWhatReachesIt) {
  std::vector<fs::path> mp3s, flacs;
  for (int i = 0; i < 2; ++i) {
    const std::string n = "0" + std::to_string(i + 1);
    mp3s.push_back(music / kMp3Album / (n + ".mp3"));
    flacs.push_back(music / kFlacAlbum / (n + ".flac"));
    fs::create_directories(mp3s.back().parent_path());
    fs::create_directories(flacs.back().parent_path());
    ASSERT_NO_FATAL_FAILURE(
        make_track(mp3s.back(), kMp3Album, i + 1, kMp3Titles[i], kSeconds[i], {"-c:a", "libmp3lame", "-b:a", "256k"}));
    ASSERT_NO_FATAL_FAILURE(
        make_track(flacs.back(), kFlacAlbum, i + 1, kFlacTitles[i], kSeconds[i], {"-sample_fmt", "s16"}));
  }
  // The albums as they must sound: the MP3s as ffmpeg decodes them, in
  // floats, and the FLACs' 16 bits at the top of the device's 32-bit words.
  const std::vector<double> mp3_album = floats_of(decoded(mp3s, dir / "mp3.raw", "f32le"));
  const std::string flac16 = decoded(flacs, dir / "flac.raw", "s16le");
  ASSERT_EQ(flac16.size(), static_cast<std::size_t>(kRate) * 4 * 12);
  std::string flac_album;
  for (std::size_t i = 0; i < flac16.size(); i += 2) flac_album += std::string{'\0', '\0', flac16[i], flac16[i + 1]};

  // The daemon lists only this DAC, which takes 24 bits in 32-bit words
  // and nothing else, and records what it plays.
  const client_test::DesktopRun desktop = prepare(
      {{"name", kDevice},
       {"id", "{e2e-dac-24-in-32}"},
       {"formats",
        {{{"rate", 44100}, {"bits", 24}, {"container", 32}, {"channels", 2}},
         {{"rate", 48000}, {"bits", 24}, {"container", 32}, {"channels", 2}}}}});
  const std::string& server = desktop.server;

  // What the DAC recorded since it was last opened (each album opens it
  // anew), without the spans its output padded; every word holds 24 bits at
  // most.
  auto heard_now = [&] {
    auto heard = recording::without_padding(read_all(capture), recording::read_spans(capture), kFrameBytes);
    EXPECT_EQ(heard.fault, "");
    for (std::size_t i = 0; i + 4 <= heard.bytes.size(); i += 4)
      if (heard.bytes[i] != '\0') {
        ADD_FAILURE() << "word " << i / 4 << " has bits below the DAC's 24";
        break;
      }
    return heard;
  };
  // The MP3 album within dither of ffmpeg's decode, its join included.
  auto expect_mp3_album_heard = [&] {
    const double tolerance = 3 * std::ldexp(1.0, -23);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<double> words;
    std::size_t at = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
      words = words_of(heard_now().bytes);
      at = find_within(words, mp3_album, tolerance);
      if (at != std::string::npos && words.size() / 2 - at >= mp3_album.size() / 2) break;
      std::this_thread::sleep_for(250ms);
    }
    ASSERT_NE(at, std::string::npos) << "the MP3 album never reached the DAC (" << words.size() / 2 << " frames)";
    ASSERT_GE(words.size() / 2 - at, mp3_album.size() / 2) << "the recording of the MP3 album ends early";
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < mp3_album.size(); ++i) {
      if (std::abs(words[at * 2 + i] - mp3_album[i]) <= tolerance) continue;
      if (differ++ == 0) first = i / 2;
    }
    EXPECT_EQ(differ, 0u) << "the MP3 album differs from ffmpeg's decode beyond dither from frame " << first;
  };
  // The FLAC album sample for sample.
  auto expect_flac_album_heard = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string fault;
    while (std::chrono::steady_clock::now() < deadline) {
      fault = recording::holds(heard_now(), flac_album, kFrameBytes);
      if (fault.empty()) break;
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(fault, "");
  };

  // Waits until the zone has played the album to its end: its last track
  // current and then the zone no longer playing.
  auto until_album_played = [&](Page& page, const std::string& last) {
    page.until("the album played to its end", with_api(server, "const last = " + json(last).dump() + ";" + R"(
      const view = await api('GET', '/zones/local/queue');
      const current = view.items.find((i) => i.id === view.state.currentItemId);
      if (current && current.title === last) window.__lastSeen = true;
      return window.__lastSeen === true && view.state.status !== 'playing' ? (delete window.__lastSeen, true) : null;)"),
               120s);
  };

  // The bar followed the device to `title` at the join, and said the same
  // of it: from what the watch kept, however short the track.
  auto expect_was_shown = [&](Page& page, const std::string& title, const std::string& output,
                              const std::string& chip) {
    const json shown = page.eval("return window.__shown;").value_or(json::array());
    const json want = {{"title", title}, {"live", true}, {"output", output}, {"chip", chip}};
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const json& s) {
                              return s.value("title", json()) == want["title"] && s.value("live", false) &&
                                     s["output"] == want["output"] && s["chip"] == want["chip"];
                            }))
        << "the bar never showed " << want.dump() << ": " << shown.dump();
  };

  // What the bar, the chip and the endpoint say while `title` plays.
  auto expect_shown = [&](Page& page, const std::string& title, const std::string& output, const std::string& chip,
                          const json& bit_perfect) {
    SCOPED_TRACE(title);
    const json status = page.until("the endpoint playing " + title,
                                   with_api(server, "const title = " + json(title).dump() + ";" + R"(
      const view = await api('GET', '/zones/local/queue');
      const current = view.items.find((i) => i.id === view.state.currentItemId);
      if (!current || current.title !== title) return null;
      const s = await window.__CORVANTIQUE_SHELL__.invoke('send', { request: { cmd: 'ping' } });
      return s.state === 'playing' && s.itemId === current.trackId ? s : null;)"));
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status.value("device", ""), kDevice);
    EXPECT_EQ(status.value("outputMode", ""), "exclusive");
    EXPECT_TRUE(status["fallbackReason"].is_null()) << status.dump();
    EXPECT_EQ(json({status["bitPerfect"], status["bitPerfectReason"]}), bit_perfect) << status.dump();
    page.until("the bar and the chip showing " + title,
               "const want = " + json({{"title", title}, {"output", output}, {"chip", chip}}).dump() + ";" + R"(
      const s = window.__shown[window.__shown.length - 1];
      return s.title === want.title && s.live && s.output === want.output && s.chip === want.chip && !s.warning;)");
  };

  // The now-playing screen opens by itself when music starts: what it says
  // of the output, then the bar and the chip it covered, then the chip's
  // signal dialog, each as a picture.
  auto look_at_the_window = [&](Page& page, const std::string& name, const std::string& format,
                                const std::string& chip) {
    const std::string want = "const format = " + json(format).dump() + ", chip = " + json(chip).dump() + ";";
    page.until("the now-playing screen telling the output", want + R"(
      const screen = document.querySelector('[role="dialog"][aria-label="Now playing"]');
      return screen !== null && screen.innerText.includes('Output ' + format);)");
    page.screenshot(name + "-now-playing");
    page.until("the now-playing screen collapsed", R"(
      const screen = document.querySelector('[role="dialog"][aria-label="Now playing"]');
      if (!screen) return true;
      [...screen.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Collapse - back to lists')?.click();
      return false;)");
    page.screenshot(name + "-player-bar");
    page.until("the signal dialog telling the output", want + R"(
      const dialog = document.querySelector('.signal-dialog');
      if (!dialog) {
        document.querySelector('.signal-chip')?.click();
        return false;
      }
      return dialog.innerText.includes(format) && dialog.querySelector('.badge')?.textContent === chip;)");
    page.screenshot(name + "-signal-dialog");
    page.until("the signal dialog closed", R"(
      const dialog = document.querySelector('.signal-dialog');
      if (!dialog) return true;
      [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Close')?.click();
      return false;)");
  };

  const int code = client_test::run_desktop(desktop, [&](Page& page) {
    const auto ids = client_test::sign_in_with_library(page, server, music, {{kMp3Album, 2}, {kFlacAlbum, 2}});
    const std::string& endpoint_id = ids[2];
    client_test::play_through_exclusive(page, endpoint_id, kDevice);
    page.screenshot("formats-01-audio-tab");
    page.until("the watch on the window", kWatch);
    // What the window showed stays for a look, after a failure too.
    struct KeepShown {
      Page& page;
      ~KeepShown() {
        const json shown = page.eval("return window.__shown ?? [];").value_or(json::array());
        std::ofstream(fs::path(CORVANTIQUE_TEST_ARTIFACTS) / "formats-shown.json") << shown.dump(1);
      }
    } keep_shown{page};

    // The MP3s' decode has more bits than the DAC: dithered to its 24.
    const std::string dithered = "Processing · requantised with dither to the device's bit depth";
    // Both reach the DAC in its 24 bits, the FLACs' 16 placed whole.
    const std::string format24 = "PCM · 44.1 kHz · 24 bit · 2 ch";
    client_test::play_album(page, server, ids[0], kMp3Album, kMp3Titles[0], 2);
    expect_shown(page, kMp3Titles[0], "Output " + format24, dithered, json({false, "output.dithered"}));
    look_at_the_window(page, "formats-02-mp3", format24, dithered);
    until_album_played(page, kMp3Titles[1]);
    expect_was_shown(page, kMp3Titles[1], "Output " + format24, dithered);
    expect_mp3_album_heard();

    // The FLACs' 16 bits fit the DAC's words whole: bit-perfect.
    client_test::play_album(page, server, ids[1], kFlacAlbum, kFlacTitles[0], 2);
    expect_shown(page, kFlacTitles[0], "Output " + format24, "Bit Perfect", json({true, nullptr}));
    look_at_the_window(page, "formats-03-flac", format24, "Bit Perfect");
    until_album_played(page, kFlacTitles[1]);
    expect_was_shown(page, kFlacTitles[1], "Output " + format24, "Bit Perfect");
    page.screenshot("formats-04-flac-played");
    expect_flac_album_heard();

    // Nothing the window showed while a track played was untrue of it: no
    // missing output, and of the chip and the output line either nothing
    // (not read yet) or the truth of that track, never another's.
    const json shown = page.eval("return window.__shown;").value_or(json::array());
    for (const json& s : shown) {
      if (!s.value("live", false)) continue;
      const std::string title = s["title"].is_string() ? s["title"].get<std::string>() : "";
      const bool mp3 = title.rfind("E2E MP3", 0) == 0;
      EXPECT_FALSE(s.value("warning", false)) << "a missing output was shown while playing: " << s.dump();
      EXPECT_TRUE(s["chip"].is_null() || s["chip"] == json(mp3 ? dithered : "Bit Perfect"))
          << "the chip was untrue of the track playing: " << s.dump();
      EXPECT_TRUE(s["output"].is_null() || s["output"] == json("Output " + format24))
          << "the output line was untrue of the track playing: " << s.dump();
    }
  });
  EXPECT_EQ(code, 0);
}

}  // namespace

int main(int argc, char** argv) { return client_test::desktop_e2e_main(argc, argv); }
