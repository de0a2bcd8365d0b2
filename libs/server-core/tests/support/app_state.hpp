#pragma once

// A whole application state over a fresh data directory inside `dir`, for
// handler tests that call routes with a caller in hand.

#include "server_core/state.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <memory>

namespace server_test {

inline std::shared_ptr<server_core::state::AppState> app_state(const fixture_gen::TempDir& dir) {
  server_core::config::Config config;
  config.data_dir = dir.path() / "data";
  return *server_core::state::AppState::build(std::move(config), {});
}

}  // namespace server_test
