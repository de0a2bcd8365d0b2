/*
 * Builds PNG files byte by byte and JPEG files through encode_jpeg, and can damage both in a
 * controlled way. png() turns the layout's samples into rows, compresses them with zlib and wraps
 * the result in chunks with correct lengths and checksums. jpeg() encodes the pixels of solid(),
 * and with_jpeg_size() then rewrites only the size fields of such a file. Failures to compress,
 * encode or find the frame header throw, so a test does not go on with a picture it did not ask
 * for.
 */
#include "pictures.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "cover_pipeline/encode.hpp"

namespace cover_pictures {

namespace {

// Most significant byte first, as PNG stores its integers: 1000 (0x3E8) becomes 00 00 03 E8.
void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The type is four letters plus the literal's NUL, which is left out. The checksum covers type and
// data but not the length, hence the separate body.
void chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

Bytes png(const PngLayout& layout) {
  // Indexed by the channel count, which must be 1 to 4; entry 0 is only a filler. Two channels
  // (grey + alpha) give colour type 4, three give 2.
  static constexpr std::uint8_t colour_types[] = {0, 0, 4, 2, 6};
  Bytes header;
  put32(header, layout.width);
  put32(header, layout.height);
  header.push_back(static_cast<std::uint8_t>(layout.depth));
  header.push_back(colour_types[layout.channels]);
  // Compression method, filter method and no interlacing.
  header.insert(header.end(), {0, 0, 0});

  Bytes raw;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    raw.push_back(0);  // no row filter
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      for (int c = 0; c < layout.channels; ++c) {
        const std::uint16_t value = layout.sample(x, y, c);
        // 16-bit samples go high byte first; at 8 bits only the low byte is written.
        if (layout.depth == 16) raw.push_back(static_cast<std::uint8_t>(value >> 8));
        raw.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  // compressBound gives the worst case for the buffer; compress then overwrites packed_size with
  // the length really used.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  // Cut before the chunk is built, so its length and checksum match the shortened data and only
  // the zlib stream inside ends early. The default limit, SIZE_MAX, keeps everything.
  packed.resize(std::min<std::size_t>(packed_size, layout.truncate_data_to));

  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

cover_pipeline::RgbImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b) {
  cover_pipeline::RgbImage image{width, height, {}};
  // Widened before multiplying, so the product is not computed in 32 bits.
  image.pixels.reserve(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  return image;
}

Bytes jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes bytes = cover_pipeline::encode_jpeg(solid(width, height, r, g, b));
  if (bytes.empty()) throw std::runtime_error("test JPEG not encoded");
  return bytes;
}

Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // SOF0..SOF2 segment: marker, length (2), precision (1), height (2), width (2).
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // The first match wins. The loop bound keeps i + 8, the last byte written, inside the file.
    // Height comes before width, high byte first: a width of 20000 (0x4E20) is stored as 4E 20.
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no JPEG frame header");
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty bytes, not as an error.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace cover_pictures
