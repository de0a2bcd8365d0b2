#pragma once

// The writers' one object being written: members in the order the calls
// come, no white space. The wire types write their values with WireValues;
// the endpoint protocol plugs in its own for its messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shared_types/json_text.hpp"
#include "shared_types/wire/json.hpp"

namespace shared_types::wire {

// The values of the wire types: texts, flags, floats in one form, integers,
// enumerations by their JSON names, lists, and nested records by their own
// append_json.
struct WireValues {
  FloatForm form;

  constexpr WireValues(FloatForm f) : form(f) {}  // NOLINT(google-explicit-constructor)

  void operator()(std::string& out, std::string_view s) const { json_text::append_string(out, s); }
  void operator()(std::string& out, const std::string& s) const { json_text::append_string(out, s); }
  void operator()(std::string& out, bool b) const { out += b ? "true" : "false"; }
  void operator()(std::string& out, float f) const { append_f32(out, f, form); }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void operator()(std::string& out, I v) const {
    if constexpr (std::is_signed_v<I>) {
      out += std::to_string(static_cast<long long>(v));
    } else {
      out += std::to_string(static_cast<unsigned long long>(v));
    }
  }
  template <json_decode::EnumerationType E>
  void operator()(std::string& out, E e) const {
    json_text::append_string(out, name_of(e));
  }
  template <class T>
  void operator()(std::string& out, const std::vector<T>& list) const {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      (*this)(out, list[i]);
    }
    out += ']';
  }
  template <class R>
  requires requires(std::string& o, const R& r, FloatForm f) { append_json(o, r, f); }
  void operator()(std::string& out, const R& r) const { append_json(out, r, form); }
};

// One object being written: m() for a member written always, present() for
// one left out when absent, nonempty() for a list left out when empty, set()
// for a flag left out when false. Values(out, value) writes one value.
template <class Values>
class BasicObject {
 public:
  BasicObject(std::string& out, Values values) : out_(out), values_(values) { out_ += '{'; }
  explicit BasicObject(std::string& out) requires std::is_default_constructible_v<Values> : BasicObject(out, Values{}) {
  }
  BasicObject(const BasicObject&) = delete;
  BasicObject& operator=(const BasicObject&) = delete;
  ~BasicObject() { out_ += '}'; }

  template <class V>
  BasicObject& m(std::string_view key, const V& v) {
    if (!first_) out_ += ',';
    first_ = false;
    json_text::append_string(out_, key);
    out_ += ':';
    values_(out_, v);
    return *this;
  }
  template <class V>
  BasicObject& present(std::string_view key, const std::optional<V>& v) {
    if (v) m(key, *v);
    return *this;
  }
  BasicObject& set(std::string_view key, bool v) {
    if (v) m(key, v);
    return *this;
  }
  template <class V>
  BasicObject& nonempty(std::string_view key, const std::vector<V>& v) {
    if (!v.empty()) m(key, v);
    return *this;
  }

 private:
  std::string& out_;
  Values values_;
  bool first_ = true;
};

using Object = BasicObject<WireValues>;

}  // namespace shared_types::wire
