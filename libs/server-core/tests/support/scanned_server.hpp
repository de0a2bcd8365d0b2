#pragma once

// A server program with an owner signed in and the scanner program beside
// it, for black-box tests that scan a library made at test time. Needs
// SCANNER_TEST_BIN defined by the test target.

#include "support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace server_test {

struct ScannedServer {
  TempDir dir;
  ServerProcess process{dir.path(), {{"CORVANTIQUE_SCANNER", SCANNER_TEST_BIN}}};
  std::string token;

  ScannedServer() {
    EXPECT_TRUE(process.wait_ready()) << process.err();
    auto a = call("POST", "/api/v1/auth/setup",
                  nlohmann::json{{"username", "Ann"}, {"password", "correct horse battery"}});
    EXPECT_EQ(a.status, 201) << a.body;
    token = nlohmann::json::parse(a.body).value("token", "");
  }
  // With the owner's token unless `authed` is false.
  HttpAnswer call(const std::string& method, const std::string& target,
                  const std::optional<nlohmann::json>& body = std::nullopt, bool authed = true) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (authed && !token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return http_request(process.port(), method, target, headers, body ? body->dump() : "");
  }
  // The answer's JSON after checking its status.
  nlohmann::json expect(const std::string& method, const std::string& target,
                        const std::optional<nlohmann::json>& body = std::nullopt, int status = 200) {
    auto a = call(method, target, body);
    EXPECT_EQ(a.status, status) << method << " " << target << ": " << a.body;
    return nlohmann::json::parse(a.body, nullptr, false);
  }
  nlohmann::json ok(const std::string& target) { return expect("GET", target); }
  // Starts a scan and waits until its job has closed. The scanner program
  // closes its job before it ends, and the server takes a new scan only
  // once it has ended: a scan asked for just after the last one closed may
  // meet "scan_running" for that moment.
  void scan() {
    auto started = call("POST", "/api/v1/library/scan", nlohmann::json::object());
    for (int i = 0; i < 200 && started.status == 409 && started.body.find("library.scan_running") != std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      started = call("POST", "/api/v1/library/scan", nlohmann::json::object());
    }
    ASSERT_LT(started.status, 300) << started.body;
    const std::string id = nlohmann::json::parse(started.body)["id"];
    for (int i = 0; i < 600; ++i) {
      auto job = nlohmann::json::parse(call("GET", "/api/v1/library/scan/jobs/" + id).body);
      if (job["finishedAt"].is_string() &&
          !nlohmann::json::parse(call("GET", "/api/v1/library/scan/jobs/active").body).is_object())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "scan never closed";
  }
};

}  // namespace server_test
