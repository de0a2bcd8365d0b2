// The track list in title order: the real server over HTTP beside Debian's
// mpd over its own protocol, on the same FLAC files made here (one short
// tone, each file with its own Vorbis comments: titles in mixed case, with
// and without accents, many sharing their first word) and scanned by each.
// Timed: the first page of 50, a page 90% into the list, and the whole list
// walked 50 at a time. Ours follows the list's keyset cursor from page to
// page; mpd answers `find` sorted by title with a window, the nearest it
// has. Each side on one kept-alive loopback connection, reading of each
// answer only what paging on needs (our next cursor, mpd's song count);
// medians of the rounds. The first titles of each order are printed too.
//
//   tracks_bench [--tracks N] [--rounds N]   (defaults 5000, 9)

#include "keepalive_http.hpp"
#include "mpd_rig.hpp"
#include "scanned_server.hpp"
#include "timing.hpp"

#include "fixture_gen/flac_join.hpp"
#include "support/server_process.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bench_timing::Clock;
using bench_timing::median;
using bench_timing::ms_since;

constexpr int kPage = 50;

using bench_server::fail;

void le32(std::string& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The tone's STREAMINFO and frames around a Vorbis comment block of its own.
std::string tagged(const std::vector<std::uint8_t>& tone, const std::vector<std::string>& tags) {
  std::string body;
  const std::string vendor = "bench";
  le32(body, vendor.size());
  body += vendor;
  le32(body, tags.size());
  for (const auto& tag : tags) {
    le32(body, tag.size());
    body += tag;
  }
  std::string out(reinterpret_cast<const char*>(tone.data()), 4 + 4 + 34);  // "fLaC" and STREAMINFO
  out[4] = static_cast<char>(out[4] & 0x7f);                                // no longer the last block
  out += static_cast<char>(0x84);                                           // the last, a Vorbis comment
  out += static_cast<char>((body.size() >> 16) & 0xff);
  out += static_cast<char>((body.size() >> 8) & 0xff);
  out += static_cast<char>(body.size() & 0xff);
  out += body;
  const std::size_t frames = fixture_gen::flac_join::frames_offset(tone);
  out.append(reinterpret_cast<const char*>(tone.data()) + frames, tone.size() - frames);
  return out;
}

// A title where folding matters: the same words in other cases and with
// accents, and a number that keeps it apart.
std::string title_of(unsigned i) {
  static const char* const words[] = {"apple", "Apple", "Éclair", "eclair", "Zebra", "zéro",   "Ångström", "angel",
                                      "Öl",    "ol",    "night",  "Night",  "ábaco", "Abbey",  "über",     "Uber",
                                      "river", "Rêve",  "mañana", "Manor",  "quiet", "Quartz", "lantern",  "Lumière"};
  constexpr unsigned n = std::size(words);
  const unsigned a = (i * 2654435761u) % n;
  const unsigned b = (i * 40503u + 7) % n;
  return std::string(words[a]) + " " + words[b] + " " + std::to_string(i);
}

std::string file_of(unsigned i) { return "a" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".flac"; }

struct Ours : bench_server::Scanned {
  std::optional<bench_http::Connection> connection;

  Ours(const fs::path& dir, const fs::path& music) : Scanned(dir, music, 900) {
    connection.emplace(process.port());
    if (!connection->ok()) fail("no connection to the server");
  }

  // One page after `cursor` (the first with none), read as a client paging
  // on reads it: for its next cursor only (none after the last page).
  std::string next_after(const std::string& cursor) {
    const std::string body = get(cursor);
    const std::string key = "\"nextCursor\":\"";
    const std::size_t at = body.find(key);
    return at == std::string::npos ? std::string()
                                   : body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
  }

  // The same page parsed: its titles and the next cursor.
  std::pair<std::vector<std::string>, std::string> parsed(const std::string& cursor) {
    const auto answer = json::parse(get(cursor));
    std::vector<std::string> titles;
    for (const auto& item : answer["items"]) titles.push_back(item.value("title", ""));
    const auto& next = answer["nextCursor"];
    return {std::move(titles), next.is_string() ? next.get<std::string>() : std::string()};
  }

 private:
  std::string get(const std::string& cursor) {
    std::string target = "/api/v1/library/tracks?limit=" + std::to_string(kPage);
    if (!cursor.empty()) target += "&cursor=" + bench_http::query_escape(cursor);
    auto [status, body] = connection->get(target, token);
    if (status != 200) fail(target + ": " + std::to_string(status) + " " + body.substr(0, 300));
    return body;
  }
};

struct Theirs {
  bench_mpd::Mpd mpd;

  Theirs(const fs::path& dir, const fs::path& music, int tracks) : mpd(started(dir, music)) {
    if (!bench_mpd::command(mpd.fd, "update\n")) fail("mpd update");
    bench_mpd::poll_until(
        "mpd's update",
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          auto status = bench_mpd::command(mpd.fd, "status\n");
          return status && status->find("updating_db: ") == std::string::npos;
        },
        900);
    auto stats = bench_mpd::command(mpd.fd, "stats\n");
    if (!stats || stats->find("songs: " + std::to_string(tracks) + "\n") == std::string::npos)
      fail("mpd did not take every file: " + stats.value_or(""));
  }

  static bench_mpd::Mpd started(const fs::path& dir, const fs::path& music) {
    std::string failure;
    fs::create_directories(dir);
    auto mpd = bench_mpd::start(dir, failure, music);
    if (!mpd) fail("mpd: " + failure);
    return std::move(*mpd);
  }

  ~Theirs() {
    if (mpd.fd >= 0) ::close(mpd.fd);
  }

  // The songs from `from` on, at most a page, in title order: their count,
  // and their titles when asked.
  std::size_t page(int from, std::vector<std::string>* titles = nullptr) {
    auto answer = bench_mpd::command(mpd.fd, "find \"(Title != '')\" sort Title window " + std::to_string(from) + ":" +
                                                 std::to_string(from + kPage) + "\n");
    if (!answer || answer->find("ACK ") != std::string::npos) fail("mpd find: " + answer.value_or(""));
    for (std::size_t at = 0; titles && (at = answer->find("\nTitle: ", at)) != std::string::npos;) {
      at += 8;
      titles->push_back(answer->substr(at, answer->find('\n', at) - at));
    }
    return bench_mpd::songs(*answer);
  }
};

}  // namespace

