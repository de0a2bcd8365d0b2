#pragma once

// Tag blocks the usual tools do not write (or not with the control a test
// needs): ID3v2 frames of our choosing, APEv2 tags, ID3v1, AIFF text chunks
// and RIFF chunks, plus the splicing of them into files made by sox/ffmpeg.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tag_fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Id3Frame {
  std::string id;  // four letters
  Bytes body;      // everything after the frame header
};

// Frame bodies. Texts are written as UTF-8 (v2.4) or, for v2.3, Latin-1
// when they fit and UTF-16 with a byte-order mark otherwise.
Id3Frame text_frame(const std::string& id, const std::vector<std::string>& values, int version = 4);
Id3Frame txxx(const std::string& description, const std::string& value, int version = 4);
Id3Frame ufid(const std::string& owner, const std::string& identifier);
Id3Frame uslt(const std::string& text, int version = 4);
Id3Frame comm(const std::string& description, const std::string& text, int version = 4);
Id3Frame url_frame(const std::string& id, const std::string& url);
Id3Frame apic(const std::string& mime, std::uint8_t type, const Bytes& data, int version = 4);

// A whole ID3v2.3 or v2.4 tag (header, frames, optional zero padding).
Bytes id3v2(const std::vector<Id3Frame>& frames, int version = 4, std::size_t padding = 0);

struct ApeItem {
  std::string key;
  std::string value;  // text (several values separated by a zero byte) or bytes
  enum class Type { Text = 0, Binary = 1, Locator = 2 } type = Type::Text;
};
// An APEv2 tag with header and footer.
Bytes ape_tag(const std::vector<ApeItem>& items);

// A 128-byte ID3v1.1 tag.
Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album, const std::string& year,
            std::uint8_t track, std::uint8_t genre);

// One chunk: id, size (big-endian for AIFF, little-endian for RIFF), data,
// a pad byte when the size is odd.
Bytes chunk(const std::string& id, const Bytes& data, bool big_endian);

Bytes text(const std::string& s);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// Puts bytes before a file's content, or after it.
void prepend(const std::filesystem::path& path, const Bytes& bytes);
void append(const std::filesystem::path& path, const Bytes& bytes);

// Adds chunks at the end of a FORM (AIFF) or RIFF (WAVE) file and fixes the
// outer size.
void add_chunks(const std::filesystem::path& path, const std::vector<Bytes>& chunks);

// Runs a shell line; true on exit code 0.
bool shell(const std::string& line);
bool have(const std::string& program);

}  // namespace tag_fixtures
