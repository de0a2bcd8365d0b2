/*
 * Brings up a server child and registers its owner in the constructor, so a test starts with a
 * bearer token in hand. Requests go through one method that adds the token once it is known, and a
 * thin layer above it checks the status and parses the answer. Checks are non-fatal, so a failed
 * step is reported and the code after it still runs.
 */
#pragma once

// The real server process with its owner set up, and JSON calls to it as
// that owner.

#include "support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server_test {

struct ApiServer {
  using json = nlohmann::json;

  // Declared before the process so that it is destroyed after it: the child is killed while its
  // directory still exists.
  TempDir dir;
  std::optional<ServerProcess> process;
  std::string token;

  explicit ApiServer(std::map<std::string, std::string> env = {}) {
    process.emplace(dir.path(), std::move(env));
    EXPECT_TRUE(process->wait_ready()) << process->err();
    // The token is still empty here, so this request carries no Authorization header.
    auto made = call("POST", "/api/v1/auth/setup",
                     json{{"username", "Ann Lee"}, {"password", "correct horse battery"}});
    EXPECT_EQ(made.status, 201) << made.body;
    token = json::parse(made.body).value("token", "");
  }
  std::filesystem::path db() const { return dir.path() / "data" / "corvantique.db"; }

  HttpAnswer call(const std::string& method, const std::string& target,
                  const std::optional<json>& body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return http_request(process->port(), method, target, headers, body ? body->dump() : "");
  }
  json ok(const std::string& method, const std::string& target, const std::optional<json>& body, int status) {
    auto a = call(method, target, body);
    EXPECT_EQ(a.status, status) << method << " " << target << ": " << a.body;
    // A body that is not JSON gives a discarded value instead of an exception; an empty one gives
    // null.
    return a.body.empty() ? json() : json::parse(a.body, nullptr, false);
  }
};

// "status code field" of an error answer.
inline std::string verdict(const HttpAnswer& a) {
  // Status 409 with code "taken" and details.field "name" gives "409 taken name"; without details
  // the text ends in a space, "409 taken ".
  auto j = nlohmann::json::parse(a.body, nullptr, false);
  const auto& e = j["error"];
  std::string field = e.contains("details") ? e["details"].value("field", "") : "";
  return std::to_string(a.status) + " " + e.value("code", "") + " " + field;
}

}  // namespace server_test
