// The folder picker over the wire, against the real server process.

#include "support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::TempDir;

namespace {

// Sends one request to the server process. An empty token leaves the Authorization header out, as
// setup and the 401 check need; a body is sent as JSON with its content type.
HttpAnswer call(const ServerProcess& p, const std::string& token, const std::string& method, const std::string& target,
                const std::optional<json>& body = std::nullopt) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (body) headers.emplace_back("Content-Type", "application/json");
  return server_test::http_request(p.port(), method, target, headers, body ? body->dump() : "");
}

TEST(FsProcess, RootsListingAndNetworkRootsOverHttp) {
  TempDir dir;
  ServerProcess p(dir.path());
  ASSERT_TRUE(p.wait_ready()) << p.err();
  auto made = call(p, "", "POST", "/api/v1/auth/setup",
                   json{{"username", "Ann"}, {"password", "correct horse battery"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string token = json::parse(made.body).value("token", "");

  // Three kinds of caller are told apart: no token gives 401, an API key is known but refused with
  // 400, and the session token is accepted in the calls below.
  EXPECT_EQ(call(p, "", "GET", "/api/v1/fs/roots").status, 401);
  auto key = call(p, token, "POST", "/api/v1/auth/api-keys", json{{"label", "player"}});
  ASSERT_EQ(key.status, 201) << key.body;
  EXPECT_EQ(call(p, json::parse(key.body).value("key", ""), "GET", "/api/v1/fs/roots").status, 400);

  // The probes run in the background: "/" shows up once its own has answered.
  // Others (the home folder) may answer first; a busy machine can take seconds.
  json roots;
  // Looks for "/" anywhere in the list, because other roots may already be there. Its place at the
  // front is checked after the loop.
  const auto has_root = [&] {
    for (const auto& r : roots)
      if (r.value("path", "") == "/") return true;
    return false;
  };
  // Asks again up to 600 times with 50 ms between, so about 30 s plus the requests themselves, and
  // stops as soon as "/" is listed.
  for (int i = 0; i < 600; ++i) {
    roots = json::parse(call(p, token, "GET", "/api/v1/fs/roots").body)["roots"];
    if (has_root()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0], json::parse(R"({"path":"/","label":null,"kind":"root","accessible":true})"));

  // Four additions run at once against one stored list. If two of them read the same old list, the
  // later write would drop the other's root and the count below would be less than 4.
  std::vector<std::thread> adders;
  for (int i = 0; i < 4; ++i)
    adders.emplace_back([&, i] {
      EXPECT_EQ(
          call(p, token, "POST", "/api/v1/fs/network", json{{"path", "//nas/share" + std::to_string(i) + "/"}}).status,
          200);
    });
  for (auto& t : adders) t.join();
  roots = json::parse(call(p, token, "GET", "/api/v1/fs/roots").body)["roots"];
  int network = 0;
  for (const auto& r : roots) network += r["kind"] == "network";
  EXPECT_EQ(network, 4) << roots.dump();

  // "Disc 10" sorts before "Disc 2" as plain text, so the expected order holds only if numbers are
  // compared by value. The hidden folder must not appear at all.
  std::filesystem::create_directories(dir.path() / "lib" / "Disc 10");
  std::filesystem::create_directories(dir.path() / "lib" / "Disc 2");
  std::filesystem::create_directories(dir.path() / "lib" / ".hidden");
  // The answer holds resolved paths, and the temporary directory may itself lie behind a symbolic
  // link, so the expected path is resolved too.
  const std::string lib = std::filesystem::canonical(dir.path() / "lib").string();
  // The encoded slash at the end is decoded by the server and is gone from the path it answers.
  auto listed = call(p, token, "GET", "/api/v1/fs/directories?path=" + lib + "%2F");
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto j = json::parse(listed.body);
  EXPECT_EQ(j["path"], lib);
  EXPECT_EQ(j["entries"], json::parse(R"([{"name":"Disc 2","path":")" + lib +
                                      R"(/Disc 2"},{"name":"Disc 10","path":")" + lib + R"(/Disc 10"}])"));
  // This path would resolve to the folder just listed; it is refused for containing ".." and not
  // for where it leads.
  EXPECT_EQ(call(p, token, "GET", "/api/v1/fs/directories?path=" + lib + "/../lib").status, 400);
  auto plain = call(p, token, "GET", "/api/v1/fs/directories?path=a&path=b");
  EXPECT_EQ(plain.status, 400);
  // A bad query string is answered in plain text, so no brace of a JSON error may occur in it.
  EXPECT_EQ(plain.body.find("{"), std::string::npos) << plain.body;
}

// Many people opening one very large folder at once: the rest of the API
// does not wait behind their listings, and each gets the listing.
TEST(FsProcess, ListingsOfAHugeFolderStallNothingElse) {
  TempDir dir;
  const auto huge = dir.path() / "huge";
  std::filesystem::create_directory(huge);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(::mkdir((huge / ("folder " + std::to_string(i))).c_str(), 0755), 0);
  ServerProcess p(dir.path());
  ASSERT_TRUE(p.wait_ready()) << p.err();
  auto made = call(p, "", "POST", "/api/v1/auth/setup",
                   json{{"username", "Ann"}, {"password", "correct horse battery"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string token = json::parse(made.body).value("token", "");
  // Each read the whole folder on a handler thread: 80 of them kept all
  // eight busy for seconds, and /health waited its turn behind them.
  const std::string head = "GET /api/v1/fs/directories?path=" + huge.string() +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  std::vector<int> listers;
  // All 80 requests are sent before any answer is read, so the listings are pending together when
  // /health is asked.
  for (int i = 0; i < 80; ++i) {
    const int fd = server_test::connect_loopback(p.port());
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a signal
    // that would kill the test program.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    listers.push_back(fd);
  }
  // The limit of 1500 ms is the point of the test: a /health request queued behind the listings
  // would run into it.
  const auto health = server_test::http_request(p.port(), "GET", "/health", {}, "", std::chrono::milliseconds(1500));
  EXPECT_EQ(health.status, 200);
  for (int fd : listers) {
    std::string answer;
    char buf[65536];
    // recv gives 0 at the end of the connection and a negative number on failure; both end the
    // loop, and the checks below judge what came.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // The first 12 characters are the protocol version, a space and the three digits of the
    // status.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(answer.find(R"("truncated":true)"), std::string::npos);
  }
}

}  // namespace
