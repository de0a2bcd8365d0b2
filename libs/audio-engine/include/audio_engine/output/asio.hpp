#pragma once

// The ASIO host: driver discovery in the registry, the driver instance, and
// the output stream that feeds the driver's double buffers from per-channel
// queues. The registry, COM creation and the driver's interface are our own
// small layer; on this build a simulated registry and driver stand behind it
// (sim_registry(), sim_drivers()), and a Windows build puts the real calls there.

#include "audio_engine/error.hpp"
#include "audio_engine/format.hpp"
#include "audio_engine/output/backend.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace audio_engine::asio {

// ---- the platform layer ----

// Drivers are read from the machine-wide registration only: SOFTWARE\ASIO and
// the class registrations under the local machine (SOFTWARE\Classes there),
// never a user's own classes, which any process of that user could plant.
enum class Hive : std::uint8_t { LocalMachine, MachineClasses };
enum class View : std::uint8_t { Bits64, Bits32 };

class Registry {
 public:
  virtual ~Registry() = default;
  // Subkey names in enumeration order; none when the key cannot be opened or enumerated.
  virtual std::optional<std::vector<std::string>> subkeys(Hive hive, const std::string& path, View view) = 0;
  // A string value (empty name: the default value); none when absent or unreadable.
  virtual std::optional<std::string> value(Hive hive, const std::string& path, const std::string& name, View view) = 0;
};

// A registry of keys set by tests; paths compare exactly.
class SimRegistry final : public Registry {
 public:
  void set(Hive hive, View view, const std::string& path, const std::string& name, const std::string& value);
  void clear() { keys_.clear(); }
  std::optional<std::vector<std::string>> subkeys(Hive hive, const std::string& path, View view) override;
  std::optional<std::string> value(Hive hive, const std::string& path, const std::string& name, View view) override;

 private:
  struct Key {
    Hive hive;
    View view;
    std::string path;
    std::map<std::string, std::string> values;
  };
  std::vector<Key> keys_;  // in creation order, which is the enumeration order
};

constexpr long kAseOk = 0;
constexpr long kAseSuccess = 0x3f4847a0;
constexpr long kAseNotPresent = -1000;
constexpr long kSetIoFormat = 0x23111961;
constexpr long kGetIoFormat = 0x23111983;
constexpr long kCanDoIoFormat = 0x23112004;

struct BufferInfo {
  bool is_input = false;
  long channel = 0;
  void* buffers[2] = {nullptr, nullptr};
};

// The callback table handed to create_buffers; no user data, as in the SDK.
struct Callbacks {
  void (*buffer_switch)(long index, bool direct) = nullptr;
  void (*sample_rate_did_change)(double rate) = nullptr;
  long (*message)(long selector, long value, void* message, double* opt) = nullptr;
  void* (*buffer_switch_time_info)(void* params, long index, bool direct) = nullptr;
};

// The driver interface the host calls (the SDK's names, in our spelling).
class Driver {
 public:
  virtual ~Driver() = default;
  virtual bool init() = 0;
  virtual std::string driver_name() = 0;
  virtual std::string error_message() = 0;
  virtual long start() = 0;
  virtual long stop() = 0;
  virtual long get_channels(long* inputs, long* outputs) = 0;
  virtual long get_buffer_size(long* min, long* max, long* preferred, long* granularity) = 0;
  virtual long can_sample_rate(double rate) = 0;
  virtual long get_sample_rate(double* rate) = 0;
  virtual long set_sample_rate(double rate) = 0;
  virtual long get_channel_info(long channel, bool input, long* type) = 0;
  virtual long create_buffers(BufferInfo* infos, long channels, long size, const Callbacks* callbacks) = 0;
  virtual long dispose_buffers() = 0;
  // io_format points at a 2048-byte area whose first 4 bytes are the format type.
  virtual long future(long selector, void* io_format) = 0;
  // Bytes from real_bytes on of half h of every channel, just filled, are
  // silence the host made up because its queue ran short (what it counts as
  // silent). ASIO has no such call; a recording stand-in keeps the spans
  // beside its recording, so that tests tell a starved writer from a fault.
  virtual void note_padding(long h, std::uint64_t real_bytes) {
    (void)h;
    (void)real_bytes;
  }
};

