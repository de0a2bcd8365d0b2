/*
 * Turns a SacdReadError into its message for the reader, choosing a template by kind and filling
 * it from text or from the numbered slots of values, so whoever builds an error must fill the
 * slots in this order.
 */
#include "sacd/error.hpp"

#include <fmt/format.h>

namespace sacd {

std::string SacdReadError::message() const {
  const auto& v = values;
  switch (kind) {
    case Kind::NotSacd: return fmt::format("образ не читается как SACD: {}", text);
    case Kind::Unsupported: return fmt::format("слой образа не поддерживается читателем: {}", text);
    case Kind::Truncated: return fmt::format("образ оборван: сектор {} прочитан не целиком", v[0]);
    case Kind::Geometry:
      return fmt::format("геометрия образа не сходится: трек {}, тайм-код даёт кадр {} и сектор {}, в списке треков {}",
                         v[0], v[1], v[2], v[3]);
    case Kind::OutsideCatalogue: return fmt::format("дорожка вне каталога образа: кадр {}, {} кадров", v[0], v[1]);
    // The text is already a full message, so it goes out without a prefix.
    case Kind::Io: return text;
  }
  return {};
}

}  // namespace sacd
