// The image routes and the cover cache over the wire, against the real
// server after the real scanner took in a small library made here: two
// albums with a sidecar cover each (JPEG and PNG) and one without.

#include "support/server_process.hpp"
#include "support/sox_file.hpp"
#include "support/ws_client.hpp"

#include "pictures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::sql;
using server_test::TempDir;

namespace fs = std::filesystem;

namespace {

const std::string kPassword = "correct horse battery";
// 20 × 1024 × 1024 bytes, the largest upload body the server takes.
constexpr std::size_t kUploadLimit = 20971520;

// Built from the byte range, not from a C string, so zero bytes inside a picture are kept.
std::string text_of(const cover_pictures::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A short tagged FLAC file made by sox.
void make_track(const fs::path& file, const std::string& artist, const std::string& album, int number) {
  // A failure ends only this helper; the caller goes on. Track number 1 gets the title "T1".
  ASSERT_TRUE(server_test::write_sox_track(file, artist, album, "T" + std::to_string(number), number)) << file;
}

// Moves a file's modification time into the past (the sweep spares young files).
void age(const fs::path& p, std::chrono::seconds by) {
  const auto then = std::chrono::system_clock::now() - by;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
  // Access and modification time are both cut to whole seconds, so a file can come out up to a
  // second older than asked. With AT_SYMLINK_NOFOLLOW a link would be dated itself, not its
  // target.
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void age_tree(const fs::path& dir, std::chrono::seconds by) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) age(e.path(), by);
}

// The JPEG is larger than 512 on both sides, the largest variant size, while the PNG is only 300
// by 200.
struct Library {
  cover_pictures::Bytes jpeg = cover_pictures::jpeg(600, 600);
  cover_pictures::Bytes png = cover_pictures::png({.width = 300, .height = 200});
};

// A running server whose library has already been scanned, made anew for each test. The
// constructor creates the account, writes the music, adds the path, scans it and then looks up the
// ids the tests use. Tests act over HTTP but also read and change the database and the picture
// store directly.
struct Server {
  TempDir dir;
  std::optional<ServerProcess> process;
  std::string token;
  Library pictures;
  std::string path_id;
  std::string first, second, bare;  // album ids: JPEG cover, PNG cover, none
  std::string artist;

  Server() {
    // The environment variable tells the server which scanner program to run.
    process.emplace(dir.path(), std::map<std::string, std::string>{{"CORVANTIQUE_SCANNER", SCANNER_TEST_BIN}});
    // EXPECT is used because ASSERT returns from its function, which a constructor does not allow.
    // A failure here is recorded and construction goes on.
    EXPECT_TRUE(process->wait_ready()) << process->err();
    auto a = call("POST", "/api/v1/auth/setup", json{{"username", "Ann Lee"}, {"password", kPassword}});
    EXPECT_EQ(a.status, 201) << a.body;
    // The setup call went out without an Authorization header because the token was still empty.
    // From here on call() sends it.
    token = json::parse(a.body)["token"].get<std::string>();

    const auto m = dir.path() / "music";
    make_track(m / "First" / "01.flac", "Ann", "First", 1);
    cover_pictures::write_file(m / "First" / "cover.jpg", pictures.jpeg);
    make_track(m / "Second" / "01.flac", "Ann", "Second", 1);
    cover_pictures::write_file(m / "Second" / "folder.png", pictures.png);
    make_track(m / "Bare" / "01.flac", "Ann", "Bare", 1);
    auto added = call("POST", "/api/v1/library/paths", json{{"path", m.string()}});
    EXPECT_EQ(added.status, 201) << added.body;
    path_id = json::parse(added.body)["id"];
    scan();
    // The ids exist only once the scan has stored its rows, so they are read last, by the titles
    // and the artist written above.
    first = one("SELECT id FROM albums WHERE title = 'First'");
    second = one("SELECT id FROM albums WHERE title = 'Second'");
    bare = one("SELECT id FROM albums WHERE title = 'Bare'");
    artist = one("SELECT id FROM artists WHERE name = 'Ann'");
  }

