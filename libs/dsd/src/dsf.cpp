/*
 * Parses DSF headers and reads byte ranges of single-channel planes out of the block-interleaved
 * data. The fixed-size head is decoded from memory first, then its data size is compared with the
 * real file size. Plane reads depend on the resulting DsfInfo: they turn a plane position into a
 * block group, ask locate_block where that group lies, and copy the matching part for each
 * channel. Path overloads just open a reader and pass it to the RandomAccess overloads.
 */
#include "dsd/dsf.hpp"

#include "shared_types/bytes.hpp"
#include "file.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace dsd {

// The numbers are positional: each text relies on the order in which the refusing code passed them
// to DsfError::of.
std::string DsfError::message() const {
  const auto& v = values;
  switch (kind) {
    case Kind::ShortHeader: return fmt::format("файл короче заголовка: прочитано {} байт", v[0]);
    case Kind::NotDsf: return "это не DSF: первые байты не совпали с «DSD » или размер чанка не 28";
    case Kind::UnknownVersion: return fmt::format("неизвестная версия формата: {}", v[0]);
    case Kind::UnknownFormat:
      return fmt::format("неизвестный формат потока (id {}): DST и прочее этим слоем не читается", v[0]);
    case Kind::UnknownBitOrder: return fmt::format("неизвестный порядок бит (значение {})", v[0]);
    case Kind::BadChannelCount: return fmt::format("каналов должно быть от 1 до 8, в заголовке {}", v[0]);
    case Kind::ZeroRate: return "частота DSD-потока обязана быть положительной";
    case Kind::ZeroBlockSize: return "размер блока нулевой: потока по такому заголовку не собрать";
    case Kind::NoDataChunk: return "после `fmt ` не идёт чанк `data`";
    case Kind::DataBeyondFile: return fmt::format("чанк `data` обещает {} байт, а в файле всего {}", v[0], v[1]);
    case Kind::AudioBeyondData:
      return fmt::format("заголовок обещает {} байт аудио в {}-байтном чанке `data`", v[0], v[1]);
    case Kind::NoBlock: return fmt::format("блока {} нет: в потоке {}", v[0], v[1]);
    case Kind::TailNotDivisible:
      return fmt::format("хвост чанка `data` не раскладывается на плоскости каналов: {} байт на {}", v[0], v[1]);
    case Kind::RangeOutsidePlane:
      return fmt::format("диапазон {}..{} не влезает в плоскость канала ({} байт)", v[0], v[1], v[2]);
    case Kind::Io: return fmt::format("заголовок не прочитан: {}", text);
  }
  return {};
}

