#include "audio_engine/output/core_audio.hpp"

#include <algorithm>
#include <cmath>

namespace audio_engine::core_audio {

namespace {

constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);  // ERROR_NOT_FOUND as an HRESULT

class SimClient final : public AudioClient {
 public:
  explicit SimClient(std::shared_ptr<SimEndpoint> e) : e_(std::move(e)) {}
  HRESULT is_format_supported(const WaveFormat& format, std::optional<WaveFormat>* closest) override {
    if (e_->always_closest && e_->closest) {
      *closest = e_->closest(format);
      return kFalse;
    }
    if (std::find(e_->exclusive_formats.begin(), e_->exclusive_formats.end(), format) != e_->exclusive_formats.end())
      return kOk;
    if (e_->closest) *closest = e_->closest(format);
    return kUnsupportedFormat;
  }
  // Like the platform, a client takes one Initialize only, failed or not.
  HRESULT initialize(std::int64_t buffer_100ns, std::int64_t period_100ns, const WaveFormat& format) override {
    if (tried_) return kAlreadyInitialized;
    tried_ = true;
    e_->initialize_calls.emplace_back(buffer_100ns, period_100ns);
    if (std::find(e_->exclusive_formats.begin(), e_->exclusive_formats.end(), format) == e_->exclusive_formats.end())
      return kUnsupportedFormat;
    const auto it = e_->initialize_outcomes.find(buffer_100ns);
    return it == e_->initialize_outcomes.end() ? kOk : it->second;
  }

 private:
  std::shared_ptr<SimEndpoint> e_;
  bool tried_ = false;
};

class SimVolume final : public EndpointVolume {
 public:
  explicit SimVolume(std::shared_ptr<SimEndpoint> e) : e_(std::move(e)) {}
  HRESULT set_master_scalar(float level) override {
    if (failed(e_->volume_write_result)) return e_->volume_write_result;
    e_->volume_scalar = level;
    return kOk;
  }
  HRESULT master_level_db(float* db) override {
    if (failed(e_->volume_read_result)) return e_->volume_read_result;
    // A stepped control: the level lands on the nearest step.
    const float steps = static_cast<float>(std::max<std::uint32_t>(e_->volume_steps, 2) - 1);
    const float snapped = std::round(e_->volume_scalar * steps) / steps;
    *db = e_->min_db + (e_->max_db - e_->min_db) * snapped;
    return kOk;
  }
  HRESULT step_info(std::uint32_t* step, std::uint32_t* count) override {
    if (failed(e_->volume_steps_result)) return e_->volume_steps_result;
    *count = e_->volume_steps;
    *step = static_cast<std::uint32_t>(std::lround(e_->volume_scalar * static_cast<float>(e_->volume_steps - 1)));
    return kOk;
  }

 private:
  std::shared_ptr<SimEndpoint> e_;
};

class SimDevice final : public Device {
 public:
  explicit SimDevice(std::shared_ptr<SimEndpoint> e) : e_(std::move(e)) {}
  std::optional<std::string> id() override { return e_->id; }
  std::optional<std::string> friendly_name() override { return e_->name; }
  HRESULT activate_client(std::unique_ptr<AudioClient>* client) override {
    if (failed(e_->activate_result)) return e_->activate_result;
    ++e_->clients_activated;
    *client = std::make_unique<SimClient>(e_);
    return kOk;
  }
  HRESULT activate_volume(std::unique_ptr<EndpointVolume>* volume) override {
    if (failed(e_->activate_result)) return e_->activate_result;
    *volume = std::make_unique<SimVolume>(e_);
    return kOk;
  }

 private:
  std::shared_ptr<SimEndpoint> e_;
};

}  // namespace

std::vector<std::shared_ptr<SimEndpoint>> SimSystem::active() const {
  std::vector<std::shared_ptr<SimEndpoint>> out;
  for (const auto& e : endpoints)
    if (e->active) out.push_back(e);
  return out;
}

HRESULT SimSystem::default_render(std::shared_ptr<Device>* device) {
  if (!default_index || *default_index >= endpoints.size() || !endpoints[*default_index]->active) return kNotFound;
  *device = std::make_shared<SimDevice>(endpoints[*default_index]);
  return kOk;
}

HRESULT SimSystem::active_render_count(std::uint32_t* count) {
  if (failed(enum_result)) return enum_result;
  *count = static_cast<std::uint32_t>(active().size());
  return kOk;
}

HRESULT SimSystem::item(std::uint32_t index, std::shared_ptr<Device>* device) {
  const auto list = active();
  if ((failing_item && *failing_item == index) || index >= list.size()) return kFail;
  *device = std::make_shared<SimDevice>(list[index]);
  return kOk;
}

HRESULT SimSystem::device_by_id(const std::string& id, std::shared_ptr<Device>* device) {
  for (const auto& e : endpoints)
    if (e->id && *e->id == id) {
      *device = std::make_shared<SimDevice>(e);
      return kOk;
    }
  return kNotFound;
}

std::shared_ptr<SimEndpoint> SimSystem::endpoint(std::string id, std::string name) {
  auto e = std::make_shared<SimEndpoint>();
  e->id = std::move(id);
  e->name = std::move(name);
  return e;
}

SimSystem& sim_system() {
  static SimSystem s;
  return s;
}

System& system() { return sim_system(); }

}  // namespace audio_engine::core_audio
