/*
 * Answers the HTTP requests on zones, endpoints, zone quality and output settings. Handlers that
 * change rows decode the body if there is one, check and validate, write through the database,
 * publish an event and then read the view again for the answer. Their events go out only after the
 * write has succeeded, so a refused request announces nothing. That last read may itself fail; the
 * answer is then an error although the write and its event stand. Power-off and arrival reports
 * write no rows here and work through an event or the shared arrivals object.
 */
#include "server_core/extract.hpp"
#include "server_core/queue/view.hpp"
#include "server_core/stream/axes.hpp"
#include "server_core/stream/plan.hpp"
#include "server_core/zones/outputs.hpp"
#include "server_core/zones/routes.hpp"
#include "server_core/zones/views.hpp"

#include "../answers.hpp"

#include "db/output_settings.hpp"
#include "db/quality.hpp"
#include "db/zones.hpp"
#include "ffmpeg_bridge/availability.hpp"
#include "shared_types/id.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

namespace server_core::library::zones {
namespace {

using answers::error;
using answers::json;
using answers::param;
using answers::write;

// Reads the zone afresh, so after a write the answer shows what is stored rather than what the
// request asked for.
http::Response zone_answer(const state::AppState& s, std::uint16_t status, std::string_view zone_id) {
  auto view = get_zone(s, zone_id);
  if (!view) return error(view.error());
  return json(status, *view);
}

http::Response quality_answer(const state::AppState& s, std::string_view zone_id) {
  auto quality = load_zone_quality(s, zone_id);
  if (!quality) return error(quality.error());
  return json(200, zone_quality_view(*quality));
}

// Uses the enum value as the index into its spellings, so their order has to match the
// enumerators. An unset value stays unset instead of becoming a default text.
template <class E>
std::optional<std::string> text_of(const std::optional<E>& v) {
  if (!v) return std::nullopt;
  return std::string(json_decode::Enumeration<E>::spellings[static_cast<std::size_t>(*v)]);
}

}  // namespace

http::Response list_zones_handler(const state::AppState& s, const Caller&, http::Request&) {
  auto zones = list_zones(s);
  if (!zones) return error(zones.error());
  return json(200, *zones);
}

http::Response list_endpoints_handler(const state::AppState& s, const Caller&, http::Request&) {
  auto endpoints = list_endpoints(s);
  if (!endpoints) return error(endpoints.error());
  return json(200, *endpoints);
}

http::Response create_zone(const state::AppState& s, const Caller&, http::Request& r) {
  auto body = extract::map_json_rejection<dto::ZoneNameRequest>(r);
  if (!body) return error(body.error());
  auto name = required_text("name", body->name);
  if (!name) return error(name.error());
  // Made here rather than taken from the insert, since the event and the 201 answer need the same
  // id.
  const std::string id = shared_types::new_id("zn");
  const std::string now = shared_types::now_utc();
  if (auto done = write(s, [&](db::Connection& c) { return db::zones::insert_zone(c, id, *name, now); }); !done)
    return error(done.error());
  publish_zone_updated(s, id);
  return zone_answer(s, 201, id);
}

http::Response rename_zone(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  auto body = extract::map_json_rejection<dto::ZoneNameRequest>(r);
  if (!body) return error(body.error());
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  auto name = required_text("name", body->name);
  if (!name) return error(name.error());
  const std::string now = shared_types::now_utc();
  auto changed = write(s, [&](db::Connection& c) { return db::zones::rename_zone(c, zone, *name, now); });
  if (!changed) return error(changed.error());
  // The zone was there at the check above, so zero changed rows means it went before the write
  // ran.
  if (*changed == 0) return error(ApiError("zone.not_found", "No such zone"));
  publish_zone_updated(s, zone);
  return zone_answer(s, 200, zone);
}

http::Response delete_zone(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  auto outcome = write(s, [&](db::Connection& c) { return db::zones::delete_zone(c, zone); });
  if (!outcome) return error(outcome.error());
  // The outcome is decided in the database call: a zone that went since the check gives NotFound
  // here, and the local zone is refused without a check of its own in this handler.
  switch (*outcome) {
    case db::zones::DeleteZoneOutcome::NotFound: return error(ApiError("zone.not_found", "No such zone"));
    case db::zones::DeleteZoneOutcome::LocalImmutable:
      return error(ApiError("zone.local_immutable", "The local zone cannot be removed"));
    case db::zones::DeleteZoneOutcome::Deleted: break;
  }
  // No view can be read for a deleted zone, so the event is built by hand with its id and a
  // removed flag, and the answer is 204 without a body.
  auto payload = dto::JsonValue::object();
  payload.set("zoneId", dto::JsonValue(zone));
  payload.set("removed", dto::JsonValue(true));
  s.events.publish("zone.updated", std::move(payload));
  return http::Response::empty(204);
}

http::Response bind_endpoint(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  auto body = extract::map_json_rejection<dto::BindEndpointRequest>(r);
  if (!body) return error(body.error());
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  auto endpoint = required_text("endpointId", body->endpoint_id);
  if (!endpoint) return error(endpoint.error());
  // Looked up before the write so that an unknown endpoint gets its own error; the write itself
  // reports only a count.
  if (auto known = load_endpoint(s, *endpoint); !known) return error(known.error());
  const std::string now = shared_types::now_utc();
  auto bound = write(s, [&](db::Connection& c) { return db::zones::bind_endpoint(c, zone, *endpoint, now); });
  if (!bound) return error(bound.error());
  if (*bound == 0) {
    // The zone or the endpoint went between the checks and the write.
    if (auto found = require_zone(s, zone); !found) return error(found.error());
    return error(ApiError("zone.endpoint_not_found", "Endpoint is not registered"));
  }
  publish_zone_updated(s, zone, *endpoint);
  publish_endpoint_updated(s, *endpoint, zone);
  return zone_answer(s, 200, zone);
}

http::Response unbind_endpoint(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  const std::string endpoint = param(r, 1);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  auto deleted = write(s, [&](db::Connection& c) { return db::zones::unbind_endpoint(c, zone, endpoint); });
  if (!deleted) return error(deleted.error());
  // The endpoint id from the path gets no lookup of its own; a pair that matches no binding ends
  // here.
  if (*deleted == 0) return error(ApiError("zone.endpoint_not_found", "Endpoint is not bound to this zone"));
  publish_zone_updated(s, zone, endpoint);
  publish_endpoint_updated(s, endpoint, zone);
  return zone_answer(s, 200, zone);
}

http::Response get_zone_quality(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  return quality_answer(s, zone);
}

http::Response set_zone_quality(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  auto body = extract::map_json_rejection<dto::SetZoneQualityRequest>(r);
  if (!body) return error(body.error());
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  db::quality::ZoneQualityWrite row;
  row.zone_id = zone;
  row.mode = body->mode;
  if (body->mode == "transcode") {
    // Parsed only to validate: the row keeps the three values as the body gave them, not the
    // parsed result.
    auto profile = transcode::parse_profile(body->format, body->max_bitrate, body->sample_rate, {});
    if (!profile) return error(profile.error());
    row.codec = body->format;
    row.bitrate_kbps = body->max_bitrate;
    row.sample_rate = body->sample_rate;
  } else if (body->mode == "original") {
    // Original mode stores no codec, bitrate or sample rate, so a body that names any of them is
    // refused instead of having them silently dropped.
    if (auto ok = transcode::reject_original_profile(body->format.has_value(), body->max_bitrate.has_value(),
                                                     body->sample_rate.has_value());
        !ok)
      return error(ok.error());
  } else {
    // Any other mode ends here before the write, so this handler stores only transcode or
    // original. The error carries the mode asked for and the two accepted ones.
    return error(transcode::axis_error("validation.mode_unknown", "mode is not original or transcode",
                                       {{"asked", dto::JsonValue(body->mode)},
                                        {"modes", dto::JsonValue(dto::JsonValue::Array{"original", "transcode"})}},
                                       "mode"));
  }
  row.now = shared_types::now_utc();
  if (auto done = write(s, [&](db::Connection& c) { return db::quality::upsert_zone_quality(c, row); }); !done)
    return error(done.error());
  publish_zone_updated(s, zone);
  return quality_answer(s, zone);
}

http::Response transfer_queue(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string source = param(r, 0);
  auto body = extract::map_json_rejection<dto::TransferQueueRequest>(r);
  if (!body) return error(body.error());
  if (auto found = require_zone(s, source); !found) return error(found.error());
  if (auto found = require_zone(s, body->to); !found) return error(found.error());
  if (body->to == source) return error(validation_field("to", "a queue cannot be transferred to its own zone"));
  const std::string now = shared_types::now_utc();
  auto moved = write(s, [&](db::Connection& c) { return db::zones::transfer_queue(c, source, body->to, now); });
  if (!moved) return error(moved.error());
  // Both queues changed, so each zone gets a queue event and a playback event. The payload is
  // moved only into the second publish because the first still has to leave it whole.
  for (const auto& zone : {source, body->to}) {
    auto payload = dto::JsonValue::object();
    payload.set("zoneId", dto::JsonValue(zone));
    s.events.publish("queue.updated", payload);
    s.events.publish("playback.state.updated", std::move(payload));
  }
  publish_zone_updated(s, body->to);
  dto::QueueTransferView view;
  // Both queues are loaded after the write: from shows what the source has left, to what the
  // target now holds.
  auto from = queue::load_queue_view(s, source);
  if (!from) return error(from.error());
  auto to = queue::load_queue_view(s, body->to);
  if (!to) return error(to.error());
  view.from = std::move(*from);
  view.to = std::move(*to);
  return json(200, view);
}

http::Response power_off_zone(const state::AppState& s, const Caller& caller, http::Request& r) {
  // Powering machines off is the owner's act at a session, never a key's.
  if (caller.kind == extract::TokenKind::api_key)
    return error(validation_field("kind", "powering off needs a session, not an API key"));
  const std::string zone = param(r, 0);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  auto payload = dto::JsonValue::object();
  payload.set("zoneId", dto::JsonValue(zone));
  // Nothing is switched off here: the request is passed on as an event, so the answer is 202,
  // accepted, rather than a report that it is done.
  s.events.publish("power.off", std::move(payload));
  return http::Response::empty(202);
}

http::Response register_endpoint(const state::AppState& s, const Caller&, http::Request& r) {
  auto body = extract::map_json_rejection<dto::RegisterEndpointRequest>(r);
  if (!body) return error(body.error());
  auto id = required_text("id", body->id);
  if (!id) return error(id.error());
  db::zones::Registration reg;
  reg.id = *id;
  // A missing name and one that trims to nothing both fall back to the id: ep1 with a name of
  // three spaces is stored with the name ep1.
  auto name = body->name ? shared_types::text::trim(*body->name) : std::string_view();
  if (auto plain = without_nul("name", name); !plain) return error(plain.error());
  reg.name = name.empty() ? *id : std::string(name);
  reg.network = body->transport == dto::EndpointTransport::network;
  reg.proto_version = body->proto_version;
  // An absent list is written as an empty one, so registering without outputs states that there
  // are none rather than leaving the field unset.
  reg.capabilities = dto::stored_texts_text(body->capabilities.value_or(std::vector<std::string>{}));
  reg.outputs = dto::stored_outputs_text(body->outputs.value_or(std::vector<dto::OutputInfo>{}));
  reg.state = body->state;
  reg.now = shared_types::now_utc();
  if (auto done = write(s, [&](db::Connection& c) { return db::zones::register_endpoint(c, reg); }); !done)
    return error(done.error());
  publish_endpoint_updated(s, reg.id);
  auto view = endpoint_view_by_id(s, reg.id);
  if (!view) return error(view.error());
  // No row on reading back means the endpoint went after the write, which is answered as not
  // found.
  if (!*view) return error(ApiError("zone.endpoint_not_found", "No such endpoint"));
  return json(200, **view);
}

http::Response report_arrival(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string raw = param(r, 0);
  auto body = extract::map_json_rejection<dto::EndpointArrivalRequest>(r);
  if (!body) return error(body.error());
  auto id = required_text("id", raw);
  if (!id) return error(id.error());
  // report returns true only when the known format changed, so repeating the same format keeps its
  // entry fresh without an event each time.
  if (s.arrivals->report(*id, body->format)) publish_endpoint_updated(s, *id);
  return http::Response::empty(204);
}

http::Response get_output_settings(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string endpoint = param(r, 0);
  // Tells an unknown endpoint, which is an error, from a known one without settings, which answers
  // 200 with an empty list.
  if (auto known = load_endpoint(s, endpoint); !known) return error(known.error());
  auto rows = db::output_settings::list_for_endpoint(s.db->pool(), endpoint);
  if (!rows) return error(from_db_error(std::move(rows.error())));
  std::vector<dto::OutputSettingsView> views;
  for (const auto& row : *rows) views.push_back(output_settings_view(row));
  return json(200, views);
}

http::Response put_output_settings(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string endpoint = param(r, 0);
  auto body = extract::map_json_rejection<dto::SetOutputSettingsRequest>(r);
  if (!body) return error(body.error());
  auto row = load_endpoint(s, endpoint);
  if (!row) return error(row.error());
  const auto outputs = parse_declared_outputs(row->outputs);
  // Filled in only when the body asks for a DSD mode; otherwise the axes keep their defaults and
  // ffmpeg is not asked about. A cache size of zero counts as transcoding switched off.
  ServerAxes axes;
  if (body->dsd) {
    axes.transcoding_on = s.config->transcode_cache_bytes != 0;
    axes.ffmpeg_available = ffmpeg_bridge::ffmpeg_available();
  }
  // Here a value is the refusal, the other way round from the checks above, where an empty result
  // is the failure.
  if (auto refused = check_output_settings(*body, outputs, axes)) return error(*refused);

  // Built from the body alone: a setting the body leaves out stays at the row's default and is not
  // filled in from earlier settings.
  db::output_settings::OutputSettingsRow stored;
  stored.endpoint_id = endpoint;
  stored.device = body->device.value_or(std::string());
  stored.open_mode = text_of(body->mode);
  stored.dsd_mode = text_of(body->dsd);
  // Rate and filter are set together or not at all, so a filter is not stored without the value it
  // goes with; the two blocks after this keep the same rule.
  if (body->upsample) {
    stored.rate_hz = body->upsample->hz;
    stored.rate_filter = text_of(std::optional(body->upsample->filter));
  }
  if (body->dsd_upsample) {
    stored.dsd_rate_hz = body->dsd_upsample->hz;
    stored.dsd_rate_filter = text_of(std::optional(body->dsd_upsample->filter));
  }
  if (body->pcm_to_dsd) {
    stored.convert_order = body->pcm_to_dsd->order;
    stored.convert_filter = text_of(std::optional(body->pcm_to_dsd->filter));
  }
  stored.volume_mode = text_of(body->volume_mode);
  // A label that trims to nothing leaves the field unset, the same as no label.
  if (body->label)
    if (auto label = shared_types::text::trim(*body->label); !label.empty()) stored.label = std::string(label);
  stored.is_active = body->activate;
  stored.updated_at = shared_types::now_utc();
  if (auto done = write(s, [&](db::Connection& c) { return db::output_settings::upsert_output_settings(c, stored); });
      !done)
    return error(done.error());
  publish_endpoint_updated(s, endpoint);
  // Reads by stored.device, not body->device, so the key is the one just written even when the
  // body named no device.
  auto back = db::output_settings::get(s.db->pool(), endpoint, stored.device);
  if (!back) return error(answers::read_failure(back.error()));
  // The row was written a moment ago, so its absence is a server error, not a not-found answer.
  if (!*back) return error(ApiError::internal("internal.database", "database", "stored output settings vanished"));
  return json(200, output_settings_view(**back));
}

}  // namespace server_core::library::zones
