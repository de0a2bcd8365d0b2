/*
 * Builds transcoded audio into a disk cache and lets readers follow a file while it is still being
 * written. A key hashed from the track row and the target names the final file; a builder writes a
 * temp file, and a rename publishes it. TranscodeRegistry shares one background build among
 * requests for the same final path. Its TranscodeSegment carries the outcome to waiters, who poll
 * the file size by blocking or through one shared thread. A build must publish before it reports
 * completion, and report before it leaves the registry.
 */
#include "server_core/stream/cache.hpp"

#include "ffmpeg_bridge/runner.hpp"
#include "ffmpeg_bridge/transcode.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include "platform/digest.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/path_text.hpp"

#include <array>
#include <condition_variable>
#include <fstream>
#include <span>
#include <thread>

namespace server_core::library::transcode {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "server_core::library::transcode";
constexpr std::string_view kBuildTarget = "server_core::library::transcode::build";
constexpr int kBudgetSeconds = 120;

// Shared by all builds of the process, so two builds of the same final file still write to
// different temp files.
std::atomic<std::uint64_t> g_temp_sequence{0};

// Builds running (whole-file and registry), for the shutdown's wait.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};
Running& running() {
  static auto* r = new Running();  // build threads may outlive static destruction
  return *r;
}

// Counts a build as running for as long as the object lives. build_whole_file keeps one on its
// stack; a registry build holds one through its thread's captures, so early returns and exceptions
// are counted down too.
class BuildMark {
 public:
  BuildMark() {
    std::lock_guard lock(running().mutex);
    ++running().count;
  }
  ~BuildMark() {
    {
      // The inner scope releases the mutex before the notification, so a woken builds_ended does
      // not run straight into a held lock.
      std::lock_guard lock(running().mutex);
      --running().count;
    }
    running().ended.notify_all();
  }
  // A copy would count down twice for one count up, and the unsigned count would wrap past zero.
  BuildMark(const BuildMark&) = delete;
  BuildMark& operator=(const BuildMark&) = delete;
};

// A missing number becomes "-", which keeps it apart from a real 0 in the key. For example, -1
// becomes 18446744073709551615.
std::string decimal(std::optional<std::int64_t> v) {
  if (!v) return "-";
  return std::to_string(static_cast<std::uint64_t>(*v));  // a negative number wraps, as stored keys expect
}

std::string decimal(std::optional<std::uint32_t> v) { return v ? std::to_string(*v) : std::string("-"); }

// Puts each part's length in front of its bytes, so the boundaries between parts are hashed too:
// "ab" then "c" differs from "a" then "bc".
class KeyHash {
 public:
  void part(std::string_view bytes) {
    std::array<std::uint8_t, 8> len{};
    std::uint64_t n = bytes.size();
    // Low byte first whatever the machine's byte order, so keys agree across platforms: a length
    // of 300 is written as 0x2c, 0x01 and six zero bytes.
    for (auto& b : len) {
      b = static_cast<std::uint8_t>(n & 0xff);
      n >>= 8;
    }
    hasher_.update(len);
    hasher_.update(bytes);
  }
  // SHA-256 gives 32 bytes, hence 64 hex characters, the exact shape cache_file_path demands. Call
  // it after the last part.
  std::string hex() { return shared_types::text::hex_lower(hasher_.finish()); }

