/*
 * Builds JSON by appending to a single string while keeping a stack of flags, one for each open
 * object or array. Scalars and opening brackets go through before_value first, and closing
 * brackets pop the stack. Callers must pair begin with end and write a key ahead of each value
 * inside an object. A JsonValue tree is written by recursion over the same primitives, which is
 * how to_json works.
 */
#include "server_core/dto/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "shared_types/json_text.hpp"
#include "shared_types/wire/json.hpp"

namespace server_core::dto {

JsonWriter& JsonWriter::begin_object() {
  // Runs while the enclosing level's flag is still on top; the flag pushed below belongs to the
  // object being opened.
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  // Popping an empty vector is undefined, so an end call without its begin must not happen.
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
  before_value();
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code is not looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::f32(float v) {
  before_value();
  shared_types::wire::append_f32(out_, v, shared_types::wire::FloatForm::api);
  return *this;
}

JsonWriter& JsonWriter::f64(double v) {
  // JSON has no form for NaN or infinity, so they become null. The test comes before before_value
  // because null() makes that call itself; the other order would make it twice.
  if (!std::isfinite(v)) return null();
  before_value();
  char buf[32];
  // Gives the shortest text that reads back to the same double: 0.1 gives 0.1 and 1.0 gives 1.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

JsonWriter& JsonWriter::value(const JsonValue& v) {
  // The type is chosen at compile time, and the last branch takes the one alternative left over,
  // the object. A new alternative in the storage needs its own branch above it.
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, JsonValue::Null>) {
          null();
        } else if constexpr (std::is_same_v<T, bool>) {
          boolean(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          unsigned_integer(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          integer(x);
        } else if constexpr (std::is_same_v<T, double>) {
          f64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string(x);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          begin_array();
          for (const auto& e : x) value(e);
          end_array();
        } else {
          begin_object();
          for (const auto& [k, e] : x) {
            key(k);
            value(e);
          }
          end_object();
        }
      },
      v.storage());
  return *this;
}

// An empty list still writes its key, with [] as the value.
JsonWriter& JsonWriter::member(JsonKey k, const std::vector<std::string>& list) {
  key(k).begin_array();
  for (const auto& s : list) string(s);
  return end_array();
}

JsonWriter& JsonWriter::member(JsonKey k, const std::vector<std::uint32_t>& list) {
  key(k).begin_array();
  for (auto n : list) unsigned_integer(n);
  return end_array();
}

void JsonWriter::append_string(std::string& out, std::string_view s) { shared_types::json_text::append_string(out, s); }

std::string to_json(const JsonValue& v) {
  JsonWriter w;
  w.value(v);
  // The writer is given up as an rvalue here and is not used again.
  return std::move(w).str();
}

}  // namespace server_core::dto
