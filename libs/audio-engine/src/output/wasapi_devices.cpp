/*
 * Finds render devices through the core_audio layer, opens audio clients and endpoint volumes on
 * them, and builds the device lists offered to callers. The volume calls share one path: a name is
 * resolved against a fresh enumeration, the matching record's id opens the device, and the volume
 * interface is activated on it. Nothing is cached between calls, so each one sees the devices as
 * they are at that moment. Failures come back as strings holding a code, in some cases followed by
 * "|" and a detail. The listing functions at the end go through shared_output::Host instead and
 * match devices by name, not by id.
 */
#include "audio_engine/output/wasapi.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace audio_engine::wasapi_output {

namespace {

using core_audio::failed;

constexpr const char* kNoId = "<без id>";
constexpr const char* kNoName = "<без имени>";

// kChangedMode is a failure code, yet it means this thread already has COM in another concurrency
// mode, so COM is usable and the code counts as ready.
bool com_ok(core_audio::System& sys) {
  const auto hr = sys.co_initialize();
  return !failed(hr) || hr == core_audio::kChangedMode;
}

// COM has to be up before the enumerator can be created, hence the order. The device lookups below
// run only after this has succeeded.
tl::expected<void, std::string> com_and_enumerator(core_audio::System& sys) {
  if (!com_ok(sys)) return tl::unexpected(std::string("wasapi.com_unavailable"));
  if (failed(sys.create_enumerator())) return tl::unexpected(std::string("wasapi.enumerator_missing"));
  return {};
}

tl::expected<std::shared_ptr<core_audio::Device>, std::string> device_by_id(core_audio::System& sys,
                                                                            const std::string& id) {
  std::shared_ptr<core_audio::Device> device;
  // A success code with a null pointer is treated as a failure too, so callers may dereference the
  // result without a check of their own.
  if (failed(sys.device_by_id(id, &device)) || !device)
    return tl::unexpected(fmt::format("wasapi.device_by_id_failed|{}", id));
  return device;
}

}  // namespace

std::string device_id_of(core_audio::Device& device) { return device.id().value_or(kNoId); }

tl::expected<std::vector<DeviceRecord>, std::string> enumerate_render_devices(core_audio::System& sys) {
  if (auto ready = com_and_enumerator(sys); !ready) return tl::unexpected(ready.error());
  std::string default_id;
  std::shared_ptr<core_audio::Device> def;
  // Having no default device is not an error here: default_id stays empty and the list is still
  // built, with no record flagged.
  if (!failed(sys.default_render(&def)) && def) default_id = device_id_of(*def);
  std::uint32_t count = 0;
  if (failed(sys.active_render_count(&count))) return tl::unexpected(std::string("wasapi.enum_failed"));
  std::vector<DeviceRecord> records;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<core_audio::Device> device;
    // One unreadable item fails the whole enumeration, so a caller never takes a partial list for
    // the full one.
    if (failed(sys.item(i, &device)) || !device) return tl::unexpected(std::string("wasapi.device_item_failed"));
    DeviceRecord r;
    r.id = device_id_of(*device);
    r.is_default = !default_id.empty() && default_id == r.id;
    r.name = device->friendly_name().value_or(kNoName);
    records.push_back(std::move(r));
  }
  // The default moves to the front and the rest keep their order: A, B (default), C becomes B, A,
  // C. resolve_device relies on this when names repeat.
  std::stable_partition(records.begin(), records.end(), [](const DeviceRecord& r) { return r.is_default; });
  return records;
}

// An absent name asks for the default device, while an empty string is a name like any other and
// has to match. The text may be a friendly name or an id, and the first match wins: if two devices
// are both called "Speakers" and one is the default, that one is returned.
tl::expected<DeviceRecord, std::string> resolve_device(core_audio::System& sys,
                                                       const std::optional<std::string>& name) {
  auto records = enumerate_render_devices(sys);
  if (!records) return tl::unexpected(records.error());
  if (!name) {
    for (const auto& r : *records)
      if (r.is_default) return r;
    return tl::unexpected(std::string("wasapi.no_default_device"));
  }
  for (const auto& r : *records)
    if (r.name == *name || r.id == *name) return r;
  return tl::unexpected(name->empty() ? std::string("wasapi.device_not_found")
                                      : fmt::format("wasapi.device_not_found|{}", *name));
}

tl::expected<std::unique_ptr<core_audio::AudioClient>, std::string> activate_audio_client(core_audio::System& sys,
                                                                                          const std::string& id) {
  if (auto ready = com_and_enumerator(sys); !ready) return tl::unexpected(ready.error());
  auto device = device_by_id(sys, id);
  if (!device) return tl::unexpected(device.error());
  const std::string own = device_id_of(**device);
  // The opened device must report exactly the id that was asked for, compared as text; otherwise
  // no client is activated on it.
  if (own != id) return tl::unexpected(fmt::format("wasapi.device_id_mismatch|{} / {}", id, own));
  std::unique_ptr<core_audio::AudioClient> client;
  if (failed((*device)->activate_client(&client)) || !client)
    return tl::unexpected(std::string("wasapi.client_not_activated"));
  return client;
}

