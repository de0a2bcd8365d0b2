#include "platform/heap.hpp"

namespace platform::heap {

// The Windows heap decommits free pages itself and has no such knobs.
void tune(const Tuning& tuning) noexcept { (void)tuning; }

std::size_t free_bytes() noexcept { return 0; }

void give_back() noexcept {}

}  // namespace platform::heap
