/*
 * Implements listing, creating, changing and deleting a user's DSP presets. Create and update
 * first turn the body into a checked name and chain text, then write, and then read the row back
 * for the reply, so the client sees what was stored. Every query is given the caller's user id
 * together with the preset id where there is one. find_preset is also what the zone DSP handler
 * uses to check a preset.
 */
#include "server_core/mixer/routes.hpp"

#include "server_core/extract.hpp"

#include "../answers.hpp"

#include "db/mixer.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

namespace server_core::library::mixer {
namespace {

using answers::param;

using answers::error;

// Holds values ready for the database: the name is trimmed and not empty, and the chain is already
// in its stored text form.
struct CheckedPreset {
  std::string name;
  std::string chain;
};

// Body, name and chain, in that order: all before any database access.
tl::expected<CheckedPreset, ApiError> checked_body(const http::Request& r) {
  auto body = extract::map_json_rejection<dto::SaveDspPresetRequest>(r);
  if (!body) return shared_types::forward_error(body);
  auto name = validate_preset(body->name);
  if (!name) return shared_types::forward_error(name);
  auto chain = chain_to_json(body->chain);
  if (!chain) return shared_types::forward_error(chain);
  return CheckedPreset{std::move(*name), std::move(*chain)};
}

http::Response preset_answer(const state::AppState& s, std::uint16_t status, std::string_view user_id,
                             std::string_view preset_id) {
  auto preset = find_preset(s, user_id, preset_id);
  if (!preset) return error(preset.error());
  return answers::json(status, preset->view());
}

}  // namespace

tl::expected<DspPreset, ApiError> find_preset(const state::AppState& s, std::string_view user_id,
                                              std::string_view preset_id) {
  // The result has two layers: the outer one tells whether the query worked, the inner one whether
  // a row was found. A missing row becomes mixer.preset_not_found.
  auto row = db::mixer::get_preset(s.db->pool(), user_id, preset_id);
  if (!row) return tl::unexpected(answers::read_failure(row.error()));
  if (!*row) return tl::unexpected(ApiError("mixer.preset_not_found", "No such DSP preset"));
  return preset_from_row(**row);
}

// Returns the trimmed name, which callers must store in place of the raw one. A name made only of
// blanks is refused.
tl::expected<std::string, ApiError> validate_preset(std::string_view name) {
  auto trimmed = shared_types::text::trim(name);
  if (trimmed.empty()) return tl::unexpected(validation_field("name", "preset name is required"));
  return std::string(trimmed);
}

http::Response list_presets(const state::AppState& s, const Caller& caller, http::Request&) {
  auto rows = db::mixer::list_presets(s.db->pool(), caller.user_id);
  if (!rows) return error(answers::read_failure(rows.error()));
  std::vector<dto::DspPresetView> views;
  views.reserve(rows->size());
  for (const auto& row : *rows) views.push_back(preset_from_row(row).view());
  return answers::json(200, views);
}

http::Response create_preset(const state::AppState& s, const Caller& caller, http::Request& r) {
  auto body = checked_body(r);
  if (!body) return error(body.error());
  const std::string now = shared_types::now_utc();
  auto id = answers::write(
      s, [&](db::Connection& c) { return db::mixer::insert_preset(c, caller.user_id, body->name, body->chain, now); });
  if (!id) return error(id.error());
  return preset_answer(s, 201, caller.user_id, *id);
}

http::Response update_preset(const state::AppState& s, const Caller& caller, http::Request& r) {
  const std::string id = param(r, 0);
  auto body = checked_body(r);
  if (!body) return error(body.error());
  // Looked up first so that an unknown preset is reported as not found before any write is
  // submitted.
  if (auto found = find_preset(s, caller.user_id, id); !found) return error(found.error());
  const std::string now = shared_types::now_utc();
  auto done = answers::write(s, [&](db::Connection& c) {
    return db::mixer::update_preset(c, caller.user_id, id, body->name, body->chain, now);
  });
  if (!done) return error(done.error());
  return preset_answer(s, 200, caller.user_id, id);
}

http::Response delete_preset(const state::AppState& s, const Caller& caller, http::Request& r) {
  const std::string id = param(r, 0);
  // Deleting the same preset a second time therefore gives a not-found error, not another 204.
  if (auto found = find_preset(s, caller.user_id, id); !found) return error(found.error());
  auto done = answers::write(s, [&](db::Connection& c) { return db::mixer::delete_preset(c, caller.user_id, id); });
  if (!done) return error(done.error());
  return http::Response::empty(204);
}

}  // namespace server_core::library::mixer