// COM creation: a driver instance for a class id; `through_unknown` is set
// when it could only be had as IUnknown.
class ComFactory {
 public:
  virtual ~ComFactory() = default;
  virtual long co_initialize() = 0;
  virtual void co_uninitialize() = 0;
  virtual std::unique_ptr<Driver> create(const std::string& canonical_clsid, bool* through_unknown) = 0;
};

// The simulated driver: a callback thread at rate / buffer size, buffers
// recorded per channel (and to files when asked), faults by field.
struct SimDriverSetup {
  std::string name = "Sim ASIO";
  bool init_ok = true;
  std::string error_message;
  long outputs = 2;
  long min_size = 256, max_size = 4096, preferred = 512;
  long pcm_type = 18;  // ASIOSTInt32LSB
  long dsd_type = 33;  // ASIOSTDSDInt8MSB1
  std::vector<double> rates = {44100, 48000, 88200, 96000, 176400, 192000, 2822400, 5644800};
  bool dsd = true;         // answers the IO-format selectors
  double rate_offset = 0;  // reported rate = requested + offset
  bool fail_channel_info_1 = false;
  long create_result = kAseOk, start_result = kAseOk;
  bool through_unknown = false;
  // Per channel: capture.0, capture.1; the padding the host noted goes to
  // capture.padding as "first bytes cause" lines, in bytes of each channel's
  // file, the cause as SimLateness words it.
  std::optional<std::filesystem::path> capture;
  // Runs on the callback thread as the host notes padding (the real bytes
  // of the half), inside the switch: a test holds the switch there.
  std::function<void(std::uint64_t real_bytes)> on_padding;
};

struct SimDriverState {
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> rendered;  // per channel, under lock
  std::uint64_t switches = 0;
  long io_format = 0;
  int instances = 0, released = 0, init_calls = 0;
};

class SimDrivers final : public ComFactory {
 public:
  std::map<std::string, SimDriverSetup> by_clsid;
  std::shared_ptr<SimDriverState> state = std::make_shared<SimDriverState>();
  long co_result = 0;
  int uninitialized = 0;
  long co_initialize() override { return co_result; }
  void co_uninitialize() override { ++uninitialized; }
  std::unique_ptr<Driver> create(const std::string& canonical_clsid, bool* through_unknown) override;
};

SimRegistry& sim_registry();
SimDrivers& sim_drivers();

// ---- discovery ----

struct AsioDriverRecord {
  std::string name;
  std::string clsid;
  std::string description;
  std::string path;
  bool pe_known = false;
  std::uint8_t pe_bits = 0;
  bool exists = false;
  bool usable() const noexcept { return exists && pe_known && pe_bits == 64; }
};

// "{8-4-4-4-12}" upper case, or none.
std::optional<std::string> canonical_clsid(std::string_view text);
// The word ASIO standing alone, in any case.
bool names_asio(std::string_view text);
// 32 or 64 from the file's PE header; 0 when unknown.
std::uint8_t pe_bits(const std::filesystem::path& file);

std::vector<AsioDriverRecord> discover_drivers(Registry& registry);
std::vector<AsioDriverRecord> discover_drivers();

// Usable drivers: open modes [native], DSD strategies [pcm, dop, native],
// description "ASIO", never the default.
std::vector<output::OutputDeviceEntry> list_outputs(Registry& registry);
std::vector<output::OutputDeviceEntry> list_outputs();

// Opens the driver of that name (absent or empty: the first usable one) at fmt.
tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(Registry& registry, ComFactory& com,
                                                                       format::EngineFormat fmt,
                                                                       std::optional<std::string> driver_name);
tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(format::EngineFormat fmt,
                                                                       std::optional<std::string> driver_name);

}  // namespace audio_engine::asio
