/*
 * Reads the catalogue of an SACD image into a SacdToc. read_toc settles the sector layout by
 * looking for a signature in sector 510, takes the disc texts from sector 511, then follows two
 * area pointers of the master sector through read_area. An area is kept, skipped with a reason, or
 * fails and ends the whole read; a skip reason is reported only when no area was kept. Numbers are
 * big-endian at fixed offsets in buffers of whole sectors.
 */
#include "sacd/toc.hpp"

#include "text.hpp"

#include "shared_types/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace sacd {

std::string_view to_string(FrameFormat f) noexcept {
  switch (f) {
    case FrameFormat::PlainDsd3v14: return "plain-dsd-3v14";
    case FrameFormat::PlainDsd3v16: return "plain-dsd-3v16";
    case FrameFormat::Dst: return "dst";
  }
  return {};
}

// Both numbers must match one track exactly; a range inside a track does not count.
bool SacdArea::has_track(std::uint64_t start_frame, std::uint64_t frames) const noexcept {
  for (const auto& t : tracks)
    if (t.start_frame == start_frame && t.length_frames == frames) return true;
  return false;
}

// The first match in catalogue order wins. The pointer leads into areas, so it holds only while
// that vector is left unchanged.
const SacdArea* SacdToc::plain_stereo_area() const noexcept {
  for (const auto& a : areas)
    if (a.channels == 2 && a.frame_format != FrameFormat::Dst) return &a;
  return nullptr;
}

