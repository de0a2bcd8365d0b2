/*
 * Builds an application state over a temporary directory and calls the library handlers directly
 * as functions. A test fills the database through cat, then hands a handler to get, which wraps
 * the path parameters and the raw query in a GET request and returns the parsed body. Both
 * overloads of get end in answer, where the status is checked. The calls on one Db share its
 * state, so rows written between two calls count in the second.
 */
#pragma once

// A real application state over a temporary data directory, with a
// catalogue writer, an injectable arrival clock and a way to call a handler
// as an authenticated caller.

#include "library/catalogue.hpp"

#include "server_core/library/handlers.hpp"
#include "server_core/state.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace browse_test {

struct Db {
  // The order of the members matters: app is built inside dir, and cat from the database app
  // holds. Destruction runs the other way, so the directory goes last.
  fixture_gen::TempDir dir;
  std::shared_ptr<server_core::state::AppState> app;
  Catalogue cat;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  server_core::library::handlers::Caller caller;

  Db() : app(build(dir)), cat(*app->db) {
    // The clock reads now through this at each call, so a test that moves now moves the arrival
    // time, and the Db must stay at its address.
    app->arrivals = std::make_shared<server_core::library::zones::EndpointArrival>([this] { return now; });
    caller.user_id = "us_1";
    cat.path();
  }
  ~Db() { server_core::state::AppState::shutdown(std::move(app)); }

  static std::shared_ptr<server_core::state::AppState> build(const fixture_gen::TempDir& dir) {
    server_core::config::Config config;
    config.data_dir = dir.path() / "data";
    return *server_core::state::AppState::build(std::move(config), {});
  }

  using Handler = server_core::http::Response (*)(const server_core::state::AppState&,
                                                  const server_core::library::handlers::Caller&,
                                                  server_core::http::Request&);
  using ReadingHandler = server_core::http::Response (*)(const server_core::state::AppState&,
                                                         const server_core::library::handlers::Caller&,
                                                         server_core::http::Request&, db::pool::ReadScope&);
  // The handler's answer as JSON, with its status checked.
  nlohmann::json get(Handler h, std::vector<std::string> params, std::string query, int expect) {
    return answer(std::move(params), std::move(query), expect,
                  [&](server_core::http::Request& r) { return h(*app, caller, r); });
  }
  nlohmann::json get(ReadingHandler h, std::vector<std::string> params, std::string query, int expect) {
    // The scope lives until answer returns, so it covers the whole handler call.
    db::pool::ReadScope reads(app->db->pool());
    return answer(std::move(params), std::move(query), expect,
                  [&](server_core::http::Request& r) { return h(*app, caller, r, reads); });
  }
  template <class Call>
  nlohmann::json answer(std::vector<std::string> params, std::string query, int expect, Call&& call) {
    server_core::http::Request r;
    r.method = "GET";
    r.params = std::move(params);
    r.query = std::move(query);
    auto answer = call(r);
    // A wrong status is reported without stopping the test; an empty body becomes JSON null.
    EXPECT_EQ(answer.status, expect) << r.query << " " << answer.body;
    return answer.body.empty() ? nlohmann::json() : nlohmann::json::parse(answer.body);
  }
  // For error bodies only: lookups in a const object need both keys present.
  static std::string code(const nlohmann::json& answer) { return answer["error"]["code"].get<std::string>(); }
};

}  // namespace browse_test
