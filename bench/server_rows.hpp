#pragma once

// What the import and memory benches share: the library and playlist they
// give the server without a scan, and mpd over the same files.

#include "mpd_rig.hpp"

#include "support/server_process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace bench {

// The server's rows for the files, as a scan leaves them: one track per file
// behind one preferred stream.
inline void fill_server(const std::filesystem::path& db, const std::filesystem::path& music, int files) {
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(files - 1) + ") ";
  server_test::sql(
      db, "INSERT INTO library_paths (id, path, added_at, match_path) VALUES ('lp_b', '" + music.string() +
              "', 'T', '" + music.string() +
              "');"
              "INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar_b', 'B', 'kb', 'T', 'T');"
              "INSERT INTO albums (id, group_key, artist_id, title, compilation, created_at, updated_at) VALUES "
              "('al_b', 'gb', 'ar_b', 'B', 0, 'T', 'T');" +
              n +
              "INSERT INTO tracks (id, album_id, artist_id, title, disc_number, track_number, duration_ms, link_key, "
              "created_at, updated_at) SELECT 'tr_' || i, 'al_b', 'ar_b', 'T' || i, 1, i, 10, 'tr_' || i, 'T', 'T' "
              "FROM n;" +
              n +
              "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
              "size_bytes, mtime, missing, first_seen_at, updated_at, last_scan_job_id) SELECT 'mf_' || i, 'p_' || i, "
              "'lp_b', 'd' || (i / 100) || '/f' || i || '.wav', 'd' || (i / 100) || '/f' || i || '.wav', 'f', 'f', "
              "1, 'M', 0, 'T', 'T', 'sj_0' FROM n;" +
              n +
              "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) SELECT "
              "'ts_' || i, 'tr_' || i, 'mf_' || i, 1, 'T', 'T' FROM n;");
}

// `files` one-tone WAVs under dir/music (d<i/100>/f<i>.wav, hard links of
// one file) and a playlist of `lines` of them in two forms: full paths for
// the server (ours) and paths below the music folder for mpd (theirs,
// written there as big.m3u). Exits with a message when sox fails.
struct ImportInput {
  std::string ours, theirs;
};
inline std::string import_file(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".wav"; }
inline ImportInput import_input(const std::filesystem::path& dir, int files, int lines) {
  namespace fs = std::filesystem;
  const fs::path music = dir / "music";
  fs::create_directories(music);
  const fs::path tone = dir / "tone.wav";
  if (std::system(("sox -n -r 8000 -c 1 -b 16 '" + tone.string() + "' synth 0.01 sine 440").c_str()) != 0) {
    std::fprintf(stderr, "sox could not make the tone\n");
    std::exit(1);
  }
  for (int i = 0; i < files; ++i) {
    const fs::path file = music / import_file(i);
    fs::create_directories(file.parent_path());
    fs::create_hard_link(tone, file);
  }
  ImportInput out{"#EXTM3U\n", "#EXTM3U\n"};
  for (int i = 0; i < lines; ++i) {
    const int f = static_cast<int>((static_cast<long long>(i) * 7919) % files);
    out.ours += (music / import_file(f)).string() + "\n";
    out.theirs += import_file(f) + "\n";
  }
  std::ofstream(music / "big.m3u") << out.theirs;
  return out;
}

// mpd under dir/mpd over `music`, its update done. Exits with a message
// when it fails.
inline bench_mpd::Mpd updated_mpd(const std::filesystem::path& dir, const std::filesystem::path& music) {
  std::string failure;
  std::filesystem::create_directories(dir / "mpd");
  auto mpd = bench_mpd::start(dir / "mpd", failure, music);
  if (!mpd || !bench_mpd::command(mpd->fd, "update\n")) {
    std::fprintf(stderr, "mpd: %s\n", failure.c_str());
    std::exit(1);
  }
  bench_mpd::poll_until(
      "mpd's update",
      [&] {
        auto status = bench_mpd::command(mpd->fd, "status\n");
        return status && status->find("updating_db: ") == std::string::npos;
      },
      600);
  return std::move(*mpd);
}

// Whole-number options "--name N" into their variables (at least 1, or 0
// where min says so); other arguments are left alone.
struct IntOption {
  const char* name;
  int* value;
  int min = 1;
};
inline void read_int_options(int argc, char** argv, std::initializer_list<IntOption> options) {
  for (int i = 1; i + 1 < argc; i += 2)
    for (const auto& o : options)
      if (!std::strcmp(argv[i], o.name)) *o.value = std::max(o.min, std::atoi(argv[i + 1]));
}

// What the import and memory benches run on: `files` WAVs and a playlist of
// `lines` of them, mpd updated over them, and the server with its owner set
// up and the files' rows written. Exits with a message when a step fails.
struct ImportRig {
  server_test::TempDir dir;
  std::filesystem::path music;
  ImportInput input;
  bench_mpd::Mpd mpd;
  server_test::ServerProcess server;
  std::string token;

  ImportRig(int files, int lines)
      : music(dir.path() / "music"),
        input(import_input(dir.path(), files, lines)),
        mpd(updated_mpd(dir.path(), music)),
        server(dir.path()) {
    if (!server.wait_ready()) stop("the server did not start: " + server.err());
    auto setup = server_test::http_request(server.port(), "POST", "/api/v1/auth/setup",
                                           {{"Content-Type", "application/json"}},
                                           R"({"username":"Ann","password":"correct horse battery"})");
    if (setup.status != 201) stop("setup: " + setup.body);
    token = nlohmann::json::parse(setup.body).value("token", "");
    fill_server(db(), music, files);
  }
  std::filesystem::path db() const { return dir.path() / "data" / "corvantique.db"; }

  // The playlist imported once over HTTP.
  server_test::HttpAnswer import_playlist() const {
    return server_test::http_request(server.port(), "POST", "/api/v1/playlists/import?name=Big",
                                     {{"Authorization", "Bearer " + token}, {"Content-Type", "audio/x-mpegurl"}},
                                     input.ours);
  }

  [[noreturn]] static void stop(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
  }
};

}  // namespace bench
