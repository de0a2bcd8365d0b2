#pragma once

// A real application state over a temporary data directory, for tests that
// call handlers directly with a caller in hand: the calls, raw SQL on the
// database, and the events published.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/json_value.hpp"
#include "server_core/state.hpp"

#include "db/db.hpp"
#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server_test {

struct StateFixture {
  using json = nlohmann::json;
  using Handler = server_core::http::Response (*)(const server_core::state::AppState&,
                                                  const server_core::extract::AuthContext&,
                                                  server_core::http::Request&);

  fixture_gen::TempDir dir;
  std::shared_ptr<server_core::state::AppState> app;
  server_core::extract::AuthContext caller;
  server_core::library::events::EventReceiver events;

  StateFixture() : app(build(dir)), events(app->events.subscribe()) { caller.user_id = "us_1"; }
  ~StateFixture() { server_core::state::AppState::shutdown(std::move(app)); }

  static std::shared_ptr<server_core::state::AppState> build(const fixture_gen::TempDir& dir) {
    server_core::config::Config config;
    config.data_dir = dir.path() / "data";
    return *server_core::state::AppState::build(std::move(config), {});
  }

  // One statement through the writer.
  void exec(const std::string& sql) {
    auto done = app->db->writer().call([&](db::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << sql;
  }
  // The first column of the first row as text; nothing for no row or NULL.
  std::optional<std::string> value(const std::string& sql) {
    auto v = app->db->pool().read([&](db::Connection& c) {
      return c.fetch_optional<std::optional<std::string>>("SELECT CAST((" + sql + ") AS TEXT)");
    });
    if (!v || !*v) return std::nullopt;
    return **v;
  }

  server_core::http::Response run(Handler h, std::vector<std::string> params, const std::optional<json>& body) {
    server_core::http::Request r;
    r.params = std::move(params);
    if (body) {
      r.headers.set("content-type", "application/json");
      r.body = body->dump();
    }
    return h(*app, caller, r);
  }
  json call(Handler h, std::vector<std::string> params, const std::optional<json>& body, int expect) {
    auto answer = run(h, std::move(params), body);
    EXPECT_EQ(answer.status, expect) << answer.body;
    return answer.body.empty() ? json() : json::parse(answer.body);
  }
  // "status code field" of an error answer.
  std::string refusal(Handler h, std::vector<std::string> params, const std::optional<json>& body) {
    auto answer = run(h, std::move(params), body);
    auto j = json::parse(answer.body, nullptr, false);
    const auto& e = j["error"];
    std::string field = e.contains("details") ? e["details"].value("field", "") : "";
    return std::to_string(answer.status) + " " + e.value("code", "") + " " + field;
  }
  std::string code(const json& answer) { return answer["error"]["code"]; }

  // Topic and payload of every event published since the last drain.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    for (;;) {
      auto got = events.try_recv();
      if (got.kind != server_core::library::events::Received::Kind::event) return out;
      out.push_back(std::string(got.event->topic) + " " + server_core::dto::to_json(got.event->payload));
    }
  }
};

}  // namespace server_test
