#pragma once

// Free-form JSON value of error details and event payloads. Objects keep
// their members sorted by key bytes (std::string compares as unsigned bytes),
// so a value always writes in key order whatever order it was built in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server_core::dto {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;
  struct Null {
    bool operator==(const Null&) const = default;
  };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(std::uint64_t u) : v_(u) {}
  // Non-negative integers are held unsigned, negative ones signed.
  JsonValue(std::int64_t i) {
    if (i >= 0)
      v_ = static_cast<std::uint64_t>(i);
    else
      v_ = i;
  }
  JsonValue(int i) : JsonValue(static_cast<std::int64_t>(i)) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(Array a) : v_(std::move(a)) {}
  JsonValue(Object o) : v_(std::move(o)) {}

  static JsonValue object() { return JsonValue(Object{}); }

  bool is_null() const { return std::holds_alternative<Null>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }

  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }

  // Object member or nothing (also for non-objects).
  const JsonValue* find(std::string_view key) const;
  // Sets an object member (replacing keeps its place); no-op on non-objects.
  void set(std::string_view key, JsonValue value);

  // Reads one JSON text (nothing but white space after it); nothing when it
  // is not JSON. A repeated key keeps its last value.
  static std::optional<JsonValue> parse(std::string_view text);

  bool operator==(const JsonValue&) const = default;

  using Storage = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

}  // namespace server_core::dto
