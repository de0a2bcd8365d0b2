/*
 * Shares out a pixel allowance under one mutex: take blocks until the request fits, while try_take
 * answers nullopt at once.
 */
#include "scanner/covers/pixel_budget.hpp"

namespace scanner::covers {

PixelBudget::Share PixelBudget::take(std::uint64_t pixels) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return fits(pixels); });
  held_ += pixels;
  return Share(this, pixels);
}

std::optional<PixelBudget::Share> PixelBudget::try_take(std::uint64_t pixels) {
  std::lock_guard lock(mutex_);
  if (!fits(pixels)) return std::nullopt;
  held_ += pixels;
  return Share(this, pixels);
}

void PixelBudget::give_back(std::uint64_t pixels) {
  {
    std::lock_guard lock(mutex_);
    held_ -= pixels;
  }
  // Wakes all waiters, as requests differ in size and the freed pixels may suit any one.
  freed_.notify_all();
}

}  // namespace scanner::covers
