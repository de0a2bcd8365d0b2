/*
 * Gathers an album's cover pictures from the tags of its audio files and from picture files beside
 * them, and stores the bytes under a name made from their hash. cover_steps turns the member rows
 * into an ordered list of files to open and folders to list, run_cover_step carries out one step
 * and hands each picture to take_in, and accept_covers merges the results, drops repeats and
 * counts failures. The results must reach accept_covers in step order, because the first picture
 * with a given hash is the one kept. collect_album_covers runs the whole chain in sequence.
 */
#include "scanner/covers/collect.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "platform/path_text.hpp"
#include "cover_pipeline/format.hpp"
#include "cover_pipeline/key.hpp"
#include "scanner/covers/read_gate.hpp"
#include "scanner/covers/store.hpp"
#include "scanner/pipeline/paths.hpp"
#include "scanner/tags/opening.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

namespace scanner::covers {

namespace {

constexpr std::string_view kTarget = "scanner::covers";

using shared_types::text::ascii_lower;

// The whole stem must match, apart from ASCII case: "Front" is a cover, while "front2" or "cover
// (1)" gives nothing and so is no cover file.
std::optional<ImageRole> sidecar_role(std::string_view stem) {
  const std::string s = shared_types::text::ascii_lower(stem);
  if (s == "cover" || s == "front" || s == "folder" || s == "album") return ImageRole::cover;
  if (s == "back") return ImageRole::back;
  if (s == "booklet" || s == "leaflet") return ImageRole::booklet;
  if (s == "disc" || s == "disk" || s == "medium") return ImageRole::medium;
  return std::nullopt;
}

// Stem and extension around the last "."; nothing without a ".".
std::optional<std::pair<std::string_view, std::string_view>> split_name(std::string_view name) {
  // The last dot decides, so "front.old.jpg" splits into "front.old" and "jpg" and finds no role,
  // and ".jpg" has an empty stem.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::make_pair(name.substr(0, dot), name.substr(dot + 1));
}

// Pictures come from one tag alone: the primary kind if the file has it, otherwise the first tag
// found, even when another tag holds pictures and this one does not. primary_tag gives a const
// pointer, so its offset in the vector is used to reach the same tag for changing. The result
// points into `file` and lives no longer than it does.
tags::Tag* picture_tag(tags::TaggedFile& file) {
  if (const tags::Tag* primary = file.primary_tag())
    return &file.tags[static_cast<std::size_t>(primary - file.tags.data())];
  return file.tags.empty() ? nullptr : &file.tags.front();
}

}  // namespace

// Maps the ID3v2/FLAC picture type to a role and a weight that is added to the picture's position
// in the tag. Types without a case of their own still count as covers, with the largest weight,
// 40.
std::pair<ImageRole, std::int64_t> tag_picture_role(std::uint8_t picture_type) noexcept {
  switch (picture_type) {
    case 3: return {ImageRole::cover, 0};
    case 0: return {ImageRole::cover, 5};
    case 4: return {ImageRole::back, 10};
    case 6: return {ImageRole::medium, 20};
    case 5: return {ImageRole::booklet, 30};
    case 1:
    case 2: return {ImageRole::track, 0};
    case 7:
    case 8:
    case 10: return {ImageRole::main, 0};
    default: return {ImageRole::cover, 40};
  }
}

// Takes the pictures by value so that their bytes are moved, not copied. Position and weight are
// summed: with start 0, a type 0 picture followed by a type 3 one get 0 + 5 = 5 and 1 + 0 = 1, so
// the front cover has the lower number though it stands second. The weights are offsets and not
// strict tiers: a front cover at position 6 gets 6, above a type 0 picture at position 0.
std::vector<CoverCandidate> tag_picture_candidates(std::vector<tags::Picture> pictures,
                                                   const std::optional<std::string>& track_id, std::int64_t start) {
  std::vector<CoverCandidate> out;
  out.reserve(pictures.size());
  std::int64_t position = start;
  for (auto& picture : pictures) {
    const auto [role, weight] = tag_picture_role(picture.picture_type);
    out.push_back({std::move(picture.data), track_id, position + weight, ImageSource::tag, role});
    ++position;
  }
  return out;
}

// Both halves of the name must fit: "Folder.JPG" passes, "cover.tiff" fails on the extension,
// "photo.jpg" on the stem, and "cover" for want of a dot.
bool is_cover_file_name(std::string_view name) {
  const auto parts = split_name(name);
  if (!parts) return false;
  static const std::set<std::string, std::less<>> extensions{"jpg", "jpeg", "png", "gif", "webp", "bmp"};
  if (!extensions.contains(shared_types::text::ascii_lower(parts->second))) return false;
  return sidecar_role(parts->first).has_value();
}

namespace {

// What one pass over a folder found. An empty `covers` list means a listed folder without cover
// files, unlike no list at all. `whole` is false when the listing broke off midway, in which case
// `covers` still holds the names met before that.
struct Listing {
  std::optional<std::vector<std::string>> covers;  // none when the folder cannot be listed
  bool whole = false;
  bool watched = false;  // an entry's name is one `watches` looks for
};

// The walk lists folders past the path limit: they are listed, and their
// files read, through a short form of their paths.
Listing list_folder(const std::filesystem::path& folder, const std::function<bool(std::string_view)>* watches) {
  Listing out;
  std::error_code ec;
  auto it = shared_types::file::with_openable(
      folder, [&](const std::filesystem::path& at) { return std::filesystem::directory_iterator(at, ec); });
  // The folder could not be opened: `covers` stays absent and `whole` false.
  if (ec) return out;
  std::vector<std::string> names;
  // An error in increment turns the iterator into the end one, so the loop stops by itself and
  // `ec` keeps the error for `whole` below.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    std::string name = platform::utf8_of(it->path().filename());
    // Asked before the cover filter, so a name that is no picture can match too; after the first
    // match the callback is not called again.
    if (watches && !out.watched && (*watches)(name)) out.watched = true;
    if (shared_types::text::is_valid_utf8(name) && is_cover_file_name(name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified. Sorting makes the order of candidates repeatable, and with it
  // the choice of which of two identical pictures is kept.
  std::sort(names.begin(), names.end());
  out.covers = std::move(names);
  out.whole = !ec;
  return out;
}

}  // namespace

// A listing that broke off midway is returned as far as it got; the `whole` flag is not passed on.
std::optional<std::vector<std::string>> list_cover_files(const std::filesystem::path& folder) {
  return list_folder(folder, nullptr).covers;
}

// Reads one picture file of the folder, up to kPictureCeiling bytes. An oversized file is logged
// here, since run_cover_step makes no row for it; other failures are left for the caller to
// report.
tl::expected<CoverCandidate, shared_types::file::WholeReadFailure> read_sidecar(const std::filesystem::path& folder,
                                                                                std::string_view name) {
  const std::filesystem::path path = folder / platform::path_from_utf8(name);
  auto read = shared_types::file::with_openable(
      path, [](const std::filesystem::path& at) { return shared_types::file::read_whole(at, kPictureCeiling); });
  if (!read) {
    if (read.error().kind == shared_types::file::WholeReadFailure::Kind::TooLarge)
      shared_types::log::warn(kTarget, "sidecar больше потолка — пропущен", {{"path", platform::utf8_of(path)}});
    return tl::unexpected(read.error());
  }
  std::vector<std::uint8_t> bytes(read->begin(), read->end());
  const auto parts = split_name(name);
  // Names that passed is_cover_file_name have a role; the fallback to cover serves a name given
  // directly by another caller.
  const auto role = parts ? sidecar_role(parts->first) : std::nullopt;
  return CoverCandidate{std::move(bytes), std::nullopt, 0, ImageSource::sidecar, role.value_or(ImageRole::cover)};
}

// Reads the tags with their pictures and turns every exception, one thrown by `before_parse`
// included, into `panicked`, so one bad file does not end the collection. `failed` stands for an
// ordinary refusal by the reader.
GuardedTags read_tags_guarded(const std::filesystem::path& path,
                              const std::function<void(const opening::ReadAt&)>& before_parse) {
  try {
    auto file = shared_types::file::with_openable(
        path, [&](const std::filesystem::path& at) { return opening::open_tagged_checked(at, true, before_parse); });
    if (!file) return {GuardedTags::Outcome::failed, std::nullopt};
    return {GuardedTags::Outcome::read, std::move(*file)};
  } catch (...) {
    return {GuardedTags::Outcome::panicked, std::nullopt};
  }
}

// Checks the size, then the format, then hashes and stores; the first check that fails sets the
// outcome and ends the work. The outcome carries the failure instead of a log line or an
// exception, and accept_covers decides later what is counted.
TakenCandidate take_in(CoverCandidate candidate, const std::filesystem::path& store) {
  const std::vector<std::uint8_t> bytes = std::move(candidate.bytes);
  TakenCandidate taken;
  taken.size = bytes.size();
  taken.track_id = std::move(candidate.track_id);
  taken.priority = candidate.priority;
  taken.source = candidate.source;
  taken.role = candidate.role;
  // Sidecars over the ceiling were already turned away in read_sidecar, so this check matters for
  // pictures from tags. It comes before the hashing to spare that work.
  if (bytes.size() > kPictureCeiling) {
    taken.outcome = TakenCandidate::Outcome::too_large;
    return taken;
  }
  const auto format = cover_pipeline::sniff_format(bytes);
  if (!format) {
    taken.outcome = TakenCandidate::Outcome::unknown_format;
    return taken;
  }
  // The key is set before the write, so a candidate whose write failed can still be recognised as
  // a repeat in accept_covers.
  taken.key = cover_pipeline::sha256_hex(bytes);
  taken.format = std::string(cover_pipeline::format_name(*format));
  const auto path = original_path(store, taken.key, taken.format);
  std::error_code ec;
  // The name comes from the content, so a file already there need not be written again. An error
  // while asking counts as absent, and the write's own result then decides.
  if (path && !std::filesystem::exists(*path, ec)) {
    if (auto written = write_cover_file(*path, bytes); !written) {
      taken.outcome = TakenCandidate::Outcome::write_failed;
      taken.failure_path = platform::utf8_of(*path);
      taken.failure = written.error().message();
      return taken;
    }
  }
  taken.outcome = TakenCandidate::Outcome::stored;
  return taken;
}

// Lists each file and each folder once, in member order. For "A/1.flac" and "A/2.flac" the steps
// are 0: tags of 1.flac, 1: sidecars of A, 2: tags of 2.flac, and `member_steps` gets {0, 1} and
// {2, 1}. Members whose root is unknown add no step and keep a default entry.
std::vector<CoverStep> cover_steps(const std::vector<AlbumMemberRow>& members, const LibraryRoots& roots,
                                   std::vector<MemberSteps>* member_steps) {
  std::vector<CoverStep> steps;
  using Key = std::pair<std::string, std::string>;  // (library path id, relative path or folder)
  std::map<Key, std::size_t> visited;               // folder -> its step
  // A file holding several tracks (a CUE image) is listed once per track; its
  // pictures would only repeat, with the first track's id winning anyway.
  std::map<Key, std::size_t> read;  // file -> its step
  if (member_steps) member_steps->assign(members.size(), {});
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& member = members[i];
    const auto root = roots.find(member.library_path_id);
    if (root == roots.end()) continue;
    // The entry starts as kNoStep and stays so when the path cannot be placed under the root, so
    // later members with the same path neither retry it nor get a step.
    const auto [file, first_read] = read.try_emplace({member.library_path_id, member.relative_path}, kNoStep);
    if (first_read) {
      if (auto file_path = pipeline::relative_to_root(root->second, member.relative_path)) {
        file->second = steps.size();
        steps.push_back({CoverStep::Kind::tags, std::move(*file_path), member.track_id});
      }
    }
    // The folder is the text before the last "/": "CD1/01.flac" gives "CD1", and a file directly
    // in the root gives an empty text.
    const auto slash = member.relative_path.rfind('/');
    std::string folder_text = slash == std::string::npos ? std::string() : member.relative_path.substr(0, slash);
    const auto [folder, first_visit] = visited.try_emplace({member.library_path_id, std::move(folder_text)}, kNoStep);
    if (first_visit) {
      if (auto folder_path = pipeline::relative_to_root(root->second, folder->first.second)) {
        folder->second = steps.size();
        // Sidecars belong to the folder and not to one track, hence no track id.
        steps.push_back({CoverStep::Kind::sidecars, std::move(*folder_path), std::nullopt});
      }
    }
    if (member_steps) (*member_steps)[i] = {file->second, folder->second};
  }
  return steps;
}

// Carries out one step and returns its candidates in the order found, failed ones included. `ask`,
// `sight` and `gate` may each be null; `sight` is filled only when the matching callback of `ask`
// is set.
std::vector<TakenCandidate> run_cover_step(const CoverStep& step, const std::filesystem::path& store,
                                           const StepAsk* ask, StepSight* sight, ReadGate* gate) {
  std::vector<TakenCandidate> out;
  if (step.kind == CoverStep::Kind::tags) {
    // Held to the end of the step: the pictures of a large file are taken
    // in alone as well.
    std::shared_ptr<void> held;
    auto tags = read_tags_guarded(step.path, gate ? gate->entry(held) : std::function<void(const opening::ReadAt&)>());
    if (tags.outcome == GuardedTags::Outcome::panicked) {
      shared_types::log::error(kTarget, "паника при чтении обложек из тегов", {{"path", platform::utf8_of(step.path)}});
    } else if (tags.file) {
      if (ask && ask->text_of && sight) {
        try {
          *sight = {true, ask->text_of(*tags.file), false};
        } catch (...) {
          *sight = {};
        }
      }
      // `tag` points into the file, so the pictures are moved out first and `tag` must not be used
      // after the reset. The reset frees the rest of the parsed file before the pictures are
      // hashed and written.
      if (tags::Tag* tag = picture_tag(*tags.file)) {
        auto found = tag_picture_candidates(std::move(tag->pictures), step.track_id, 0);
        tags.file.reset();
        for (auto& candidate : found) out.push_back(take_in(std::move(candidate), store));
      }
    }
    return out;
  }
  const bool watching = ask && ask->watches && sight;
  Listing listing;
  try {
    listing = list_folder(step.path, watching ? &ask->watches : nullptr);
    if (watching) *sight = {listing.whole, std::nullopt, listing.watched};
  } catch (...) {
    // When the watched listing throws, the folder is listed again without the callback, so the
    // covers are still found; `sight` is then not filled.
    listing = list_folder(step.path, nullptr);
  }
  const auto& names = listing.covers;
  // A folder that cannot be listed yields no candidates and no error row.
  if (!names) return out;
  for (const auto& name : *names) {
    auto sidecar = read_sidecar(step.path, name);
    using Failure = shared_types::file::WholeReadFailure;
    if (sidecar) {
      out.push_back(take_in(std::move(*sidecar), store));
      if (out.back().outcome == TakenCandidate::Outcome::unknown_format)
        out.back().failure = "обложка не распознана как картинка";
    } else if (sidecar.error().kind == Failure::Kind::Unreadable) {
      // A special file (a FIFO) named like a picture is no picture file, and
      // an oversized one has its warning.
      TakenCandidate unreadable;
      unreadable.outcome = TakenCandidate::Outcome::unreadable;
      unreadable.source = ImageSource::sidecar;
      unreadable.failure = "обложка не читается: " +
                           std::error_code(sidecar.error().code, std::generic_category()).message();
      out.push_back(std::move(unreadable));
    } else {
      // Nothing was appended for this name, so the line after the branches must be skipped:
      // out.back() would be an earlier candidate or would not exist.
      continue;
    }
    // Error rows hold text: raw bytes of the path go back to their escaped form.
    out.back().error_path = shared_types::text::escaped_utf8(
        platform::utf8_of(step.path / platform::path_from_utf8(name)));
  }
  return out;
}

// Walks the results in step order and keeps the first stored picture of each key. `failed` is
// added to, not reset. A non-empty `error_path` marks a sidecar, as run_cover_step sets it for
// those alone; with `findings` given, unreadable and unrecognised sidecars also become error rows
// there.
std::vector<CollectedCover> accept_covers(std::vector<std::vector<TakenCandidate>> taken, std::uint64_t& failed,
                                          CoverFindings* findings) {
  std::unordered_set<std::string> kept;
  std::vector<CollectedCover> collected;
  for (auto& step : taken) {
    for (auto& t : step) {
      using Outcome = TakenCandidate::Outcome;
      if (t.outcome == Outcome::unreadable || (t.outcome == Outcome::unknown_format && !t.error_path.empty())) {
        ++failed;
        if (findings) {
          findings->errors.push_back({std::move(t.error_path),
                                      std::string(kCoverErrorKinds[t.outcome == Outcome::unreadable ? 0 : 1]),
                                      std::move(t.failure)});
        }
        continue;
      }
      // A repeat too: each of its files is the user's to mend.
      if (findings && t.outcome == Outcome::stored && !t.error_path.empty())
        findings->sidecars.emplace_back(t.key, std::move(t.error_path));
      if (t.outcome == Outcome::too_large) {
        shared_types::log::warn(kTarget, "картинка больше потолка — пропущена", {{"bytes", t.size}});
        ++failed;
        continue;
      }
      // Only pictures from tags get this far, as unrecognised sidecars were handled above; they
      // are counted but give no error row.
      if (t.outcome == Outcome::unknown_format) {
        ++failed;
        continue;
      }
      // The first found wins; a repeat is dropped before its own write counts.
      if (kept.contains(t.key)) continue;
      // The key is not marked as kept here, so a later copy of the same picture that was stored
      // can still be accepted. In the other order, stored first and failed second, the failed copy
      // was already dropped as a repeat and is not counted.
      if (t.outcome == Outcome::write_failed) {
        shared_types::log::warn(kTarget, "обложку не записать", {{"path", t.failure_path}, {"error", t.failure}});
        ++failed;
        continue;
      }
      // The key must be copied into the set before the next statement moves it away.
      kept.insert(t.key);
      collected.push_back(
          {std::move(t.key), std::move(t.track_id), std::move(t.format), t.size, t.priority, t.source, t.role});
    }
  }
  return collected;
}

// Runs the steps one after another without a gate or callbacks. No findings are asked for, so
// sidecar errors show only in `failed`.
std::vector<CollectedCover> collect_album_covers(const std::vector<AlbumMemberRow>& members, const LibraryRoots& roots,
                                                 const std::filesystem::path& store, std::uint64_t& failed) {
  std::vector<std::vector<TakenCandidate>> taken;
  for (const auto& step : cover_steps(members, roots)) taken.push_back(run_cover_step(step, store));
  return accept_covers(std::move(taken), failed);
}

}  // namespace scanner::covers
