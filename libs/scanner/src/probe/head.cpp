#include "scanner/probe/head.hpp"

#include "text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace scanner::probe {

namespace {

// Closes the descriptor on every way out of a read.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 10> kCueKeywords{
    "CATALOG", "FILE ",       "FLAGS ", "PERFORMER ", "POSTGAP ",
    "PREGAP ", "REM ",        "SONGWRITER ", "TITLE ", "TRACK ",
};

}  // namespace

std::optional<Bytes> read_window(const std::filesystem::path& path, std::size_t size,
                                 std::uint64_t offset) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  if (offset != 0 && ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::nullopt;
  }
  Bytes buffer(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  return buffer;
}

std::optional<Bytes> read_head(const std::filesystem::path& path) {
  auto head = read_window(path, kHeadSize);
  if (!head || head->empty()) return std::nullopt;
  return head;
}

bool looks_like_cue_sheet(std::span<const std::uint8_t> head) {
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    head = head.subspan(3);
  }
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (!is_valid_utf8(text)) return false;
  std::string_view rest = text::trim(text);
  if (const auto lf = rest.find('\n'); lf != std::string_view::npos) rest = rest.substr(0, lf);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  std::string line(text::trim(rest));
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto keyword : kCueKeywords) {
    if (line.starts_with(keyword)) return true;
  }
  return false;
}

}  // namespace scanner::probe