int run(int argc, char** argv) {
  int tracks = 5000, rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tracks") == 0) tracks = std::max(kPage * 2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  server_test::TempDir dir;
  const fs::path music = dir.path() / "music";
  const fs::path tone = dir.path() / "tone.flac";
  if (std::system(("sox -n -r 8000 -c 1 -b 16 --comment '' '" + tone.string() + "' synth 0.01 sine 440").c_str()) != 0)
    fail("sox could not make the tone");
  std::ifstream in(tone, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (int i = 0; i < tracks; ++i) {
    const auto n = static_cast<unsigned>(i);
    const fs::path file = music / file_of(n);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        << tagged(bytes, {"TITLE=" + title_of(n), "ARTIST=Artist " + std::to_string(n % 97),
                          "ALBUM=Album " + std::to_string(n % 499), "TRACKNUMBER=" + std::to_string(n % 20 + 1)});
  }

  auto start = Clock::now();
  Ours ours(dir.path() / "ours", music);
  std::printf("%d files scanned by the server in %.1f s\n", tracks, ms_since(start) / 1000);
  start = Clock::now();
  Theirs theirs(dir.path() / "mpd", music, tracks);
  std::printf("and by mpd in %.1f s\n", ms_since(start) / 1000);

  // The cursor 90% into the list, walking it once parsed; the walk also
  // checks that the list holds every file, and that the cursor found in the
  // text is the one in the JSON.
  const int deep = tracks * 9 / 10 / kPage * kPage;
  std::string deep_cursor, cursor;
  std::size_t listed = 0;
  std::vector<std::string> ours_titles;
  do {
    if (static_cast<int>(listed) == deep) deep_cursor = cursor;
    auto [titles, next] = ours.parsed(cursor);
    if (ours.next_after(cursor) != next) fail("the cursor read from the text is not the JSON's");
    if (listed == 0) ours_titles = titles;
    listed += titles.size();
    cursor = next;
  } while (!cursor.empty());
  if (static_cast<int>(listed) != tracks) fail("the server lists " + std::to_string(listed) + " tracks");
  const int pages = (tracks + kPage - 1) / kPage;

  // Both orders, to see that each folds case and accents its own way.
  std::vector<std::string> theirs_titles;
  theirs.page(0, &theirs_titles);
  for (auto [side, titles] : {std::pair{"ours", &ours_titles}, std::pair{"mpd's", &theirs_titles}}) {
    std::printf("%s first titles:", side);
    for (std::size_t i = 0; i < std::min<std::size_t>(6, titles->size()); ++i)
      std::printf(" %s |", (*titles)[i].c_str());
    std::printf("\n");
  }

  struct Row {
    const char* name;
    std::vector<double> ours, theirs;
  };
  Row first{"first page", {}, {}}, middle{"page at 90%", {}, {}}, walk{"whole list, by pages", {}, {}};
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    ours.next_after("");
    first.ours.push_back(ms_since(start));
    start = Clock::now();
    if (theirs.page(0) != kPage) fail("mpd's first page is short");
    first.theirs.push_back(ms_since(start));

    start = Clock::now();
    ours.next_after(deep_cursor);
    middle.ours.push_back(ms_since(start));
    start = Clock::now();
    if (theirs.page(deep) != kPage) fail("mpd's deep page is short");
    middle.theirs.push_back(ms_since(start));

    start = Clock::now();
    int seen = 0;
    cursor.clear();
    do {
      cursor = ours.next_after(cursor);
      ++seen;
    } while (!cursor.empty());
    walk.ours.push_back(ms_since(start));
    start = Clock::now();
    std::size_t theirs_seen = 0;
    for (int from = 0; from < tracks; from += kPage) theirs_seen += theirs.page(from);
    walk.theirs.push_back(ms_since(start));
    if (seen != pages || static_cast<int>(theirs_seen) != tracks) fail("a walk missed pages");
  }

  std::printf("\n%d tracks in title order, %d a page, median of %d rounds\n%-22s %14s %10s %8s\n", tracks, kPage,
              rounds, "read", "corvantique ms", "mpd ms", "ratio");
  for (const Row* row : {&first, &middle, &walk}) {
    const double a = median(row->ours), b = median(row->theirs);
    std::printf("%-22s %14.2f %10.2f %8.2f\n", row->name, a, b, b > 0 ? a / b : 0);
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracks_bench: %s\n", e.what());
    return 1;
  }
}
