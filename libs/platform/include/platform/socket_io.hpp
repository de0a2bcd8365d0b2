#pragma once

// Calls on a connected stream socket (one the caller's runtime opened, by
// its native handle) that never wait, and the file and segment calls that
// keep the HTTP server's answers in few segments. The sending and receiving
// calls and send_file exist on Linux; elsewhere they fail with
// ErrorKind::unsupported and the caller writes through its runtime instead.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"
#include "platform/handle.hpp"
#include "platform/socket.hpp"

namespace platform::net {

// Sends what the socket takes now: the count taken (maybe less than all),
// ErrorKind::would_block when it takes nothing. `more`: further bytes follow
// at once, so a partial segment is held back. No signal when the peer has gone.
tl::expected<std::size_t, Error> send_now(NativeSocket socket, std::span<const std::uint8_t> bytes, bool more);

// Receives what is there now, at most out.size() bytes; 0 once the peer has
// ended its side, ErrorKind::would_block when nothing is there. `peek`
// leaves the bytes in the socket.
tl::expected<std::size_t, Error> receive_now(NativeSocket socket, std::span<std::uint8_t> out, bool peek);

// Sends up to `count` bytes of `file` from `offset` without copying them
// through the caller: the count sent (0: the file ended), would_block when
// the socket takes nothing now, unsupported where the system or the file's
// file system cannot.
tl::expected<std::size_t, Error> send_file(NativeSocket socket, const Handle& file, std::uint64_t offset,
                                           std::size_t count);

// While set, partial segments are held back (a head and the start of its
// body leave in one segment). Unsupported where the system has no such
// option; the caller then just sends.
tl::expected<void, Error> hold_segments(NativeSocket socket, bool on);

// Keeps the socket from child processes (runtimes that open sockets without
// it: close-on-exec, not inheritable).
tl::expected<void, Error> keep_from_children(NativeSocket socket);

// Ends both directions at once: the peer sees the end now, the handle stays
// open (and its number taken) until closed.
void shutdown_both(NativeSocket socket) noexcept;

}  // namespace platform::net
