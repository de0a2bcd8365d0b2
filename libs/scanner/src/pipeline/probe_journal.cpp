#include "scanner/pipeline/probe_journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <mutex>
#include <string_view>
#include <system_error>

#include "shared_types/file.hpp"
#include "shared_types/log.hpp"

namespace scanner::pipeline {
namespace {

constexpr std::string_view kPrefix = "probing-";
constexpr std::uint64_t kNoteCap = 64 * 1024;

// The process id in "probing-<pid>-<slot>", or 0 for another name.
pid_t owner_of(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A note's first byte: what the slot was doing when the run ended. A
// cleared slot holds a NUL first.
constexpr char kProbing = 'p';
constexpr char kCrashed = 'c';

// The descriptor of the note the calling thread is probing under, -1
// between probes; read by the fault handler.
thread_local int current_note = -1;
thread_local std::size_t current_slot = 0;
thread_local bool current_note_owned = false;  // a slot beyond those kept open: closed by clear

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previous_actions[sizeof kFaults / sizeof kFaults[0]];

void on_fault(int sig) {
  ProbeJournal::mark_crash_of_this_thread();
  // The process dies as it would have without us: the earlier action is
  // put back and the signal raised again.
  for (std::size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i) {
    if (kFaults[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  }
  ::raise(sig);
}

void install_fault_marks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = on_fault;
    sigemptyset(&action.sa_mask);
    // On the alternate stack, so that a reader that overflowed its stack
    // still gets its note marked.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (std::size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i)
      ::sigaction(kFaults[i], &action, &previous_actions[i]);
  });
}

// A signal stack for each probing thread, made at its first note and freed
// with the thread.
struct AltStack {
  static constexpr std::size_t kSize = 64 * 1024;
  void* base = nullptr;
  AltStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // the thread has one
    void* mem = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t st{};
    st.ss_sp = mem;
    st.ss_size = kSize;
    if (::sigaltstack(&st, nullptr) != 0) {
      ::munmap(mem, kSize);
      return;
    }
    base = mem;
  }
  ~AltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base, kSize);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;
};

}  // namespace

void ProbeJournal::mark_crash_of_this_thread() noexcept {
  const int fd = current_note;
  if (fd >= 0) (void)::pwrite(fd, &kCrashed, 1, 0);
}

std::shared_ptr<ProbeJournal> ProbeJournal::open(const std::filesystem::path& folder) {
  auto journal = std::make_shared<ProbeJournal>();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    shared_types::log::warn("scanner::pipeline", "журнал пробивания недоступен",
                            {{"path", folder.string()}, {"error", ec.message()}});
    return journal;
  }
  journal->folder_ = folder;
  install_fault_marks();
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const pid_t owner = owner_of(name);
    if (owner == 0 || (owner != ::getpid() && alive(owner))) continue;
    if (auto note = shared_types::file::read_whole(it->path(), kNoteCap)) {
      // A note ends at its first NUL. Only a note its run marked while dying
      // names a file that crashes the reader.
      note->resize(std::min(note->size(), note->find('\0')));
      if (note->size() > 1 && note->front() == kCrashed) journal->crashed_.insert(note->substr(1));
    }
    std::filesystem::remove(it->path(), ec);
  }
  return journal;
}

bool ProbeJournal::ended_a_run(const std::filesystem::path& file) const { return crashed_.count(file.native()) > 0; }

std::filesystem::path ProbeJournal::slot_file(std::size_t slot) const {
  return folder_ / (std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(slot));
}

ProbeJournal::~ProbeJournal() {
  for (auto& fd : fds_) {
    if (const int f = fd.load(); f > 0) ::close(f);
  }
}

int ProbeJournal::slot_fd(std::size_t slot) const noexcept {
  if (folder_.empty()) return -1;
  std::atomic<int>* kept = slot < kKeptOpen ? &fds_[slot] : nullptr;
  if (kept) {
    if (const int f = kept->load(); f > 0) return f;
  }
  int fd = -1;
  try {
    fd = ::open(slot_file(slot).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } catch (...) {
    return -1;
  }
  if (fd == 0) {  // stdin was closed; 0 marks an unopened slot here
    ::close(fd);
    return -1;
  }
  if (fd < 0 || !kept) return fd;
  int expected = 0;
  if (!kept->compare_exchange_strong(expected, fd)) {
    ::close(fd);
    return expected;
  }
  return fd;
}

void ProbeJournal::note(std::size_t slot, const std::filesystem::path& file) const noexcept {
  const int fd = slot_fd(slot);
  if (fd < 0) return;
  try {
    thread_local AltStack alt_stack;
  } catch (...) {
  }
  std::string text;
  try {
    text = kProbing + file.native();
  } catch (...) {
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (done == text.size()) {
    current_note = fd;
    current_slot = slot;
    current_note_owned = slot >= kKeptOpen;
  }
  // The note is the path alone: shorten what a longer path left behind.
  std::atomic<std::size_t> unknown{SIZE_MAX};
  std::atomic<std::size_t>& length = slot < kKeptOpen ? lengths_[slot] : unknown;
  if (length.load() != done) {
    if (::ftruncate(fd, static_cast<off_t>(done)) == 0) length.store(done);
  }
  if (slot >= kKeptOpen && current_note != fd) ::close(fd);
}

void ProbeJournal::clear(std::size_t slot) const noexcept {
  if (current_note >= 0 && current_slot == slot) {
    if (current_note_owned) ::close(current_note);
    current_note = -1;
    current_note_owned = false;
  }
  const int fd = slot_fd(slot);
  if (fd < 0) return;
  // A NUL first reads as no note; cheaper than truncating the file.
  while (::pwrite(fd, "", 1, 0) < 0 && errno == EINTR) {
  }
  if (slot >= kKeptOpen) ::close(fd);
}

}  // namespace scanner::pipeline
