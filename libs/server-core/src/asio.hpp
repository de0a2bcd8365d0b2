#pragma once

// The only way into Boost.Asio: Boost 1.74's awaitable.hpp uses std::exchange
// without including <utility>, which GCC 12 no longer pulls in indirectly.
#include <utility>

#include <boost/asio.hpp>
