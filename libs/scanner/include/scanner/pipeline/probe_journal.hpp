#pragma once

// Notes of the files being probed, kept on disk so that a reader that kills
// the whole process (a crash, not an exception) is known to the next run:
// each probe slot writes the file's path before the probe and clears it
// after. A fault on the probing thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) marks that thread's note as the cause before the process dies;
// only files of marked notes are not probed again while they stay
// unchanged. A run that ended any other way (SIGKILL, a stop, a power cut)
// leaves unmarked notes, and their files are probed as usual.

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/handle.hpp"

namespace scanner::pipeline {

// The error code of a file skipped because probing it ended a run.
inline constexpr const char* kProbeCrashed = "probe_crashed";

class ProbeJournal {
 public:
  ProbeJournal() = default;
  ProbeJournal(const ProbeJournal&) = delete;
  ProbeJournal& operator=(const ProbeJournal&) = delete;
  ~ProbeJournal();

  // Creates the folder when needed and takes over the notes of runs that
  // are no longer alive (those files are deleted). An unusable folder gives
  // a journal that notes nothing; scanning goes on without it.
  static std::shared_ptr<ProbeJournal> open(const std::filesystem::path& folder);

  // True when probing this file crashed a dead run.
  bool ended_a_run(const std::filesystem::path& file) const;

  // What the fault handler does: marks the note of the calling thread's
  // current probe, if any, as the cause of the end. Async-signal-safe.
  static void mark_crash_of_this_thread() noexcept;

  // Written before and cleared after each probe of slot `slot`. No failure:
  // a note that cannot be written only loses the protection.
  void note(std::size_t slot, const std::filesystem::path& file) const noexcept;
  void clear(std::size_t slot) const noexcept;

 private:
  std::filesystem::path slot_file(std::size_t slot) const;
  // The slot's note file, opened at its first use; none when it cannot be.
  // Past the slots kept open, `owned` receives a handle of the caller's.
  const platform::Handle* slot_handle(std::size_t slot, platform::Handle& owned) const noexcept;

  static constexpr std::size_t kKeptOpen = 16;

  // A slot's file stays open for the whole run: a note is then one write,
  // where opening, truncating and closing the file cost more than the probe.
  // `handle` is set once, under `opening`, before `open` says so.
  struct Slot {
    std::mutex opening;
    std::atomic<bool> open{false};
    platform::Handle handle;
    std::atomic<std::size_t> length{0};  // the file's size as written (opened empty)
  };

  std::filesystem::path folder_;  // empty: notes nothing
  std::set<std::string> crashed_;
  mutable std::array<Slot, kKeptOpen> slots_{};
};

}  // namespace scanner::pipeline
