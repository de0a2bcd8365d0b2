/*
 * Reads DSDIFF headers and audio through positioned reads. read_header checks the container's
 * opening bytes, then a Walker steps from chunk to chunk, collecting version, properties and data
 * position until the stream is described or the container ends, and finish turns them into a
 * DffInfo or the first error that applies. read_planes takes that DffInfo, reads one interleaved
 * stretch and deals it out by channel. The path overloads open the file and delegate to the
 * RandomAccess ones. Running out of data mid-walk leaves things absent, while other read failures
 * stop with Io.
 */
#include "dsd/dff.hpp"

#include "shared_types/bytes.hpp"
#include "file.hpp"
#include "shared_types/text.hpp"

#include <fmt/format.h>

#include <optional>

namespace dsd {

std::string DffError::message() const {
  const auto& v = values;
  switch (kind) {
    case Kind::NotDsdiff: return "это не DSDIFF: оболочка не `FORM`/`FRM8` или внутри нет типа `DSD `";
    case Kind::NoFver: return "чанка `FVER` с версией формата нет";
    case Kind::UnknownVersion: return fmt::format("неизвестная версия DSDIFF: 0x{:08X}", v[0]);
    case Kind::NoFs: return "в списке свойств нет `FS  `: частота потока не названа";
    case Kind::NoChnl: return "в списке свойств нет `CHNL`: число каналов не названо";
    case Kind::NoCmpr: return "в списке свойств нет `CMPR`: упаковка потока не названа";
    case Kind::Compressed:
      return fmt::format("упаковка «{}» этим слоем не читается: для «DST » нужен декодер DST", text);
    case Kind::ZeroRate: return "частота DSD-потока обязана быть положительной";
    case Kind::BadChannelCount: return fmt::format("каналов должно быть от 1 до 8, в заголовке {}", v[0]);
    case Kind::NoDsdChunk: return "чанка данных `DSD ` нет до конца файла";
    case Kind::DataBeyondFile: return fmt::format("данные обещаны в {} байт, а файл весит {}", v[0], v[1]);
    case Kind::RangeOutsidePlane:
      return fmt::format("диапазон {}..{} не влезает в плоскость канала ({} байт)", v[0], v[1], v[2]);
    case Kind::Io: return fmt::format("заголовок не прочитан: {}", text);
  }
  // Reached only by a kind outside the enumerators.
  return {};
}

namespace dff {
namespace {

using K = DffError::Kind;
using shared_types::bytes::be;
using shared_types::bytes::sat_add;
using shared_types::bytes::tag_is;

// What the properties of the last PROP/"SND " list said; absent = not named.
struct Props {
  // Optional, so a rate of 0 that was read (ZeroRate) stays distinct from one never named (NoFs).
  std::optional<std::uint32_t> rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::array<std::uint8_t, 4>> compression;
};

// Holds the state of a single walk; the source is kept by reference and must outlive it.
class Walker {
 public:
  Walker(const RandomAccess& file, std::uint64_t file_size, std::uint64_t width)
      : file_(file), file_size_(file_size), w_(width) {}

  tl::expected<DffInfo, DffError> walk(std::uint64_t end) {
    // The first chunk follows the container's id, its w_-byte size and the 4-byte form type:
    // offset 16 for FRM8, 12 for FORM.
    for (std::uint64_t p = w_ + 8;;) {
      std::uint8_t head[12];
      auto got = chunk_head(p, head);
      if (!got) return tl::unexpected(got.error());
      if (!*got) break;
      const std::uint64_t size = **got;
      const std::uint64_t d = sat_add(p, w_ + 4);
      if (tag_is(head, "FVER")) {
        std::uint8_t v[4];
        // A version cut off by the end of the file stays unset, and finish then reports NoFver.
        auto r = file_.read_exact(d, v);
        if (r) {
          version_ = static_cast<std::uint32_t>(be(v, 4));
        } else if (!r.error().end_of_file) {
          return tl::unexpected(DffError::with_text(K::Io, r.error().text));
        }
      } else if (tag_is(head, "PROP")) {
        auto list = parse_props(d, size);
        if (!list) return tl::unexpected(list.error());
        if (*list) {
          // A later "SND " list replaces the earlier one whole; properties are not merged across
          // lists.
          props_ = **list;
          // Refused at once, so a compressed stream is reported as such even when its version or
          // data chunk is missing.
          if (props_.compression && !tag_is(props_.compression->data(), "DSD "))
            return tl::unexpected(
                DffError::with_text(K::Compressed, shared_types::text::lossy_utf8(*props_.compression)));
          // With the data already located, this list settles the result: a property it lacks
          // becomes an error in finish, and later lists are not consulted.
          if (data_) return finish();
        }
      } else if (tag_is(head, "DSD ")) {
        data_ = {d, size};
        // Without a full set of properties the walk goes on, since PROP may come after the data.
        if (props_.rate && props_.channels && props_.compression) return finish();
      }
      // Chunk data is padded to even length, and the pad byte is not counted in size: a size of
      // 301 moves on by 302.
      const std::uint64_t next = sat_add(sat_add(d, size), size % 2);
      // Stops when another chunk head would not fit in the container, so bytes trailing it are not
      // taken for chunks.
      if (sat_add(next, w_ + 4) > end) break;
      p = next;
    }
    if (!data_) return tl::unexpected(DffError::of(K::NoDsdChunk));
    return finish();
  }