  fs::path db() const { return dir.path() / "data" / "corvantique.db"; }
  fs::path store() const { return dir.path() / "data" / "images"; }
  // Runs one statement straight on the server's database file and trims the final newline. Several
  // rows stay joined by newlines. Tests also use it for updates and deletes, where the result is
  // ignored.
  std::string one(const std::string& statement) {
    std::string out = sql(db(), statement);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void scan() {
    auto started = call("POST", "/api/v1/library/scan", json{{"mode", "full"}});
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string id = json::parse(started.body)["id"];
    // At most 600 rounds with pauses of 50 ms, about 30 seconds plus the time of the requests.
    for (int i = 0; i < 600; ++i) {
      auto job = json::parse(call("GET", "/api/v1/library/scan/jobs/" + id).body);
      auto active = json::parse(call("GET", "/api/v1/library/scan/jobs/active").body);
      // Both conditions are needed: the job must have its finishing time and the server must
      // report no active job. The log line is then awaited for up to 600 × 20 ms. It is looked for
      // in all output so far, which is enough because the constructor's scan is the only one.
      if (job["finishedAt"].is_string() && !active.is_object()) {
        // The registry lets go of the scan just after its closing log line.
        for (int j = 0; j < 600 && process->out().find("процесс сканера завершён") == std::string::npos; ++j)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "scan never closed";
  }

  // Without a body no Content-Type is sent either; the ordering test relies on this to get its
  // 415.
  HttpAnswer call(const std::string& method, const std::string& target,
                  const std::optional<json>& body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(process->port(), method, target, headers, body ? body->dump() : "");
  }
  // Sends the bytes as they are and adds no Content-Type, so picture uploads reach the server
  // undeclared.
  HttpAnswer raw(const std::string& method, const std::string& target, const std::string& body,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + token);
    return server_test::http_request(process->port(), method, target, headers, body);
  }
  HttpAnswer get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return raw("GET", target, "", std::move(headers));
  }
  json images(const std::string& album) {
    auto a = get("/api/v1/library/albums/" + album + "/images");
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body);
  }
  // Takes the first picture in the owner's order. For an owner without pictures at(0) throws and
  // ends the test.
  std::string image_of(const std::string& album) { return images(album).at(0)["id"]; }
  std::string key_of(const std::string& image) { return one("SELECT sha256 FROM images WHERE id = '" + image + "'"); }
  // Files are sharded by the first two characters of the key: a key starting "ab" lies in
  // images/ab/. The extension follows the stored format, whereas variants are JPEG files whatever
  // the original was.
  fs::path original(const std::string& key, const std::string& ext) {
    return store() / key.substr(0, 2) / (key + "." + ext);
  }
  fs::path variant(const std::string& key, int size) {
    return store() / key.substr(0, 2) / (key + "-" + std::to_string(size) + ".jpg");
  }
  // VmHWM is the highest resident memory the process has had, in KiB. It does not fall when memory
  // is given back, so a short peak between two readings still shows. -1 means the line was not
  // found.
  long peak_kib() {
    std::ifstream in("/proc/" + std::to_string(process->pid()) + "/status");
    std::string line;
    // The six characters of "VmHWM:" are skipped; stol then passes over the blanks and stops at
    // the unit.
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
};

// Folds an answer into one comparable string: "200" for success, "404 library.image_not_found" for
// an error with a JSON code, "422 text" for an error whose body is not JSON.
std::string code(const HttpAnswer& a) {
  if (a.status < 400) return std::to_string(a.status);
  auto body = json::parse(a.body, nullptr, false);
  if (body.is_discarded()) return std::to_string(a.status) + " text";
  return std::to_string(a.status) + " " + body["error"]["code"].get<std::string>();
}

// The event channel, subscribed to library.updated. The server subscribes
// only once it has taken the connection over, after its upgrade answer, so
// the test acts only after the answer to a ping, which comes from that same
// loop. A reader thread queues what arrives, so that a missing event fails
// the test instead of hanging it.
struct Events {
  server_test::WsClient ws;
  // Guards got, ponged and ended, which the ping callback, the reader thread and the test thread
  // share; cv announces each change.
  std::mutex m;
  std::condition_variable cv;
  std::deque<json> got;
  bool ponged = false, ended = false;
  std::thread reader;

  explicit Events(Server& s) {
    auto failed = ws.open(s.process->port(), "/api/v1/ws?token=" + s.token + "&topics=library.updated");
    EXPECT_FALSE(failed) << *failed;
    failed = ws.ping([this] {
      std::lock_guard l(m);
      ponged = true;
      cv.notify_all();
    });
    EXPECT_FALSE(failed) << *failed;
    reader = std::thread([this] {
      for (;;) {
        // Reads without holding the lock, so next() can take a queued event while the thread waits
        // for another.
        auto message = ws.read();
        std::lock_guard l(m);
        if (!message) {
          ended = true;
          cv.notify_all();
          return;
        }
        // Only the payload is kept, so tests compare it without the rest of the message.
        got.push_back(json::parse(*message)["payload"]);
        cv.notify_all();
      }
    });
    std::unique_lock l(m);
    // A connection that closes early ends the wait at once; otherwise it lasts up to a minute.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return ponged || ended; });
    EXPECT_TRUE(ponged) << "the subscription never answered a ping";
  }
  // Hands out events in the order they came. A test has to take each event it causes, or the next
  // comparison sees the older one. Events queued before the connection closed are still returned.
  json next() {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(60), [&] { return !got.empty() || ended; });
    // Returns an object that equals no expected payload, so the comparison fails and prints the
    // reason.
    if (got.empty()) return json{{"error", ended ? "closed" : "no event within a minute"}};
    json out = std::move(got.front());
    got.pop_front();
    return out;
  }
  ~Events() {
    // Shutting the socket down makes the blocked read() end, which lets the thread return. Joining
    // first would wait for ever, and destroying a joinable thread would end the program.
    ws.shutdown();
    reader.join();
  }
};

// Sends the head and part of a body, then ends the connection's sending side.
HttpAnswer cut_upload(std::uint16_t port, const std::string& target, const std::string& token) {
  const int fd = server_test::connect_loopback(port);
  if (fd < 0) return {};
  // Announces 100000 bytes but sends 1000, so the server is still waiting for the rest when the
  // sending side closes. The receiving side stays open for the answer.
  const std::string req = "POST " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x');
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string raw;
  char buf[4096];
  // Reads until the server closes the connection, as the Connection: close header asks it to.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  HttpAnswer a;
  // In "HTTP/1.1 400 ..." the status starts at offset 9 and is three characters long, so fewer
  // than 12 bytes hold no status.
  if (raw.size() >= 12) a.status = std::stoi(raw.substr(9, 3));
  if (auto at = raw.find("\r\n\r\n"); at != std::string::npos) a.body = raw.substr(at + 4);
  return a;
}

}  // namespace

