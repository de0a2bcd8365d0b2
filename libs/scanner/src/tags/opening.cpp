/*
 * Opens a file and turns it into tags, or into an error that tells a failed read from damaged
 * content and from an unknown type. One FdStream serves the head, the caller's hook, the type
 * detection and the reader, and it remembers its first failed read; that error is checked after
 * each stage, before the stage's own result is believed. DSF files leave this path early: their
 * ID3 block is read by path and parsed from memory.
 */
#include "scanner/tags/opening.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include <id3v2framefactory.h>
#include <mpegfile.h>
#include <tbytevectorstream.h>

#include <fmt/core.h>

#include "dsd/id3_block.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "scanner/tags/file_types.hpp"
#include "scanner/tags/sniff.hpp"
#include "tags/fd_stream.hpp"
#include "tags/id3_frames.hpp"
#include "tags/taglib.hpp"

namespace scanner::opening {
namespace {

using tags::FileType;
using tags::Tag;
using tags::TaggedFile;
using Error = TagOpenError;

tl::unexpected<Error> unreadable(std::string_view reason) {
  return tl::unexpected(Error{Error::Kind::Unreadable, fmt::format("файл не читается: {}", reason)});
}

tl::unexpected<Error> malformed() {
  return tl::unexpected(Error{Error::Kind::Malformed, "читатель тегов не принял содержимое файла"});
}

tl::expected<TaggedFile, Error> read_typed(FileType type, tags::FdStream& stream) {
  auto file = tags::file_type_info(type).read(stream);
  if (!file) return malformed();
  return std::move(*file);
}

// The DSF route: the ID3 block when the head is a DSF head and reads.
std::optional<TaggedFile> dsf_route(const std::filesystem::path& path, const std::vector<std::uint8_t>& head) {
  // An empty result here or below is no error: the caller goes on to ordinary type detection.
  if (!dsd::dsf::looks_like_dsf(head)) return std::nullopt;
  const auto info = dsd::dsf::read_header(path);
  if (!info) return std::nullopt;
  return read_dsd_tags(path, *info);
}

}  // namespace

tl::expected<TaggedFile, Error> open_tagged_checked(const std::filesystem::path& path, bool pictures) {
  return open_tagged_checked(path, pictures, {});
}

tl::expected<TaggedFile, Error> open_tagged_checked(const std::filesystem::path& path, bool pictures,
                                                    const std::function<void(const ReadAt&)>& before_parse) {
  // Declared at function level so that it lives through the parse; it exists only when pictures
  // are not wanted.
  std::optional<tags::taglib::TagsOnly> tags_only;
  if (!pictures) tags_only.emplace();
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) return unreadable(file.error().message);
  const auto info = platform::info_of(*file);
  if (!info) return unreadable(info.error().message);
  if (info->kind != platform::FileKind::file)
    return unreadable(std::strerror(info->kind == platform::FileKind::directory ? EISDIR : EINVAL));
  // The handle moves into the stream here, so later reads go through the stream and not through
  // file.
  tags::FdStream stream(std::move(*file), platform::utf8_of(path));
  const auto read_at = [&](std::uint64_t at, std::size_t n) { return stream.read_at(at, n); };
  const auto head = stream.read_at(0, 12);
  if (stream.error()) return unreadable(stream.error()->message);
  // The hook gets the same reader as the parser, so a read that fails inside it is reported as
  // unreadable and the parse is not begun.
  if (before_parse) {
    before_parse(read_at);
    if (stream.error()) return unreadable(stream.error()->message);
  }

  if (auto dsf = dsf_route(path, head)) return std::move(*dsf);

  auto type = tags::sniff_content(read_at);
  // The extension is asked only when the content gave no answer, so a misnamed file is still
  // opened by what it holds.
  if (!type) type = tags::type_from_extension(platform::utf8_of(path.extension()));
  // Checked before the missing type, because a failed read can also leave the content
  // unrecognised.
  if (stream.error()) return unreadable(stream.error()->message);
  if (!type) return tl::unexpected(Error{Error::Kind::UnknownType, "тип файла по содержимому не определён"});

  // Starts as malformed so that an exception in the reader leaves that answer standing.
  tl::expected<TaggedFile, Error> result = malformed();
  try {
    result = read_typed(*type, stream);
  } catch (const std::exception&) {
    // The reader does not throw by design; memory exhaustion on a damaged
    // size field is the case met in practice.
  }
  // A read that failed half-way looks like damaged content to the reader.
  if (stream.error()) return unreadable(stream.error()->message);
  return result;
}

std::optional<TaggedFile> open_tagged(const std::filesystem::path& path) {
  auto file = open_tagged_checked(path);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::optional<TaggedFile> read_dsd_tags(const std::filesystem::path& path, const dsd::DsfInfo& info) {
  const auto block = dsd::read_id3_block(path, info.metadata_offset);
  // Two layers: the outer is empty when the read failed, the inner when there is no block. Both
  // mean no tags here.
  if (!block || !*block) return std::nullopt;
  return parse_id3_block(**block);
}

std::optional<TaggedFile> parse_id3_block(std::span<const std::uint8_t> bytes) {
  // 10 bytes is the length of an ID3v2 header.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return std::nullopt;
  const auto clean = tags::id3v2_without_empty_frames(bytes);
  // From here bytes may view clean, which therefore has to stay alive until data has been filled.
  if (clean) bytes = *clean;
  TagLib::ByteVector data(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(data);
  // The false turns off the reading of audio properties, as the block holds a tag and no audio
  // frames.
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return std::nullopt;
  // The type is Mpeg for a block from a DSF file too, since it says how the tag was parsed and not
  // where it came from.
  TaggedFile f{FileType::Mpeg, {}, {}};
  f.tags.push_back(tags::taglib::from_id3v2(*file.ID3v2Tag()));
  return f;
}

}  // namespace scanner::opening
