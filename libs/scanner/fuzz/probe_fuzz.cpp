// A whole hostile file through the probe, every route its extension class
// and its head lead to (SACD image, CUE sheet, DSD, tags): no crash, never
// a failure that escapes as an exception, and every text of the outcome
// UTF-8. ffprobe is a program of its own: it is named missing here, so its
// fallback refuses at once instead of starting a process per input.

#include "scanner/probe/probe.hpp"

#include "shared_types/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(const std::optional<std::string>& text) {
  if (text) check(shared_types::text::is_valid_utf8(*text));
}

std::filesystem::path work_dir;

// The extension the head suggests, so that seeds meet their own route; any
// other input gets one by its length.
std::string_view extension_for(std::string_view head, std::size_t size) {
  struct Magic {
    std::size_t at;
    std::string_view bytes;
    std::string_view ext;
  };
  static constexpr Magic kMagic[] = {
      {0, "fLaC", "flac"}, {0, "RIFF", "wav"}, {0, "FORM", "aiff"},     {0, "ID3", "mp3"},  {0, "OggS", "ogg"},
      {4, "ftyp", "m4a"},  {0, "wvpk", "wv"},  {0, "MAC ", "ape"},      {0, "DSD ", "dsf"}, {0, "FRM8", "dff"},
      {0, "REM", "cue"},   {0, "FILE", "cue"}, {0, "PERFORMER", "cue"}, {0, "TITLE", "cue"}};
  for (const auto& m : kMagic)
    if (head.size() >= m.at + m.bytes.size() && head.substr(m.at, m.bytes.size()) == m.bytes) return m.ext;
  static constexpr std::string_view kOthers[] = {"mp3", "aac",  "flac", "wav", "iso", "cue",
                                                 "m4a", "opus", "dsf",  "wv",  "ape", "txt"};
  return kOthers[size % std::size(kOthers)];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("CORVANTIQUE_FFPROBE", "/nonexistent/ffprobe", 1);
  char pattern[] = "/tmp/probe-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  work_dir = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(work_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto path = work_dir / (std::string("input.") + std::string(extension_for(bytes.substr(0, 16), size)));
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  const auto outcome = scanner::probe::probe_file(path);
  check(!outcome.error_code || *outcome.error_code != "probe_failed" || !outcome.error_message ||
        outcome.error_message->find("пробивание упало") == std::string::npos);
  check_text(outcome.container);
  check_text(outcome.codec);
  check_text(outcome.error_message);
  check_text(outcome.probe_data);
  std::filesystem::remove(path);
  return 0;
}