 private:
  platform::digest::Hasher hasher_{platform::digest::Algorithm::sha256};
};

// An empty string passes, so the caller tests for that separately.
bool ascii_alnum(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Takes the codec names that parse_profile produces. Any other name falls through to FLAC, so a
// new codec needs its own line here.
ffmpeg_bridge::Codec bridge_codec(std::string_view codec) {
  using ffmpeg_bridge::Codec;
  if (codec == "pcm_s16le") return Codec::Pcm16;
  if (codec == "pcm_s24le") return Codec::Pcm24;
  if (codec == "pcm_s32le") return Codec::Pcm32;
  if (codec == "pcm_f32le") return Codec::PcmF32;
  if (codec == "libopus") return Codec::Opus;
  return Codec::Flac;
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Used for cleanup, where the temp file may not exist yet. The error is dropped so that the
// build's own failure remains the one reported.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Publishes temp as final: a rename; when that fails but a usable final file
// is there (another build won), that file stands. Returns the final size.
tl::expected<std::uint64_t, ApiError> publish(const fs::path& temp, const fs::path& final_path) {
  std::error_code ec;
  // Readers see either no final file or a whole one, because the bytes are written under the temp
  // name. No step creates the final file's folder: build_segment creates only the temp's, so both
  // paths must share one.
  fs::rename(temp, final_path, ec);
  if (!ec) return size_or_zero(final_path);
  remove_quietly(temp);
  // An empty file does not count as another build's success. The message below still comes from
  // the rename, as cache_hit uses an error code of its own.
  if (cache_hit(final_path)) return size_or_zero(final_path);
  return tl::unexpected(ApiError::internal("internal.runtime", "transcode rename", ec.message()));
}

// Cuts off fractions of a second: 1500 ms reads "1s".
std::string budget_text(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
}

}  // namespace

// Part of the cache key, so a changed spelling here leaves existing cache files unmatched. A
// target without a profile is DoP.
std::string TranscodeTarget::text() const {
  if (!profile) return "dop";
  return profile->codec + ":" + std::string(ffmpeg_bridge::container_value(bridge_codec(profile->codec)));
}

// DoP travels inside a WAV file and shares its extension. The branches here and in content_type
// must agree on each codec.
std::string_view TranscodeTarget::extension() const noexcept {
  if (!profile) return "wav";
  if (profile->codec == "flac") return "flac";
  if (profile->codec == "libopus") return "ogg";
  return "wav";
}

std::string_view TranscodeTarget::content_type() const noexcept {
  if (!profile) return "audio/wav";
  if (profile->codec == "flac") return "audio/flac";
  if (profile->codec == "libopus") return "audio/ogg; codecs=opus";
  return "audio/wav";
}

// True for FLAC and Opus, false for WAV and DoP. It follows the extension, so any new one other
// than "wav" counts as growing.
bool TranscodeTarget::grows() const noexcept { return extension() != "wav"; }

// The order of the parts belongs to the key, so moving, adding or dropping one gives every track a
// new key. A changed updated_at does the same for a single track, whose earlier cache file is then
// no longer found.
std::string TranscodeKey::compute(const db::stream::StreamRow& row, const TranscodeTarget& target) {
  KeyHash h;
  h.part("corvantique-transcode-v1");
  h.part(row.media_file_id);
  h.part(row.updated_at);
  h.part(row.container ? *row.container : "-");
  h.part(row.codec ? *row.codec : "-");
  h.part(decimal(row.sample_rate));
  h.part(decimal(row.bit_depth));
  h.part(decimal(row.channels));
  h.part(target.text());
  // Unset values are still hashed, as "-", so a profile adds two parts in each case. DoP has no
  // such settings and ends with its target text.
  if (target.profile) {
    h.part(decimal(target.profile->sample_rate));
    h.part(decimal(target.profile->bitrate_bps));
  }
  return h.hex();
}

std::optional<fs::path> cache_file_path(const fs::path& dir, std::string_view key, std::string_view extension) {
  // Only lower-case hex of full length gets through, so no separator or ".." can reach the path
  // from the key. The extension is held to letters and digits for the same reason.
  if (key.size() != 64 || !shared_types::text::is_lower_hex(key)) return std::nullopt;
  if (extension.empty() || extension.size() > 8 || !ascii_alnum(extension)) return std::nullopt;
  // The first two characters name a subfolder, which spreads the files over at most 256 folders: a
  // FLAC key starting "ab12" goes to ab/ab12….flac.
  return dir / std::string(key.substr(0, 2)) / (std::string(key) + "." + std::string(extension));
}

// The process id separates servers that share a cache folder, and the counter separates builds
// within one process: .tmp-4711-0, then .tmp-4711-1.
fs::path temp_path(const fs::path& final_path) {
  const auto n = g_temp_sequence.fetch_add(1);
  return platform::with_suffix(
      final_path, ".tmp-" + std::to_string(platform::process::current_process_id()) + "-" + std::to_string(n));
}

// A file of zero length is a miss, so it gets built again. The error-code overload reports a
// missing file without throwing, which noexcept requires.
bool cache_hit(const fs::path& final_path) noexcept {
  std::error_code ec;
  const auto n = fs::file_size(final_path, ec);
  return !ec && n != 0;
}

TranscodeStats& stats() noexcept {
  static TranscodeStats s;
  return s;
}

// Writes only the temp file: renaming it on success and removing it on failure are left to the
// caller.
tl::expected<void, BuildError> build_segment(const fs::path& source, const fs::path& temp,
                                             const TranscodeTarget& target) {
  std::error_code ec;
  fs::create_directories(temp.parent_path(), ec);
  if (ec) {
    if (target.is_dop()) return tl::unexpected(BuildError(DopWriteError{temp, ec.message()}));
    return tl::unexpected(
        BuildError(ffmpeg_bridge::FfmpegError::spawn_failed("ffmpeg", "каталог кэша не создан: " + ec.message())));
  }
  if (target.is_dop()) {
    auto done = dsd::dop::write_dop_segment(source, temp, dsd::DopPair::V1_0);
    if (done) return {};
    // A disk failure is split off from a refused source, because build_error_to_api answers the
    // first as an internal error and the second as an unsupported file.
    if (done.error().kind == dsd::DopError::Kind::Io)
      return tl::unexpected(BuildError(DopWriteError{temp, done.error().message()}));
    return tl::unexpected(BuildError(std::move(done.error())));
  }
  ffmpeg_bridge::TranscodeSpec job;
  job.input = source;
  job.output = temp;
  // The target must hold a profile from here on, as DoP has already returned.
  job.target = {bridge_codec(target.profile->codec), target.profile->sample_rate, target.profile->bitrate_bps};
  auto run = ffmpeg_bridge::run_ffmpeg(job);
  if (!run) return tl::unexpected(BuildError(std::move(run.error())));
  return {};
}

// Sorts failures by what the client can do: "internal.busy" invites a retry, while
// "media.format_unsupported" says the same request will not help. The key serves only the log
// lines.
ApiError build_error_to_api(const BuildError& error, std::string_view file, std::string_view key) {
  using shared_types::log::warn;
  using K = ffmpeg_bridge::FfmpegError::Kind;
  using dto::JsonValue;
  if (const auto* f = std::get_if<ffmpeg_bridge::FfmpegError>(&error)) {
    const std::string text = f->fmt();
    if (f->kind == K::NotFound || f->kind == K::SpawnFailed) {
      warn(kTarget, "процесс транскода недоступен", {{"file", file}, {"error", text}});
      return ApiError("media.format_unsupported", "This server cannot build that format")
          .with_details(JsonValue(JsonValue::Object{
              {"error", JsonValue(text)},
              {"hint", JsonValue("put ffmpeg in the ffmpeg folder next to this server, on PATH, or set "
                                 "CORVANTIQUE_FFMPEG")},
              {"reason", JsonValue("the ffmpeg process is not runnable here")}}));
    }
    // The server is going down: the client may retry against the next one.
    if (f->kind == K::Stopped) return ApiError("internal.busy", "Transcoding is busy right now, retry later");
    // Running too long and waiting too long for a slot get the same answer; the limit that ran out
    // is passed on as the budget.
    if (f->kind == K::TimedOut || f->kind == K::PoolTimeout) {
      const std::string budget = budget_text(f->limit);
      warn(kTarget, "сборка не дождалась слота или не уложилась", {{"file", file}, {"budget", budget}});
      return ApiError("internal.busy", "Transcoding is busy right now, retry later")
          .with_details(JsonValue(JsonValue::Object{{"budget", JsonValue(budget)}}));
    }
    // The remaining kinds are treated as ffmpeg refusing this particular file.
    warn(kTarget, "ffmpeg отказал на файле", {{"file", file}, {"key", key}, {"other", text}});
    return ApiError("media.format_unsupported", "That file could not be transcoded")
        .with_details(JsonValue(JsonValue::Object{{"error", JsonValue(text)}}));
  }
  if (const auto* d = std::get_if<dsd::DopError>(&error)) {
    const std::string text = d->message();
    warn(kTarget, "DoP-упаковка отказана", {{"file", file}, {"key", key}, {"other", text}});
    return ApiError("media.format_unsupported", "That file could not be packed as DoP")
        .with_details(JsonValue(JsonValue::Object{{"reason", JsonValue(text)}}));
  }
  // The last alternative left in the variant. A new error type needs its own branch above, or
  // std::get throws here.
  const auto& w = std::get<DopWriteError>(error);
  warn(kTarget, "запись DoP-сегмента не удалась", {{"file", file}, {"key", key}, {"error", w.text}});
  return ApiError::internal("internal.runtime", "DoP segment",
                            "запись DoP-сегмента: " + platform::utf8_of(w.path) + ": " + w.text);
}

// Does not wait for builds to finish. A shutdown follows it with builds_ended.
void stop_builds() noexcept { ffmpeg_bridge::end_runs(); }

// Returns true as soon as no build is running, at once if there is none, and false if the limit
// passes first.
bool builds_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(running().mutex);
  return running().ended.wait_for(lock, limit, [] { return running().count == 0; });
}

// Builds on the calling thread without consulting the registry. If a registry build makes the same
// file at the same time, each has its own temp file and publish settles which one stands.
tl::expected<void, ApiError> build_whole_file(const fs::path& final_path, const fs::path& source,
                                              const TranscodeTarget& target, const db::stream::StreamRow& row,
                                              const SegmentBuilder& builder) {
  // Declared first and so destroyed last: shutdown still counts the build while the file is being
  // published.
  BuildMark mark;
  const fs::path temp = temp_path(final_path);
  auto built = builder(source, temp, target);
  if (!built) {
    remove_quietly(temp);
    return tl::unexpected(build_error_to_api(built.error(), row.relative_path, TranscodeKey::compute(row, target)));
  }
  auto published = publish(temp, final_path);
  if (!published) return shared_types::forward_error(published);
  shared_types::log::info(
      kTarget, "сегмент транскода собран",
      {{"track", row.relative_path}, {"key", TranscodeKey::compute(row, target)}, {"budget", kBudgetSeconds}});
  return {};
}

// Returns a copy made under the lock, so kind, size and error belong to the same moment.
TranscodeSegment::Outcome TranscodeSegment::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

// Call it only after the file has been published, because look and read_chunk turn to the final
// path once the outcome is complete.
void TranscodeSegment::finish(std::uint64_t size) {
  std::lock_guard lock(mutex_);
  outcome_.kind = Outcome::Kind::complete;
  outcome_.size = size;
}

// Kind and error are set under one lock, since look dereferences the error as soon as it sees a
// failure.
void TranscodeSegment::fail(ApiError error) {
  std::lock_guard lock(mutex_);
  outcome_.kind = Outcome::Kind::failed;
  outcome_.error = std::move(error);
}

// One non-blocking check for the byte at offset `need`; an empty result means "not yet". The
// caller owns the deadline, so it carries over from one look to the next.
std::optional<tl::expected<TranscodeSegment::Progress, ApiError>> TranscodeSegment::look(
    std::uint64_t need, std::optional<std::chrono::steady_clock::time_point>& deadline) const {
  const Outcome o = outcome();
  const bool complete = o.kind == Outcome::Kind::complete;
  std::error_code ec;
  // The rename may fall between reading the outcome and reading the size. The temp file is then
  // missing, `have` is 0, and a later look finds the outcome complete.
  const fs::path& file = complete ? final_ : temp_;
  const auto size = fs::file_size(file, ec);
  const std::uint64_t have = ec ? 0 : size;
  // `need` is an offset, so the file must be longer than it: with 4096 bytes present, 4095 is
  // answered and 4096 is not. This comes before the failure test, so bytes still on disk are
  // reported even then.
  if (need < have) return Progress{have, complete};
  if (o.kind == Outcome::Kind::failed) return tl::unexpected(*o.error);
  // The file is finished but ends before `need`. Asking for 5000 of 4096 bytes gives {4096, true},
  // from which the caller can tell that the offset lies past the end.
  if (complete) return Progress{have, true};
  const auto now = std::chrono::steady_clock::now();
  // Time spent before the temp file appears does not count. Once set, the deadline is not moved by
  // further growth.
  if (!deadline && !ec) deadline = now + patience_;  // the build writes: its patience starts
  if (deadline && now >= *deadline)
    return tl::unexpected(ApiError("internal.busy", "Transcoding has not reached this part of the track yet"));
  return std::nullopt;
}

// Starts with an empty deadline on each call, so repeated peeks do not add up to a timeout.
std::optional<tl::expected<TranscodeSegment::Progress, ApiError>> TranscodeSegment::peek(std::uint64_t need) const {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  return look(need, deadline);
}

// Blocks the calling thread, whereas `when` waits without holding one. The deadline sits outside
// the loop so that patience runs over the whole wait.
tl::expected<TranscodeSegment::Progress, ApiError> TranscodeSegment::wait_for(std::uint64_t need) const {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (true) {
    if (auto answer = look(need, deadline)) return std::move(*answer);
    // The file grows without any signal to this object, so its size has to be polled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// Every wait of TranscodeSegment::when, looked at by one thread every 50 ms.
class Waits {
 public:
  struct Wait {
    // Shared ownership keeps the segment alive after the registry has dropped its entry.
    std::shared_ptr<const TranscodeSegment> segment;
    std::uint64_t need = 0;
    TranscodeSegment::Done done;
    std::function<bool()> abandoned;
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  static Waits& get() {
    static auto* w = new Waits();  // its thread runs to the end of the process
    return *w;
  }
  void add(Wait wait) {
    std::lock_guard lock(mutex_);
    waits_.push_back(std::move(wait));
    if (!started_) {
      // The first wait starts the thread. It blocks on the mutex until this call has returned.
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }
  // The looks, for the segment's private one.
  using Look = std::function<std::optional<tl::expected<TranscodeSegment::Progress, ApiError>>(Wait&)>;
  // run() calls this without a lock or a test for empty, so it has to be set before the first add.
  Look look;

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !waits_.empty(); });
      std::vector<Wait> now;
      // Takes the whole list so that looks and callbacks run unlocked; a callback that calls
      // `when` again would otherwise deadlock on this mutex.
      now.swap(waits_);
      lock.unlock();
      std::vector<Wait> still;
      for (auto& w : now) {
        // An abandoned wait is dropped without calling `done`.
        if (w.abandoned && w.abandoned()) continue;
        auto answer = look(w);
        if (!answer) {
          // The deadline moves along with the wait, so its patience keeps running between rounds.
          still.push_back(std::move(w));
          continue;
        }
        try {
          // An answered wait is not put back, so `done` gets one call. An exception leaving this
          // thread would end the process, so it is caught and logged here.
          w.done(std::move(*answer));
        } catch (const std::exception& e) {
          shared_types::log::error(kTarget, "ожидание сборки упало", {{"error", e.what()}});
        }
      }
      lock.lock();
      for (auto& w : still) waits_.push_back(std::move(w));
      // Pauses only while something is unanswered; with nothing left over, the thread goes back to
      // sleep on the condition variable. A wait added during the pause is first looked at when it
      // ends.
      if (!still.empty()) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lock.lock();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Wait> waits_;
  bool started_ = false;
};

}  // namespace

// `done` runs on the shared polling thread even when the bytes are already there, so a slow
// callback delays all other waits.
void TranscodeSegment::when(std::shared_ptr<const TranscodeSegment> segment, std::uint64_t need, Done done,
                            std::function<bool()> abandoned) {
  auto& waits = Waits::get();
  static std::once_flag set;
  // The lambda is written inside a member function, which gives it access to the private look.
  std::call_once(set, [&waits] { waits.look = [](Waits::Wait& w) { return w.segment->look(w.need, w.deadline); }; });
  waits.add(Waits::Wait{std::move(segment), need, std::move(done), std::move(abandoned), std::nullopt});
}

namespace {

tl::expected<std::string, std::string> read_exact_at(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) return tl::unexpected(std::move(file.error().message));
  std::string buffer(length, '\0');
  auto got = platform::read_at(*file, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()), offset);
  if (!got) return tl::unexpected(std::move(got.error().message));
  // A short read is an error, not a smaller chunk: 100 bytes found where 4096 were asked gives no
  // data at all.
  if (*got < length) return tl::unexpected(std::string("stream chunk truncated"));
  return buffer;
}

}  // namespace

