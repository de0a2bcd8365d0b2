#pragma once

// The real server program with its owner set up and one library folder
// scanned by the scanner program, for the benches that set it beside mpd.
// Failures throw std::runtime_error, so unwinding stops the server.
// Needs SCANNER_BENCH_BIN, the scanner program's path.

#include "support/server_process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench_server {

// Thrown, not exited: unwinding is what stops the server and mpd.
[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

struct Scanned {
  // Whether the database was there before the server started.
  bool kept;
  server_test::ServerProcess process;
  std::string token;

  // `seconds`: how long the scan may take. With `reuse`, a database already
  // in the folder is taken as it is: its owner signs in (or is made) and
  // nothing is scanned.
  Scanned(const std::filesystem::path& dir, const std::filesystem::path& music, int seconds = 60, bool reuse = false)
      : kept(reuse && std::filesystem::exists(db(dir))),
        process((std::filesystem::create_directories(dir), dir), {{"CORVANTIQUE_SCANNER", SCANNER_BENCH_BIN}}) {
    using nlohmann::json;
    if (!process.wait_ready()) fail("server did not start: " + process.err());
    const json owner{{"username", "bench"}, {"password", "correct horse battery"}};
    if (kept) {
      const std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
      auto in = server_test::http_request(process.port(), "POST", "/api/v1/auth/setup", headers, owner.dump());
      if (in.status != 201)
        in = server_test::http_request(process.port(), "POST", "/api/v1/auth/login", headers, owner.dump());
      if (in.status != 200 && in.status != 201) fail("sign-in: " + std::to_string(in.status) + " " + in.body);
      token = json::parse(in.body).value("token", "");
      return;
    }
    auto made = request("POST", "/api/v1/auth/setup", owner);
    token = json::parse(made.body).value("token", "");
    request("POST", "/api/v1/library/paths", json{{"path", music.string()}});
    const std::string job = json::parse(request("POST", "/api/v1/library/scan", json::object()).body).value("id", "");
    for (int i = 0; i < seconds * 20; ++i) {
      if (json::parse(request("GET", "/api/v1/library/scan/jobs/" + job).body)["finishedAt"].is_string()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail("scan did not finish");
  }
  static std::filesystem::path db(const std::filesystem::path& dir) { return dir / "data" / "corvantique.db"; }

  server_test::HttpAnswer request(const std::string& method, const std::string& target,
                                  const std::optional<nlohmann::json>& body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    auto a = server_test::http_request(process.port(), method, target, headers, body ? body->dump() : "");
    if (a.status >= 400 || a.status == 0) fail(method + " " + target + ": " + std::to_string(a.status) + " " + a.body);
    return a;
  }
};

}  // namespace bench_server
