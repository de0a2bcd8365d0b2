#pragma once

// libvips behind the pipeline: one start-up for the process, owned image
// handles, and the library's error text.

#include <string>
#include <utility>

#include <vips/vips.h>

#include "cover_pipeline/image.hpp"

namespace cover_pipeline::detail {

// Starts libvips once (thread-safe). Its operation cache is off: cached
// buffer loads are keyed by address, and a reused buffer could hit a stale
// entry. Its warnings go to our log at debug rather than to standard error.
// False when libvips could not start; every call then fails cleanly.
bool ensure_vips() noexcept;

// Takes and clears libvips' error text.
std::string take_error();

// An owned VipsImage reference.
class ImageRef {
 public:
  ImageRef() noexcept = default;
  explicit ImageRef(VipsImage* image) noexcept : image_(image) {}
  ~ImageRef() { reset(); }
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  ImageRef(ImageRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  ImageRef& operator=(ImageRef&& other) noexcept {
    if (this != &other) {
      reset();
      image_ = std::exchange(other.image_, nullptr);
    }
    return *this;
  }

  VipsImage* get() const noexcept { return image_; }
  VipsImage** out() noexcept {
    reset();
    return &image_;
  }
  explicit operator bool() const noexcept { return image_ != nullptr; }

 private:
  void reset() noexcept {
    if (image_) g_object_unref(image_);
    image_ = nullptr;
  }
  VipsImage* image_ = nullptr;
};

}  // namespace cover_pipeline::detail

namespace cover_pipeline {

// A fully decoded picture held in memory by libvips.
struct DecodedImage::Pixels {
  detail::ImageRef image;
};

}  // namespace cover_pipeline
