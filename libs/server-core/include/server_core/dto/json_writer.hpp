#pragma once

// The one compact JSON writer of the server: answer bodies, event messages,
// token parts and JSON kept in the database. Members come out in the order
// they are written (declared order for views), without any white space.

#include "server_core/dto/json_value.hpp"
#include "shared_types/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::dto {

// A member's key. A literal is checked while compiling, so the keys of the
// views go out without a pass through the escaping; a key made at run time
// is always escaped.
class JsonKey {
 public:
  template <std::size_t N>
  consteval JsonKey(const char (&literal)[N])  // NOLINT(google-explicit-constructor)
      : text_(literal, N - 1), plain_(shared_types::json_text::is_plain(text_)) {}
  JsonKey(std::string_view text) : text_(text) {}    // NOLINT(google-explicit-constructor)
  JsonKey(const std::string& text) : text_(text) {}  // NOLINT(google-explicit-constructor)

  std::string_view text() const noexcept { return text_; }
  bool plain() const noexcept { return plain_; }

 private:
  std::string_view text_;
  bool plain_ = false;
};

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  // Room for about `bytes` more: a long answer grows once instead of
  // doubling through fresh pages a dozen times.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Inside an object: the key of the next value. Inline: a long answer
  // writes a key for nearly every value.
  JsonWriter& key(JsonKey k) {
    before_value();
    if (k.plain()) {
      out_ += '"';
      out_.append(k.text());
      out_.append("\":", 2);
    } else {
      append_string(out_, k.text());
      out_ += ':';
    }
    after_key_ = true;
    return *this;
  }

  JsonWriter& null();
  JsonWriter& boolean(bool b);
  JsonWriter& integer(std::int64_t v);
  JsonWriter& unsigned_integer(std::uint64_t v);
  // Shortest text that reads back as the same float / double; not finite
  // gives null.
  JsonWriter& f32(float v);
  JsonWriter& f64(double v);
  JsonWriter& string(std::string_view s);
  JsonWriter& value(const JsonValue& v);

  // key + value in one call; an absent optional is written as null.
  JsonWriter& member(JsonKey k, std::string_view v) { return key(k).string(v); }
  JsonWriter& member(JsonKey k, const char* v) { return key(k).string(v); }
  JsonWriter& member(JsonKey k, const std::string& v) { return key(k).string(v); }
  JsonWriter& member(JsonKey k, bool v) { return key(k).boolean(v); }
  JsonWriter& member(JsonKey k, std::int64_t v) { return key(k).integer(v); }
  JsonWriter& member(JsonKey k, std::uint64_t v) { return key(k).unsigned_integer(v); }
  JsonWriter& member(JsonKey k, std::uint32_t v) { return key(k).unsigned_integer(v); }
  JsonWriter& member(JsonKey k, const std::optional<std::string>& v) {
    key(k);
    return v ? string(*v) : null();
  }
  JsonWriter& member(JsonKey k, float v) { return key(k).f32(v); }
  JsonWriter& member(JsonKey k, double v) { return key(k).f64(v); }
  JsonWriter& member(JsonKey k, const std::optional<std::int64_t>& v) {
    key(k);
    return v ? integer(*v) : null();
  }
  JsonWriter& member(JsonKey k, const std::optional<std::uint32_t>& v) {
    key(k);
    return v ? unsigned_integer(*v) : null();
  }
  JsonWriter& member(JsonKey k, const std::optional<bool>& v) {
    key(k);
    return v ? boolean(*v) : null();
  }
  JsonWriter& member(JsonKey k, const std::optional<float>& v) {
    key(k);
    return v ? f32(*v) : null();
  }
  // The members that some views leave out, key and all, when they have no
  // value (instead of writing null).
  template <class V>
  JsonWriter& member_if(JsonKey k, const std::optional<V>& v) {
    return v ? member(k, *v) : *this;
  }
  JsonWriter& member(JsonKey k, const std::vector<std::string>& list);
  JsonWriter& member(JsonKey k, const std::vector<std::uint32_t>& list);

  // A value that appends its own JSON text (the shared wire types).
  template <class Append>
  JsonWriter& appended(Append&& append) {
    before_value();
    append(out_);
    return *this;
  }

  // Members already written as JSON, the inside of an object ("a":1,"b":2;
  // nothing when empty), added to the object being written.
  JsonWriter& raw_members(std::string_view members) {
    if (members.empty()) return *this;
    before_value();
    out_.append(members);
    return *this;
  }

  const std::string& str() const& { return out_; }
  std::string str() && { return std::move(out_); }

  // Writes s as a JSON string (quotes and escapes) onto out.
  static void append_string(std::string& out, std::string_view s);

 private:
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
  }

  std::string out_;
  // One flag per open container: true until its first element is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The compact text of a JsonValue.
std::string to_json(const JsonValue& v);

}  // namespace server_core::dto
