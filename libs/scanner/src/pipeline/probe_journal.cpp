#include "scanner/pipeline/probe_journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
    if (auto note = shared_types::file::read_whole(it->path(), kNoteCap); note && !note->empty()) {
      journal->crashed_.insert(std::move(*note));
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

void ProbeJournal::note(std::size_t slot, const std::filesystem::path& file) const noexcept {
  if (folder_.empty()) return;
  try {
    const int fd = ::open(slot_file(slot).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string& text = file.native();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  } catch (...) {
  }
}

void ProbeJournal::clear(std::size_t slot) const noexcept {
  if (folder_.empty()) return;
  try {
    if (::truncate(slot_file(slot).c_str(), 0) != 0) return;
  } catch (...) {
  }
}

}  // namespace scanner::pipeline
