#pragma once

// Compact JSON output of protocol values: members in declared order, no white
// space, floats in the protocol's number form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "names.hpp"
#include "shared_types/json_text.hpp"

namespace protocol::endpoint::detail {

inline void put(std::string& o, std::string_view s) { shared_types::json_text::append_string(o, s); }
inline void put(std::string& o, const std::string& s) { shared_types::json_text::append_string(o, s); }
inline void put(std::string& o, bool b) { o += b ? "true" : "false"; }
inline void put(std::string& o, float f) {
  shared_types::wire::append_f32(o, f, shared_types::wire::FloatForm::protocol);
}
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void put(std::string& o, I v) {
  if constexpr (std::is_signed_v<I>) {
    o += std::to_string(static_cast<long long>(v));
  } else {
    o += std::to_string(static_cast<unsigned long long>(v));
  }
}
template <class E>
requires std::is_enum_v<E>
void put(std::string& o, E e) { put(o, name_of(e)); }

// Records: each has a put() of its own, declared before the lists use them;
// the shared wire types write themselves in the protocol's form.
template <class W>
requires requires(std::string& o, const W& v) {
  shared_types::wire::append_json(o, v, shared_types::wire::FloatForm::protocol);
}
void put(std::string& o, const W& v) { shared_types::wire::append_json(o, v, shared_types::wire::FloatForm::protocol); }
void put(std::string& o, const BufferLevel& v);
void put(std::string& o, const BitPerfect& v);
void put(std::string& o, const ChannelLevel& v);
void put(std::string& o, const DspLevels& v);
void put(std::string& o, const DspSpectrum& v);
void put(std::string& o, const OutputCadence& v);

template <class T>
void put(std::string& o, const std::vector<T>& list);
template <class T, std::size_t N>
void put(std::string& o, const std::array<T, N>& list);

// An absent optional as null: only where a member is always written.
template <class T>
void put(std::string& o, const std::optional<T>& v) {
  if (v) {
    put(o, *v);
  } else {
    o += "null";
  }
}

template <class Seq>
void put_sequence(std::string& o, const Seq& seq) {
  o += '[';
  bool first = true;
  for (const auto& e : seq) {
    if (!first) o += ',';
    first = false;
    put(o, e);
  }
  o += ']';
}
template <class T>
void put(std::string& o, const std::vector<T>& list) {
  put_sequence(o, list);
}
template <class T, std::size_t N>
void put(std::string& o, const std::array<T, N>& list) {
  put_sequence(o, list);
}

// One object being written: m() for a member written always, present() for
// one left out when absent, nonempty() for a list left out when empty, set()
// for a flag left out when false.
class Obj {
 public:
  explicit Obj(std::string& o) : o_(o) { o_ += '{'; }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  ~Obj() { o_ += '}'; }

  template <class V>
  Obj& m(std::string_view key, const V& v) {
    name(key);
    put(o_, v);
    return *this;
  }
  template <class V>
  Obj& present(std::string_view key, const std::optional<V>& v) {
    if (v) m(key, *v);
    return *this;
  }
  Obj& set(std::string_view key, bool v) {
    if (v) m(key, v);
    return *this;
  }
  template <class V>
  Obj& nonempty(std::string_view key, const std::vector<V>& v) {
    if (!v.empty()) m(key, v);
    return *this;
  }

 private:
  void name(std::string_view key) {
    if (!first_) o_ += ',';
    first_ = false;
    put(o_, key);
    o_ += ':';
  }
  std::string& o_;
  bool first_ = true;
};

// The JSON of one message, tag first.
void put(std::string& o, const FromController& message);
void put(std::string& o, const FromEndpoint& message);

}  // namespace protocol::endpoint::detail