tl::expected<std::unique_ptr<core_audio::EndpointVolume>, std::string> open_endpoint_volume(
    core_audio::System& sys, const std::optional<std::string>& name) {
  auto record = resolve_device(sys, name);
  if (!record) return tl::unexpected(record.error());
  if (auto ready = com_and_enumerator(sys); !ready) return tl::unexpected(ready.error());
  // Opening by the record's id keeps the choice resolve_device made, even when several devices
  // share the name.
  auto device = device_by_id(sys, record->id);
  if (!device) return tl::unexpected(device.error());
  std::unique_ptr<core_audio::EndpointVolume> volume;
  if (failed((*device)->activate_volume(&volume)) || !volume)
    return tl::unexpected(std::string("wasapi.volume_not_activated"));
  return volume;
}

tl::expected<float, std::string> set_volume(core_audio::System& sys, const std::optional<std::string>& name,
                                            float level) {
  auto volume = open_endpoint_volume(sys, name);
  if (!volume) return tl::unexpected(volume.error());
  // Out-of-range levels are pulled to the nearest end: 1.7 is written as 1.0 and -0.2 as 0.0. The
  // result is the decibel level read back afterwards, not the scalar, so a "volume_unreadable"
  // error means the new level has already been set.
  level = std::clamp(level, 0.0f, 1.0f);
  if (failed((*volume)->set_master_scalar(level))) return tl::unexpected(std::string("wasapi.volume_unwritable"));
  float db = 0;
  if (failed((*volume)->master_level_db(&db))) return tl::unexpected(std::string("wasapi.volume_unreadable"));
  return db;
}

tl::expected<std::uint32_t, std::string> volume_steps(core_audio::System& sys, const std::optional<std::string>& name) {
  auto volume = open_endpoint_volume(sys, name);
  if (!volume) return tl::unexpected(volume.error());
  std::uint32_t step = 0, count = 0;
  if (failed((*volume)->step_info(&step, &count))) return tl::unexpected(std::string("wasapi.volume_steps_unreadable"));
  return count;
}

tl::expected<float, std::string> read_volume(core_audio::System& sys, const std::optional<std::string>& name) {
  auto volume = open_endpoint_volume(sys, name);
  if (!volume) return tl::unexpected(volume.error());
  float level = 0;
  if (failed((*volume)->master_scalar(&level))) return tl::unexpected(std::string("wasapi.volume_unreadable"));
  return level;
}

tl::expected<float, std::string> read_volume(const std::optional<std::string>& name) {
  return read_volume(core_audio::system(), name);
}

tl::expected<float, std::string> set_volume(const std::optional<std::string>& name, float level) {
  return set_volume(core_audio::system(), name, level);
}

tl::expected<std::uint32_t, std::string> volume_steps(const std::optional<std::string>& name) {
  return volume_steps(core_audio::system(), name);
}

// An unavailable device list gives an empty result, not an error, and an unreadable default merely
// leaves the entries unflagged.
std::vector<ListedDevice> enumerate(shared_output::Host& host) {
  std::optional<std::string> default_name;
  if (auto def = host.default_output_device()) {
    if (auto n = def->name()) default_name = *n;
  }
  std::vector<ListedDevice> out;
  auto devices = host.output_devices();
  if (!devices) return out;
  for (const auto& device : *devices) {
    auto name = device->name();
    auto description = device->description();
    // An entry needs both texts, so a device lacking either is skipped; enumerate_render_devices
    // keeps a nameless device under a placeholder.
    if (!name || !description) continue;
    out.push_back({*name, *description, default_name && *default_name == *name});
  }
  return out;
}

std::vector<output::OutputDeviceEntry> list_devices(const std::vector<ListedDevice>& devices,
                                                    const std::vector<output::OutputModeCode>& open_modes,
                                                    const std::vector<output::DsdStrategy>& dsd_strategies) {
  std::vector<output::OutputDeviceEntry> out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.push_back({d.name, open_modes, dsd_strategies, d.description, d.is_default});
  return out;
}

// Every device gets the same modes and DSD strategies without being probed, so an entry does not
// promise that an exclusive stream will open on it.
std::vector<output::OutputDeviceEntry> list_outputs(shared_output::Host& host) {
  return list_devices(enumerate(host), {output::OutputModeCode::Shared, output::OutputModeCode::Exclusive},
                      {output::DsdStrategy::Pcm, output::DsdStrategy::Dop});
}

std::vector<output::OutputDeviceEntry> list_outputs() { return list_outputs(shared_output::default_host()); }

}  // namespace audio_engine::wasapi_output
