/*
 * Filters log events by target, turns each into one line for the console or a file, and hands
 * structured copies to registered captures. The init function builds sinks and filter first, then
 * swaps them into one process-wide State behind a shared mutex. An event passed to emit is checked
 * against the filter, given a cached per-target spdlog logger, joined with the fields of the
 * calling thread's open scopes, written, and last passed to the captures outside the lock.
 * Recorder is built on Capture and keeps the records in memory. Cached loggers hold the sinks they
 * were made with, so sinks and loggers have to be replaced together.
 */
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/file.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/handle.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace shared_types::log {
namespace {

struct Filter {
  // Stands when neither filter text has a bare level, and answers for targets that no prefix
  // matches.
  Level fallback = Level::info;
  // Longest prefix wins; kept sorted by descending length.
  std::vector<std::pair<std::string, Level>> targets;
};

struct State {
  std::shared_mutex mutex;
  Filter filter;
  std::vector<spdlog::sink_ptr> sinks;
  // The transparent comparator lets a string_view be looked up without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // Keyed by the Capture's address, which is how its destructor finds the entry to remove.
  std::vector<std::pair<const Capture*, std::function<void(const Record&)>>> captures;
  std::optional<std::filesystem::path> file;
};

// The thread's innermost scope; each holds its own fields and the one it is
// in. A plain pointer: MinGW frees a thread's thread_local storage before it
// runs their destructors, so a thread_local that owns memory corrupts the
// heap when its thread ends.
thread_local const Scope* innermost_scope = nullptr;

State& state() {
  static State* s = new State();  // never destroyed: logging may run during exit
  return *s;
}

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

// One item of a filter text: a level alone (target empty) or target=level;
// level empty when the item does not read.
struct FilterItem {
  // The whole trimmed item, kept so that an unreadable one can be reported as it was typed.
  std::string text;
  std::string target;
  std::optional<Level> level;
};

// Each non-empty comma-separated item, trimmed, read.
template <class F>
void for_each_item(std::string_view text, F f) {
  std::size_t start = 0;
  // The <= ends the loop by itself: the last piece sets end to size(), so start becomes size() +
  // 1. Empty text gives one empty item, which is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    FilterItem item{trim(text.substr(start, end - start)), {}, std::nullopt};
    start = end + 1;
    if (item.text.empty()) continue;
    const std::size_t eq = item.text.find('=');
    if (eq == std::string::npos) {
      item.level = parse_level(item.text);
    } else {
      item.target = trim(std::string_view(item.text).substr(0, eq));
      // An item such as "=debug" has no target, so its level stays empty and it counts as
      // unreadable instead of passing for a bare level.
      if (!item.target.empty()) item.level = parse_level(trim(std::string_view(item.text).substr(eq + 1)));
    }
    // The callback returns false to stop early.
    if (!f(item)) return;
  }
}

// Lays the items of a text over `base`, leaving alone what the text does not mention; unreadable
// items are skipped. "warn,net=debug,net::http=trace" gives fallback warn and the targets
// net::http, then net.
Filter parse_filter(std::string_view text, Filter base) {
  for_each_item(text, [&](const FilterItem& item) {
    if (!item.level) return true;
    if (item.target.empty()) {
      base.fallback = *item.level;
      return true;
    }
    // Dropping the earlier entry makes the last one win when a target is named twice.
    std::erase_if(base.targets, [&](const auto& p) { return p.first == item.target; });
    base.targets.emplace_back(item.target, *item.level);
    return true;
  });
  // level_in takes the first match, so the longer prefix has to come first: with net ahead of
  // net::http, the more specific level would never be reached.
  std::stable_sort(base.targets.begin(), base.targets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return base;
}

bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  // A prefix ends at a whole path segment: "net" covers "net" and "net::http" but not "network".
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

Level level_in(const Filter& f, std::string_view target) {
  for (const auto& [prefix, level] : f.targets) {
    if (target_matches(target, prefix)) return level;
  }
  return f.fallback;
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

std::vector<spdlog::sink_ptr> console_sinks(bool color, bool to_stdout) {
  // A non-empty NO_COLOR overrides the caller's choice; one that is set but empty changes nothing.
  if (const auto no_color = platform::environment::get("NO_COLOR"); no_color && !no_color->empty()) color = false;
  spdlog::sink_ptr sink;
  if (color && to_stdout) {
    auto s = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    s->set_color_mode(spdlog::color_mode::automatic);
    sink = s;
  } else if (color) {
    auto s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    s->set_color_mode(spdlog::color_mode::automatic);
    sink = s;
  } else if (to_stdout) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  return {sink};
}

// Removes the backup and renames the file to it; a missing file is fine.
std::optional<std::string> rotate_file(const std::filesystem::path& file) {
  std::error_code ec;
  // The outcome of the removal is not looked at, since the rename sets ec anew and decides the
  // result.
  std::filesystem::remove(backup_path(file), ec);
  std::filesystem::rename(file, backup_path(file), ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) return ec.message();
    return std::nullopt;
  }
  // A file of an older run (or one another program made) may be open to all.
  if (auto old = platform::open_file(backup_path(file), platform::OpenMode::read)) (void)platform::make_private(*old);
  return std::nullopt;
}

// The log names users, client addresses and library paths: owner only.
tl::expected<platform::Handle, platform::Error> open_append(const std::filesystem::path& file) {
  auto opened = platform::open_file(file, platform::OpenMode::append, platform::Visibility::owner_only);
  // A failure to restrict the file is ignored, so the log still opens.
  if (opened) (void)platform::make_private(*opened);
  return opened;
}

// The log file writer: one append per line under the sink's mutex, a size
// look once check_bytes were written, rotation at rotate_bytes.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(std::filesystem::path path, platform::Handle file, std::uint64_t rotate_bytes,
                   std::uint64_t check_bytes)
      : path_(std::move(path)), file_(std::move(file)), rotate_bytes_(rotate_bytes), check_bytes_(check_bytes) {}

 protected:
  // base_sink calls this with its mutex held, which is also what guards file_ and written_.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    write_line(std::string_view(buf.data(), buf.size()));
  }
  // Nothing is buffered here: each line has already gone to write_all.
  void flush_() override {}

 private:
  void write_line(std::string_view line) {
    if (!file_.valid()) return;                     // silenced after a failed reopen
    if (!platform::write_all(file_, line)) return;  // the event is dropped
    written_ += line.size();
    // Rotation waits for a finished line, so none is split over two files. With check_bytes at
    // 1000 and lines of 400 bytes, the third line brings written_ to 1200 and causes a size look.
    if (line.empty() || line.back() != '\n' || written_ < check_bytes_) return;
    written_ = 0;
    auto info = platform::info_of(file_);
    if (!info || info->size < rotate_bytes_) return;
    // Closed before the rename, which Windows can refuse while the file is open.
    file_.reset();
    rotate_file(path_);
    // If the rename failed, this appends to the same file again. If the open fails, the empty
    // handle makes later calls return at the top.
    file_ = open_append(path_).value_or(platform::Handle());
  }

  std::filesystem::path path_;
  platform::Handle file_;
  std::uint64_t rotate_bytes_;
  std::uint64_t check_bytes_;
  std::uint64_t written_ = 0;
};