namespace dsf {
namespace {

using K = DsfError::Kind;
using shared_types::bytes::le;
using shared_types::bytes::tag_is;

}  // namespace

// Looks no further than the first chunk's tag and size, so a DSF with, say, an unknown version
// still reaches parse_header and gets its specific error.
bool looks_like_dsf(std::span<const std::uint8_t> head) noexcept {
  return head.size() >= 12 && tag_is(head.data(), "DSD ") && le(head.data() + 4, 8) == 28;
}

tl::expected<DsfInfo, DsfError> parse_header(std::span<const std::uint8_t> head) {
  if (head.size() < kHeadSize) return tl::unexpected(DsfError::of(K::ShortHeader, head.size()));
  const std::uint8_t* h = head.data();
  // The 28-byte chunk and the 52-byte `fmt ` chunk put `data` at byte 80, which is why fixed
  // offsets work below.
  if (!tag_is(h, "DSD ") || le(h + 4, 8) != 28 || !tag_is(h + 28, "fmt ") || le(h + 32, 8) != 52)
    return tl::unexpected(DsfError::of(K::NotDsf));
  const auto version = le(h + 40, 4);
  if (version != 1) return tl::unexpected(DsfError::of(K::UnknownVersion, version));
  const auto format_id = le(h + 44, 4);
  if (format_id != 0) return tl::unexpected(DsfError::of(K::UnknownFormat, format_id));

  DsfInfo info;
  info.channel_type = static_cast<std::uint32_t>(le(h + 48, 4));
  info.channels = static_cast<std::uint32_t>(le(h + 52, 4));
  // Unsigned wraparound lets one comparison cover both ends: 0 - 1 becomes 4294967295 and is
  // refused, as is 9 - 1 = 8.
  if (info.channels - 1u >= 8u) return tl::unexpected(DsfError::of(K::BadChannelCount, info.channels));
  info.sample_rate = static_cast<std::uint32_t>(le(h + 56, 4));
  if (info.sample_rate == 0) return tl::unexpected(DsfError::of(K::ZeroRate));
  const auto bits = le(h + 60, 4);
  // The bits-per-sample field stands for bit order here: 1 means least significant bit first, 8
  // most significant first.
  if (bits == 1) {
    info.msb_first = false;
  } else if (bits == 8) {
    info.msb_first = true;
  } else {
    return tl::unexpected(DsfError::of(K::UnknownBitOrder, bits));
  }
  info.sample_count = le(h + 64, 8);
  info.block_size_per_channel = static_cast<std::uint32_t>(le(h + 72, 4));
  if (info.block_size_per_channel == 0) return tl::unexpected(DsfError::of(K::ZeroBlockSize));
  if (!tag_is(h + 80, "data")) return tl::unexpected(DsfError::of(K::NoDataChunk));

  const auto data_size = le(h + 84, 8);
  // The chunk size includes its own 12-byte header; a smaller value is treated as no data instead
  // of wrapping below zero.
  info.data_len = data_size < 12 ? 0 : data_size - 12;
  // One sample is one bit, so 2822400 samples in two channels give 2 * 352800 = 705600 bytes.
  // Leftover bits short of a byte are dropped. With at most 8 channels the product fits in 64
  // bits.
  info.audio_bytes = info.channels * (info.sample_count / 8);
  // Data longer than the audio is accepted, because the last blocks may be padded.
  if (info.audio_bytes > info.data_len)
    return tl::unexpected(DsfError::of(K::AudioBeyondData, info.audio_bytes, info.data_len));
  // An offset of zero means that there is no metadata, so the optional stays empty.
  if (const auto offset = le(h + 20, 8); offset != 0) info.metadata_offset = offset;
  return info;
}

tl::expected<DsfInfo, DsfError> read_header(const std::filesystem::path& path) {
  auto file = file::Reader::open(path);
  if (!file) return tl::unexpected(DsfError::io(file.error()));
  return read_header(*file);
}

tl::expected<DsfInfo, DsfError> read_header(const RandomAccess& source) {
  const RandomAccess* file = &source;
  auto size = file->size();
  if (!size) return tl::unexpected(DsfError::io(size.error()));
  std::uint8_t head[kHeadSize] = {};
  // A short read is not an error here: parse_header receives the count actually read and can
  // report it as ShortHeader.
  auto got = file->read_some(0, head);
  if (!got) return tl::unexpected(DsfError::io(got.error()));

  auto info = parse_header(std::span<const std::uint8_t>(head, *got));
  if (!info) return info;
  // The first comparison keeps the addition in the second from wrapping for absurd sizes.
  if (info->data_len > UINT64_MAX - kHeadSize || info->data_len + kHeadSize > *size)
    return tl::unexpected(DsfError::of(K::DataBeyondFile, info->data_len, *size));
  return info;
}

// Finds group k, which holds one block per channel. With 4096-byte blocks, two channels and
// 5000-byte planes, group 1 starts 8192 bytes into the data and has 904 useful bytes per channel.
// If 8192 bytes remain, the blocks are padded and the stride is 4096; if exactly 1808 remain, they
// are packed and the stride is 904.
tl::expected<DsfBlock, DsfError> locate_block(const DsfInfo& info, std::uint64_t k) {
  // An info not made by the header reader may hold zeros; refuse rather than divide by them.
  if (info.channels == 0) return tl::unexpected(DsfError::of(K::BadChannelCount, 0));
  if (info.block_size_per_channel == 0) return tl::unexpected(DsfError::of(K::ZeroBlockSize));
  const std::uint64_t b = info.block_size_per_channel;
  const std::uint64_t c = info.channels;
  const std::uint64_t p = info.plane_len();
  // Rounds up without adding b - 1 to p: 5000 / 4096 gives 1, and the remainder adds a second
  // group.
  const std::uint64_t groups = p / b + (p % b != 0);
  if (k >= groups) return tl::unexpected(DsfError::of(K::NoBlock, k, groups));

  // k * b < p, and p * c fits, so these products cannot overflow.
  const std::uint64_t g = std::min(b, p - k * b);
  const std::uint64_t group_bytes = k * b * c;
  const std::uint64_t remaining = info.data_len >= group_bytes ? info.data_len - group_bytes : 0;
  std::uint64_t stride = g;
  // Only the last group may have a stride other than its useful length, and then what remains must
  // split evenly among the channels.
  if (k + 1 == groups && remaining != g * c) {
    stride = remaining / c;
    if (stride < g || remaining % c != 0) return tl::unexpected(DsfError::of(K::TailNotDivisible, remaining, c));
  }
  return DsfBlock{kHeadSize + group_bytes, stride, g};
}

tl::expected<std::vector<std::vector<std::uint8_t>>, DsfError> read_planes(const DsfInfo& info,
                                                                           const std::filesystem::path& path,
                                                                           std::uint64_t start, std::uint64_t len) {
  auto file = file::Reader::open(path);
  if (!file) return tl::unexpected(DsfError::io(file.error()));
  return read_planes(info, *file, start, len);
}

tl::expected<std::vector<std::vector<std::uint8_t>>, DsfError> read_planes(const DsfInfo& info,
                                                                           const RandomAccess& source,
                                                                           std::uint64_t start, std::uint64_t len) {
  const RandomAccess* file = &source;
  const std::uint64_t plane = info.plane_len();
  // The saturating sum makes an overflowing range end at UINT64_MAX, which the next check refuses,
  // instead of wrapping to a small valid-looking end.
  const std::uint64_t end = shared_types::bytes::sat_add(start, len);
  if (end > plane) return tl::unexpected(DsfError::of(K::RangeOutsidePlane, start, end, plane));

  std::vector<std::vector<std::uint8_t>> planes(info.channels);
  for (auto& v : planes) v.resize(len);
  const std::uint64_t b = info.block_size_per_channel;
  for (std::uint64_t t = 0; t < len;) {
    const std::uint64_t pos = start + t;
    auto block = locate_block(info, pos / b);
    if (!block) return tl::unexpected(block.error());
    const std::uint64_t in_block = pos % b;
    // A piece stops at the block end. With 4096-byte blocks, start 4000 and len 200 are read as 96
    // bytes from block 0 and 104 from block 1.
    const std::uint64_t piece = std::min(len - t, block->length - in_block);
    for (std::uint32_t ch = 0; ch < info.channels; ++ch) {
      // The channels' blocks lie one stride apart, so each channel needs its own read.
      auto r = file->read_exact(block->offset + ch * block->stride + in_block,
                                std::span<std::uint8_t>(planes[ch].data() + t, piece));
      if (!r) return tl::unexpected(DsfError::io(r.error().text));
    }
    t += piece;
  }
  return planes;
}

}  // namespace dsf
}  // namespace dsd
