/*
 * Builds ID3v2, ID3v1 and APEv2 tags and RIFF or AIFF style chunks byte by byte, so tests control
 * their exact layout. Frame builders return an id with a finished body, and id3v2 adds the frame
 * headers and the tag header. The version given to a frame builder must match the one given to
 * id3v2, since it decides both text encoding and size format. The finished bytes are put into
 * files with prepend, append or add_chunks, which read the whole file and write it back.
 */
#include "tag_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tag_fixtures {
namespace {

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_le32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s <= 24; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Stores 7 bits per byte with the top bit clear, so a size can't look like an MPEG sync mark. 300
// becomes 00 00 02 2C, as 2 * 128 + 44. Four bytes hold 28 bits, so the value must stay below
// 2^28.
void put_synchsafe(Bytes& b, std::uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) b.push_back(static_cast<std::uint8_t>((v >> s) & 0x7F));
}

void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

bool ascii(const std::string& s) {
  // Read as unsigned char, because a signed char would be negative from 0x80 on and pass the test.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// UTF-8 to UTF-16LE with a byte-order mark (v2.3 has no UTF-8).
Bytes utf16(const std::string& s) {
  Bytes out{0xFF, 0xFE};
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t n = 1;
    // The lead byte gives the sequence length and the top bits of the code point; each following
    // byte adds 6 bits. C3 A9 gives 0xE9, written as E9 00. The input must be complete, valid
    // UTF-8, since the following bytes are taken unchecked.
    if (c >= 0xF0) {
      cp = c & 0x07, n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, n = 2;
    }
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    const auto unit = [&](std::uint32_t u) {
      out.push_back(static_cast<std::uint8_t>(u));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
    // which splits into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Encoding byte plus the encoded text; `terminated` adds the end mark.
Bytes encoded(const std::string& s, int version, bool terminated) {
  Bytes b;
  // Encoding 3 is UTF-8, which v2.4 brought in. Older versions get 0 (Latin-1) for plain ASCII and
  // 1 (UTF-16) for the rest. The end mark is as wide as a code unit: one zero byte, or two for
  // UTF-16.
  if (version >= 4) {
    b.push_back(3);
    put(b, s);
    if (terminated) b.push_back(0);
  } else if (ascii(s)) {
    b.push_back(0);
    put(b, s);
    if (terminated) b.push_back(0);
  } else {
    b.push_back(1);
    const auto u = utf16(s);
    b.insert(b.end(), u.begin(), u.end());
    if (terminated) b.insert(b.end(), {0, 0});
  }
  return b;
}

// The text after the encoding byte of `encoded`, for a second string of the
// same encoding.
void append_same_encoding(Bytes& body, const std::string& s, std::uint8_t encoding) {
  if (encoding == 1) {
    const auto u = utf16(s);
    body.insert(body.end(), u.begin(), u.end());
  } else {
    put(body, s);
  }
}

}  // namespace

Id3Frame text_frame(const std::string& id, const std::vector<std::string>& values, int version) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Appended as a char, because the literal "\0" would count as an empty string and add nothing.
    if (i) joined += '\0';
    joined += values[i];
  }
  // Before v2.4 several values share one string split by slashes: A and B become "A/B", where v2.4
  // has a zero byte between them.
  if (version < 4 && values.size() > 1) {
    joined.clear();
    for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? "/" : "") + values[i];
  }
  return {id, encoded(joined, version, false)};
}

Id3Frame txxx(const std::string& description, const std::string& value, int version) {
  auto body = encoded(description, version, true);
  // One encoding byte covers both strings, so the value follows the choice made for the
  // description.
  append_same_encoding(body, value, body[0]);
  return {"TXXX", body};
}

Id3Frame ufid(const std::string& owner, const std::string& identifier) {
  Bytes body;
  put(body, owner);
  body.push_back(0);
  // The identifier has no end mark; it runs to the end of the frame.
  put(body, identifier);
  return {"UFID", body};
}

namespace {
Id3Frame language_frame(const std::string& id, const std::string& description, const std::string& text, int version) {
  auto desc = encoded(description, version, true);
  // The language code stands between the encoding byte and the description, so the output of
  // encoded is split after its first byte. An empty description in v2.3 with text "x" gives 0,
  // "eng", 0, "x".
  Bytes body{desc[0]};
  put(body, "eng");
  body.insert(body.end(), desc.begin() + 1, desc.end());
  append_same_encoding(body, text, desc[0]);
  return {id, body};
}
}  // namespace

Id3Frame uslt(const std::string& text, int version) { return language_frame("USLT", "", text, version); }

Id3Frame comm(const std::string& description, const std::string& text, int version) {
  return language_frame("COMM", description, text, version);
}

// URL frames carry no encoding byte; the body is the bare address.
Id3Frame url_frame(const std::string& id, const std::string& url) {
  Bytes body;
  put(body, url);
  return {id, body};
}

Id3Frame apic(const std::string& mime, std::uint8_t type, const Bytes& data, int version) {
  Bytes body{static_cast<std::uint8_t>(version >= 4 ? 3 : 0)};
  put(body, mime);
  body.push_back(0);
  body.push_back(type);
  body.push_back(0);  // empty description
  body.insert(body.end(), data.begin(), data.end());
  return {"APIC", body};
}

