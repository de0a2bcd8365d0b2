#pragma once

// The pictures of one album, gathered during a scan's images phase: those
// embedded in the tags of its files and the picture files beside them
// (sidecars such as cover.jpg). Each distinct picture is stored once in the
// image store; registering and linking them is the album write's work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "scanner/covers/types.hpp"
#include "scanner/tags/opening.hpp"
#include "scanner/tags/tag.hpp"
#include "shared_types/file.hpp"

namespace scanner::covers {

// Largest picture taken in: 16 MiB exactly is accepted.
inline constexpr std::uint64_t kPictureCeiling = 16u * 1024 * 1024;

struct CoverCandidate {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> track_id;  // tag pictures only
  std::int64_t priority = 0;
  ImageSource source = ImageSource::tag;
  ImageRole role = ImageRole::cover;
};

// Library path id -> its resolved root.
using LibraryRoots = std::unordered_map<std::string, std::filesystem::path>;

// Role and weight of a tag picture by its ID3v2 picture type: 3 front cover
// (cover, 0), 0 other (cover, 5), 4 back (back, 10), 6 media (medium, 20),
// 5 leaflet (booklet, 30), 1 and 2 file icons (track, 0), 7, 8 and 10
// artists (main, 0), anything else (cover, 40).
std::pair<ImageRole, std::int64_t> tag_picture_role(std::uint8_t picture_type) noexcept;

// The pictures of one tag as candidates: priority = position in the list,
// counted from `start`, plus the weight of its type. The pictures' bytes move
// into the candidates.
std::vector<CoverCandidate> tag_picture_candidates(std::vector<tags::Picture> pictures,
                                                   const std::optional<std::string>& track_id, std::int64_t start);

// A name with an extension jpg, jpeg, png, gif, webp or bmp and a stem cover,
// front, folder, album, back, booklet, leaflet, disc, disk or medium, both
// compared lowercased.
bool is_cover_file_name(std::string_view name);

// The qualifying names of a folder that are valid UTF-8, sorted by their
// bytes; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> list_cover_files(const std::filesystem::path& folder);

// Reads one sidecar; the role comes from the stem, priority 0, no track. Why
// it gave nothing: too large (with a warning "sidecar больше потолка —
// пропущен"), not a regular file, or unreadable with the system's error.
tl::expected<CoverCandidate, shared_types::file::WholeReadFailure> read_sidecar(const std::filesystem::path& folder,
                                                                                std::string_view name);

// The tag reader behind a guard: an exception inside it is `panicked`
// rather than the end of the scan.
struct GuardedTags {
  enum class Outcome { read, failed, panicked };
  Outcome outcome = Outcome::failed;
  std::optional<tags::TaggedFile> file;
};
GuardedTags read_tags_guarded(const std::filesystem::path& path,
                              const std::function<void(const opening::ReadAt&)>& before_parse = {});

// Gathers the album's candidates (per member row in order: the pictures of
// the file's primary tag, else its first tag, each distinct file read once;
// then, once per folder, its sidecars by name) and stores each as it is found:
// oversized pictures ("картинка больше потолка — пропущена"), data of no
// known format and failed writes ("обложку не записать") add one to `failed`;
// a repeated key is dropped silently, the first found wins. An original
// already in the store is not written again. Only one file's candidates are
// held at a time. Never fails as a whole. The same as cover_steps, each step
// run in order, then accept_covers.
std::vector<CollectedCover> collect_album_covers(const std::vector<AlbumMemberRow>& members, const LibraryRoots& roots,
                                                 const std::filesystem::path& store, std::uint64_t& failed);

// The gathering of an album as steps that may run on other threads (the
// store takes concurrent writes of one key): reading one file's tags, or
// listing and reading one folder's sidecars. In the order of gathering.
struct CoverStep {
  enum class Kind { tags, sidecars };
  Kind kind = Kind::tags;
  std::filesystem::path path;           // the file, or the folder
  std::optional<std::string> track_id;  // of the file's member row
};
// With `member_steps`, also for each member row the indexes among the steps
// of the tags step that reads its file (a file listed again points to its
// first read) and of the step that lists its folder; kNoStep where none does.
inline constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);
struct MemberSteps {
  std::size_t file = kNoStep;
  std::size_t folder = kNoStep;
};
std::vector<CoverStep> cover_steps(const std::vector<AlbumMemberRow>& members, const LibraryRoots& roots,
                                   std::vector<MemberSteps>* member_steps = nullptr);

// One candidate as a step took it in: measured, keyed and, when its original
// was not in the store yet, written there. Its bytes are gone.
struct TakenCandidate {
  // unreadable: a sidecar named like a picture that could not be read.
  enum class Outcome { too_large, unknown_format, unreadable, write_failed, stored };
  Outcome outcome = Outcome::stored;
  std::uint64_t size = 0;
  std::string key;     // set from unknown_format on
  std::string format;  // CoverFormat name, likewise
  std::optional<std::string> track_id;
  std::int64_t priority = 0;
  ImageSource source = ImageSource::tag;
  ImageRole role = ImageRole::cover;
  std::string failure_path;  // write_failed: the original's path and why
  std::string failure;
  // A sidecar's path as its scan errors are stored (empty for a tag
  // picture), and why it is unreadable or no known picture.
  std::string error_path;
};
TakenCandidate take_in(CoverCandidate candidate, const std::filesystem::path& store);

// What another step of the scan asks of the files and folders the cover
// steps read, so that it need not read them again: a text from each file's
// tags, and whether a folder holds an entry of a name it watches for.
struct StepAsk {
  std::function<std::optional<std::string>(const tags::TaggedFile&)> text_of;
  std::function<bool(std::string_view name)> watches;
};
struct StepSight {
  bool read = false;                // tags: read, no failure and no throw; folder: listed whole
  std::optional<std::string> text;  // tags: what text_of took from them
  bool watched = false;             // folder: an entry bears a watched name
};
// Runs one step; given `ask`, it also answers what it saw in `sight`. A
// throw from `ask` leaves the sight unread. A tags step given `gate` reads
// its file inside it.
class ReadGate;
std::vector<TakenCandidate> run_cover_step(const CoverStep& step, const std::filesystem::path& store,
                                           const StepAsk* ask = nullptr, StepSight* sight = nullptr,
                                           ReadGate* gate = nullptr);

// A sidecar the user has to mend: one scan error of `kind` at `path`.
struct CoverFileError {
  std::string path;
  std::string kind;  // "file_unreadable" or "probe_unreadable"
  std::string message;
};
inline constexpr std::string_view kCoverErrorKinds[] = {"file_unreadable", "probe_unreadable"};

// What the taking in of sidecars found for their scan errors: the sidecars
// that could not be read or are no known picture, and the key and path of
// every other one (a picture may still fail to decode).
struct CoverFindings {
  std::vector<CoverFileError> errors;
  std::vector<std::pair<std::string, std::string>> sidecars;
};

// The album's covers from its steps' results in step order: logs and counts
// the failures, drops repeated keys (the first found wins). With `findings`,
// also what they found of the sidecars.
std::vector<CollectedCover> accept_covers(std::vector<std::vector<TakenCandidate>> taken, std::uint64_t& failed,
                                          CoverFindings* findings = nullptr);

}  // namespace scanner::covers