 private:
  // Reads the id and size of the chunk at pos into head; the size, or nothing
  // when the file ends inside the head (which ends a walk, not an error).
  tl::expected<std::optional<std::uint64_t>, DffError> chunk_head(std::uint64_t pos, std::uint8_t* head) const {
    // A head is 4 id bytes plus a size of w_ bytes, at most 12, which is what the callers' buffers
    // hold.
    auto got = file_.read_exact(pos, std::span<std::uint8_t>(head, 4 + w_));
    if (got) return be(head + 4, w_);
    if (got.error().end_of_file) return std::nullopt;
    return tl::unexpected(DffError::with_text(K::Io, got.error().text));
  }

  // nullopt: a list that is not "SND " (or too small to say anything) is ignored.
  tl::expected<std::optional<Props>, DffError> parse_props(std::uint64_t d, std::uint64_t s) {
    // The list type alone takes 4 bytes.
    if (s <= 3) return std::optional<Props>{};
    std::uint8_t type[4];
    if (auto r = file_.read_exact(d, type); !r) {
      if (r.error().end_of_file) return std::optional<Props>{};
      return tl::unexpected(DffError::with_text(K::Io, r.error().text));
    }
    if (!tag_is(type, "SND ")) return std::optional<Props>{};

    Props out;
    const std::uint64_t end = sat_add(d, s);
    // Properties start after the list type, and each head must lie wholly inside the list.
    for (std::uint64_t q = d + 4; sat_add(q, w_ + 4) <= end;) {
      std::uint8_t head[12];
      auto got = chunk_head(q, head);
      if (!got) return tl::unexpected(got.error());
      if (!*got) break;
      const std::uint64_t size = **got;
      const std::uint64_t data = sat_add(q, w_ + 4);
      std::uint8_t v[4];
      // True when v was filled, false when the file ended first, which leaves that property
      // absent.
      auto read = [&](std::size_t n) -> tl::expected<bool, DffError> {
        auto r = file_.read_exact(data, std::span<std::uint8_t>(v, n));
        if (r) return true;
        if (r.error().end_of_file) return false;
        return tl::unexpected(DffError::with_text(K::Io, r.error().text));
      };
      // Starts as a valid false, so an unknown or undersized property is stepped over; the test
      // after the branches catches only read errors.
      tl::expected<bool, DffError> ok = false;
      // Only the leading 16-bit count is read; the rest of the chunk is skipped by its size.
      if (tag_is(head, "CHNL") && size > 1) {
        if ((ok = read(2)) && *ok) out.channels = static_cast<std::uint16_t>(be(v, 2));
      } else if (tag_is(head, "CMPR") && size > 3) {
        if ((ok = read(4)) && *ok) out.compression = std::array<std::uint8_t, 4>{v[0], v[1], v[2], v[3]};
      } else if (tag_is(head, "FS  ") && size > 3) {
        if ((ok = read(4)) && *ok) out.rate = static_cast<std::uint32_t>(be(v, 4));
      }
      if (!ok) return tl::unexpected(ok.error());
      q = sat_add(sat_add(data, size), size % 2);
    }
    return std::optional<Props>{out};
  }

  // Called only once data_ is set. The order of the checks decides which error is reported when
  // several apply.
  tl::expected<DffInfo, DffError> finish() const {
    if (!version_) return tl::unexpected(DffError::of(K::NoFver));
    if (*version_ != 0x01050000 && *version_ != 0x01060000)
      return tl::unexpected(DffError::of(K::UnknownVersion, *version_));
    if (!props_.compression) return tl::unexpected(DffError::of(K::NoCmpr));
    if (!props_.channels) return tl::unexpected(DffError::of(K::NoChnl));
    // The subtraction is unsigned, so one comparison rejects both ends: 0 wraps to a huge value, 8
    // gives 7 and passes, 9 gives 8 and fails.
    if (*props_.channels - 1u >= 8u) return tl::unexpected(DffError::of(K::BadChannelCount, *props_.channels));
    if (!props_.rate) return tl::unexpected(DffError::of(K::NoFs));
    if (*props_.rate == 0) return tl::unexpected(DffError::of(K::ZeroRate));
    const auto [offset, len] = *data_;
    // The overflow test comes first so that offset + len can't wrap below the file size.
    if (offset > UINT64_MAX - len || offset + len > file_size_)
      return tl::unexpected(DffError::of(K::DataBeyondFile, len, file_size_));
    return DffInfo{offset, len, *props_.channels, *props_.rate, *version_};
  }

