#pragma once

// Opening a file for its tags and pictures.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "dsd/dsf.hpp"
#include "scanner/tags/tag.hpp"

namespace scanner::opening {

// Why a file gave no tagged file: the file could not be opened or read
// (Unreadable), its content is of no type the reader knows (UnknownType), or
// the reader rejected the content (Malformed). Russian texts.
struct TagOpenError {
  enum class Kind { Unreadable, UnknownType, Malformed };
  Kind kind;
  std::string message;
};

// Opens the file ourselves first (so that input/output failures are told
// apart from content failures), settles the type from the content (the
// extension only where the content has no signature), then reads the
// properties and tags. A DSF file goes through its ID3 block; one whose
// header or block fails is tried like any other file.
// With `pictures` false the tags come without their pictures, whose bytes
// are never copied (the probe needs none).
tl::expected<tags::TaggedFile, TagOpenError> open_tagged_checked(const std::filesystem::path& path,
                                                                 bool pictures = true);

// Reads of the open file: up to n bytes at an offset, fewer at its end.
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t n)>;
// The same, with `before_parse` called once the file is open and before its
// tags are parsed, given reads of it (a caller that takes a lock by what the
// file's head says need not open the file a second time).
tl::expected<tags::TaggedFile, TagOpenError> open_tagged_checked(
    const std::filesystem::path& path, bool pictures, const std::function<void(const ReadAt&)>& before_parse);

// The same with every failure as nothing.
std::optional<tags::TaggedFile> open_tagged(const std::filesystem::path& path);

// The tags of a DSF file's ID3 block; nothing when there is no offset, the
// offset is past the end, the block does not start with "ID3" or cannot be read.
std::optional<tags::TaggedFile> read_dsd_tags(const std::filesystem::path& path, const dsd::DsfInfo& info);

// A whole ID3v2 block given as an in-memory MPEG stream: only its tags and
// pictures mean something (the type is Mpeg, the properties empty).
std::optional<tags::TaggedFile> parse_id3_block(std::span<const std::uint8_t> bytes);

}  // namespace scanner::opening