TEST(ImagesProcess, DeliveryOfOriginalsAndVariants) {
  Server s;
  const std::string image = s.image_of(s.first);
  const std::string key = s.key_of(image);
  ASSERT_EQ(key.size(), 64u);
  const std::string base = "/api/v1/images/" + image;

  struct Case {
    std::string query;
    int status;
    std::string etag;  // empty: an error answer
    std::string type;
  };
  // Leading zeros and one plus sign are accepted in a size. The plus is written %2B because a bare
  // one in a query stands for a space. The entity tag is the key alone for the original and the
  // key with the size for a variant.
  const std::vector<Case> cases = {
      {"", 200, key, "image/jpeg"},
      {"?size=original", 200, key, "image/jpeg"},
      {"?size=064", 200, key + "-64", "image/jpeg"},
      {"?size=%2B256", 200, key + "-256", "image/jpeg"},
      {"?size=00000512", 200, key + "-512", "image/jpeg"},
      {"?other=1&size=512", 200, key + "-512", "image/jpeg"},
  };
  for (const auto& c : cases) {
    auto a = s.get(base + c.query);
    EXPECT_EQ(a.status, c.status) << c.query << " " << a.body;
    EXPECT_EQ(a.header("etag"), "\"" + c.etag + "\"") << c.query;
    EXPECT_EQ(a.header("content-type"), c.type) << c.query;
    EXPECT_EQ(a.header("cache-control"), "private, max-age=31536000, immutable") << c.query;
  }
  // The original is the source file's bytes, the variants the store's files.
  EXPECT_EQ(s.get(base).body, text_of(s.pictures.jpeg));
  // Compared with the file in the store, so the body must be the stored variant byte for byte.
  EXPECT_EQ(s.get(base + "?size=256").body, server_test::read_file(s.variant(key, 256)));
  // Conditional headers are not evaluated: the whole picture again.
  auto again = s.get(base, {{"If-None-Match", "\"" + key + "\""}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, text_of(s.pictures.jpeg));

  // The PNG picture: its original as PNG, its variants as JPEG.
  const std::string png = "/api/v1/images/" + s.image_of(s.second);
  EXPECT_EQ(s.get(png).header("content-type"), "image/png");
  EXPECT_EQ(s.get(png).body, text_of(s.pictures.png));
  EXPECT_EQ(s.get(png + "?size=256").header("content-type"), "image/jpeg");
}

TEST(ImagesProcess, DeliveryRefusals) {
  Server s;
  const std::string image = s.image_of(s.first);
  const std::string key = s.key_of(image);
  const std::string base = "/api/v1/images/" + image;

  struct Case {
    std::string target;
    std::string code;
  };
  // Only plain 64, 256, 512 or lower-case "original" pass. 4294967296 is 2^32, one more than 32
  // bits can hold, and must not wrap round to some other number. A plus without digits and a
  // double plus are refused too.
  const std::vector<Case> cases = {
      {base + "?size=128", "400 library.size_unsupported"},
      {base + "?size=-64", "400 library.size_unsupported"},
      {base + "?size=ORIGINAL", "400 library.size_unsupported"},
      {base + "?size=4294967296", "400 library.size_unsupported"},
      {base + "?size=", "400 library.size_unsupported"},
      {base + "?size=%2B", "400 library.size_unsupported"},
      {base + "?size=%2B%2B64", "400 library.size_unsupported"},
      {base + "?size=64&size=256", "400 validation.malformed"},
      // The row is read first: an unknown picture is not found whatever the size.
      {"/api/v1/images/im_nothing?size=128", "404 library.image_not_found"},
      {"/api/v1/images/im_nothing", "404 library.image_not_found"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(s.get(c.target)), c.code) << c.target;

  auto unsupported = json::parse(s.get(base + "?size=128").body)["error"];
  EXPECT_EQ(unsupported["message"], "Image size is not one of the built variants");
  // The refused size comes back as the text that was sent, next to the list of sizes that would
  // do.
  EXPECT_EQ(unsupported["details"], (json{{"asked", "128"}, {"sizes", {64, 256, 512}}}));
  auto twice = json::parse(s.get(base + "?size=64&size=256").body)["error"]["message"].get<std::string>();
  EXPECT_EQ(twice.rfind("Failed to deserialize query string: ", 0), 0u) << twice;

  // Without credentials nothing of the route runs.
  auto anonymous = server_test::http_request(s.process->port(), "GET", base);
  EXPECT_EQ(anonymous.status, 401);

  // A variant that is not ready is not built yet; the original is not sent instead.
  for (const std::string status : {"pending", "failed"}) {
    // Written behind the running server's back, and the next request already sees it. The
    // variant's file is still on disk, so the refusal comes from the status in the row.
    s.one("UPDATE image_variants SET status = '" + status + "' WHERE image_id = '" + image + "' AND size = 64");
    auto a = s.get(base + "?size=64");
    EXPECT_EQ(code(a), "404 library.image_unavailable") << status;
    EXPECT_EQ(json::parse(a.body)["error"]["message"], "Image variant is not built yet");
    EXPECT_EQ(json::parse(a.body)["error"]["details"]["field"], "size");
  }
  // A variant with no row at all gets the same code as one that is not ready.
  s.one("DELETE FROM image_variants WHERE image_id = '" + image + "' AND size = 64");
  EXPECT_EQ(code(s.get(base + "?size=64")), "404 library.image_unavailable");

  // Files gone from the store: the bytes are missing, with a warning.
  fs::remove(s.original(key, "jpg"));
  fs::remove(s.variant(key, 512));
  // The rows still say ready, so now it is the disk that fails. The code is the same as before and
  // only the message tells the cases apart.
  for (const std::string q : {"", "?size=512"}) {
    auto a = s.get(base + q);
    EXPECT_EQ(code(a), "404 library.image_unavailable") << q;
    EXPECT_EQ(json::parse(a.body)["error"]["message"], "Image bytes are missing") << q;
  }
  EXPECT_NE(s.process->out().find("картинки нет на диске"), std::string::npos);

  // A stored format without a content type of its own, and a key that names no file.
  const std::string second = s.image_of(s.second);
  const std::string second_key = s.key_of(second);
  // A format the server does not know is read from a file ending in .bin. Without this copy the
  // request would fail for missing bytes before the content type could be checked.
  fs::copy_file(s.original(second_key, "png"), s.original(second_key, "bin"));
  s.one("UPDATE images SET format = 'other' WHERE id = '" + second + "'");
  EXPECT_EQ(s.get("/api/v1/images/" + second).header("content-type"), "application/octet-stream");
  // No store path can be formed from this value, so the answer is an internal error and not a
  // missing picture.
  s.one("UPDATE images SET sha256 = 'NOT-A-KEY' WHERE id = '" + second + "'");
  EXPECT_EQ(code(s.get("/api/v1/images/" + second)), "500 internal.runtime");
}

TEST(ImagesProcess, OwnerListsPointAtTheLargestReadyVariant) {
  Server s;
  auto list = s.images(s.first);
  ASSERT_EQ(list.size(), 1u);
  const std::string image = list[0]["id"];
  EXPECT_EQ(list[0]["url"], "/api/v1/images/" + image + "?size=512");
  EXPECT_EQ(list[0]["width"], 600);
  EXPECT_EQ(list[0]["height"], 600);
  EXPECT_EQ(list[0]["role"], "cover");
  EXPECT_EQ(list[0]["source"], "sidecar");
  EXPECT_TRUE(list[0]["dominantColor"].is_string());
  std::vector<std::string> members;
  for (const auto& [k, v] : list[0].items()) members.push_back(k);
  // Exactly id, url, width, height, role, source and dominantColor. A member added to the answer
  // has to be added here on purpose.
  EXPECT_EQ(members.size(), 7u);

  // With 512 failed the address falls back to 256, the next largest that is ready. Once no variant
  // is ready it names the original.
  s.one("UPDATE image_variants SET status = 'failed' WHERE image_id = '" + image + "' AND size = 512");
  EXPECT_EQ(s.images(s.first)[0]["url"], "/api/v1/images/" + image + "?size=256");
  s.one("UPDATE image_variants SET status = 'pending' WHERE image_id = '" + image + "'");
  EXPECT_EQ(s.images(s.first)[0]["url"], "/api/v1/images/" + image + "?size=original");

  // An owner without pictures has an empty list, which differs from the 404 for an owner that does
  // not exist.
  EXPECT_EQ(s.images(s.bare), json::array());
  struct Case {
    std::string target;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{"/api/v1/library/albums/al_none/images", "404 library.album_not_found"},
                                         {"/api/v1/library/artists/ar_none/images", "404 library.artist_not_found"},
                                         {"/api/v1/library/artists/" + s.artist + "/images", "200"}})
    EXPECT_EQ(code(s.get(c.target)), c.code) << c.target;
}

TEST(ImagesProcess, UploadsAcceptJpegAndPngOnly) {
  Server s;
  // Subscribed before the first upload, since an event sent earlier would not arrive here.
  Events events(s);
  const std::string cover = "/api/v1/library/album/" + s.bare + "/cover";

  auto png = s.raw("POST", "/api/v1/library/album/" + s.bare + "/images?role=back", text_of(s.pictures.png));
  ASSERT_EQ(png.status, 200) << png.body;
  auto png_view = json::parse(png.body);
  EXPECT_EQ(png_view["role"], "back");
  EXPECT_EQ(png_view["source"], "upload");
  EXPECT_EQ(png_view["width"], 300);
  // Each successful upload sends one event that names the owner, not the picture.
  EXPECT_EQ(events.next(), (json{{"id", s.bare}, {"kind", "album"}}));

  const auto jpeg_bytes = cover_pictures::jpeg(800, 400, 10, 200, 30);
  auto jpeg = s.raw("POST", cover + "?role=logo", text_of(jpeg_bytes));  // the cover route reads no query
  ASSERT_EQ(jpeg.status, 200) << jpeg.body;
  auto jpeg_view = json::parse(jpeg.body);
  EXPECT_EQ(jpeg_view["role"], "cover");
  EXPECT_EQ(jpeg_view["url"], "/api/v1/images/" + jpeg_view["id"].get<std::string>() + "?size=512");
  // Stored as sent; its variants written and served.
  const std::string key = s.key_of(jpeg_view["id"]);
  // The key is read back from the row, and the file under it must hold exactly the bytes sent.
  EXPECT_EQ(server_test::read_file(s.original(key, "jpg")), text_of(jpeg_bytes));
  for (int size : {64, 256, 512}) EXPECT_TRUE(fs::exists(s.variant(key, size))) << size;
  EXPECT_EQ(code(s.get(jpeg_view["url"])), "200");
  auto list = s.images(s.bare);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], jpeg_view["id"]);  // the primary role first

  // A second cover upload replaces the first; its picture leaves the store.
  auto replaced = s.raw("POST", cover, text_of(cover_pictures::jpeg(90, 90)));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  // The replaced picture had no other link, so its original, its variants and its row all go. A
  // picture that others still link stays, as a later test shows.
  EXPECT_FALSE(fs::exists(s.original(key, "jpg")));
  EXPECT_FALSE(fs::exists(s.variant(key, 64)));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM images WHERE sha256 = '" + key + "'"), "0");

  // The same picture uploaded in another role moves to that role.
  auto moved = s.raw("POST", "/api/v1/library/album/" + s.bare + "/images?role=booklet", text_of(s.pictures.png));
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(json::parse(moved.body)["role"], "booklet");
  // The id is the same as in the first upload: the existing picture was given another role and no
  // second row was made.
  EXPECT_EQ(json::parse(moved.body)["id"], png_view["id"]);

  struct Case {
    std::string name;
    std::string body;
  };
  // Files that carry another format's signature, plain text, an empty body and a JPEG cut off
  // after 200 bytes. The WebP header holds zero bytes, so its length of 16 is given; without it
  // the string would end at the first zero.
  const std::vector<Case> refused = {
      {"empty", ""},
      {"gif", "GIF89a" + std::string(64, '\0')},
      {"webp", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(64, '\0')},
      {"bmp", "BM" + std::string(64, '\0')},
      {"text", "not a picture at all"},
      {"cut jpeg", text_of(cover_pictures::jpeg(64, 64)).substr(0, 200)},
  };
  for (const auto& c : refused) {
    auto a = s.raw("POST", cover, c.body);
    EXPECT_EQ(code(a), "415 library.image_unsupported") << c.name;
    if (a.status == 415) {
      EXPECT_EQ(json::parse(a.body)["error"]["message"], "body is not a decodable image");
    }
  }
}

