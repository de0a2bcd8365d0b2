// Hostile catalogues: changes to a valid image's catalogue sectors (plain or
// raw layout by the input's last bit), placed where the reader starts.

#include "sacd/toc.hpp"

#include "fixture_gen/mem_file.hpp"
#include "fixture_gen/mutate.hpp"
#include "fixture_gen/sacd.hpp"

namespace {

std::vector<std::uint8_t> catalogue(fixture_gen::sacd::Layout layout) {
  auto p = fixture_gen::sacd::typical();
  p.layout = layout;
  p.multichannel = fixture_gen::sacd::stereo_area(2);
  p.multichannel->toc_sector = 560;
  p.multichannel->frame_format = 3;
  p.multichannel->track_area_start = 20000;
  const std::uint64_t stride = layout == fixture_gen::sacd::Layout::Raw ? 2064 : 2048;
  p.file_size = 570 * stride;  // the catalogue only: the reader never reads audio
  auto bytes = fixture_gen::sacd::build(p).bytes();
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(510 * stride));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto plain = catalogue(fixture_gen::sacd::Layout::Plain);
  static const auto raw = catalogue(fixture_gen::sacd::Layout::Raw);
  const bool is_raw = size > 0 && (data[size - 1] & 1);
  const auto bytes = fixture_gen::mutate(is_raw ? raw : plain, std::span<const std::uint8_t>(data, size));
  fixture_gen::MemFile file(bytes, 510 * (is_raw ? 2064 : 2048));
  auto image = sacd::ImageFile::open(file.path());
  if (!image) return 0;
  if (auto toc = sacd::toc::read_toc(*image)) {
    (void)toc->plain_stereo_area();
    (void)sacd::toc::format_disc_date(*toc);
  }
  return 0;
}
