/*
 * Reads files at explicit offsets or whole under a size cap, and creates private folders, all on
 * top of the platform layer. Platform errors are turned here into the forms callers get: plain
 * text, a ReadFailure, a WholeReadFailure kind with its code, or a std::error_code. Reader holds
 * the open file, and read_whole uses one for its own loop.
 */
#include "shared_types/file.hpp"
#include "shared_types/expected.hpp"

#include <utility>

namespace shared_types::file {

tl::expected<Reader, std::string> Reader::open(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) return tl::unexpected(std::move(file.error().message));
  return Reader(std::move(*file));
}

tl::expected<std::uint64_t, std::string> Reader::size() const {
  auto info = platform::info_of(file_);
  if (!info) return tl::unexpected(std::move(info.error().message));
  return info->size;
}

tl::expected<std::size_t, ReadFailure> Reader::read_some(std::uint64_t pos, std::span<std::uint8_t> out) const {
  auto got = platform::read_at(file_, out, pos);
  if (!got) return tl::unexpected(ReadFailure{false, std::move(got.error().message), got.error().code});
  return *got;
}

// Makes a single read_some call; any count below out.size() is a failure with the flag true and
// code 0, which tells it from a platform error (flag false, the platform's code).
tl::expected<void, ReadFailure> Reader::read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const {
  auto got = read_some(pos, out);
  if (!got) return shared_types::forward_error(got);
  if (*got < out.size()) return tl::unexpected(ReadFailure{true, kShortRead, 0});
  return {};
}

tl::expected<std::string, WholeReadFailure> read_whole(const std::filesystem::path& path, std::uint64_t cap) {
  using Kind = WholeReadFailure::Kind;
  // A FIFO does not hold the open (the platform's read mode); it is refused
  // below, as are folders and devices.
  auto handle = platform::open_file(path, platform::OpenMode::read);
  if (!handle) {
    // Windows opens no folder as a file: what is there tells a folder from
    // a file that cannot be read.
    if (auto there = platform::info_of(path); there && there->kind != platform::FileKind::file)
      return tl::unexpected(WholeReadFailure{Kind::NotRegular, 0});
    return tl::unexpected(WholeReadFailure{Kind::Unreadable, handle.error().code});
  }
  const Reader file(std::move(*handle));
  // Asked of the open handle, not the path, so the kind and size belong to the file being read
  // even if the path is replaced meanwhile.
  auto info = platform::info_of(file.handle());
  if (!info) return tl::unexpected(WholeReadFailure{Kind::Unreadable, info.error().code});
  if (info->kind != platform::FileKind::file) return tl::unexpected(WholeReadFailure{Kind::NotRegular, 0});
  // Refuses early, before any byte is read; a file of exactly cap bytes passes.
  if (info->size > cap) return tl::unexpected(WholeReadFailure{Kind::TooLarge, 0});
  std::string bytes;
  char chunk[65536];
  for (;;) {
    // The bytes gathered so far are also the next offset, so short reads need no extra
    // bookkeeping; only a read of 0 ends the loop.
    auto got = file.read_some(bytes.size(), std::span(reinterpret_cast<std::uint8_t*>(chunk), sizeof chunk));
    if (!got) return tl::unexpected(WholeReadFailure{Kind::Unreadable, got.error().code});
    if (*got == 0) break;
    bytes.append(chunk, *got);
    // Checked again because the file may grow after its size was taken: with cap 100000, chunks of
    // 65536 and 40000 make 105536 and fail. The text thus never exceeds cap by more than one
    // chunk.
    if (bytes.size() > cap) return tl::unexpected(WholeReadFailure{Kind::TooLarge, 0});
  }
  return bytes;
}

namespace {

// Shared by the two functions below, which differ only in the tighten flag they pass on.
tl::expected<void, std::error_code> private_folder(const std::filesystem::path& dir, bool tighten) {
  auto made = platform::make_private_folder(dir, tighten);
  if (!made) return tl::unexpected(platform::error_code_of(made.error()));
  return {};
}

}  // namespace

tl::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir) {
  return private_folder(dir, false);
}

tl::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir) {
  return private_folder(dir, true);
}

tl::expected<OpenablePath, std::string> OpenablePath::of(const std::filesystem::path& path) {
  auto held = platform::OpenablePath::of(path);
  if (!held) return tl::unexpected(std::move(held.error().message));
  return OpenablePath(std::move(*held));
}

}  // namespace shared_types::file