TEST(ImagesProcess, UploadRefusalsComeInTheirOrder) {
  Server s;
  const std::string png = text_of(s.pictures.png);
  // One byte over the limit.
  const std::string too_large(kUploadLimit + 1, 'x');
  struct Case {
    std::string target;
    // A pointer, so the 20 MiB body is not copied into each case. The strings pointed to are
    // declared before the list and outlive it.
    const std::string* body;
    std::string code;
  };
  // An unknown kind is refused first, and the spelling is exact: neither "Album" nor "albums" will
  // do. The last two cases show that a role is not tied to the kind of owner.
  const std::vector<Case> cases = {
      {"/api/v1/library/Album/" + s.first + "/cover", &png, "400 validation.owner_unknown"},
      {"/api/v1/library/albums/" + s.first + "/cover", &png, "400 validation.owner_unknown"},
      // The owner is looked up before the body is looked at.
      {"/api/v1/library/album/al_none/cover", &too_large, "404 library.album_not_found"},
      {"/api/v1/library/artist/ar_none/images", &png, "404 library.artist_not_found"},
      {"/api/v1/library/track/tr_none/cover", &png, "404 library.track_not_found"},
      {"/api/v1/library/album/" + s.first + "/images?role=Cover", &png, "400 validation.role_unknown"},
      {"/api/v1/library/album/" + s.first + "/images?role=", &png, "400 validation.role_unknown"},
      {"/api/v1/library/album/" + s.first + "/images?role=a&role=b", &png, "400 validation.malformed"},
      {"/api/v1/library/album/" + s.first + "/images?role=track", &png, "200"},
      {"/api/v1/library/artist/" + s.artist + "/images?role=cover", &png, "200"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(s.raw("POST", c.target, *c.body)), c.code) << c.target;
  auto unknown = json::parse(s.raw("POST", "/api/v1/library/Album/x/cover", png).body)["error"];
  EXPECT_EQ(unknown["details"]["field"], "kind");
  EXPECT_EQ(unknown["message"], "image owner kind is not album, artist or track");
  EXPECT_EQ(json::parse(s.raw("POST", "/api/v1/library/track/tr_none/cover", png).body)["error"]["message"],
            "no such entity");

  // The 20 MiB limit: a picture of exactly that length is taken.
  const std::string target = "/api/v1/library/album/" + s.first + "/cover";
  // The picture is padded with zeros to the full length. What follows the end of a PNG does not
  // disturb decoding, so this is a valid image of exactly the largest size.
  std::string at_limit = png;
  at_limit.resize(kUploadLimit, '\0');
  // Exactly at the limit the body is judged as a picture and refused as one. The size refusal
  // starts one byte later.
  EXPECT_EQ(code(s.raw("POST", target, std::string(kUploadLimit, 'x'))), "415 library.image_unsupported");
  EXPECT_EQ(code(s.raw("POST", target, at_limit)), "200");
  auto over = s.raw("POST", target, too_large);
  EXPECT_EQ(code(over), "413 library.image_too_large");
  EXPECT_EQ(json::parse(over.body)["error"]["message"], "cover image exceeds the size limit");

  // A transfer that breaks off is a malformed request, not an oversized one.
  EXPECT_EQ(code(cut_upload(s.process->port(), target, s.token)), "400 validation.malformed");
}

TEST(ImagesProcess, AHugePictureIsRefusedWithoutDecodingIt) {
  Server s;
  const std::string target = "/api/v1/library/album/" + s.first + "/cover";
  // Read after the scan, so what the server needed until then is in the baseline and only growth
  // caused by these uploads counts.
  const long before = s.peak_kib();
  ASSERT_GT(before, 0);
  // 20000 pixels wide: 1.2 GB of pixels in the header of a small file.
  const std::vector<std::string> huge = {
      text_of(cover_pictures::with_jpeg_size(cover_pictures::jpeg(64, 64), 20000, 20000)),
      text_of(cover_pictures::png({.width = 20000, .height = 16})),
  };
  for (const auto& body : huge) EXPECT_EQ(code(s.raw("POST", target, body)), "415 library.image_unsupported");
  // Several at once: each is refused on its header.
  std::vector<std::thread> clients;
  // The threads share the server object and the body but only read them, and all are joined before
  // either goes away.
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] { EXPECT_EQ(code(s.raw("POST", target, huge[0])), "415 library.image_unsupported"); });
  for (auto& t : clients) t.join();
  // 200 × 1024 KiB is 200 MiB. Decoding a single one of the 20000 by 20000 pictures would take
  // about six times that.
  EXPECT_LT(s.peak_kib() - before, 200 * 1024) << "peak grew from " << before << " KiB";
}

