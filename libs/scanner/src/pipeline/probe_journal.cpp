#include "scanner/pipeline/probe_journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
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

}  // namespace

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
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const pid_t owner = owner_of(name);
    if (owner == 0 || (owner != ::getpid() && alive(owner))) continue;
    if (auto note = shared_types::file::read_whole(it->path(), kNoteCap)) {
      // A note ends at its first NUL; a cleared slot holds a NUL first.
      note->resize(std::min(note->size(), note->find('\0')));
      if (!note->empty()) journal->crashed_.insert(std::move(*note));
    }
    std::filesystem::remove(it->path(), ec);
  }
  return journal;
}

bool ProbeJournal::ended_a_run(const std::filesystem::path& file) const {
  return crashed_.count(file.native()) > 0;
}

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
  const std::string& text = file.native();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // The note is the path alone: shorten what a longer path left behind.
  std::atomic<std::size_t> unknown{SIZE_MAX};
  std::atomic<std::size_t>& length = slot < kKeptOpen ? lengths_[slot] : unknown;
  if (length.load() != done) {
    if (::ftruncate(fd, static_cast<off_t>(done)) == 0) length.store(done);
  }
  if (slot >= kKeptOpen) ::close(fd);
}

void ProbeJournal::clear(std::size_t slot) const noexcept {
  const int fd = slot_fd(slot);
  if (fd < 0) return;
  // A NUL first reads as no note; cheaper than truncating the file.
  while (::pwrite(fd, "", 1, 0) < 0 && errno == EINTR) {
  }
  if (slot >= kKeptOpen) ::close(fd);
}

}  // namespace scanner::pipeline
