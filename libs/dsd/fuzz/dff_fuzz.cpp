// Hostile DSDIFF bytes through the header walk, the plane reader, the opening
// by content and the DoP writer (into /dev/null), and the bytes as DoP samples.

#include "dsd/dff.hpp"
#include "dsd/dop.hpp"
#include "dsd/open.hpp"

#include "fixture_gen/dff.hpp"
#include "fixture_gen/mem_file.hpp"
#include "fixture_gen/mutate.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto base = [] {
    fixture_gen::dff::Params p;
    p.plane_bytes = 301;
    p.order = {fixture_gen::dff::Chunk::Odd, fixture_gen::dff::Chunk::Fver, fixture_gen::dff::Chunk::Dsd,
               fixture_gen::dff::Chunk::Prop};
    return fixture_gen::dff::build(p).file.bytes();
  }();
  const auto mutated = fixture_gen::mutate(base, std::span<const std::uint8_t>(data, size));
  const std::span<const std::uint8_t> bytes(mutated);
  (void)dsd::dff::looks_like_dff(bytes);
  std::vector<std::int32_t> samples(size / 4);
  if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * 4);  // the raw input
  for (std::uint32_t ch : {0u, 1u, 2u}) (void)dsd::dop::detect_marker_pair(samples, ch);

  fixture_gen::MemFile file(bytes);
  if (auto info = dsd::dff::read_header(file.path())) {
    const std::uint64_t plane = info->plane_len();
    (void)dsd::dff::read_planes(*info, file.path(), 0, std::min<std::uint64_t>(plane, 65536));
    (void)dsd::dff::read_planes(*info, file.path(), plane, 1);
  }
  if (dsd::open_dsd(file.path())) (void)dsd::dop::write_dop_segment(file.path(), "/dev/null", dsd::DopPair::V1_0);
  return 0;
}
