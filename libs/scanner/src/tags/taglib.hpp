#pragma once

// TagLib's tags turned into our generic items; private to the tag reader.

#include <apetag.h>
#include <asftag.h>
#include <flacpicture.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mp4tag.h>
#include <tstring.h>
#include <xiphcomment.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scanner/tags/tag.hpp"

namespace scanner::tags::taglib {

std::string utf8(const TagLib::String& s);

// Whether the readers of this thread copy pictures out of TagLib's tags;
// false inside a TagsOnly scope (the probe needs no picture bytes).
bool pictures_wanted() noexcept;
class TagsOnly {
 public:
  TagsOnly() noexcept;
  ~TagsOnly();
  TagsOnly(const TagsOnly&) = delete;
  TagsOnly& operator=(const TagsOnly&) = delete;

 private:
  bool before_;
};

Tag from_id3v2(const TagLib::ID3v2::Tag& tag);
Tag from_id3v1(const TagLib::ID3v1::Tag& tag);
// `file_order`: the item names as they stand in the file (see
// ape_item_order); items it does not name follow in TagLib's order.
Tag from_ape(const TagLib::APE::Tag& tag, std::span<const std::string> file_order = {});

// The item names of an APE tag's item area, in file order, each once.
std::vector<std::string> ape_item_order(std::span<const std::uint8_t> items);
// One field name of a Vorbis comment block and its values, in file order.
struct VorbisField {
  std::string name;
  std::vector<std::string> values;
};

// The fields of a Vorbis comment block (from its vendor length on), grouped
// by name (ASCII case folded) in the order the names first appear, at most
// kMaxTagItems values a name. Bytes of a value that are not UTF-8 become
// U+FFFD. What cannot be read ends the list.
std::vector<VorbisField> vorbis_fields(std::span<const std::uint8_t> block);

// `fields`: the block as vorbis_fields read it. TagLib's own fields are
// taken only without them: it drops every field whose text is not UTF-8.
Tag from_xiph(const TagLib::Ogg::XiphComment& tag, std::span<const VorbisField> fields = {});

// `file_order`: the item names as the ilst atom holds them (freeform items
// as "----:mean:name"); items it does not name follow in TagLib's order.
Tag from_mp4(const TagLib::MP4::Tag& tag, std::span<const std::string> file_order = {});
Picture from_flac_picture(const TagLib::FLAC::Picture& picture);
// The content description and the attributes, by the reader's own names
// for them (which are the Vorbis comment names).
Tag from_asf(TagLib::ASF::Tag& tag);

}  // namespace scanner::tags::taglib
