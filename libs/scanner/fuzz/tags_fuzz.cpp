// Hostile file content through the tag route: content sniffing, every tag
// reader over the same descriptor stream a scan uses, the RIFF INFO and AIFF
// text chunk readers and the raw AAC header walk. No crash, and every text
// that comes out is UTF-8 and every picture lies inside the input.

#include "chunks.hpp"
#include "adts.hpp"
#include "fd_stream.hpp"
#include "readers.hpp"

#include "scanner/tags/sniff.hpp"
#include "scanner/tags/tag.hpp"

#include "shared_types/text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace scanner::tags;

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_tag(const Tag& tag, std::size_t input_size) {
  for (const auto& item : tag.items) {
    check(shared_types::text::is_valid_utf8(item.text));
    check(item.bytes.size() <= input_size);
  }
  for (const auto& picture : tag.pictures) {
    check(shared_types::text::is_valid_utf8(picture.mime_type));
    check(shared_types::text::is_valid_utf8(picture.description));
    check(picture.data.size() <= input_size);
  }
}

void check_file(const std::optional<TaggedFile>& file, std::size_t input_size) {
  if (!file) return;
  for (const auto& tag : file->tags) check_tag(tag, input_size);
}

// A descriptor over the input: the readers take a real file, and a memory
// file gives them one without touching the disk.
class MemFd {
 public:
  MemFd(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("tags-fuzz", 0)) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemFd(const MemFd&) = delete;
  MemFd& operator=(const MemFd&) = delete;

  // A fresh stream for each reader: FdStream owns (and closes) its descriptor.
  FdStream stream() const { return FdStream(platform::Handle(::dup(fd_)), "fuzz"); }

 private:
  int fd_;
};

using Reader = std::optional<TaggedFile> (*)(FdStream&);
namespace r = scanner::tags::readers;
constexpr Reader kReaders[] = {r::mpeg, r::aac, r::flac, r::vorbis, r::opus, r::speex,  r::mp4,
                               r::asf,  r::wav, r::aiff, r::ape,    r::mpc,  r::wavpack};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  MemFd file(data, size);
  {
    auto stream = file.stream();
    const ReadAt read = [&](std::uint64_t offset, std::size_t n) { return stream.read_at(offset, n); };
    // A tag may claim to run past the end of the file: the offset is then
    // past the end too, and reads there give nothing.
    (void)skip_id3v2(read);
    (void)sniff_content(read);
  }
  for (Reader reader : kReaders) {
    auto stream = file.stream();
    check_file(reader(stream), size);
  }
  {
    auto stream = file.stream();
    if (auto tag = read_riff_info(stream)) check_tag(*tag, size);
  }
  {
    auto stream = file.stream();
    if (auto tag = read_aiff_text(stream)) check_tag(*tag, size);
  }
  {
    auto stream = file.stream();
    (void)adts_properties(stream, 0);
  }
  return 0;
}
