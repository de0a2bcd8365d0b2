#pragma once

// Passing a failure up unchanged. On the way out of a call whose result
// failed, `return shared_types::forward_error(r);` stands for
// `return tl::unexpected(std::move(r.error()));`: the error is moved out of
// `r`, so `r` is not read again. The unexpected value converts into any
// expected whose error type is constructible from E.

#include <tl/expected.hpp>

#include <utility>

namespace shared_types {

template <class T, class E>
tl::unexpected<E> forward_error(tl::expected<T, E>& result) {
  return tl::unexpected<E>(std::move(result.error()));
}

template <class T, class E>
tl::unexpected<E> forward_error(tl::expected<T, E>&& result) {
  return tl::unexpected<E>(std::move(result.error()));
}

}  // namespace shared_types
