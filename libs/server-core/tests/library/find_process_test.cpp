// Folders and search after a real scan, against the server and scanner
// programs, on a small library made here with sox.

#include "support/server_process.hpp"
#include "support/sox_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::TempDir;

namespace {

struct Server {
  TempDir dir;
  ServerProcess process{dir.path(), {{"CORVANTIQUE_SCANNER", SCANNER_TEST_BIN}}};
  std::string token;

  Server() {
    EXPECT_TRUE(process.wait_ready()) << process.err();
    auto a = call("POST", "/api/v1/auth/setup", json{{"username", "Ann"}, {"password", "correct horse battery"}});
    EXPECT_EQ(a.status, 201) << a.body;
    token = json::parse(a.body).value("token", "");
  }
  HttpAnswer call(const std::string& method, const std::string& target, const std::optional<json>& body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(process.port(), method, target, headers, body ? body->dump() : "");
  }
  json ok(const std::string& target) {
    auto a = call("GET", target);
    EXPECT_EQ(a.status, 200) << target << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  void scan() {
    auto started = call("POST", "/api/v1/library/scan", json::object());
    ASSERT_LT(started.status, 300) << started.body;
    const std::string id = json::parse(started.body)["id"];
    for (int i = 0; i < 600; ++i) {
      auto job = json::parse(call("GET", "/api/v1/library/scan/jobs/" + id).body);
      if (job["finishedAt"].is_string() && !json::parse(call("GET", "/api/v1/library/scan/jobs/active").body).is_object())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "scan never closed";
  }
};

std::vector<std::string> values(const json& list, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v[key]);
  return out;
}

TEST(FindProcess, ScannedFoldersAndSearchOverHttp) {
  Server s;
  const auto lib = s.dir.path() / "music";
  ASSERT_TRUE(server_test::write_sox_track(lib / "Björk" / "Disc 10" / "track 10.flac", "Björk", "Homogenic", "Jóga", 10));
  ASSERT_TRUE(server_test::write_sox_track(lib / "Björk" / "Disc 10" / "track 2.flac", "Björk", "Homogenic", "Hunter", 2));
  ASSERT_TRUE(server_test::write_sox_track(lib / "Björk" / "Disc 2" / "a.flac", "Björk", "Debut", "Human Behaviour", 1));
  ASSERT_TRUE(server_test::write_sox_track(lib / "東京事変" / "1.flac", "東京事変", "教育", "林檎の唄", 1));
  auto added = s.call("POST", "/api/v1/library/paths", json{{"path", lib.string()}});
  ASSERT_EQ(added.status, 201) << added.body;
  s.scan();

  auto roots = s.ok("/api/v1/library/folders");
  ASSERT_EQ(roots.size(), 1u) << roots.dump();
  const std::string root = roots[0]["id"];
  EXPECT_EQ(roots[0]["relativePath"], "");
  auto top = s.ok("/api/v1/library/folders/" + root + "/subfolders");
  ASSERT_EQ(values(top, "name"), (std::vector<std::string>{"Björk", "東京事変"}));
  auto discs = s.ok("/api/v1/library/folders/" + top[0]["id"].get<std::string>() + "/subfolders");
  EXPECT_EQ(values(discs, "name"), (std::vector<std::string>{"Disc 2", "Disc 10"}));
  const std::string disc10 = discs[1]["id"];

  auto detail = s.ok("/api/v1/library/folders/" + disc10);
  EXPECT_EQ(detail["folder"]["relativePath"], "Björk/Disc 10");
  EXPECT_EQ(values(detail["ancestors"], "id"), (std::vector<std::string>{root, top[0]["id"].get<std::string>()}));
  EXPECT_EQ(values(s.ok("/api/v1/library/folders/" + disc10 + "/tracks"), "title"),
            (std::vector<std::string>{"Hunter", "Jóga"}));
  EXPECT_EQ(values(s.ok("/api/v1/library/folders/" + top[0]["id"].get<std::string>() + "/tracks?recursive=true"), "title"),
            (std::vector<std::string>{"Human Behaviour", "Hunter", "Jóga"}));
  EXPECT_EQ(s.call("GET", "/api/v1/library/folders/" + disc10 + "/tracks?recursive=yes").status, 400);

  auto bjork = s.ok("/api/v1/search?q=BJO");
  ASSERT_EQ(bjork["artists"].size(), 1u);
  EXPECT_EQ(bjork["artists"][0]["artist"]["name"], "Björk");
  EXPECT_EQ(bjork["albums"].size(), 2u);
  EXPECT_EQ(bjork["tracks"].size(), 3u);
  auto cjk = s.ok("/api/v1/search?q=%E6%9E%97%E6%AA%8E%E3%81%AE&kind=tracks");
  ASSERT_EQ(cjk["tracks"].size(), 1u);
  EXPECT_EQ(cjk["tracks"][0]["track"]["title"], "林檎の唄");
  EXPECT_EQ(s.call("GET", "/api/v1/search?q=bj").status, 400);
  EXPECT_EQ(server_test::http_request(s.process.port(), "GET", "/api/v1/search?q=bjork").status, 401);
}

}  // namespace
