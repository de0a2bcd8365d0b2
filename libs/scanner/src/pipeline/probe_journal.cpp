#include "scanner/pipeline/probe_journal.hpp"

#include <algorithm>
#include <cstdint>
#include <charconv>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/fault.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"

namespace scanner::pipeline {
namespace {

using platform::process::ProcessId;

constexpr std::string_view kPrefix = "probing-";
constexpr std::uint64_t kNoteCap = 64 * 1024;

// The process id in "probing-<pid>-<slot>", or 0 for another name.
ProcessId owner_of(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  ProcessId pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() + name.size() || *end != '-' || pid == 0) return 0;
  return pid;
}

// A note's first byte: what the slot was doing when the run ended. A
// cleared slot holds a NUL first.
constexpr std::uint8_t kProbing = 'p';
constexpr std::uint8_t kCrashed = 'c';

// The note the calling thread is probing under, none between probes; read
// by the fault hook.
thread_local const platform::Handle* current_note = nullptr;
thread_local std::size_t current_slot = 0;
// A slot beyond those kept open: its handle, closed by clear. Held by a plain
// pointer: a MinGW build frees thread storage before it runs thread_local
// destructors, and a thread_local handle was closed from freed memory.
thread_local platform::Handle* current_note_owned = nullptr;

void mark_fault() noexcept { ProbeJournal::mark_crash_of_this_thread(); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void ProbeJournal::mark_crash_of_this_thread() noexcept {
  if (const platform::Handle* note = current_note) (void)platform::fault::write_at(*note, {&kCrashed, 1}, 0);
}

std::shared_ptr<ProbeJournal> ProbeJournal::open(const std::filesystem::path& folder) {
  auto journal = std::make_shared<ProbeJournal>();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    shared_types::log::warn("scanner::pipeline", "журнал пробивания недоступен",
                            {{"path", platform::utf8_of(folder)}, {"error", ec.message()}});
    return journal;
  }
  journal->folder_ = folder;
  platform::fault::on_fault(&mark_fault);
  const ProcessId self = platform::process::current_process_id();
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = platform::utf8_of(it->path().filename());
    const ProcessId owner = owner_of(name);
    if (owner == 0 || (owner != self && platform::process::process_exists(owner))) continue;
    if (auto note = shared_types::file::read_whole(it->path(), kNoteCap)) {
      // A note ends at its first NUL. Only a note its run marked while dying
      // names a file that crashes the reader.
      note->resize(std::min(note->size(), note->find('\0')));
      if (note->size() > 1 && note->front() == static_cast<char>(kCrashed)) journal->crashed_.insert(note->substr(1));
    }
    std::filesystem::remove(it->path(), ec);
  }
  return journal;
}

bool ProbeJournal::ended_a_run(const std::filesystem::path& file) const {
  return crashed_.count(platform::utf8_of(file)) > 0;
}

std::filesystem::path ProbeJournal::slot_file(std::size_t slot) const {
  return folder_ /
         (std::string(kPrefix) + std::to_string(platform::process::current_process_id()) + "-" + std::to_string(slot));
}

ProbeJournal::~ProbeJournal() = default;

const platform::Handle* ProbeJournal::slot_handle(std::size_t slot, platform::Handle& owned) const noexcept {
  if (folder_.empty()) return nullptr;
  auto open_note = [&]() noexcept -> std::optional<platform::Handle> {
    try {
      auto file = platform::open_file(slot_file(slot), platform::OpenMode::create_or_truncate);
      if (!file) return std::nullopt;
      return std::move(*file);
    } catch (...) {
      return std::nullopt;
    }
  };
  if (slot >= kKeptOpen) {
    auto file = open_note();
    if (!file) return nullptr;
    owned = std::move(*file);
    return &owned;
  }
  Slot& kept = slots_[slot];
  if (kept.open.load(std::memory_order_acquire)) return &kept.handle;
  std::lock_guard lock(kept.opening);
  if (!kept.open.load(std::memory_order_relaxed)) {
    auto file = open_note();
    if (!file) return nullptr;
    kept.handle = std::move(*file);
    kept.open.store(true, std::memory_order_release);
  }
  return &kept.handle;
}

void ProbeJournal::note(std::size_t slot, const std::filesystem::path& file) const noexcept {
  platform::Handle owned;
  const platform::Handle* handle = slot_handle(slot, owned);
  if (!handle) return;
  try {
    thread_local platform::fault::ThreadStack fault_stack;
  } catch (...) {
  }
  std::string text;
  try {
    text = static_cast<char>(kProbing) + platform::utf8_of(file);
  } catch (...) {
    return;
  }
  const bool written = static_cast<bool>(platform::write_at(*handle, bytes_of(text), 0));
  const std::size_t done = written ? text.size() : SIZE_MAX;
  // The note is the path alone: shorten what a longer path left behind.
  std::atomic<std::size_t> unknown{SIZE_MAX};
  std::atomic<std::size_t>& length = slot < kKeptOpen ? slots_[slot].length : unknown;
  if (written && length.load() != done) {
    if (platform::resize(*handle, done)) length.store(done);
  }
  if (!written) return;
  current_slot = slot;
  if (slot >= kKeptOpen) {
    delete current_note_owned;
    current_note_owned = nullptr;
    try {
      current_note_owned = new platform::Handle(std::move(owned));
    } catch (...) {
      current_note = nullptr;
      return;
    }
    current_note = current_note_owned;
  } else {
    current_note = handle;
  }
}

void ProbeJournal::clear(std::size_t slot) const noexcept {
  platform::Handle owned;
  if (current_note && current_slot == slot) {
    // A slot past those kept open is written through the handle its note
    // was written with.
    if (slot >= kKeptOpen && current_note_owned) {
      owned = std::move(*current_note_owned);
      delete current_note_owned;
      current_note_owned = nullptr;
    }
    current_note = nullptr;
  }
  const platform::Handle* handle = owned.valid() ? &owned : nullptr;
  if (!handle) handle = slot_handle(slot, owned);
  if (!handle) return;
  // A NUL first reads as no note; cheaper than truncating the file.
  static constexpr std::uint8_t kCleared[] = {0};
  (void)platform::write_at(*handle, kCleared, 0);
}

}  // namespace scanner::pipeline
