#pragma once

// libvips behind the pipeline: loaded and started on first use, once for the
// process; owned image handles; and the library's error text.

#include <string>
#include <utility>

#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

#include "cover_pipeline/image.hpp"

namespace cover_pipeline::detail {

// The functions of libvips (and of GLib beneath it) that the pipeline calls.
// The library is loaded when the first picture is decoded or encoded, not as
// the program starts: most runs of the scanner decode none, and libvips
// brings some ninety libraries of its own that each start would map and bind.
struct VipsFunctions {
  decltype(&::vips_init) init;
  decltype(&::vips_version) version;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_concurrency_set) concurrency_set;
  decltype(&::vips_vector_set_enabled) vector_set_enabled;
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
  decltype(&::vips_image_get_width) image_get_width;
  decltype(&::vips_image_get_height) image_get_height;
  decltype(&::vips_image_get_bands) image_get_bands;
  decltype(&::vips_image_get_format) image_get_format;
  decltype(&::vips_image_get_interpretation) image_get_interpretation;
  decltype(&::vips_format_sizeof) format_sizeof;
  decltype(&::vips_jpegload_buffer) jpegload_buffer;
  decltype(&::vips_pngload_buffer) pngload_buffer;
  decltype(&::vips_thumbnail_buffer) thumbnail_buffer;
  decltype(&::vips_image_copy_memory) image_copy_memory;
  decltype(&::vips_image_new_from_memory) image_new_from_memory;
  decltype(&::vips_image_write_to_memory) image_write_to_memory;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer;
  decltype(&::vips_colourspace) colourspace;
  decltype(&::vips_extract_band) extract_band;
  decltype(&::vips_linear1) linear1;
  decltype(&::vips_cast_uchar) cast_uchar;
  decltype(&::vips_bandjoin) bandjoin;
  decltype(&::vips_resize) resize;
  decltype(&::vips_crop) crop;
  decltype(&::vips_embed) embed;
  // GObject and GLib.
  decltype(&::g_object_ref) object_ref;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_free) free;
  decltype(&::g_log_set_handler) log_set_handler;
};

// Filled by ensure_vips; call none of them before it has returned true.
extern VipsFunctions vips;

// Loads and starts libvips once (thread-safe). Its operation cache is off:
// cached buffer loads are keyed by address, and a reused buffer could hit a
// stale entry. Its warnings go to our log at debug rather than to standard
// error. False when libvips could not be loaded or started; every call then
// fails cleanly.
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
  // An image exists only once libvips is loaded.
  void reset() noexcept {
    if (image_) vips.object_unref(image_);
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
