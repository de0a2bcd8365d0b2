#pragma once

// Structured logging: target (module path), level, message, named fields.
// Kept free of spdlog so that every translation unit stays cheap to compile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace shared_types::log {

enum class Level : int { trace = 0, debug, info, warn, error, off };

struct Field {
  std::string name;
  std::string value;
  // Text values are written in double quotes with quotes, backslashes and
  // control characters escaped, so a value can never pose as more fields.
  bool text = true;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v ? v : "") {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false"), text(false) {}
  template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Field(std::string_view n, T v) : name(n), value(number_text(v)), text(false) {}

 private:
  template <class T>
  static std::string number_text(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      return double_text(static_cast<double>(v));
    } else {
      return std::to_string(v);
    }
  }
  static std::string double_text(double v);
};

using Fields = std::vector<Field>;

struct Record {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
};

struct Options {
  // Filter such as "info,db::writer=warn": a default level, then per-target
  // levels; a target matches itself and its sub-modules. The environment
  // variable SPDLOG_LEVEL, when set, overrides this.
  std::string default_filter = "info";
  // Log file; the console when absent.
  std::optional<std::filesystem::path> file;
  // Colours on the console; NO_COLOR in the environment turns them off.
  bool color = true;
  // The console stream: standard error unless this is set.
  bool console_stdout = false;
  // With a file: rename it to "<file>.old" (replacing an older one) before
  // opening, and again whenever it has reached rotate_bytes; the size is
  // looked at only at the end of a line once check_bytes were written since
  // the last look. A failed reopen after a rotation silences the log.
  bool rotate = false;
  std::uint64_t rotate_bytes = 8u << 20;
  std::uint64_t check_bytes = 256u << 10;
};

// "<file>.old": the one backup of a rotated log file.
std::filesystem::path backup_path(const std::filesystem::path& file);

// Sets the sinks and the filter. Callable again (the last call wins).
// Fails only when the log file cannot be opened: the error text is returned.
std::optional<std::string> init(const Options& options);

// The file the log goes to since the last init, if it goes to one (the
// same path across rotations).
std::optional<std::filesystem::path> log_file();

// Level in force for a target.
Level level_for(std::string_view target);
bool enabled(std::string_view target, Level level);

void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

// Fields added to every event emitted on this thread while the scope lives
// (the request id of the request a handler thread serves). Scopes nest; a
// field the event names itself is not repeated.
class Scope {
 public:
  explicit Scope(Fields fields);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  friend void emit(Level level, std::string_view target, std::string_view message, Fields fields);
  Fields fields_;
  const Scope* outer_;
};

// One event's text after the message: " name=value" per field, text values
// quoted and escaped.
std::string format_fields(const Fields& fields);

inline void trace(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::trace, t, m, std::move(f)); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::debug, t, m, std::move(f)); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::info, t, m, std::move(f)); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::warn, t, m, std::move(f)); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::error, t, m, std::move(f)); }

// Tests: every record that passes the filter also goes to the capture
// function while one is installed. Returns a guard that removes it.
class Capture {
 public:
  explicit Capture(std::function<void(const Record&)> sink);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// Tests: collects records in memory (thread-safe) while alive.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  std::vector<Record> records() const;
  // Records of one target and message.
  std::vector<Record> find(std::string_view target, std::string_view message) const;

 private:
  struct Impl;
  Impl* impl_;
  std::optional<Capture> capture_;
};

std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);

// The first comma-separated item of a filter text (SPDLOG_LEVEL) that is
// neither a level nor target=level, trimmed; none when every item reads.
std::optional<std::string> unreadable_filter_item(std::string_view text);

}  // namespace shared_types::log
