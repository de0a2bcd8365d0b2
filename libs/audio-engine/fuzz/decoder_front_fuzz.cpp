// Arbitrary bytes as a stream through the decoder front, whichever decoder
// its sniffing picks (containers, FLAC, DSD, WavPack, APE): no crash, and a
// source that opens answers blocks, a seek and more blocks. The reads are
// bounded, so a stream that never ends is no hang.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/decode/open_source.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ae = audio_engine;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class MemoryStream final : public ae::ByteStream {
 public:
  MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  tl::expected<std::size_t, ae::EngineError> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), size_ - std::min(at_, size_));
    if (n > 0) std::memcpy(out.data(), data_ + at_, n);
    at_ += n;
    return n;
  }
  tl::expected<std::uint64_t, ae::EngineError> seek(std::int64_t offset, Whence whence) override {
    const std::int64_t base = whence == Whence::Start     ? 0
                              : whence == Whence::Current ? static_cast<std::int64_t>(at_)
                                                          : static_cast<std::int64_t>(size_);
    if (offset < -base) return tl::unexpected(ae::EngineError::io("seek before the start"));
    at_ = static_cast<std::size_t>(base + offset);
    return at_;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A few blocks, stopping at the end or at the first failure.
void pull(ae::AudioSource& source, int blocks) {
  const auto channels = source.format().channels();
  for (int i = 0; i < blocks; ++i) {
    auto next = source.next_block();
    if (!next || !*next) return;
    check((*next)->frames(channels) <= (1ull << 24));
  }
}

constexpr const char* kHints[] = {"flac", "wav", "mp3", "m4a", "ogg", "aiff", "dsf", "wv", "ape"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length picks the hint (or none), so seeds stay whole files; the hint
  // never picks the decoder.
  std::optional<std::string> hint;
  if (size % (std::size(kHints) + 1) < std::size(kHints)) hint = kHints[size % (std::size(kHints) + 1)];
  auto opened = ae::decode::open_source(std::make_unique<MemoryStream>(data, size), hint, std::nullopt, std::nullopt);
  if (!opened) return 0;
  ae::AudioSource& source = **opened;
  check(source.format().rate > 0);
  pull(source, 16);
  const auto length = source.length_frames();
  if (source.seek(length ? *length / 2 : 0)) pull(source, 4);
  return 0;
}
