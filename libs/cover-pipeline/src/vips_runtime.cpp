#include "vips_runtime.hpp"

#include <vips/vector.h>

#include <mutex>

#include "shared_types/log.hpp"

namespace cover_pipeline::detail {

namespace {

void route_vips_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  shared_types::log::debug("cover_pipeline", "сообщение декодера", {{"text", message ? message : ""}});
}

}  // namespace

bool ensure_vips() noexcept {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (VIPS_INIT("corvantique") != 0) {
      shared_types::log::error("cover_pipeline", "libvips не запускается", {{"error", take_error()}});
      return;
    }
    vips_cache_set_max(0);
    // With several workers on one picture, a load error in one of them was
    // now and then lost and a truncated picture came out with grey rows. The
    // covers step decodes several pictures side by side on threads of its
    // own, so one worker a picture costs it nothing.
    vips_concurrency_set(1);
    // The vector code libvips compiles for a resize at run time is compiled
    // by a library that is not safe on several threads at once: two covers
    // resized side by side corrupted the heap now and then. Plain code
    // instead.
    vips_vector_set_enabled(FALSE);
    g_log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
        route_vips_message, nullptr);
    ready = true;
  });
  return ready;
}

std::string take_error() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace cover_pipeline::detail