Bytes id3v2(const std::vector<Id3Frame>& frames, int version, std::size_t padding) {
  Bytes body;
  for (const auto& f : frames) {
    put(body, f.id);
    const auto size = static_cast<std::uint32_t>(f.body.size());
    // Frame sizes are synchsafe from v2.4 on and plain big-endian before. 200 is 00 00 01 48 in
    // the first form and 00 00 00 C8 in the second.
    if (version >= 4)
      put_synchsafe(body, size);
    else
      put_be32(body, size);
    // Two flag bytes, none set.
    body.insert(body.end(), {0, 0});
    body.insert(body.end(), f.body.begin(), f.body.end());
  }
  body.insert(body.end(), padding, 0);
  Bytes tag{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, 0};
  // The tag size is synchsafe in either version. It counts the padding but not the 10-byte header.
  put_synchsafe(tag, static_cast<std::uint32_t>(body.size()));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

Bytes ape_tag(const std::vector<ApeItem>& items) {
  Bytes body;
  for (const auto& item : items) {
    put_le32(body, static_cast<std::uint32_t>(item.value.size()));
    // The item type sits in bits 1 and 2, hence the shift; bit 0, the read-only flag, stays clear.
    put_le32(body, static_cast<std::uint32_t>(item.type) << 1);
    put(body, item.key);
    body.push_back(0);
    put(body, item.value);
  }
  const auto header = [&](bool is_header) {
    Bytes h;
    put(h, "APETAGEX");
    put_le32(h, 2000);
    // The size covers the items and the 32-byte footer, not the header, and is the same in both
    // blocks.
    put_le32(h, static_cast<std::uint32_t>(body.size() + 32));
    put_le32(h, static_cast<std::uint32_t>(items.size()));
    put_le32(h, 0x80000000u | (is_header ? 0x20000000u : 0));  // has header; this is the header
    h.insert(h.end(), 8, 0);
    return h;
  };
  Bytes tag = header(true);
  tag.insert(tag.end(), body.begin(), body.end());
  const auto footer = header(false);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album, const std::string& year,
            std::uint8_t track, std::uint8_t genre) {
  Bytes tag;
  put(tag, "TAG");
  // Fields have fixed widths: longer text is cut and shorter text filled with zeros, which keeps
  // the tag at 128 bytes.
  const auto field = [&](const std::string& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) tag.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
  };
  field(title, 30);
  field(artist, 30);
  field(album, 30);
  field(year, 4);
  field("", 28);
  // A zero byte here marks the next one as a track number, the ID3v1.1 layout, which shortens the
  // comment to 28 bytes.
  tag.push_back(0);
  tag.push_back(track);
  tag.push_back(genre);
  return tag;
}

Bytes chunk(const std::string& id, const Bytes& data, bool big_endian) {
  Bytes c;
  put(c, id);
  if (big_endian)
    put_be32(c, static_cast<std::uint32_t>(data.size()));
  else
    put_le32(c, static_cast<std::uint32_t>(data.size()));
  c.insert(c.end(), data.begin(), data.end());
  // Chunks start at even offsets. The pad byte isn't counted in the size: 5 bytes of data are
  // stored as size 5 and take up 6.
  if (data.size() % 2) c.push_back(0);
  return c;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file that can't be opened reads as empty, so append and prepend then create it with just the
// new bytes.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void prepend(const std::filesystem::path& path, const Bytes& bytes) {
  auto all = bytes;
  // The old content must be read before write_file, which truncates the file.
  const auto old = read_file(path);
  all.insert(all.end(), old.begin(), old.end());
  write_file(path, all);
}

void append(const std::filesystem::path& path, const Bytes& bytes) {
  auto all = read_file(path);
  all.insert(all.end(), bytes.begin(), bytes.end());
  write_file(path, all);
}

void add_chunks(const std::filesystem::path& path, const std::vector<Bytes>& chunks) {
  auto all = read_file(path);
  if (all.size() < 12) throw std::runtime_error("not a chunked file");
  // FORM files begin with F and hold big-endian sizes; everything else is treated as little-endian
  // like RIFF. The chunks passed in must be built with the same byte order.
  const bool big_endian = all[0] == 'F';
  // Pads an odd file first, so the added chunks start at an even offset.
  if (all.size() % 2) all.push_back(0);
  for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  // The outer size leaves out the 4-byte id and the size field itself. It is patched in place at
  // bytes 4 to 7, so readers reach the new chunks.
  const auto size = static_cast<std::uint32_t>(all.size() - 8);
  for (int i = 0; i < 4; ++i)
    all[4 + i] = static_cast<std::uint8_t>(big_endian ? size >> (24 - 8 * i) : size >> (8 * i));
  write_file(path, all);
}

// The line is interpreted by the shell, so callers must quote paths with spaces or special
// characters themselves.
bool shell(const std::string& line) { return std::system(line.c_str()) == 0; }

// command -v succeeds when the shell can find the program, without running it.
bool have(const std::string& program) { return shell("command -v " + program + " >/dev/null 2>&1"); }

}  // namespace tag_fixtures