TEST(ImagesProcess, OrderAndRemovalWithTheirEvents) {
  Server s;
  const std::string owner = "/api/v1/library/album/" + s.first;
  const std::string scanned = s.image_of(s.first);
  // Uploads one picture and returns its id. The callers pass different sizes and colours, because
  // the same bytes would be taken as the same picture and would only change role.
  auto up = [&](const std::string& path, const cover_pictures::Bytes& bytes) {
    auto a = s.raw("POST", owner + path, text_of(bytes));
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["id"].get<std::string>();
  };
  const std::string cover = up("/cover", cover_pictures::jpeg(70, 70, 1, 2, 3));
  const std::string back = up("/images?role=back", cover_pictures::jpeg(71, 71, 4, 5, 6));
  // Asks the server anew on each call, so the result is the order as it stands at that moment.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& v : s.images(s.first)) out.push_back(v["id"]);
    return out;
  };
  // Uploaded cover, scanned cover, then the other role.
  EXPECT_EQ(ids(), (std::vector<std::string>{cover, scanned, back}));

  // Opened after the two uploads, so the first event taken below belongs to the first reordering.
  Events events(s);
  const json payload{{"id", s.first}, {"kind", "album"}};
  EXPECT_EQ(s.call("POST", owner + "/images/order", json{{"imageIds", {back, scanned}}}).status, 204);
  EXPECT_EQ(events.next(), payload);
  // The listed pictures come first in the order given; the one left out follows behind them.
  EXPECT_EQ(ids(), (std::vector<std::string>{back, scanned, cover}));
  EXPECT_EQ(s.call("POST", owner + "/images/order", json{{"imageIds", {cover, back, cover}}}).status, 204);
  EXPECT_EQ(events.next(), payload);
  // For the request cover, back, cover the last mention counts: back gets rank 1 and cover rank 2.
  // The new order replaces the old one, so the scanned picture has no rank any more.
  EXPECT_EQ(s.one("SELECT image_id || ' ' || manual_rank FROM album_images WHERE manual_rank IS NOT NULL ORDER BY "
                  "manual_rank"),
            back + " 1\n" + cover + " 2");

  struct Case {
    std::string name;
    std::optional<json> body;
    std::string code;
  };
  // The foreign picture must stay first in this list, since its body is sent again below by index.
  // A wrong shape or a missing content type is answered in plain text, without an error code.
  const std::vector<Case> refused = {
      {"another owner's picture", json{{"imageIds", {s.image_of(s.second)}}}, "404 library.image_not_found"},
      {"no list", json::object(), "422 text"},
      {"a number", json{{"imageIds", {1}}}, "422 text"},
      {"no content type", std::nullopt, "415 text"},
  };
  for (const auto& c : refused) EXPECT_EQ(code(s.call("POST", owner + "/images/order", c.body)), c.code) << c.name;
  auto foreign = json::parse(s.call("POST", owner + "/images/order", refused[0].body).body)["error"];
  EXPECT_EQ(foreign["details"]["field"], "imageIds");
  EXPECT_EQ(foreign["message"], "image does not belong to this owner");
  // An empty list is valid and clears the manual order, which brings back the order seen at the
  // start. The unknown member "extra" is ignored.
  EXPECT_EQ(s.call("POST", owner + "/images/order", json{{"imageIds", json::array()}, {"extra", 1}}).status, 204);
  EXPECT_EQ(events.next(), payload);
  EXPECT_EQ(ids(), (std::vector<std::string>{cover, scanned, back}));
  // Sets a rank again so that the DELETE below has something to clear.
  EXPECT_EQ(s.call("POST", owner + "/images/order", json{{"imageIds", {back}}}).status, 204);
  EXPECT_EQ(events.next(), payload);
  EXPECT_EQ(s.call("DELETE", owner + "/images/order").status, 204);
  EXPECT_EQ(events.next(), payload);
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM album_images WHERE manual_rank IS NOT NULL"), "0");

  // Removing a scanned picture as an upload changes nothing.
  EXPECT_EQ(s.call("DELETE", owner + "/images/" + scanned).status, 204);
  EXPECT_EQ(events.next(), payload);
  EXPECT_EQ(ids().size(), 3u);
  // The uploaded back picture goes with its files.
  const std::string back_key = s.key_of(back);
  EXPECT_EQ(s.call("DELETE", owner + "/images/" + back).status, 204);
  EXPECT_EQ(events.next(), payload);
  EXPECT_FALSE(fs::exists(s.original(back_key, "jpg")));
  EXPECT_FALSE(fs::exists(s.variant(back_key, 256)));
  // The cover removal takes the uploaded cover; the scanned one stays first.
  const std::string cover_key = s.key_of(cover);
  EXPECT_EQ(s.call("DELETE", owner + "/cover").status, 204);
  EXPECT_EQ(events.next(), payload);
  EXPECT_EQ(ids(), (std::vector<std::string>{scanned}));
  EXPECT_FALSE(fs::exists(s.original(cover_key, "jpg")));
  // The scanned picture's file must survive the removal of its neighbours.
  EXPECT_TRUE(fs::exists(s.original(s.key_of(scanned), "jpg")));

  EXPECT_EQ(code(s.call("DELETE", "/api/v1/library/folder/" + s.first + "/cover")), "400 validation.owner_unknown");
  EXPECT_EQ(code(s.call("DELETE", "/api/v1/library/album/al_none/images/order")), "404 library.album_not_found");
}