// Gives events logged before init somewhere to go: stderr, coloured. Like logger_for, it changes
// State, so the caller must hold the mutex exclusively.
void ensure_sinks(State& s) {
  if (s.sinks.empty()) s.sinks = console_sinks(true, false);
}

std::shared_ptr<spdlog::logger> logger_for(State& s, std::string_view target) {
  auto it = s.loggers.find(target);
  if (it != s.loggers.end()) return it->second;
  auto lg = std::make_shared<spdlog::logger>(std::string(target), s.sinks.begin(), s.sinks.end());
  lg->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc);
  // emit has already applied the filter; a stricter level here would drop events a second time.
  lg->set_level(spdlog::level::trace);
  lg->flush_on(spdlog::level::trace);
  s.loggers.emplace(std::string(target), lg);
  return lg;
}

}  // namespace

std::string Field::double_text(double v) {
  // Six significant digits: 0.1234567 becomes 0.123457 and 1234567 becomes 1.23457e+06, so the
  // text always fits the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "trace";
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::off: return "off";
  }
  return "info";
}

// Returns the first item without a readable level, or nothing when all of them read; parse_filter
// passes over the same items silently.
std::optional<std::string> unreadable_filter_item(std::string_view text) {
  std::optional<std::string> bad;
  for_each_item(text, [&](const FilterItem& item) {
    if (!item.level) bad = item.text;
    return !bad;
  });
  return bad;
}

std::optional<Level> parse_level(std::string_view text) {
  std::string t(text);
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "trace") return Level::trace;
  if (t == "debug") return Level::debug;
  if (t == "info") return Level::info;
  if (t == "warn" || t == "warning") return Level::warn;
  if (t == "error" || t == "err") return Level::error;
  if (t == "off") return Level::off;
  return std::nullopt;
}

std::filesystem::path backup_path(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  // += appends to the name without a separator: app.log becomes app.log.old.
  p += ".old";
  return p;
}

