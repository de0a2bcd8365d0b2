// The server on a data folder whose filesystem fills up: a small tmpfs the
// test mounts (it needs the right to mount, which a root test run has).

#include "support/api_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using server_test::ServerProcess;
using server_test::TempDir;
using json = nlohmann::json;

namespace {

// A tmpfs of a few MiB over <dir>/data, unmounted at the end.
struct SmallDisk {
  std::filesystem::path at;
  bool mounted = false;
  explicit SmallDisk(const std::filesystem::path& where) : at(where) {
    std::filesystem::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=8m,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  // Fills what is left with one file; true when the disk said it is full.
  bool fill() const {
    const int fd = ::open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    bool full = false;
    // Smaller and smaller writes take the last pages too.
    for (std::size_t size : {std::size_t{64} << 10, std::size_t{4} << 10, std::size_t{1}}) {
      std::vector<char> block(size, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      full = errno == ENOSPC;
    }
    ::close(fd);
    return full;
  }
  void free_space() const { std::filesystem::remove(at / "filler"); }
};

struct Owner {
  std::uint16_t port;
  std::string token;
  server_test::HttpAnswer call(const std::string& method, const std::string& target,
                               const std::optional<json>& body = std::nullopt) const {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + token}};
    if (body) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(port, method, target, headers, body ? body->dump() : "");
  }
};

std::set<std::string> playlist_names(const Owner& o) {
  std::set<std::string> names;
  auto a = o.call("GET", "/api/v1/playlists");
  EXPECT_EQ(a.status, 200) << a.body;
  for (const auto& p : json::parse(a.body, nullptr, false)) names.insert(p.value("name", ""));
  return names;
}

}  // namespace

TEST(DiskFull, WritesFailWithAnAnswerAndWorkAgainWhenSpaceReturns) {
  TempDir dir;
  SmallDisk disk(dir.path() / "data");
  if (!disk.mounted) GTEST_SKIP() << "no right to mount a filesystem here";

  std::set<std::string> committed;
  {
    ServerProcess s(dir.path());
    ASSERT_TRUE(s.wait_ready()) << s.err();
    auto made = server_test::http_request(s.port(), "POST", "/api/v1/auth/setup",
                                          {{"Content-Type", "application/json"}},
                                          json{{"username", "Ann Lee"}, {"password", "correct horse battery"}}.dump());
    ASSERT_EQ(made.status, 201) << made.body;
    const Owner o{s.port(), json::parse(made.body).value("token", "")};
    ASSERT_EQ(o.call("POST", "/api/v1/playlists", json{{"name", "before"}}).status, 201);
    committed.insert("before");

    ASSERT_TRUE(disk.fill());
    // Each write grows the log until one finds no room.
    std::optional<server_test::HttpAnswer> refused;
    const std::string long_text(3000, 'd');
    for (int i = 0; i < 400 && !refused; ++i) {
      const std::string name = "full " + std::to_string(i);
      auto a = o.call("POST", "/api/v1/playlists", json{{"name", name}, {"description", long_text}});
      if (a.status == 201) {
        committed.insert(name);
      } else {
        refused = a;
      }
    }
    ASSERT_TRUE(refused) << "no write failed on a full disk";
    ASSERT_EQ(refused->status, 500) << refused->body << s.err();
    auto e = json::parse(refused->body, nullptr, false)["error"];
    EXPECT_EQ(e.value("code", ""), "internal.database") << refused->body;
    EXPECT_EQ(e["details"].value("reason", ""), "disk_full") << refused->body;
    ASSERT_TRUE(s.running()) << s.err();
    EXPECT_NE(s.out().find("warning server_core::error: диск заполнен"), std::string::npos) << s.out();
    // Reads go on while the disk is full.
    EXPECT_EQ(playlist_names(o), committed);

    disk.free_space();
    ASSERT_EQ(o.call("POST", "/api/v1/playlists", json{{"name", "after"}}).status, 201);
    committed.insert("after");
    EXPECT_EQ(playlist_names(o), committed);

    // A stop with the disk full again still ends in order.
    ASSERT_TRUE(disk.fill());
    s.signal(SIGINT);
    EXPECT_EQ(s.wait_exit(), 0) << s.err();
  }

  // A start on the full disk comes up and keeps what was committed.
  ServerProcess s(dir.path());
  ASSERT_TRUE(s.wait_ready()) << s.out() << s.err();
  EXPECT_EQ(server_test::http_request(s.port(), "GET", "/health").status, 200);
  ASSERT_TRUE(s.running()) << s.err();
  disk.free_space();
  auto login = server_test::http_request(s.port(), "POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}},
                                         json{{"username", "Ann Lee"}, {"password", "correct horse battery"}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  const Owner o{s.port(), json::parse(login.body).value("token", "")};
  EXPECT_EQ(playlist_names(o), committed);
}
