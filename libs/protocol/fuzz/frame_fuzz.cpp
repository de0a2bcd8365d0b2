// Any bytes through the frame decoder, whole and cut into pieces: no crash,
// a bounded buffer, the same answer either way, and every decoded frame
// written and read back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/endpoint/frame.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace protocol::endpoint;
  const std::span<const std::uint8_t> bytes(data, size);

  FrameDecoder whole;
  auto all = whole.push(bytes);
  check(whole.buffered() <= MAX_FRAME_LEN + 4);

  // The same stream in pieces of a size the input picks.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  FrameDecoder cut;
  std::vector<Frame> pieces;
  bool failed = false;
  for (std::size_t at = 0; at < size && !failed; at += piece) {
    auto r = cut.push(bytes.subspan(at, std::min(piece, size - at)));
    check(cut.buffered() <= MAX_FRAME_LEN + 4);
    if (!r) {
      failed = true;
      check(!all && r.error() == all.error());
    } else {
      for (auto& f : *r) pieces.push_back(std::move(f));
    }
  }
  if (all) {
    check(!failed && pieces == *all);
    for (const Frame& f : *all) {
      // Written and read again, a frame is stable from then on; one without
      // a null (no non-finite float was dropped) comes back as it was.
      FrameDecoder again;
      auto back = again.push(f.to_wire());
      const std::string json = f.json();
      if (json.size() > MAX_FRAME_LEN) continue;
      if (json.find("null") == std::string::npos) check(back && back->size() == 1 && back->front() == f);
      if (back) {
        FrameDecoder third;
        auto stable = third.push(back->front().to_wire());
        check(stable && stable->size() == 1 && stable->front() == back->front());
      }
    }
  } else {
    check(!all.error().text().empty());
  }
  return 0;
}