TEST(ImagesProcess, CacheStatisticsAndPurge) {
  Server s;
  const fs::path store = s.store();
  const std::string linked = s.key_of(s.image_of(s.first));
  // A well-formed key that no row links. Its shard folder is "aa", its first two characters.
  const std::string stray(64, 'a');
  const auto shard = store / "aa";
  fs::create_directories(shard);
  const auto old = std::chrono::seconds(2 * 3600);

  // Everything the scan wrote is linked; now the files the sweep judges.
  age_tree(store, old);
  // Writes a file of the given size and dates it back. Without an age it keeps the present time
  // and so counts as young.
  auto make = [&](const fs::path& p, std::size_t size, std::optional<std::chrono::seconds> ago) {
    std::ofstream(p, std::ios::binary) << std::string(size, 'z');
    if (ago) age(p, *ago);
  };
  make(shard / (stray + ".jpg"), 100, old);                            // unlinked original: goes
  make(shard / (stray + "-64.jpg"), 10, old);                          // unlinked variant: goes
  make(shard / (stray + ".jpg.tmp"), 7, std::nullopt);                 // a write in progress: stays
  make(shard / (stray + "-256.jpg.tmp"), 5, old);                      // a stale temporary file: goes
  make(shard / (stray + ".png"), 3, std::nullopt);                     // young: a scan may link it yet
  make(store / linked.substr(0, 2) / (linked + ".jpg.tmp"), 11, old);  // stale, but its key is linked
  make(store / "readme", 2, old);                                      // no key: goes
  const auto outside = s.dir.path() / "outside.jpg";
  make(outside, 50, old);
  // A link with a well-formed store name that points to an old file outside. Neither the link nor
  // the file behind it may be counted or removed.
  fs::create_symlink(outside, shard / (stray + "-512.jpg"));

  auto stats = s.get("/api/v1/library/images/cache");
  ASSERT_EQ(stats.status, 200) << stats.body;
  auto st = json::parse(stats.body);
  EXPECT_EQ(st["dir"], store.string());
  // The stray original, its 64 variant, the stale temporary file and "readme". The sizes differ,
  // so a wrong choice also shows in the byte sum of 117.
  EXPECT_EQ(st["removableFiles"], 4);
  EXPECT_EQ(st["removableBytes"], 100 + 10 + 5 + 2);
  const std::uint64_t files = st["files"];
  const std::uint64_t bytes = st["bytes"];
  // Only a lower bound: the four removable files, the three test files that stay and the two
  // scanned originals. The variants the scan built come on top.
  EXPECT_GE(files, 4u + 3u + 2u);

  // An unlinked picture row goes with the purge (its files are the stray ones).
  s.one("INSERT INTO images (id, sha256, format, bytes, created_at, updated_at) VALUES ('im_stray', '" + stray +
        "', 'jpeg', 100, '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z')");
  // Not while a scan is open: it stores files before it links them.
  s.one(
      "INSERT INTO scan_jobs (id, state, phase, started_at, mode) VALUES ('sj_open', 'running', 'walk', "
      "'2020-01-01T00:00:00Z', 'full')");
  // A row in scan_jobs with state "running" is enough for the refusal; no scanner process is
  // needed. The row is deleted again so that the purge can run.
  EXPECT_EQ(code(s.call("POST", "/api/v1/library/images/cache/purge")), "409 library.scan_running");
  s.one("DELETE FROM scan_jobs WHERE id = 'sj_open'");

  auto purged = s.call("POST", "/api/v1/library/images/cache/purge");
  ASSERT_EQ(purged.status, 200) << purged.body;
  // Four files of 100 + 10 + 5 + 2 = 117 bytes, plus the one row inserted above.
  EXPECT_EQ(json::parse(purged.body), (json{{"removedFiles", 4}, {"removedBytes", 117}, {"removedRows", 1}}));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(shard / (stray + "-512.jpg")));
  EXPECT_TRUE(fs::exists(shard / (stray + ".jpg.tmp")));
  EXPECT_TRUE(fs::exists(shard / (stray + ".png")));
  EXPECT_FALSE(fs::exists(shard / (stray + ".jpg")));
  EXPECT_EQ(code(s.get("/api/v1/images/" + s.image_of(s.first))), "200");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM images WHERE id = 'im_stray'"), "0");

  auto after = json::parse(s.get("/api/v1/library/images/cache").body);
  // Compared with the totals taken before, so the test need not know how many files the scan
  // wrote.
  EXPECT_EQ(after["files"], files - 4);
  EXPECT_EQ(after["bytes"], bytes - 117);
  EXPECT_EQ(after["removableFiles"], 0);
  EXPECT_NE(s.process->out().find("обход кэша обложек"), std::string::npos);
}

