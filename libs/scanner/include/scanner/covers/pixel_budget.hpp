#pragma once

// Pictures decoded side by side, bounded by the pixels their decodes hold
// rather than by their number: four 5000 x 5000 scans decoded whole held
// 300 MB, four shrunk on load hold a few.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace scanner::covers {

class PixelBudget {
 public:
  // Pixels held at once: 16 million, about 48 MB as 8-bit RGB.
  static constexpr std::uint64_t kDefaultPixels = 16ull * 1024 * 1024;

  explicit PixelBudget(std::uint64_t pixels = kDefaultPixels) noexcept : budget_(pixels) {}
  PixelBudget(const PixelBudget&) = delete;
  PixelBudget& operator=(const PixelBudget&) = delete;

  // A share of the budget, given back when dropped.
  class Share {
   public:
    Share(Share&& other) noexcept : budget_(other.budget_), pixels_(other.pixels_) { other.budget_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (budget_ != nullptr) budget_->give_back(pixels_);
    }

   private:
    friend class PixelBudget;
    Share(PixelBudget* budget, std::uint64_t pixels) noexcept : budget_(budget), pixels_(pixels) {}
    PixelBudget* budget_;
    std::uint64_t pixels_;
  };

  // Waits until the pixels fit beside those held, or nothing is held (a
  // picture larger than the whole budget is decoded alone).
  Share take(std::uint64_t pixels);
  // The same without waiting: nothing when it would have to wait.
  std::optional<Share> try_take(std::uint64_t pixels);

 private:
  bool fits(std::uint64_t pixels) const noexcept { return held_ == 0 || held_ + pixels <= budget_; }
  void give_back(std::uint64_t pixels);

  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0;
};

}  // namespace scanner::covers
