#include "vips_runtime.hpp"

#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/library.hpp"
#include "shared_types/log.hpp"

namespace cover_pipeline::detail {

VipsFunctions vips{};

namespace {

using platform::Library;

#ifdef _WIN32
constexpr const char* kVipsLibrary = "libvips-42.dll";
constexpr const char* kGobjectLibrary = "libgobject-2.0-0.dll";
constexpr const char* kGlibLibrary = "libglib-2.0-0.dll";
#else
constexpr const char* kVipsLibrary = "libvips.so.42";
constexpr const char* kGobjectLibrary = "libgobject-2.0.so.0";
constexpr const char* kGlibLibrary = "libglib-2.0.so.0";
#endif

void route_vips_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  shared_types::log::debug("cover_pipeline", "сообщение декодера", {{"text", message ? message : ""}});
}

// Every function of the table found, or the text of what was not.
std::optional<std::string> load_functions() {
  auto vips_library = Library::load(kVipsLibrary);
  if (!vips_library) return vips_library.error().message;
  auto gobject = Library::load(kGobjectLibrary);
  if (!gobject) return gobject.error().message;
  auto glib = Library::load(kGlibLibrary);
  if (!glib) return glib.error().message;
  std::string missing;
  auto find = [&missing](const Library& library, auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.find(name));
    if (!slot) missing += missing.empty() ? name : std::string(", ") + name;
  };
  VipsFunctions f{};
  const Library& v = *vips_library;
  find(v, f.init, "vips_init");
  find(v, f.version, "vips_version");
  find(v, f.cache_set_max, "vips_cache_set_max");
  find(v, f.concurrency_set, "vips_concurrency_set");
  find(v, f.vector_set_enabled, "vips_vector_set_enabled");
  find(v, f.error_buffer, "vips_error_buffer");
  find(v, f.error_clear, "vips_error_clear");
  find(v, f.image_get_width, "vips_image_get_width");
  find(v, f.image_get_height, "vips_image_get_height");
  find(v, f.image_get_bands, "vips_image_get_bands");
  find(v, f.image_get_format, "vips_image_get_format");
  find(v, f.image_get_interpretation, "vips_image_get_interpretation");
  find(v, f.format_sizeof, "vips_format_sizeof");
  find(v, f.jpegload_buffer, "vips_jpegload_buffer");
  find(v, f.pngload_buffer, "vips_pngload_buffer");
  find(v, f.thumbnail_buffer, "vips_thumbnail_buffer");
  find(v, f.image_copy_memory, "vips_image_copy_memory");
  find(v, f.image_new_from_memory, "vips_image_new_from_memory");
  find(v, f.image_write_to_memory, "vips_image_write_to_memory");
  find(v, f.jpegsave_buffer, "vips_jpegsave_buffer");
  find(v, f.colourspace, "vips_colourspace");
  find(v, f.extract_band, "vips_extract_band");
  find(v, f.linear1, "vips_linear1");
  find(v, f.cast_uchar, "vips_cast_uchar");
  find(v, f.bandjoin, "vips_bandjoin");
  find(v, f.resize, "vips_resize");
  find(v, f.crop, "vips_crop");
  find(v, f.embed, "vips_embed");
  find(*gobject, f.object_ref, "g_object_ref");
  find(*gobject, f.object_unref, "g_object_unref");
  find(*glib, f.free, "g_free");
  find(*glib, f.log_set_handler, "g_log_set_handler");
  if (!missing.empty()) return "не найдены функции: " + missing;
  vips = f;
  return std::nullopt;
}

}  // namespace

bool ensure_vips() noexcept {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (auto failed = load_functions()) {
      shared_types::log::error("cover_pipeline", "libvips не загружается", {{"error", *failed}});
      return;
    }
    // What VIPS_INIT checks: the library loaded has the ABI these headers
    // describe.
    if (vips.version(3) - vips.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE || vips.init("corvantique") != 0) {
      shared_types::log::error("cover_pipeline", "libvips не запускается", {{"error", take_error()}});
      return;
    }
    vips.cache_set_max(0);
    // With several workers on one picture, a load error in one of them was
    // now and then lost and a truncated picture came out with grey rows. The
    // covers step decodes several pictures side by side on threads of its
    // own, so one worker a picture costs it nothing.
    vips.concurrency_set(1);
    // The vector code libvips compiles for a resize at run time is compiled
    // by a library that is not safe on several threads at once: two covers
    // resized side by side corrupted the heap now and then. Plain code
    // instead.
    vips.vector_set_enabled(FALSE);
    vips.log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
        route_vips_message, nullptr);
    ready = true;
  });
  return ready;
}

std::string take_error() {
  std::string text = vips.error_buffer();
  vips.error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace cover_pipeline::detail