TEST(ImagesProcess, RemovingTheLibraryPathSweepsItsPictures) {
  Server s;
  // Read now, because the removal deletes the rows it is looked up from.
  const std::string key = s.key_of(s.image_of(s.first));
  // The scan has only just written these files, and the sweep spares young ones. Without this step
  // they would stay and the checks below would fail.
  age_tree(s.store(), std::chrono::seconds(3600));
  Events events(s);
  ASSERT_EQ(s.call("DELETE", "/api/v1/library/paths/" + s.path_id).status, 204);
  // Removing a path sends the same topic with another payload: the path's id and a flag instead of
  // an owner and its kind.
  EXPECT_EQ(events.next(), (json{{"pathId", s.path_id}, {"removed", true}}));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM images"), "0");
  EXPECT_FALSE(fs::exists(s.original(key, "jpg")));
  EXPECT_FALSE(fs::exists(s.variant(key, 64)));
  // Emptied shard folders go too.
  EXPECT_FALSE(fs::exists(s.store() / key.substr(0, 2)));
  auto stats = json::parse(s.get("/api/v1/library/images/cache").body);
  // The other album's PNG and its variants are gone as well, so nothing is left to count.
  EXPECT_EQ(stats["files"], 0);
}

TEST(ImagesProcess, CacheWithoutAStoreFolder) {
  Server s;
  // Takes the folder away while the server is running. Both routes must treat that as an empty
  // cache and not as an error, and the statistics still name the folder.
  fs::remove_all(s.store());
  auto stats = s.get("/api/v1/library/images/cache");
  ASSERT_EQ(stats.status, 200) << stats.body;
  EXPECT_EQ(
      json::parse(stats.body),
      (json{{"bytes", 0}, {"dir", s.store().string()}, {"files", 0}, {"removableBytes", 0}, {"removableFiles", 0}}));
  auto purged = s.call("POST", "/api/v1/library/images/cache/purge");
  EXPECT_EQ(purged.status, 200) << purged.body;
}

