/*
 * Builds the state that the whole server shares, and takes it down again at exit. Building runs in
 * a fixed order: data folder, pending reset, database, signing secret, then the parts that need
 * these, and last the background work and the start-up checks. Failures on the way become one
 * error type that remembers its source and prints either a plain text or a debug form. Shutdown
 * works by counting owners: the database is closed only when nobody else holds the state or the
 * database.
 */
#include "server_core/state.hpp"

#include "server_core/library/registry.hpp"
#include "server_core/library/service.hpp"
#include "server_core/stream/cache.hpp"
#include "server_core/stream/plan.hpp"
#include "server_core/stream/sweep.hpp"
#include "scanner/covers/store.hpp"
#include "server_core/metadata/worker.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/time.hpp"

#include "db/auth.hpp"
#include "db/settings.hpp"
#include "platform/program.hpp"
#include "shared_types/expected.hpp"
#include "platform/path_text.hpp"

#include <fmt/core.h>

namespace server_core::state {
namespace {

constexpr std::string_view kTarget = "server_core::state";
constexpr std::string_view kSecretKey = "auth.jwt_secret";

tl::unexpected<StateError> io_error(const std::filesystem::path& dir, std::error_code ec) {
  StateError e;
  e.kind = StateError::Kind::Io;
  e.path = dir;
  e.io = ec;
  return tl::unexpected(std::move(e));
}

tl::unexpected<StateError> db_error(db::DbError err) {
  StateError e;
  e.kind = StateError::Kind::Db;
  e.db = std::move(err);
  return tl::unexpected(std::move(e));
}

tl::unexpected<StateError> api_error(ApiError err) {
  StateError e;
  e.kind = StateError::Kind::Api;
  e.api = std::move(err);
  return tl::unexpected(std::move(e));
}

// Reads the stored secret, or makes one and inserts it only if the key is still absent. The
// insert's answer tells whether this call's value won; if not, the fresh one is dropped and the
// stored one read again, so that tokens are signed with what the database holds.
tl::expected<std::string, StateError> load_or_create_secret(const db::Db& database) {
  auto stored = db::settings::get(database.pool(), kSecretKey);
  if (!stored) return db_error(std::move(stored.error()));
  // Two layers: the outer one is the read's success, the inner one whether the key has a value.
  if (*stored) return std::move(**stored);

  auto fresh = auth::tokens::new_signing_secret();
  if (!fresh) return api_error(std::move(fresh.error()));
  const std::string now = shared_types::now_utc();
  auto inserted = database.writer().call(
      [&fresh, &now](db::Connection& c) { return db::settings::insert_default(c, kSecretKey, *fresh, now); });
  if (!inserted) return db_error(std::move(inserted.error()));
  if (*inserted) return std::move(*fresh);

  // Someone else stored one first: that one is the secret.
  auto again = db::settings::get(database.pool(), kSecretKey);
  if (!again) return db_error(std::move(again.error()));
  // The insert found a value but this read does not: there is no secret to go on with, so the
  // build ends with an error.
  if (!*again) return db_error(db::DbError::writer_stopped());
  return std::move(**again);
}

std::string trim(std::string_view s) {
  // The range from tab to carriage return takes in line feed, vertical tab and form feed too.
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string StateError::text() const {
  switch (kind) {
    case Kind::Io: return fmt::format("каталог данных {} не создан: {}", platform::utf8_of(path), io.message());
    case Kind::Db: return db ? db->text() : std::string();
    case Kind::Api: return api ? fmt::format("{}: {}", api->code.text(), api->message) : std::string();
  }
  return {};
}

// Doubled braces print as single ones: an Io error with code 13 reads `Io(<path>, Os { code: 13,
// message: <text> })`.
std::string StateError::debug() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("Io({}, Os {{ code: {}, message: {} }})", config::debug_quote(platform::utf8_of(path)),
                         io.value(), config::debug_quote(io.message()));
    case Kind::Db: return fmt::format("Db({})", config::debug_quote(db ? db->text() : ""));
    case Kind::Api: return fmt::format("Api({})", api ? api->debug() : "");
  }
  return {};
}

tl::expected<std::shared_ptr<AppState>, StateError> AppState::build(config::Config config, BuildOptions options) {
  if (!options.ffmpeg_available) options.ffmpeg_available = [] { return false; };
  // A reference into `config`, good only until `config` is moved into the state further down.
  const auto& dir = config.data_dir;

  // An empty data directory means the working directory, which exists.
  if (!dir.empty()) {
    // The database in it holds the token-signing secret and the log may lie
    // in it: owner only, also when the log's set-up or the desktop client
    // made it first.
    if (auto made = shared_types::file::make_private_dir(dir); !made) return io_error(dir, made.error());
  }
  // Runs before the database is opened, so no connection of this state exists yet. It also runs
  // for an empty `dir`.
  if (auto reset = library::service::apply_reset_at_start(dir); !reset) return io_error(dir, reset.error());

  auto opened = db::open(db::database_path(dir));
  if (!opened) return db_error(std::move(opened.error()));
  auto database = std::make_shared<db::Db>(std::move(*opened));

  auto secret = load_or_create_secret(*database);
  if (!secret) return shared_types::forward_error(secret);
  auto keys = auth::tokens::TokenKeys::from_hex(*secret, config.session_ttl_secs);
  // The keys are made, so the secret's text is overwritten in its own buffer; the same length
  // needs no new one. This stands before the check so that a failed key set-up passes through it
  // too.
  secret->assign(secret->size(), '\0');
  if (!keys) return api_error(std::move(keys.error()));

  const bool transcoding = config.transcode_cache_bytes != 0;
  auto state = std::make_shared<AppState>();
  state->db = std::move(database);
  state->keys = std::make_shared<const auth::tokens::TokenKeys>(std::move(*keys));
  // Asked once for the three answers below, so that the info, the formats and the DSD modes agree
  // with each other.
  const bool ffmpeg_runs = options.ffmpeg_available();
  state->info = dto::ServerInfo::build(transcoding, ffmpeg_runs);
  state->info.transcode_formats = library::transcode::built_formats(transcoding, ffmpeg_runs);
  state->info.dsd_modes.clear();
  for (auto axis : library::transcode::dsd_axes(transcoding, ffmpeg_runs))
    state->info.dsd_modes.emplace_back(dto::text_of(axis));
  state->http = std::make_shared<const HttpClient>();
  state->reset_signal = std::make_shared<WakeSignal>();
  state->limiter = std::make_shared<auth::limiter::RateLimiter>();
  // The session lifetime and the cache limit were read above; from here on settings come from
  // `state->config`.
  state->config = std::make_shared<const config::Config>(std::move(config));
  // When the program's own folder can't be found, the scanner is resolved with an empty path
  // instead.
  state->scans = std::make_shared<library::registry::ScanRegistry>(
      library::registry::resolve_scanner(state->config->scanner,
                                         platform::program::own_folder().value_or(std::filesystem::path())),
      state->events);

  state->transcodes = std::make_shared<library::transcode::TranscodeRegistry>();
  // config was moved into the state: dir no longer names it.
  state->transcode_dir = scanner::covers::data_subdirs(db::database_path(state->config->data_dir)).transcode;
  library::transcode::start_cache_sweep(state->db, state->transcode_dir, state->config->transcode_cache_bytes);

  metadata::worker::spawn(*state);
  // Comes after `scans` is set, because an interrupted scan is passed on to that registry.
  startup_checks(*state, options.ffmpeg_available);
  return state;
}

// Nothing here stops the start: what it finds is logged, and a scan that was cut off makes the
// next one a full scan.
void startup_checks(const AppState& state, const std::function<bool()>& ffmpeg_available) {
  namespace log = shared_types::log;
  // The walk that was cut off left the quick-scan marks unreliable.
  if (library::service::close_interrupted_scan(*state.db) && state.scans) state.scans->force_full_next();

  if (auto users = db::auth::count_users(state.db->pool()); !users)
    log::error(kTarget, "не удалось прочитать число владельцев", {{"error", users.error().text()}});
  else if (*users > 0)
    log::info(kTarget, "владелец в базе — ручка setup закрыта", {{"count", *users}});
  else
    log::warn(kTarget, "владельца ещё нет: POST /api/v1/auth/setup доступен, пока таблица users пуста");

  if (!state.config->bind.is_loopback())
    log::warn(kTarget,
              "сервер слушает не петлю: в домашней сети это HTTP, токен и метаданные читаются из неё открытым "
              "текстом (ADR-0028); доступ извне — только через обратный прокси с TLS, порт наружу не пробрасывать",
              {{"bind", state.config->bind.to_string()}});

  auto egress = db::settings::get(state.db->pool(), "metadata.egress");
  // Only the exact value "1" counts as on; a missing key or a failed read logs nothing. A contact
  // of blanks alone trims to empty and gets the warning, as does one that can't be read.
  if (egress && *egress && **egress == "1") {
    auto contact = db::settings::get(state.db->pool(), "metadata.contact");
    if (contact && *contact && !trim(**contact).empty())
      log::info(kTarget, "внешние метаданные: исходящий трафик включён, бюджет 1 запрос/с");
    else
      log::warn(kTarget,
                "трафик метаданных включён, но контакта для User-Agent нет: запросы не уходят, задайте contact в "
                "Настройках → Сервисы");
  }

  // The cache limit is looked at only once ffmpeg runs, so at most one of the two warnings
  // appears.
  if (!ffmpeg_available())
    log::warn(kTarget,
              "внешний `ffmpeg` не запускается: `mode=transcode` не соберёт ни одного сегмента, поэтому DSD и "
              "форматы fallback-уровня не играются; укажите CORVANTIQUE_FFMPEG, положите бинарник в папку `ffmpeg` "
              "рядом с программой или в PATH — после доставки инструмента сервер сам начнёт это видеть");
  else if (state.config->transcode_cache_bytes == 0)
    log::warn(kTarget,
              "CORVANTIQUE_TRANSCODE_CACHE_MB=0: `ffmpeg` есть, но транскод выключен лимитом кэша — "
              "/stream?mode=transcode отвечает 415 (ADR-0022)");
}

// The caller must move its pointer in: a copy kept outside makes the count 2, and the call logs
// that and returns false without closing the database.
bool AppState::shutdown(std::shared_ptr<AppState> state) {
  auto still_held = [](long holders) {
    shared_types::log::error(kTarget, "писатель не остановлен: состояние ещё удерживается",
                             {{"clones", static_cast<std::int64_t>(holders)}});
    return false;
  };
  // The worker may hold the database for the lookup in flight.
  if (state->metadata_worker) state->metadata_worker->stop();
  if (state.use_count() > 1) return still_held(state.use_count());
  // The database pointer is taken out first, then the state is destroyed with all its members, so
  // the next count shows only owners outside the state. One such owner makes it 2 and the close is
  // skipped; a state without a database gives 0 and also returns false.
  std::shared_ptr<db::Db> database = std::move(state->db);
  state.reset();
  if (database.use_count() != 1) return still_held(database.use_count());
  std::move(*database).close();
  return true;
}

}  // namespace server_core::state
