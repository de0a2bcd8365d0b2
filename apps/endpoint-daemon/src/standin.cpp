/*
 * Fills the simulated WASAPI and ASIO systems of the audio engine from a JSON description, so that
 * outputs can be listed and opened without real devices. The path of the description comes from an
 * environment variable or from the caller. Endpoints go into a shared simulated system, which the
 * listing later reads back, so installing has to come first. Drivers go into a simulated registry
 * and a setup table joined by class id, each with a small server file on disk. A failure comes
 * back as text, and an empty optional means success.
 */
#include "standin.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "audio_engine/output/asio.hpp"
#include "audio_engine/output/core_audio.hpp"
#include "audio_engine/output/wasapi.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"

namespace endpoint_daemon::standin {

namespace ae = audio_engine;

namespace {

// The smallest file a driver scan reads as a 64-bit server: a DOS stub
// pointing at a PE header for x64.
bool write_pe_stub(const std::filesystem::path& path) {
  // Zero-filled, so only the bytes a scan looks at need setting.
  std::array<char, 80> b{};
  b[0] = 'M';
  b[1] = 'Z';
  // The DOS header's offset 60 holds the position of the PE signature, here 64, which is where 'P'
  // and 'E' are written below.
  b[60] = 64;
  b[64] = 'P';
  b[65] = 'E';
  // The machine field is little-endian: 0x64 then 0x86 reads as 0x8664, x64.
  b[68] = static_cast<char>(0x64);
  b[69] = static_cast<char>(0x86);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(b.data(), b.size());
  // A file that could not be opened leaves the stream failed, so this also covers a failed open.
  return static_cast<bool>(out);
}

}  // namespace

// Endpoints are installed before the drivers are read, so an error in the "asio" part returns its
// text with the new endpoints already in place.
std::optional<std::string> install(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "stand-in outputs: " + platform::utf8_of(file) + " cannot be read";
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, a syntax error yields a discarded value, which the check below turns into
  // a message.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  auto bad = [&](const std::string& what) { return "stand-in outputs: " + platform::utf8_of(file) + ": " + what; };
  if (doc.is_discarded() || !doc.is_object()) return bad("not a JSON object");
  auto& sys = ae::core_audio::sim_system();
  std::vector<std::shared_ptr<ae::core_audio::SimEndpoint>> endpoints;
  std::optional<std::size_t> default_index;
  try {
    for (const auto& d : doc.value("wasapi", nlohmann::json::array())) {
      const std::string name = d.at("name").get<std::string>();
      // The default id uses the entry's position: the first endpoint without an "id" gets
      // "{standin-0}".
      auto e = ae::core_audio::SimSystem::endpoint(d.value("id", "{standin-" + std::to_string(endpoints.size()) + "}"),
                                                   name);
      for (const auto& f : d.value("formats", nlohmann::json::array())) {
        ae::format::EngineFormat fmt;
        fmt.rate = f.at("rate").get<std::uint32_t>();
        // Only a channel count of 1 means mono; any other number is taken as stereo.
        fmt.stereo = f.value("channels", 2) != 1;
        const int bits = f.value("bits", 16);
        // "float" wins over "bits". An unsupported width throws, and the handler below turns it
        // into the returned text.
        fmt.sample_format = f.value("float", false) ? ae::format::SampleFormat::F32
                            : bits == 16            ? ae::format::SampleFormat::I16
                            : bits == 24            ? ae::format::SampleFormat::I24
                            : bits == 32            ? ae::format::SampleFormat::I32
                                                    : throw std::invalid_argument("bits must be 16, 24 or 32");
        // A container narrows 24-bit samples to one of their two layouts.
        const int container = f.value("container", 0);
        if (container != 0 && (bits != 24 || (container != 24 && container != 32)))
          throw std::invalid_argument("container is 24 or 32, for 24 bits only");
        // One format can have several exact layouts. Without "container" each candidate is
        // accepted; with bits 24 and container 32 only those with 32-bit containers are.
        for (const auto& c : ae::wasapi_output::exact_candidates(fmt)) {
          if (container == 0 || c.container_bits == container)
            e->exclusive_formats.push_back(ae::wasapi_output::wave_format(c));
        }
      }
      if (d.contains("capture")) e->capture = platform::path_from_utf8(d.at("capture").get<std::string>());
      e->volume_scalar = d.value("volume", 1.0f);
      e->volume_steps = d.value("volumeSteps", 100u);
      // The first entry marked default wins. The size is read before the push, so it is this
      // entry's own index.
      if (d.value("default", false) && !default_index) default_index = endpoints.size();
      endpoints.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    return bad(e.what());
  }
  // Assigned only after the whole list was read, so a bad endpoint entry leaves the previous
  // endpoints untouched.
  sys.endpoints = std::move(endpoints);
  sys.default_index = default_index;

  // The simulated drivers are found as installed ones are: a registry entry
  // naming a 64-bit server file, written beside the description.
  auto& registry = ae::asio::sim_registry();
  auto& drivers = ae::asio::sim_drivers();
  registry.clear();
  drivers.by_clsid.clear();
  try {
    std::size_t n = 0;
    for (const auto& d : doc.value("asio", nlohmann::json::array())) {
      ae::asio::SimDriverSetup setup;
      setup.name = d.at("name").get<std::string>();
      if (d.contains("capture")) setup.capture = platform::path_from_utf8(d.at("capture").get<std::string>());
      char clsid[40];
      // The id is 38 characters plus the terminator for counts of up to 12 digits, which fits the
      // buffer. It must be the same in both registry entries and in the setup table, since it
      // links them.
      std::snprintf(clsid, sizeof clsid, "{0000C0DE-0000-0000-0000-%012zu}", n);
      // The counter advances here, after the id was formed from it, so the first driver gets both
      // id 0 and the suffix ".asio0.dll".
      const std::filesystem::path server = platform::with_suffix(file, ".asio" + std::to_string(n++) + ".dll");
      if (!write_pe_stub(server)) return bad(platform::utf8_of(server) + " cannot be written");
      registry.set(ae::asio::Hive::LocalMachine, ae::asio::View::Bits64, "SOFTWARE\\ASIO\\" + setup.name, "CLSID",
                   clsid);
      registry.set(ae::asio::Hive::MachineClasses, ae::asio::View::Bits64,
                   std::string("CLSID\\") + clsid + "\\InprocServer32", "", platform::utf8_of(server));
      drivers.by_clsid[clsid] = std::move(setup);
    }
  } catch (const std::exception& e) {
    return bad(e.what());
  }
  return std::nullopt;
}

// An unset or empty variable installs nothing and counts as success.
std::optional<std::string> install_from_environment() {
  const auto path = platform::environment::get("CORVANTIQUE_STANDIN_OUTPUTS");
  if (!path || path->empty()) return std::nullopt;
  return install(platform::path_from_utf8(*path));
}

bool replaces_system_list() { return platform::environment::get("CORVANTIQUE_STANDIN_OUTPUTS").has_value(); }

std::vector<ae::output::OutputDeviceEntry> listed() {
  auto& sys = ae::core_audio::sim_system();
  std::vector<ae::output::OutputDeviceEntry> out;
  for (std::size_t i = 0; i < sys.endpoints.size(); ++i) {
    const auto& e = *sys.endpoints[i];
    // Inactive or nameless endpoints are left out, but i still counts them, so the default index
    // keeps matching its endpoint.
    if (!e.active || !e.name) continue;
    out.push_back({*e.name,
                   {ae::output::OutputModeCode::Shared, ae::output::OutputModeCode::Exclusive},
                   {ae::output::DsdStrategy::Pcm, ae::output::DsdStrategy::Dop},
                   std::nullopt,
                   sys.default_index == i});
  }
  return out;
}

}  // namespace endpoint_daemon::standin