// Returns an error message, or nothing on success. Every step that can return an error comes
// before the lock, so a failed call leaves the sinks and filter in use as they were.
std::optional<std::string> init(const Options& options) {
  std::vector<spdlog::sink_ptr> sinks;
  if (options.file) {
    if (options.rotate && options.file->has_filename()) {
      if (auto e = rotate_file(*options.file)) return e;
    }
    // Opened through the platform either way: a name in the code page (what
    // spdlog's own file sink takes on Windows) loses what that page lacks.
    // Without rotation its folders are made, as that sink did.
    std::error_code made;
    // An error in making the folders is not reported here; the open that follows fails and gives
    // the message.
    if (!options.rotate && options.file->has_parent_path())
      std::filesystem::create_directories(options.file->parent_path(), made);
    auto file = open_append(*options.file);
    if (!file) return std::move(file.error().message);
    constexpr auto never = std::numeric_limits<std::uint64_t>::max();
    sinks.push_back(std::make_shared<RotatingFileSink>(*options.file, std::move(*file),
                                                       options.rotate ? options.rotate_bytes : never,
                                                       options.rotate ? options.check_bytes : never));
  } else {
    sinks = console_sinks(options.color, options.console_stdout);
  }
  Filter filter = parse_filter(options.default_filter, Filter{});
  // The environment is laid over the default filter and does not replace it: default
  // "info,net=debug" with "net=warn" keeps info as fallback and sets net to warn.
  if (const auto env = platform::environment::get("SPDLOG_LEVEL"); env && !env->empty())
    filter = parse_filter(*env, filter);

  State& s = state();
  std::unique_lock lock(s.mutex);
  s.sinks = std::move(sinks);
  // Cached loggers still point at the former sinks; clearing them makes logger_for build new ones
  // on the next event.
  s.loggers.clear();
  s.filter = std::move(filter);
  s.file = options.file;
  return std::nullopt;
}

std::optional<std::filesystem::path> log_file() {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return s.file;
}

Level level_for(std::string_view target) {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return level_in(s.filter, target);
}

bool enabled(std::string_view target, Level level) { return level != Level::off && level >= level_for(target); }

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  State& s = state();
  std::vector<std::function<void(const Record&)>> captures;
  std::shared_ptr<spdlog::logger> lg;
  {
    // Most events are filtered out: telling so takes no exclusive lock,
    // which every thread that logs would queue for.
    std::shared_lock lock(s.mutex);
    if (level == Level::off || level < level_in(s.filter, target)) return;
  }
  {
    std::unique_lock lock(s.mutex);
    // Asked again because init may have swapped the filter between the two locks.
    if (level == Level::off || level < level_in(s.filter, target)) return;
    ensure_sinks(s);
    lg = logger_for(s, target);
    // Copied so that the callbacks run without the lock; one that logs would otherwise deadlock on
    // the mutex.
    for (const auto& c : s.captures) captures.push_back(c.second);
  }
  // Outermost first: a field two scopes name keeps the outer one's value.
  std::vector<const Scope*> scopes;
  for (const Scope* s = innermost_scope; s; s = s->outer_) scopes.push_back(s);
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
    for (const auto& f : (*it)->fields_) {
      // The event's own fields are already in the list, so they win over those of any scope. With
      // user=a outside, user=b inside and user=c on the event, c is written; without the event's
      // field, a is.
      bool named = std::any_of(fields.begin(), fields.end(), [&](const Field& g) { return g.name == f.name; });
      if (!named) fields.push_back(f);
    }
  std::string line(message);
  line += format_fields(fields);
  // The line is passed as an argument, not as the format, so braces in a message are printed as
  // they are.
  lg->log(to_spd(level), "{}", line);
  if (!captures.empty()) {
    // The record keeps the bare message apart from the merged fields; fields can be moved because
    // the line is already built.
    Record r{level, std::string(target), std::string(message), std::move(fields)};
    for (const auto& c : captures) c(r);
  }
}

// outer_ takes the former innermost scope before the body replaces it with this one.
Scope::Scope(Fields fields) : fields_(std::move(fields)), outer_(innermost_scope) { innermost_scope = this; }

// Correct only if scopes end in reverse order of creation, on the thread that made them.
Scope::~Scope() { innermost_scope = outer_; }

// Each field starts with a space, so the result can be appended straight to a message. Text values
// are quoted and escaped, others go out as they are: ` n=3 name="a\"b"`.
std::string format_fields(const Fields& fields) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    if (!f.text) {
      out += f.value;
      continue;
    }
    out += '"';
    for (char ch : f.value) {
      auto c = static_cast<unsigned char>(ch);
      switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Other control bytes become hex, so byte 0x1b is written as the four characters \x1b.
          // Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
  return out;
}

Capture::Capture(std::function<void(const Record&)> sink) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.captures.emplace_back(this, std::move(sink));
}

Capture::~Capture() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  std::erase_if(s.captures, [this](const auto& c) { return c.first == this; });
}

struct Recorder::Impl {
  // Needed besides the State mutex: callbacks run outside that one, possibly on several threads at
  // once.
  mutable std::mutex mutex;
  std::vector<Record> records;
};

Recorder::Recorder() : impl_(new Impl) {
  capture_.emplace([impl = impl_](const Record& r) {
    std::lock_guard lock(impl->mutex);
    impl->records.push_back(r);
  });
}

Recorder::~Recorder() {
  capture_.reset();
  delete impl_;
}

std::vector<Record> Recorder::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// Both target and message must match exactly; the message is the one given to emit, without
// fields. Matches come in the order they were recorded.
std::vector<Record> Recorder::find(std::string_view target, std::string_view message) const {
  std::vector<Record> out;
  for (auto& r : records()) {
    if (r.target == target && r.message == message) out.push_back(r);
  }
  return out;
}

}  // namespace shared_types::log
