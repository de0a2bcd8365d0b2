#include "scanner/pipeline/paths.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"

namespace scanner::pipeline {
namespace {

std::vector<std::string_view> slash_parts(std::string_view slashed) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= slashed.size()) {
    std::size_t end = slashed.find('/', start);
    if (end == std::string_view::npos) end = slashed.size();
    if (end > start) parts.push_back(slashed.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A drive or stream name ("C:", "a:b") only means something where the host
// reads ":" so; elsewhere it is an ordinary character ("Live: 1999").
bool is_drive_part([[maybe_unused]] std::string_view part) noexcept {
#ifdef _WIN32
  return part.find(':') != std::string_view::npos;
#else
  return false;
#endif
}

// True when `inner` is `outer` or lies below it, compared part by part.
bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of the root
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool exists_as_link_or_file(const std::filesystem::path& p) { return platform::info_of(p, false).has_value(); }

// The entry of `dir` whose name reads as `stored` once its invalid bytes are
// replaced; the bytewise smallest when several do, so the pick is stable.
std::optional<std::string> raw_name_of(const std::filesystem::path& dir, std::string_view stored) {
  auto listing = platform::Directory::open(dir);
  if (!listing) return std::nullopt;
  std::optional<std::string> best;
  for (auto entry = listing->next(); entry && *entry; entry = listing->next()) {
    const std::string_view name = (*entry)->name;
    if (shared_types::text::is_valid_utf8(name)) continue;
    if (shared_types::text::lossy_utf8(name) != stored) continue;
    if (!best || name < *best) best = std::string(name);
  }
  return best;
}

LibraryPathError outside(std::string_view text) {
  return LibraryPathError{LibraryPathError::Kind::OutsideRoot, std::string(text)};
}

}  // namespace

std::string LibraryPathError::text() const {
  switch (kind) {
    case Kind::Unavailable: return fmt::format("путь библиотеки недоступен: {}", path);
    case Kind::NotADirectory: return fmt::format("путь библиотеки не является каталогом: {}", path);
    case Kind::Empty: return "путь библиотеки пуст";
    case Kind::OutsideRoot: return fmt::format("путь вне библиотечного корня: {}", path);
  }
  return {};
}

tl::expected<InspectedRoot, LibraryPathError> inspect_root(std::string_view configured) {
  using Kind = LibraryPathError::Kind;
  if (configured.empty()) return tl::unexpected(LibraryPathError{Kind::Empty, {}});
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(platform::path_from_utf8(configured), ec);
  if (ec) return tl::unexpected(LibraryPathError{Kind::Unavailable, std::string(configured)});
  const bool folder = std::filesystem::is_directory(canonical, ec);
  if (ec) return tl::unexpected(LibraryPathError{Kind::Unavailable, std::string(configured)});
  if (!folder) return tl::unexpected(LibraryPathError{Kind::NotADirectory, std::string(configured)});
  // The host's file systems tell A.flac from a.flac.
  return InspectedRoot{canonical, true};
}

tl::expected<std::filesystem::path, LibraryPathError> relative_to_root(const std::filesystem::path& root,
                                                                       std::string_view relative) {
  const std::string slashed = shared_types::path::to_slash(relative);
  const auto parts = slash_parts(slashed);
  for (std::string_view part : parts) {
    if (part == "..") return tl::unexpected(outside(relative));
  }
  std::filesystem::path out = root;
  for (std::string_view part : parts) out /= platform::path_from_utf8(part);
  if (slashed.find(kReplacement) == std::string::npos || exists_as_link_or_file(out)) return out;
  // Stored names are text with each invalid byte escaped; the file on disk
  // has the raw bytes back. A name stored with bare replacement characters
  // (as earlier scans stored them) is found again in its folder's listing.
  std::filesystem::path raw = root;
  for (std::string_view part : parts) {
    std::filesystem::path next = raw / platform::path_from_utf8(part);
    if (part.find(kReplacement) != std::string_view::npos && !exists_as_link_or_file(next)) {
      std::filesystem::path unescaped = raw / platform::path_from_utf8(shared_types::text::unescaped_utf8(part));
      if (exists_as_link_or_file(unescaped)) {
        next = std::move(unescaped);
      } else if (auto name = raw_name_of(raw, part)) {
        next = raw / platform::path_from_utf8(*name);
      }
    }
    raw = std::move(next);
  }
  return raw;
}

std::string relative_path_text(const std::filesystem::path& root, std::string_view relative) {
  auto full = relative_to_root(root, relative);
  if (!full) return std::string(relative);
  // No verbatim prefix exists on this host, so the path's text is the display
  // text; raw bytes found on disk go back to their escaped form, since error
  // rows hold text.
  return shared_types::text::escaped_utf8(platform::utf8_of(*full));
}

tl::expected<std::string, LibraryPathError> normalise_target(std::string_view stored) {
  if (!stored.empty() && (stored.front() == '/' || stored.front() == '\\')) return tl::unexpected(outside(stored));
  const std::string slashed = shared_types::path::to_slash(stored);
  for (std::string_view part : slash_parts(slashed)) {
    if (part == ".." || is_drive_part(part)) return tl::unexpected(outside(stored));
  }
  return slashed;
}

tl::expected<std::filesystem::path, LibraryPathError> target_start(const std::filesystem::path& canonical_root,
                                                                   std::string_view prefix) {
  auto start = relative_to_root(canonical_root, prefix);
  if (!start) return start;
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(*start, ec);
  if (ec || !lies_under(resolved, canonical_root)) return tl::unexpected(outside(prefix));
  return start;
}

bool ScanTarget::contains(std::string_view library_path_id, std::string_view relative_path) const noexcept {
  if (path_id && *path_id != library_path_id) return false;
  if (prefix.empty() || relative_path == prefix) return true;
  return relative_path.size() > prefix.size() && relative_path.substr(0, prefix.size()) == prefix &&
         relative_path[prefix.size()] == '/';
}

}  // namespace scanner::pipeline