namespace toc {
namespace {

using K = SacdReadError::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMasterSector = 510;
constexpr std::uint64_t kMasterTextSector = 511;

struct Layout {
  std::uint64_t stride;
  std::uint16_t offset;
};
// Tried in this order: bare 2048-byte sectors, then 2064-byte sectors whose data starts after 12
// bytes.
constexpr std::array<Layout, 2> kLayouts = {Layout{2048, 0}, Layout{2064, 12}};

// Big-endian: bytes 01 02 give 258. Nothing checks the range, so the caller must keep at + width
// within b.
std::uint32_t be(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}

bool has_signature(const Bytes& b, std::string_view sig) {
  return std::equal(sig.begin(), sig.end(), b.begin(),
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// Translates sector numbers into file positions for one layout. It keeps a reference, so the image
// must outlive it.
class Reader {
 public:
  Reader(const ImageFile& image, Layout layout) : image_(image), layout_(layout) {}

  // k whole sectors from s, one after the other in one buffer.
  tl::expected<Bytes, SacdReadError> sectors(std::uint64_t s, std::uint64_t k) const {
    Bytes out(k * kSectorBytes);
    for (std::uint64_t i = 0; i < k; ++i) {
      // Sector 510 lies at 510 * 2048 = 1044480 in the plain layout and at 510 * 2064 + 12 =
      // 1052652 in the other.
      auto r = image_.read_at((s + i) * layout_.stride + layout_.offset,
                              std::span<std::uint8_t>(out.data() + i * kSectorBytes, kSectorBytes));
      if (!r) return tl::unexpected(r.error());
      if (*r == ImageFile::Read::EndOfFile) return tl::unexpected(SacdReadError::of(K::Truncated, s + i));
    }
    return out;
  }

  tl::expected<Bytes, SacdReadError> signed_sector(std::uint64_t s, std::string_view sig) const {
    auto b = sectors(s, 1);
    if (b && !has_signature(*b, sig)) return tl::unexpected(signature_error(s, sig, *b));
    return b;
  }

  // Decoding the found bytes as lossy UTF-8 keeps the message valid text even when the sector
  // holds arbitrary bytes.
  static SacdReadError signature_error(std::uint64_t s, std::string_view sig, const Bytes& b) {
    return SacdReadError::with_text(
        K::NotSacd, fmt::format("сектор {}: ожидалось {}, а там {}", s, sig,
                                shared_types::text::lossy_utf8(std::span<const std::uint8_t>(b.data(), 8))));
  }

  // The first of max(toc_len, 8) sectors from the area TOC that carries sig.
  tl::expected<Bytes, SacdReadError> find_list(std::uint64_t area, std::uint64_t toc_len, std::string_view sig) const {
    // At least 8 sectors are searched even when the catalogue states a shorter length. The search
    // stops at the first match, so a cut image fails only if the cut comes before the list.
    const std::uint64_t span = std::max<std::uint64_t>(toc_len, 8);
    for (std::uint64_t i = 0; i < span; ++i) {
      auto b = sectors(area + i, 1);
      if (!b) return b;
      if (has_signature(*b, sig)) return b;
    }
    return tl::unexpected(
        SacdReadError::with_text(K::NotSacd, fmt::format("в каталоге области за {} секторов нет {}", span, sig)));
  }

  Layout layout() const { return layout_; }

 private:
  const ImageFile& image_;
  Layout layout_;
};

// Without text channels the stored code is ignored and 2 is used, which decode treats as ISO
// 8859-1.
std::uint8_t charset_of(const Bytes& toc, std::size_t channels_at, std::size_t code_at) {
  return toc[channels_at] != 0 ? toc[code_at] : 2;
}

// Minute, second and frame bytes at 75 frames a second: 01:01:01 is 4500 + 75 + 1 = 4576.
std::uint64_t timecode_frames(const Bytes& b, std::size_t at) {
  return std::uint64_t{b[at]} * 4500 + std::uint64_t{b[at + 1]} * 75 + b[at + 2];
}

// Fills the track texts from one entry of the area text.
void read_entry(const Bytes& data, std::size_t pos, std::uint8_t charset, SacdTrack& track) {
  // The first byte counts the items and the next three are passed over. The caller must make sure
  // that pos + 4 is within data.
  const std::size_t items = data[pos];
  std::size_t q = pos + 4;
  // Indexed by item type, so slot 0 stays empty. A later item of the same type replaces an earlier
  // one, and decoding waits until the last one is known.
  std::array<std::optional<std::span<const std::uint8_t>>, 5> kept;
  for (std::size_t n = 0; n < items && q < data.size(); ++n) {
    const std::uint8_t type = data[q];
    // The type may be the last byte of data; subspan must not start past the end.
    const std::size_t from = std::min(q + 2, data.size());
    const auto body = text::up_to_zero(std::span<const std::uint8_t>(data).subspan(from));
    if (type >= 1 && type <= 4) kept[type] = body;
    // Type byte, one more byte, text and its zero, rounded up to 4: a one-letter text takes (1 +
    // 6) / 4 * 4 = 4 bytes.
    q += (body.size() + 3 + 3) / 4 * 4;
  }
  auto put = [&](int type, std::optional<std::string>& field) {
    if (kept[type]) field = text::decode(*kept[type], charset);
  };
  put(1, track.title);
  put(2, track.performer);
  put(3, track.songwriter);
  put(4, track.composer);
}

// An area is either read, skipped with a reason, or ends the whole read.
struct AreaOutcome {
  // read_area sets exactly one of the two.
  std::optional<SacdArea> area;
  std::optional<std::string> skipped;
};

tl::expected<AreaOutcome, SacdReadError> read_area(const Reader& reader, std::uint64_t first, bool multichannel) {
  auto head = reader.signed_sector(first, multichannel ? "MULCHTOC" : "TWOCHTOC");
  if (!head) return tl::unexpected(head.error());
  const Bytes& t = *head;
  const std::uint64_t toc_len = be(t, 10, 2);

  // The format checks come before the track count and lists, so an area this reader can't use is
  // skipped without judging the rest of its catalogue.
  if (t[20] != 4) return AreaOutcome{{}, fmt::format("fs_code {}: читатель знает только 4 (DSD64)", t[20])};
  SacdArea area;
  // Only the low four bits choose the layout: 0x17 counts as 7.
  switch (t[21] & 0x0F) {
    case 0: return AreaOutcome{{}, "область сжата DST: распаковщика в этом читателе нет"};
    case 2: area.frame_format = FrameFormat::PlainDsd3v14; break;
    case 3: area.frame_format = FrameFormat::PlainDsd3v16; break;
    default: return AreaOutcome{{}, fmt::format("frame_format {}: раскладка кадра неизвестна", t[21] & 0x0F)};
  }
  if (t[32] != 2)
    return AreaOutcome{{}, fmt::format("области из {} каналов: кадр и его размер считаются иначе", t[32])};
  // One byte, so at most 255 tracks. Each list sector then just fits: 8 + 4 * 255 = 1028 starts
  // the second column and 1028 + 4 * 255 = 2048 ends it.
  const std::size_t count = t[69];
  if (count == 0)
    return tl::unexpected(
        SacdReadError::with_text(K::NotSacd, fmt::format("в области {} треков — вне диапазона 1..{}", 0, 255)));

  area.track_area_start = be(t, 72, 4);
  auto list1 = reader.find_list(first, toc_len, "SACDTRL1");
  if (!list1) return tl::unexpected(list1.error());
  auto list2 = reader.find_list(first, toc_len, "SACDTRL2");
  if (!list2) return tl::unexpected(list2.error());

  const std::uint8_t charset = charset_of(t, 80, 90);
  std::optional<Bytes> texts;
  if (const std::uint64_t pos = be(t, 128, 2); pos != 0) {
    // Takes the text up to the end of the area TOC, at most 32 sectors: length 40 and position 5
    // give 32. A position at or past the length still gets one sector.
    const std::uint64_t k = pos < toc_len ? std::min<std::uint64_t>(toc_len - pos, 32) : 1;
    auto b = reader.sectors(first + pos, k);
    if (!b) return tl::unexpected(b.error());
    if (!has_signature(*b, "SACDTTxt")) return tl::unexpected(Reader::signature_error(first + pos, "SACDTTxt", *b));
    texts = std::move(*b);
  }

  // Sectors per group of three frames, and where each frame of a group begins.
  static constexpr std::uint64_t kGroup[2] = {14, 16};
  // Must agree with the tables in frames.cpp, or a track accepted here would be read from other
  // sectors.
  static constexpr std::uint64_t kFirstSector[2][3] = {{0, 4, 9}, {0, 5, 10}};
  const std::size_t layout = area.frame_format == FrameFormat::PlainDsd3v14 ? 0 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    SacdTrack track;
    track.number = static_cast<std::uint32_t>(i + 1);
    track.start_sector = be(*list1, 8 + 4 * i, 4);
    track.length_sectors = be(*list1, 1028 + 4 * i, 4);
    track.start_frame = timecode_frames(*list2, 8 + 4 * i);
    track.length_frames = timecode_frames(*list2, 1028 + 4 * i);
    // Multiplied before dividing, and rounded down: one frame gives 13 ms.
    track.duration_ms = track.length_frames * 1000 / 75;
    const std::uint64_t f = track.start_frame;
    // With the area at 1000 and 14 sectors a group, frame 5 gives 1000 + 14 + 9 = 1023. A mismatch
    // with the listed sector ends the whole read instead of skipping the area.
    const std::uint64_t computed = area.track_area_start + f / 3 * kGroup[layout] + kFirstSector[layout][f % 3];
    if (computed != track.start_sector)
      return tl::unexpected(SacdReadError::of(K::Geometry, i + 1, f, computed, track.start_sector));
    if (texts) {
      // Counted from the start of the text block; 0 means the track has no texts, and an entry
      // without room for its four-byte head is ignored.
      const std::size_t pos = be(*texts, 8 + 2 * i, 2);
      if (pos != 0 && pos + 4 <= texts->size()) read_entry(*texts, pos, charset, track);
    }
    area.tracks.push_back(std::move(track));
  }
  area.track_area_end = be(t, 76, 4);
  area.sector_size = reader.layout().stride;
  area.sector_offset = reader.layout().offset;
  area.multichannel_toc = multichannel;
  return AreaOutcome{std::move(area), {}};
}

}  // namespace

tl::expected<SacdToc, SacdReadError> read_toc(const ImageFile& image) {
  std::optional<Layout> chosen;
  std::optional<SacdReadError> first_failure;
  bool any_read = false;
  Bytes master;
  for (const Layout& l : kLayouts) {
    auto b = Reader(image, l).sectors(kMasterSector, 1);
    if (!b) {
      // Keeps the plain layout's error, which is the one reported when neither layout can read
      // sector 510. If either could, the answer is NotSacd instead.
      if (!first_failure) first_failure = b.error();
      continue;
    }
    any_read = true;
    if (has_signature(*b, "SACDMTOC")) {
      chosen = l;
      master = std::move(*b);
      break;
    }
  }
  if (!chosen) {
    if (any_read)
      return tl::unexpected(SacdReadError::with_text(
          K::NotSacd,
          fmt::format("сектор {}: ожидалось SACDMTOC, ни в одной раскладке секторов его нет", kMasterSector)));
    return tl::unexpected(*first_failure);
  }
  const Reader reader(image, *chosen);

  SacdToc toc;
  toc.text_charset = charset_of(master, 128, 138);
  auto mtext = reader.signed_sector(kMasterTextSector, "SACDText");
  if (!mtext) return tl::unexpected(mtext.error());
  std::optional<std::string>* fields[] = {&toc.album_title,  &toc.album_artist, &toc.album_publisher,
                                          &toc.album_rights, &toc.disc_title,   &toc.disc_artist};
  // Runs parallel to fields: the position stored at offsets[i] belongs to fields[i].
  const std::size_t offsets[] = {16, 18, 20, 22, 32, 34};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t pos = be(*mtext, offsets[i], 2);
    if (pos == 0 || pos >= kSectorBytes) continue;
    *fields[i] = text::decode(text::up_to_zero(std::span<const std::uint8_t>(*mtext).subspan(pos)), toc.text_charset);
  }

