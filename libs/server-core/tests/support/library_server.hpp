#pragma once

// The real server over a temporary data directory with its owner signed in,
// the real scanner beside it, and small tagged FLAC files made with sox:
// what the black-box library tests share.

#include "support/server_process.hpp"
#include "support/sox_track.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace server_test {

using nlohmann::json;

inline const std::string kPassword = "correct horse battery";

struct Server {
  TempDir dir;
  std::map<std::string, std::string> env;
  std::optional<ServerProcess> process;
  std::string token;

  explicit Server(std::string scanner = SCANNER_TEST_BIN) {
    env["CORVANTIQUE_SCANNER"] = std::move(scanner);
    start();
    auto a = call("POST", "/api/v1/auth/setup", json{{"username", "Ann Lee"}, {"password", kPassword}});
    EXPECT_EQ(a.status, 201) << a.body;
    token = json::parse(a.body)["token"].get<std::string>();
  }
  void start() {
    process.emplace(dir.path(), env);
    EXPECT_TRUE(process->wait_ready()) << process->err();
  }
  void restart() {
    process.reset();
    start();
  }
  std::filesystem::path db() const { return dir.path() / "data" / "corvantique.db"; }

  HttpAnswer call(const std::string& method, const std::string& target,
                  const std::optional<json>& body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(process->port(), method, target, headers, body ? body->dump() : "");
  }
  json add_path(const std::filesystem::path& p) {
    auto a = call("POST", "/api/v1/library/paths", json{{"path", p.string()}});
    EXPECT_EQ(a.status, 201) << a.body;
    return json::parse(a.body);
  }
  // Polls the job until it is closed; the scan's own pace, not a rule's clock.
  json wait_job(const std::string& id) {
    json job;
    for (int i = 0; i < 600; ++i) {
      job = json::parse(call("GET", "/api/v1/library/scan/jobs/" + id).body);
      if (job["finishedAt"].is_string() &&
          !json::parse(call("GET", "/api/v1/library/scan/jobs/active").body).is_object())
        return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "scan job never closed: " << job.dump();
    return job;
  }
  // Waits until the registry has let go of the n-th scan: its closing log
  // line comes just before the flag is cleared.
  void wait_idle(std::size_t scans = 1) {
    for (int i = 0; i < 600; ++i) {
      const std::string log = process->out() + process->err();
      std::size_t seen = 0;
      for (std::size_t at = 0; (at = log.find("процесс сканера завершён", at)) != std::string::npos; ++at) ++seen;
      if (seen >= scans) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the scan never ended";
  }
};

inline std::string code(const HttpAnswer& a) {
  if (a.status < 400) return std::to_string(a.status);
  return std::to_string(a.status) + " " + json::parse(a.body)["error"]["code"].get<std::string>();
}

}  // namespace server_test
