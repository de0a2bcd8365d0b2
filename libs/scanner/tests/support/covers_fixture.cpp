/*
 * Makes audio files by running external tools, and fills a temporary database with catalogue rows
 * through SQL text. The add methods draw a fresh id, build an INSERT with quoted values and pass
 * it to exec, which goes through the writer, while count and texts read through the pool. Rows go
 * in parent first: add_track takes the ids of an album and a library path, and its tracks carry
 * the artist inserted by the constructor. A failed tool or statement ends in std::runtime_error,
 * so a test stops at a broken setup.
 */
#include "covers_fixture.hpp"

#include <stdexcept>

#include "pictures.hpp"
#include "shared_types/id.hpp"
#include "platform/process.hpp"

namespace covers_fixture {

// A program that can't be started, a failed wait and a non-zero exit status all give false. Both
// output streams are discarded, so the caller learns nothing more than that.
bool run(const std::string& program, const std::vector<std::string>& args) {
  platform::process::Options options;
  options.out = platform::process::Sink::null();
  options.err = platform::process::Sink::null();
  auto child = platform::process::spawn(program, args, options);
  if (!child) return false;
  auto status = child->wait();
  return status && *status == 0;
}

void flac(const std::filesystem::path& file, const std::vector<std::pair<int, Bytes>>& pictures) {
  std::filesystem::create_directories(file.parent_path());
  if (!run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", file.string(), "synth", "0.1", "sine", "440"}))
    throw std::runtime_error("sox failed for " + file.string());
  int n = 0;
  for (const auto& [type, bytes] : pictures) {
    // The counter gives each picture its own name beside the audio file, since metaflac imports a
    // picture from a path.
    const auto picture = file.parent_path() / (".picture-" + std::to_string(n++));
    cover_pictures::write_file(picture, bytes);
    // Dimensions given, so that metaflac takes broken pictures too.
    const std::string layout = std::to_string(type) + "|image/jpeg||1x1x24|" + picture.string();
    const bool ok = run("metaflac", {"--import-picture-from=" + layout, file.string()});
    // Removed before the result is checked, so a failed import leaves no picture file in the
    // folder.
    std::filesystem::remove(picture);
    if (!ok) throw std::runtime_error("metaflac failed for " + file.string());
  }
}

void mp3(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  // Besides the two tag switches, -write_xing 0 leaves out the Xing information frame, so the file
  // holds audio frames alone. -nostdin keeps ffmpeg from reading the test's input.
  if (!run("ffmpeg",
           {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-c:a",
            "libmp3lame", "-write_id3v1", "0", "-id3v2_version", "0", "-write_xing", "0", file.string()}))
    throw std::runtime_error("ffmpeg failed for " + file.string());
}

// temp_ is declared before db_, so the folder exists before the database is opened and outlives it
// on destruction. The artist comes last because add_artist already writes through db_.
Library::Library() : temp_("covers") {
  auto opened = db::open(db_path());
  if (!opened) throw std::runtime_error(opened.error().text());
  db_.emplace(std::move(*opened));
  artist_ = add_artist("Track Artist");
}

void Library::exec(const std::string& sql) {
  auto r = db_->writer().call([&](db::Connection& c) { return c.execute_script(sql); });
  if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
}

std::int64_t Library::count(const std::string& sql) {
  auto r = db_->pool().read([&](db::Connection& c) { return c.fetch_one<std::int64_t>(sql); });
  if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
  return *r;
}

std::vector<std::string> Library::texts(const std::string& sql) {
  // Reading into an optional lets a NULL row through. A column that holds the word NULL as text
  // gives the same result.
  auto r = db_->pool().read([&](db::Connection& c) { return c.fetch_all<std::optional<std::string>>(sql); });
  if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
  std::vector<std::string> out;
  for (auto& v : *r) out.push_back(v.value_or("NULL"));
  return out;
}

namespace {
// Wraps the text in single quotes and doubles those inside, so O'Neil becomes 'O''Neil'. Every
// text value pasted into a statement needs this, because exec takes no parameters.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
// Carries its own SQL quotes, so it goes into a statement without sql_text.
constexpr const char* kEarlier = "'2026-01-01T00:00:00Z'";
}  // namespace

std::string Library::add_path(const std::filesystem::path& root, bool enabled) {
  const std::string id = shared_types::new_id("lp");
  // The last digit of added_at comes from serial_: the first ten paths get the seconds 00 to 09 in
  // call order, and the eleventh starts again at 00.
  exec("INSERT INTO library_paths (id, path, enabled, added_at, match_path) VALUES (" + sql_text(id) + ", " +
       sql_text(root.string()) + ", " + (enabled ? "1" : "0") + ", '2026-01-01T00:00:0" +
       std::to_string(serial_++ % 10) + "Z', " + sql_text(root.string()) + ")");
  return id;
}

std::string Library::add_artist(const std::string& name) {
  const std::string id = shared_types::new_id("ar");
  // The id doubles as group_key, so two artists of the same name keep different keys.
  exec("INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES (" + sql_text(id) + ", " +
       sql_text(name) + ", " + sql_text(id) + ", " + kEarlier + ", " + kEarlier + ")");
  return id;
}

std::string Library::add_album(const std::string& title, const std::optional<std::string>& artist_id) {
  const std::string id = shared_types::new_id("al");
  // Without an artist the bare word NULL goes in, not a quoted string.
  exec("INSERT INTO albums (id, group_key, artist_id, title, created_at, updated_at) VALUES (" + sql_text(id) + ", " +
       sql_text(id) + ", " + (artist_id ? sql_text(*artist_id) : "NULL") + ", " + sql_text(title) + ", " + kEarlier +
       ", " + kEarlier + ")");
  return id;
}

Member Library::add_track(const std::string& album_id, const std::string& path_id, const std::string& relative_path) {
  const std::string media = shared_types::new_id("mf");
  // "disc1/a.flac" gives the basename "a.flac"; a path without a slash is its own basename.
  const auto slash = relative_path.rfind('/');
  const std::string base = slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
  exec(
      "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
      "size_bytes, mtime, first_seen_at, updated_at, last_scan_job_id) VALUES (" +
      sql_text(media) + ", " + sql_text(media) + ", " + sql_text(path_id) + ", " + sql_text(relative_path) + ", " +
      sql_text(relative_path) + ", " + sql_text(base) + ", " + sql_text(base) + ", 1, " + kEarlier + ", " + kEarlier +
      ", " + kEarlier + ", 'job')");
  // The media file row is in place before add_track_on writes the stream row that refers to it.
  return {add_track_on(album_id, media), media};
}

// Writes the track first, then the track_streams row that ties it to the media file. Each call
// makes a new track, so repeating it with one media file puts several tracks on that file.
std::string Library::add_track_on(const std::string& album_id, const std::string& media_file_id) {
  const std::string track = shared_types::new_id("tr");
  exec("INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at) VALUES (" +
       sql_text(track) + ", " + sql_text(album_id) + ", " + sql_text(artist_) + ", 't', " + sql_text(track) + ", " +
       kEarlier + ", " + kEarlier + ")");
  exec("INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES (" +
       sql_text(shared_types::new_id("ts")) + ", " + sql_text(track) + ", " + sql_text(media_file_id) + ", " +
       kEarlier + ", " + kEarlier + ")");
  return track;
}

}  // namespace covers_fixture
