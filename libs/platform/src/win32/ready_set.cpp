#include "platform/ready_set.hpp"

#include "windows.hpp"

namespace platform::net {
namespace {

// No readiness set that several threads wait on and that hands each one
// ready socket: the callers use their runtime's own waits here.
Error unsupported() { return Error{ErrorKind::unsupported, ERROR_NOT_SUPPORTED, "not available on this system"}; }

}  // namespace

tl::expected<Waker, Error> Waker::create() { return tl::unexpected(unsupported()); }
void Waker::signal() noexcept {}
void Waker::drain() noexcept {}

tl::expected<ReadySet, Error> ReadySet::create() { return tl::unexpected(unsupported()); }
tl::expected<void, Error> ReadySet::add(NativeSocket, std::uint64_t, Interest) { return tl::unexpected(unsupported()); }
tl::expected<void, Error> ReadySet::modify(NativeSocket, std::uint64_t, Interest) {
  return tl::unexpected(unsupported());
}
void ReadySet::remove(NativeSocket) noexcept {}
tl::expected<void, Error> ReadySet::add(const ReadySet&, std::uint64_t, Interest) {
  return tl::unexpected(unsupported());
}
tl::expected<void, Error> ReadySet::modify(const ReadySet&, std::uint64_t, Interest) {
  return tl::unexpected(unsupported());
}
tl::expected<void, Error> ReadySet::add(const Waker&, std::uint64_t, Interest) { return tl::unexpected(unsupported()); }
tl::expected<std::size_t, Error> ReadySet::wait(std::span<Readiness>, std::chrono::milliseconds) const {
  return tl::unexpected(unsupported());
}

}  // namespace platform::net
