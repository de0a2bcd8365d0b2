#pragma once

// The application state every handler shares, its build at start-up and its
// wind-down at shutdown.

#include "server_core/auth/limiter.hpp"
#include "server_core/auth/tokens.hpp"
#include "server_core/config.hpp"
#include "server_core/dto/server_info.hpp"
#include "server_core/error.hpp"
#include "server_core/fs/picker.hpp"
#include "server_core/events/bus.hpp"
#include "server_core/events/credential_sockets.hpp"
#include "server_core/queue/shuffle.hpp"
#include "server_core/wake_signal.hpp"
#include "server_core/zones/arrival.hpp"
#include "server_core/zones/radio.hpp"

#include "db/db.hpp"
#include "db/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace server_core::library::registry {
class ScanRegistry;
}
namespace server_core::library::transcode {
class TranscodeRegistry;
}

namespace server_core::metadata::worker {
class Worker;
}

namespace server_core::state {

struct StateError {
  enum class Kind { Io, Db, Api };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // Io: the data directory
  std::error_code io;          // Io
  std::optional<db::DbError> db;
  std::optional<ApiError> api;

  // "каталог данных {path} не создан: {error}", the DbError's text, or "code: message".
  std::string text() const;
  // Io(...), Db(...), Api(...) with the contents.
  std::string debug() const;
};

// The outbound HTTP client's settings; requests are made by the subsystems
// that need them.
struct HttpClient {
  std::chrono::seconds connect_timeout{5};
  std::string user_agent = "corvantique-server/0.2.1";
};

struct BuildOptions {
  // Whether the external ffmpeg runs; asked while the info block is built
  // and again by the start-up checks.
  std::function<bool()> ffmpeg_available;
};

struct AppState {
  std::shared_ptr<db::Db> db;
  std::shared_ptr<const auth::tokens::TokenKeys> keys;
  std::shared_ptr<const config::Config> config;
  dto::ServerInfo info;
  std::shared_ptr<const HttpClient> http;
  std::shared_ptr<WakeSignal> reset_signal;
  std::shared_ptr<auth::limiter::RateLimiter> limiter;
  library::events::EventBus events;
  std::shared_ptr<library::ws::CredentialSockets> event_sockets = std::make_shared<library::ws::CredentialSockets>();
  std::shared_ptr<library::zones::EndpointArrival> arrivals = std::make_shared<library::zones::EndpointArrival>();
  std::shared_ptr<library::zone_radio::RadioByZone> radio_by_zone =
      std::make_shared<library::zone_radio::RadioByZone>();
  std::shared_ptr<library::queue::ShufflePasses> shuffles = std::make_shared<library::queue::ShufflePasses>();
  std::shared_ptr<library::registry::ScanRegistry> scans;
  std::shared_ptr<fs::FsProbeCache> fs_probes = std::make_shared<fs::FsProbeCache>();
  std::shared_ptr<library::transcode::TranscodeRegistry> transcodes;
  std::filesystem::path transcode_dir;  // the renditions, swept in the background
  // Holds the database only weakly; stopped first at shutdown.
  std::shared_ptr<metadata::worker::Worker> metadata_worker;

  // Creates the data directory, applies a pending factory reset, opens the
  // database, loads or creates the signing secret (setting auth.jwt_secret),
  // builds the keys, the info block and the HTTP client, then runs the
  // start-up recovery and checks (which log but never fail).
  static tl::expected<std::shared_ptr<AppState>, StateError> build(config::Config config, BuildOptions options);

  // Takes the state over at shutdown. When it holds the only reference to
  // the database it closes the read pool and stops the writer after its
  // queued jobs and returns true; otherwise it logs "писатель не остановлен:
  // состояние ещё удерживается" with the holder count and returns false.
  static bool shutdown(std::shared_ptr<AppState> state);
};

// Part of the build, after the state is whole: closes interrupted scans,
// then logs the owner count, the non-loopback warning, the metadata egress
// state and the ffmpeg warnings.
void startup_checks(const AppState& state, const std::function<bool()>& ffmpeg_available);

}  // namespace server_core::state
