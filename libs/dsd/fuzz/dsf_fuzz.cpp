// Hostile DSF bytes through every DSF entry point: refusals are values, never crashes.

#include "dsd/dsf.hpp"
#include "dsd/id3_block.hpp"

#include "fixture_gen/dsf.hpp"
#include "fixture_gen/mem_file.hpp"
#include "fixture_gen/mutate.hpp"

#include <algorithm>

// Feeds a mutated DSF image (3000 bytes per plane, 1024-byte blocks, an ID3 tag) to the parser in
// memory, then through a file, where planes and the tag are read only if the header is accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto base = [] {
    fixture_gen::dsf::Params p;
    p.plane_bytes = 3000;
    p.block_size = 1024;
    p.id3 = fixture_gen::dsf::id3_with_title("t");
    return fixture_gen::dsf::build(p).bytes();
  }();
  const auto mutated = fixture_gen::mutate(base, std::span<const std::uint8_t>(data, size));
  const std::span<const std::uint8_t> bytes(mutated);
  (void)dsd::dsf::looks_like_dsf(bytes);
  if (auto info = dsd::dsf::parse_header(bytes)) {
    // The last index lies far past any group, so the offset arithmetic meets overflow.
    for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1}, UINT64_MAX}) (void)dsd::dsf::locate_block(*info, k);
  }
  fixture_gen::MemFile file(bytes);
  auto info = dsd::dsf::read_header(file.path());
  if (!info) return 0;
  const std::uint64_t plane = info->plane_len();
  (void)dsd::dsf::read_planes(*info, file.path(), 0, std::min<std::uint64_t>(plane, 65536));
  // Ends one byte past the plane; an empty plane would wrap plane - 1.
  if (plane > 0) (void)dsd::dsf::read_planes(*info, file.path(), plane - 1, 2);
  (void)dsd::read_id3_block(file.path(), info->metadata_offset);
  return 0;
}
