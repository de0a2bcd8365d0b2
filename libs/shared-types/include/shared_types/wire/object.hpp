#pragma once

// The writers' one object being written: members in the order the calls
// come, no white space.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shared_types/json_text.hpp"
#include "shared_types/wire/json.hpp"

namespace shared_types::wire::detail {

class Object {
 public:
  Object(std::string& out, FloatForm form) : out_(out), form_(form) { out_ += '{'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() { out_ += '}'; }

  template <class V>
  Object& m(std::string_view key, const V& v) {
    name(key);
    value(v);
    return *this;
  }

 private:
  void name(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json_text::append_string(out_, key);
    out_ += ':';
  }

  void value(const std::string& s) { json_text::append_string(out_, s); }
  void value(bool b) { out_ += b ? "true" : "false"; }
  void value(float f) { append_f32(out_, f, form_); }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void value(I v) {
    if constexpr (std::is_signed_v<I>) {
      out_ += std::to_string(static_cast<long long>(v));
    } else {
      out_ += std::to_string(static_cast<unsigned long long>(v));
    }
  }
  template <json_decode::EnumerationType E>
  void value(E e) {
    json_text::append_string(out_, name_of(e));
  }
  template <class T>
  void value(const std::vector<T>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      value(list[i]);
    }
    out_ += ']';
  }
  // A nested record: its own append_json.
  template <class R>
  requires requires(std::string& o, const R& r, FloatForm f) { append_json(o, r, f); }
  void value(const R& r) { append_json(out_, r, form_); }

  std::string& out_;
  FloatForm form_;
  bool first_ = true;
};

}  // namespace shared_types::wire::detail