// Tries the file that the outcome points to, then the other one. A build that publishes between
// the check and the open has moved the bytes to the final path, and the second attempt finds them
// there.
tl::expected<std::string, std::string> TranscodeSegment::read_chunk(std::uint64_t offset, std::uint64_t length) const {
  const bool pending = outcome().kind == Outcome::Kind::pending;
  const fs::path& first = pending ? temp_ : final_;
  const fs::path& second = pending ? final_ : temp_;
  const fs::path* read_from = &first;
  auto bytes = read_exact_at(first, offset, length);
  if (!bytes) {
    bytes = read_exact_at(second, offset, length);
    read_from = &second;
  }
  if (!bytes) return bytes;
  std::error_code ec;
  // Sets the modification time of whichever file supplied the bytes. A failure is ignored because
  // the read itself has succeeded.
  fs::last_write_time(*read_from, fs::file_time_type::clock::now(), ec);
  return bytes;
}

// Answers in one of three ways: Ready for a cached file, the segment of a build already running,
// or a new segment whose build starts here. Joining a running build counts as neither hit nor
// miss.
tl::expected<TranscodeRegistry::Lookup, ApiError> TranscodeRegistry::get_or_start(const fs::path& final_path,
                                                                                  const fs::path& source,
                                                                                  const TranscodeTarget& target,
                                                                                  const db::stream::StreamRow& row) {
  std::shared_ptr<TranscodeSegment> segment;
  {
    // One lock covers the cache check, the search and the insertion, so two requests cannot both
    // start a build. The worker publishes before it erases its entry, so a request arriving after
    // a successful build finds the file.
    std::lock_guard lock(builds_->mutex);
    if (cache_hit(final_path)) {
      stats().hits.fetch_add(1);
      return Lookup(Ready{});
    }
    if (auto it = builds_->map.find(final_path); it != builds_->map.end()) return Lookup(it->second);
    stats().misses.fetch_add(1);
    segment = std::make_shared<TranscodeSegment>(temp_path(final_path), final_path, patience_);
    builds_->map.emplace(final_path, segment);
  }
  try {
    // Created before the thread, so builds_ended cannot miss a build that is just starting. It is
    // shared because a BuildMark can be neither copied nor moved into the captures.
    auto mark = std::make_shared<BuildMark>();
    // Detached: the waiters hear the end through the segment, and the build
    // holds shared copies of all it uses.
    std::thread([builds = builds_, builder = builder_, segment, source, target, row, mark] {
      const std::string key = TranscodeKey::compute(row, target);
      ApiError failure("internal.runtime", "Internal failure");
      bool ok = false;
      try {
        auto built = builder(source, segment->temp_path(), target);
        if (built) {
          auto published = publish(segment->temp_path(), segment->final_path());
          if (published) {
            stats().built.fetch_add(1);
            shared_types::log::info(kBuildTarget, "сегмент транскода собран",
                                    {{"track", row.relative_path}, {"key", key}});
            // Comes after publish, so a waiter that sees "complete" finds the final file in place.
            segment->finish(*published);
            ok = true;
          } else {
            failure = std::move(published.error());
          }
        } else {
          remove_quietly(segment->temp_path());
          failure = build_error_to_api(built.error(), row.relative_path, key);
        }
      } catch (const std::exception&) {
        remove_quietly(segment->temp_path());
        failure = ApiError::internal("internal.runtime", "transcode task", "transcode worker did not return");
      }
      // The outcome is set before the entry goes. Current waiters get the error through their
      // segment, while the next request finds no entry and starts a new build, so failures are not
      // remembered.
      if (!ok) segment->fail(std::move(failure));
      std::lock_guard lock(builds->mutex);
      builds->map.erase(segment->final_path());
    }).detach();
  } catch (const std::system_error& e) {
    // No thread: the entry goes, or later requests would wait on a build
    // that never runs.
    std::lock_guard lock(builds_->mutex);
    builds_->map.erase(final_path);
    return tl::unexpected(ApiError::internal("internal.runtime", "transcode registry", e.what()));
  }
  return Lookup(std::move(segment));
}

// Counts registry builds only; those of build_whole_file appear in builds_ended but not here.
std::size_t TranscodeRegistry::in_flight() const {
  std::lock_guard lock(builds_->mutex);
  return builds_->map.size();
}

}  // namespace server_core::library::transcode
