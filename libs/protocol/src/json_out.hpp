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
#include "shared_types/wire/object.hpp"

namespace protocol::endpoint::detail {

// Texts, flags, floats and integers as the wire types write them.
inline constexpr shared_types::wire::WireValues kScalars{shared_types::wire::FloatForm::protocol};
inline void put(std::string& o, std::string_view s) { kScalars(o, s); }
inline void put(std::string& o, const std::string& s) { kScalars(o, s); }
inline void put(std::string& o, bool b) { kScalars(o, b); }
inline void put(std::string& o, float f) { kScalars(o, f); }
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void put(std::string& o, I v) { kScalars(o, v); }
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

// One object being written (m, present, nonempty, set), its values through
// the put() overloads above.
struct Put {
  template <class V>
  void operator()(std::string& o, const V& v) const {
    put(o, v);
  }
};
using Obj = shared_types::wire::BasicObject<Put>;

// The JSON of one message, tag first.
void put(std::string& o, const FromController& message);
void put(std::string& o, const FromEndpoint& message);

}  // namespace protocol::endpoint::detail
