/*
 * Stands in for the Windows registry and for ASIO drivers, so that discovery and streaming run
 * without either. SimRegistry keeps its keys in a plain list, and SimDrivers builds a SimDriver
 * from the setup filed under a class id. A started SimDriver runs its own thread, which calls the
 * host's buffer switch once per period and records what would have been heard. Counters, the I/O
 * format and the rendered bytes live in a state shared with the creator, under that state's lock,
 * so they outlast the driver.
 */
#include "audio_engine/output/asio.hpp"
#include "audio_engine/output/sim_lateness.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace audio_engine::asio {

void SimRegistry::set(Hive hive, View view, const std::string& path, const std::string& name,
                      const std::string& value) {
  // One entry exists per hive, view and path; setting a name again overwrites its value.
  for (auto& k : keys_)
    if (k.hive == hive && k.view == view && k.path == path) {
      k.values[name] = value;
      return;
    }
  keys_.push_back({hive, view, path, {{name, value}}});
}

// Parent keys need not be set themselves: a key exists if it or anything below it was set. nullopt
// means no such key, an empty list a key without children.
std::optional<std::vector<std::string>> SimRegistry::subkeys(Hive hive, const std::string& path, View view) {
  std::vector<std::string> out;
  bool exists = false;
  // The trailing separator keeps siblings apart: "SOFTWARE\ASIO" does not take "SOFTWARE\ASIOX"
  // for a child.
  const std::string prefix = path + "\\";
  for (const auto& k : keys_) {
    if (k.hive != hive || k.view != view) continue;
    if (k.path == path || k.path.rfind(prefix, 0) == 0) exists = true;
    if (k.path.rfind(prefix, 0) != 0) continue;
    const std::string rest = k.path.substr(prefix.size());
    // Cuts deeper paths down to the direct child: under "CLSID", both "CLSID\{X}" and
    // "CLSID\{X}\InprocServer32" give "{X}", which is listed once.
    const std::string child = rest.substr(0, rest.find('\\'));
    if (std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
  }
  if (!exists) return std::nullopt;
  return out;
}

std::optional<std::string> SimRegistry::value(Hive hive, const std::string& path, const std::string& name, View view) {
  // Paths match exactly, letter case included, so a class must be set under the same spelling its
  // driver entry uses.
  for (const auto& k : keys_)
    if (k.hive == hive && k.view == view && k.path == path) {
      const auto it = k.values.find(name);
      if (it == k.values.end()) return std::nullopt;
      return it->second;
    }
  return std::nullopt;
}

namespace {

class SimDriver final : public Driver {
 public:
  SimDriver(SimDriverSetup setup, std::shared_ptr<SimDriverState> state)
      : setup_(std::move(setup)), state_(std::move(state)) {
    std::lock_guard g(state_->lock);
    ++state_->instances;
  }
  ~SimDriver() override {
    // The thread uses the buffers, files and state of this object, so it is joined before any of
    // them go.
    stop();
    std::lock_guard g(state_->lock);
    ++state_->released;
  }
  SimDriver(const SimDriver&) = delete;
  SimDriver& operator=(const SimDriver&) = delete;

  bool init() override {
    std::lock_guard g(state_->lock);
    ++state_->init_calls;
    return setup_.init_ok;
  }
  std::string driver_name() override { return setup_.name; }
  std::string error_message() override { return setup_.error_message; }
  long get_channels(long* inputs, long* outputs) override {
    *inputs = 0;
    *outputs = setup_.outputs;
    return kAseOk;
  }
  long get_buffer_size(long* min, long* max, long* preferred, long* granularity) override {
    *min = setup_.min_size;
    *max = setup_.max_size;
    *preferred = setup_.preferred;
    *granularity = 1;
    return kAseOk;
  }
  // Rates must equal a listed one exactly.
  long can_sample_rate(double rate) override {
    return std::find(setup_.rates.begin(), setup_.rates.end(), rate) != setup_.rates.end() ? kAseOk : kAseNotPresent;
  }
  // A non-zero offset plays a driver that runs at another rate than the one it accepted, which
  // open_stream compares with its tolerance.
  long get_sample_rate(double* rate) override {
    *rate = rate_ + setup_.rate_offset;
    return kAseOk;
  }
  long set_sample_rate(double rate) override {
    if (can_sample_rate(rate) != kAseOk) return kAseNotPresent;
    rate_ = rate;
    return kAseOk;
  }
  // The sample type follows the current I/O format, so the host has to set the format before it
  // asks.
  long get_channel_info(long channel, bool, long* type) override {
    if (channel >= setup_.outputs || (channel == 1 && setup_.fail_channel_info_1)) return kAseNotPresent;
    *type = io_format() == 1 ? setup_.dsd_type : setup_.pcm_type;
    return kAseOk;
  }
  long create_buffers(BufferInfo* infos, long channels, long size, const Callbacks* callbacks) override {
    if (setup_.create_result != kAseOk) return setup_.create_result;
    // A DSD sample is one bit: 512 samples take 64 bytes a channel, against 1024 for 16-bit PCM.
    // io_format() locks the state itself, hence the call ahead of the guard below.
    const long bytes = io_format() == 1 ? size / 8 : size * sample_bytes();
    // The driver hands out buffers of its own, as real ones do.
    own_.assign(static_cast<std::size_t>(channels), {});
    for (long c = 0; c < channels; ++c) {
      own_[c][0].assign(static_cast<std::size_t>(bytes), 0);
      own_[c][1].assign(static_cast<std::size_t>(bytes), 0);
      infos[c].buffers[0] = own_[c][0].data();
      infos[c].buffers[1] = own_[c][1].data();
    }
    size_ = size;
    bytes_ = static_cast<std::size_t>(bytes);
    callbacks_ = *callbacks;
    std::lock_guard g(state_->lock);
    state_->rendered.assign(static_cast<std::size_t>(channels), {});
    return kAseOk;
  }
  // Frees the halves the host holds pointers to and the thread copies from, so stop() has to come
  // first.
  long dispose_buffers() override {
    own_.clear();
    return kAseOk;
  }
  long future(long selector, void* io) override {
    if (!setup_.dsd) return kAseNotPresent;
    // Four bytes are copied into a long, so the zero start matters where long is wider.
    long type = 0;
    switch (selector) {
      case kCanDoIoFormat: return kAseSuccess;
      case kSetIoFormat:
        std::memcpy(&type, io, sizeof(std::int32_t));
        {
          std::lock_guard g(state_->lock);
          state_->io_format = type;
        }
        return kAseSuccess;
      case kGetIoFormat:
        type = io_format();
        std::memcpy(io, &type, sizeof(std::int32_t));
        return kAseSuccess;
      default: return kAseNotPresent;
    }
  }
  // The callback thread: the half-buffer the host fills in a switch plays
  // until the next one and is recorded as it has played; a stop cuts the
  // half playing where it is. The recording runs on across restarts of one
  // driver, as a listener hears them one after the other.
  long start() override {
    if (setup_.start_result != kAseOk) return setup_.start_result;
    running_ = true;
    // Files are opened at the first start only; a restart finds them open and appends, and
    // written_ keeps counting with them.
    if (setup_.capture && files_.empty()) {
      for (std::size_t c = 0; c < own_.size(); ++c)
        files_.emplace_back(platform::with_suffix(*setup_.capture, "." + std::to_string(c)),
                            std::ios::binary | std::ios::trunc);
      padding_.open(platform::with_suffix(*setup_.capture, ".padding"), std::ios::trunc);
      written_ = 0;
    }
    // A stop may cut the half anywhere, so the recorded part is rounded down to whole PCM samples;
    // DSD is cut at a byte.
    const std::size_t granule = io_format() == 1 ? 1 : static_cast<std::size_t>(sample_bytes());
    thread_ = std::thread([this, granule] {
      const double rate = rate_ > 0 ? rate_ : 44100;
      // 512 samples at 44100 Hz give a period of about 11.6 ms.
      const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(size_) / rate));
      auto next = std::chrono::steady_clock::now();
      long h = 0;
      while (running_) {
        if (callbacks_.buffer_switch_time_info)
          callbacks_.buffer_switch_time_info(nullptr, h, false);
        else
          callbacks_.buffer_switch(h, false);
        // The host fills the half in the switch, on this thread.
        Playing playing;
        // Takes a snapshot now, because the half is recorded only after it has played.
        for (auto& c : own_) playing.halves.push_back(c[static_cast<std::size_t>(h)]);
        // note_padding ran inside the switch, on this thread, so pad_from_ needs no lock. It is
        // cleared below so that the next half starts as unpadded.
        playing.pad_from = pad_from_;
        if (pad_from_ < bytes_) playing.cause = lateness_.cause(std::chrono::steady_clock::now());
        pad_from_ = SIZE_MAX;
        h ^= 1;
        const auto began = next;
        // Counted from the previous deadline and not from now, so one late wake-up does not shift
        // the later ones.
        next += period;
        bool stopped = false;
        {
          std::unique_lock lock(stop_lock_);
          stopped = stop_.wait_until(lock, next, [this] { return !running_; });
        }
        if (stopped) {
          const auto played = std::chrono::steady_clock::now() - began;
          // The share of the period that elapsed gives the bytes: a stop after a quarter of a
          // 1024-byte half gives 256, which 3-byte samples round down to 255.
          const auto part = static_cast<std::size_t>(static_cast<double>(bytes_) *
                                                     std::min(1.0, std::chrono::duration<double>(played) / period));
          record(playing, part / granule * granule);
          break;
        }
        lateness_.woke(next, std::chrono::steady_clock::now(), period);
        record(playing, bytes_);
      }
    });
    return kAseOk;
  }
  long stop() override {
    {
      // Changing the flag under the lock keeps the thread from missing the notification between
      // testing the flag and going to sleep.
      std::lock_guard lock(stop_lock_);
      running_ = false;
    }
    stop_.notify_all();
    // Makes a repeated stop harmless: close_stream stops the driver and the destructor does so
    // again.
    if (thread_.joinable()) thread_.join();
    for (auto& f : files_) f.flush();
    padding_.flush();
    return kAseOk;
  }
  // Called by the host from within the switch. on_padding runs on the driver thread too, so it can
  // hold the switch up.
  void note_padding(long, std::uint64_t real_bytes) override {
    pad_from_ = static_cast<std::size_t>(real_bytes);
    if (setup_.on_padding) setup_.on_padding(real_bytes);
  }

 private:
  struct Playing {
    std::vector<std::vector<std::uint8_t>> halves;
    std::size_t pad_from = SIZE_MAX;
    std::string cause;
  };
  // The first `bytes` of a half as played, with the padding in them.
  void record(const Playing& p, std::size_t bytes) {
    {
      std::lock_guard g(state_->lock);
      for (std::size_t c = 0; c < p.halves.size(); ++c) {
        const auto& half = p.halves[c];
        const auto end = half.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, half.size()));
        state_->rendered[c].insert(state_->rendered[c].end(), half.begin(), end);
        // The file count was fixed at the first start; a later stream with more channels has the
        // extra ones rendered but not written to a file.
        if (c < files_.size())
          files_[c].write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(end - half.begin()));
      }
      ++state_->switches;
    }
    // Each line holds offset, length and cause. With 4096 bytes written and padding from byte 600
    // of a 1024-byte half it begins "4696 424". A half cut before its padding began leaves no
    // line.
    if (padding_.is_open() && p.pad_from < bytes)
      padding_ << written_ + p.pad_from << ' ' << bytes - p.pad_from << ' ' << p.cause << '\n';
    written_ += bytes;
  }
  long io_format() {
    std::lock_guard g(state_->lock);
    return state_->io_format;
  }
  // Has to agree with the host's bytes_per_sample for the same type: the host sizes its writes by
  // that, and create_buffers sizes the halves by this.
  long sample_bytes() const {
    switch (setup_.pcm_type) {
      case 0:
      case 16: return 2;
      case 1:
      case 17: return 3;
      case 4:
      case 20: return 8;
      default: return 4;
    }
  }

  SimDriverSetup setup_;
  std::shared_ptr<SimDriverState> state_;
  double rate_ = 0;
  long size_ = 0;
  std::size_t bytes_ = 0;
  Callbacks callbacks_{};
  std::vector<std::array<std::vector<std::uint8_t>, 2>> own_;
  std::vector<std::ofstream> files_;
  std::ofstream padding_;
  std::uint64_t written_ = 0;        // bytes in each channel's capture so far
  std::size_t pad_from_ = SIZE_MAX;  // noted for the half being filled
  output::SimLateness lateness_;
  std::atomic<bool> running_{false};
  std::mutex stop_lock_;
  std::condition_variable stop_;
  std::thread thread_;
};

}  // namespace

// An unknown class gives null and leaves the flag untouched. Drivers made here share one state, so
// counts and format carry over from one to the next.
std::unique_ptr<Driver> SimDrivers::create(const std::string& canonical_clsid, bool* through_unknown) {
  const auto it = by_clsid.find(canonical_clsid);
  if (it == by_clsid.end()) return nullptr;
  *through_unknown = it->second.through_unknown;
  return std::make_unique<SimDriver>(it->second, state);
}

// Built on first use and shared by the whole process, so what is set here is what the
// discover_drivers() and open() without a registry argument see.
SimRegistry& sim_registry() {
  static SimRegistry r;
  return r;
}

SimDrivers& sim_drivers() {
  static SimDrivers d;
  return d;
}

}  // namespace audio_engine::asio