TEST(ImagesProcess, APictureStaysWhileAnotherOwnerLinksIt) {
  Server s;
  Events events(s);
  // The same bytes go to three owners. A picture is known by its content, so each upload must
  // answer with the same id.
  const auto shared = text_of(cover_pictures::jpeg(120, 80, 9, 9, 200));
  std::string image;
  for (const std::string& target :
       {"/api/v1/library/album/" + s.bare + "/cover", "/api/v1/library/album/" + s.second + "/cover",
        "/api/v1/library/artist/" + s.artist + "/cover"}) {
    auto a = s.raw("POST", target, shared);
    ASSERT_EQ(a.status, 200) << target << " " << a.body;
    const std::string id = json::parse(a.body)["id"];
    if (image.empty()) image = id;
    EXPECT_EQ(id, image) << "one row for one picture";
  }
  // The three events were queued while the uploads ran and are taken here in the order of the
  // uploads.
  EXPECT_EQ(events.next(), (json{{"id", s.bare}, {"kind", "album"}}));
  EXPECT_EQ(events.next(), (json{{"id", s.second}, {"kind", "album"}}));
  EXPECT_EQ(events.next(), (json{{"id", s.artist}, {"kind", "artist"}}));
  // Kept for the file checks at the end, when the row can no longer be asked.
  const std::string key = s.key_of(image);

  // Replaced on one album and removed from the other: the artist still has it.
  ASSERT_EQ(s.raw("POST", "/api/v1/library/album/" + s.bare + "/cover", text_of(cover_pictures::jpeg(50, 50))).status,
            200);
  // After the replacement and this removal one link of three is left, the artist's, and that must
  // keep both the row and the files.
  EXPECT_EQ(s.call("DELETE", "/api/v1/library/album/" + s.second + "/cover").status, 204);
  EXPECT_TRUE(fs::exists(s.original(key, "jpg")));
  EXPECT_TRUE(fs::exists(s.variant(key, 512)));
  EXPECT_EQ(code(s.get("/api/v1/images/" + image + "?size=64")), "200");
  // The second album shows its scanned cover again.
  EXPECT_EQ(s.images(s.second).at(0)["source"], "sidecar");

  // Its last link gone, the picture leaves with its files.
  EXPECT_EQ(s.call("DELETE", "/api/v1/library/artist/" + s.artist + "/images/" + image).status, 204);
  // This was the last of the three links, so the file goes at once, without a purge and although
  // it is young.
  EXPECT_FALSE(fs::exists(s.original(key, "jpg")));
  EXPECT_EQ(code(s.get("/api/v1/images/" + image)), "404 library.image_not_found");
}
