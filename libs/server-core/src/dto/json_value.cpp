/*
 * Parses JSON text with nlohmann::json and copies the result into a JsonValue tree, so the
 * library's type stays inside this code. Lookup and assignment by key work on that tree
 * afterwards, and both accept a value that is not an object without failing.
 */
#include "server_core/dto/json_value.hpp"

#include <nlohmann/json.hpp>

namespace server_core::dto {
namespace {

// Calls itself for each nested element, so stack use grows with the depth of the input. Signed and
// unsigned numbers stay apart: 5 is parsed as unsigned and becomes a uint64, -5 becomes an int64.
JsonValue convert(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return JsonValue();
    case nlohmann::json::value_t::boolean: return JsonValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return JsonValue(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return JsonValue(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return JsonValue(j.get<double>());
    case nlohmann::json::value_t::string: return JsonValue(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      JsonValue::Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(convert(e));
      return JsonValue(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      JsonValue::Object o;
      for (auto it = j.begin(); it != j.end(); ++it) o.insert_or_assign(it.key(), convert(it.value()));
      return JsonValue(std::move(o));
    }
    default: return JsonValue();
  }
}

}  // namespace

// Returns nullptr both for a non-object and for an absent key; a key holding null gives a real
// pointer. The pointer refers into this value's own storage.
const JsonValue* JsonValue::find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

// On a non-object the value is dropped silently, so start from JsonValue::object() before setting
// keys. An existing key is overwritten.
void JsonValue::set(std::string_view key, JsonValue value) {
  Object* o = as_object();
  if (!o) return;
  auto it = o->find(key);
  if (it != o->end())
    it->second = std::move(value);
  else
    o->emplace(std::string(key), std::move(value));
}

std::optional<JsonValue> JsonValue::parse(std::string_view text) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // This check must precede convert, whose default case would turn a discarded parse into a null
  // value. The text "null" is valid and yields a JsonValue, not nullopt.
  if (j.is_discarded()) return std::nullopt;
  return convert(j);
}

}  // namespace server_core::dto