  std::optional<std::string> first_skip;
  bool tried = false;
  const std::pair<std::size_t, bool> pointers[] = {{64, false}, {72, true}};
  for (const auto& [at, multichannel] : pointers) {
    const std::uint32_t first = be(master, at, 4);
    if (first == 0) continue;
    tried = true;
    auto outcome = read_area(reader, first, multichannel);
    // An error here also discards an area already read through the first pointer.
    if (!outcome) return tl::unexpected(outcome.error());
    if (outcome->area) {
      toc.areas.push_back(std::move(*outcome->area));
    } else if (!first_skip) {
      first_skip = outcome->skipped;
    }
  }
  // With no areas and tried set, each area followed was skipped, so first_skip holds a value.
  if (toc.areas.empty())
    return tl::unexpected(SacdReadError::with_text(
        K::Unsupported, tried ? *first_skip : "в образе нет ни одной аудио-области: оба указателя каталога пусты"));

  toc.album_catalog_number = text::catalog_number(std::span<const std::uint8_t>(master).subspan(24, 16));
  toc.disc_catalog_number = text::catalog_number(std::span<const std::uint8_t>(master).subspan(88, 16));
  // Year 0 means no date at all; month and day are stored as found.
  if (const auto year = static_cast<std::uint16_t>(be(master, 120, 2)); year != 0)
    toc.disc_date = DiscDate{year, master[122], master[123]};
  toc.hybrid = (master[80] & 0x80) != 0;
  toc.album_set_size = static_cast<std::uint16_t>(be(master, 16, 2));
  toc.album_sequence_number = static_cast<std::uint16_t>(be(master, 18, 2));
  return toc;
}

std::optional<std::string> format_disc_date(const SacdToc& toc) {
  if (!toc.disc_date) return std::nullopt;
  const auto& d = *toc.disc_date;
  // Month 0 leaves the year alone, while day 0 is still printed, as in 2003-05-00.
  if (d.month == 0) return fmt::format("{:04}", d.year);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::optional<std::uint32_t> disc_number(const SacdToc& toc) {
  if (toc.album_sequence_number == 0) return std::nullopt;
  return toc.album_sequence_number;
}

std::optional<std::uint32_t> disc_total(const SacdToc& toc) {
  if (toc.album_set_size == 0) return std::nullopt;
  return toc.album_set_size;
}

}  // namespace toc
}  // namespace sacd