  const RandomAccess& file_;
  std::uint64_t file_size_;
  // Width in bytes of every chunk size field: 8 under FRM8, 4 under FORM.
  std::uint64_t w_;
  std::optional<std::uint32_t> version_;
  Props props_;
  // Offset and length of the data chunk.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data_;
};

}  // namespace

bool looks_like_dff(std::span<const std::uint8_t> h) noexcept {
  if (h.size() >= 12 && tag_is(h.data(), "FORM") && tag_is(h.data() + 8, "DSD ")) return true;
  return h.size() >= 16 && tag_is(h.data(), "FRM8") && tag_is(h.data() + 12, "DSD ");
}

tl::expected<DffInfo, DffError> read_header(const std::filesystem::path& path) {
  auto file = file::Reader::open(path);
  if (!file) return tl::unexpected(DffError::with_text(K::Io, file.error()));
  return read_header(*file);
}

tl::expected<DffInfo, DffError> read_header(const RandomAccess& source) {
  const RandomAccess* file = &source;
  auto size = file->size();
  if (!size) return tl::unexpected(DffError::with_text(K::Io, size.error()));

  std::uint8_t head[16];
  auto fail = [](const ReadFailure& f) {
    // A file too short for the opening is simply not DSDIFF, rather than an Io error.
    return f.end_of_file ? DffError::of(K::NotDsdiff) : DffError::with_text(K::Io, f.text);
  };
  if (auto r = file->read_exact(0, std::span<std::uint8_t>(head, 4)); !r) return tl::unexpected(fail(r.error()));
  std::uint64_t w = 0;
  if (tag_is(head, "FRM8")) {
    w = 8;
  } else if (tag_is(head, "FORM")) {
    w = 4;
  } else {
    return tl::unexpected(DffError::of(K::NotDsdiff));
  }
  if (auto r = file->read_exact(4, std::span<std::uint8_t>(head + 4, w + 4)); !r)
    return tl::unexpected(fail(r.error()));
  const std::uint64_t container = be(head + 4, w);
  // The container size counts the form type, so it can't be below 4.
  if (!tag_is(head + 4 + w, "DSD ") || container < 4) return tl::unexpected(DffError::of(K::NotDsdiff));

  // The size excludes the id and the size field itself, hence w + 4 more. Room for one chunk head
  // then needs 28 bytes under FRM8 and 20 under FORM.
  const std::uint64_t end = sat_add(container, w + 4);
  if (end < 2 * w + 12) return tl::unexpected(DffError::of(K::NoDsdChunk));
  return Walker(source, *size, w).walk(end);
}

void deinterleave(std::span<const std::uint8_t> interleaved, std::span<std::vector<std::uint8_t>> planes) noexcept {
  const std::size_t c = planes.size();
  if (c == 0) return;
  for (std::size_t i = 0; i < interleaved.size(); ++i) {
    auto& plane = planes[i % c];
    // The check lets a last incomplete frame through: with two channels, three bytes put two in
    // the first plane and one in the second.
    if (i / c < plane.size()) plane[i / c] = interleaved[i];
  }
}

tl::expected<std::vector<std::vector<std::uint8_t>>, DffError> read_planes(const DffInfo& info,
                                                                           const std::filesystem::path& path,
                                                                           std::uint64_t start, std::uint64_t len) {
  auto file = file::Reader::open(path);
  if (!file) return tl::unexpected(DffError::with_text(K::Io, file.error()));
  return read_planes(info, *file, start, len);
}

tl::expected<std::vector<std::vector<std::uint8_t>>, DffError> read_planes(const DffInfo& info,
                                                                           const RandomAccess& source,
                                                                           std::uint64_t start, std::uint64_t len) {
  const RandomAccess* file = &source;
  // DffInfo is a plain struct a caller can fill by hand; with zero channels an empty range would
  // otherwise pass the check below.
  if (info.channels == 0) return tl::unexpected(DffError::of(K::BadChannelCount, 0));
  const std::uint64_t c = info.channels;
  const std::uint64_t plane = info.plane_len();
  const std::uint64_t end = sat_add(start, len);
  // An empty range at the very end of the plane is allowed and gives empty vectors.
  if (end > plane) return tl::unexpected(DffError::of(K::RangeOutsidePlane, start, end, plane));

  std::vector<std::uint8_t> span(len * c);  // len <= plane, so this fits the data chunk
  // Plane positions scale by the channel count: start 100 in stereo is 200 bytes into the data.
  // Here an early end of file is an Io error too.
  if (auto r = file->read_exact(sat_add(info.data_offset, shared_types::bytes::sat_mul(start, c)), span); !r)
    return tl::unexpected(DffError::with_text(K::Io, r.error().text));
  std::vector<std::vector<std::uint8_t>> planes(c, std::vector<std::uint8_t>(len));
  deinterleave(span, planes);
  return planes;
}

}  // namespace dff
}  // namespace dsd
