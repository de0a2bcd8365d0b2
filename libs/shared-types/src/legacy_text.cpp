#include <memory>
#include <optional>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include "shared_types/text.hpp"

namespace shared_types::text {
namespace {

// The detector's scores are low on sidecars: the ASCII of the keywords and
// time stamps dilutes the letters that tell encodings apart (a Russian sheet
// scores 11 for Windows-1251, behind ISO-8859-1 at 19). So it is asked first
// about the words that hold bytes past ASCII alone, where a score of 15 with
// a lead of 5 over the next encoding is an answer (short sheets tie at 10
// between unrelated encodings); then about the whole text, where only a
// score of 50 is trusted (a few stray bytes in ASCII score in the thirties
// for several encodings at once).
constexpr int32_t kConfidentOnWords = 15;
constexpr int32_t kLeadOnWords = 5;
constexpr int32_t kConfidentOnText = 50;

struct DetectorClose {
  void operator()(UCharsetDetector* d) const noexcept { ucsdet_close(d); }
};
struct ConverterClose {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};

// The encoding the detector ranks first with at least `at_least` and a
// lead of `lead` over the next one, leaving out the Unicode forms (the bytes
// are not well-formed UTF-8, and UTF-16 or UTF-32 without a mark is not what
// a sidecar holds).
std::optional<std::string> detected(std::string_view bytes, int32_t at_least, int32_t lead) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return std::nullopt;
  ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status) || matches == nullptr) return std::nullopt;
  std::optional<std::string> best;
  int32_t best_score = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = ucsdet_getName(matches[i], &status);
    const int32_t score = ucsdet_getConfidence(matches[i], &status);
    if (U_FAILURE(status) || name == nullptr) return std::nullopt;
    if (std::string_view(name).substr(0, 4) == "UTF-") continue;
    if (best) return score + lead <= best_score ? best : std::nullopt;  // ranked by score
    if (score < at_least) return std::nullopt;
    best = name;
    best_score = score;
  }
  return best;
}

// The words (between blanks and quotes) that hold a byte past ASCII, one
// blank between them.
std::string words_past_ascii(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'; };
    while (at < bytes.size() && separator(bytes[at])) ++at;
    const std::size_t start = at;
    bool high = false;
    while (at < bytes.size() && !separator(bytes[at])) high |= static_cast<unsigned char>(bytes[at++]) >= 0x80;
    if (!high) continue;
    if (!out.empty()) out += ' ';
    out.append(bytes.substr(start, at - start));
  }
  return out;
}

// Where the detector has no answer (it has little to go on in a short sheet
// or a few lines of lyrics): the two code pages older rips mostly used, told
// apart by the shape of the words. A Russian word in Windows-1251 is a run of
// letters past ASCII; a Western word in Windows-1252 has such a letter here
// and there among ASCII ones. Each word votes for the code page its shape
// fits, and only one in whose letters its bytes all are; the answer needs
// twice the votes of the other.
bool cyrillic_letter(unsigned char b) {
  return b >= 0xC0 || b == 0xA8 || b == 0xB8 || b == 0xAA || b == 0xBA || b == 0xAF || b == 0xBF || b == 0xB2 ||
         b == 0xB3 || b == 0xA5 || b == 0xB4;
}
bool western_letter(unsigned char b) {
  return (b >= 0xC0 && b != 0xD7 && b != 0xF7) || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A || b == 0x9C ||
         b == 0x9E || b == 0x9F;
}

std::optional<std::string> by_word_shape(std::string_view bytes) {
  std::size_t cyrillic = 0, western = 0;
  std::size_t at = 0;
  const auto ascii_letter = [](unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); };
  while (at < bytes.size()) {
    const auto in_word = [&](unsigned char b) { return b >= 0x80 || ascii_letter(b); };
    while (at < bytes.size() && !in_word(static_cast<unsigned char>(bytes[at]))) ++at;
    std::size_t high = 0, plain = 0;
    bool as_cyrillic = true, as_western = true;
    for (; at < bytes.size() && in_word(static_cast<unsigned char>(bytes[at])); ++at) {
      const auto b = static_cast<unsigned char>(bytes[at]);
      if (b < 0x80) {
        ++plain;
        continue;
      }
      ++high;
      as_cyrillic = as_cyrillic && cyrillic_letter(b);
      as_western = as_western && western_letter(b);
    }
    if (high == 0) continue;
    if (plain == 0 && high >= 2 && as_cyrillic)
      ++cyrillic;
    else if (plain > 0 && high <= plain && as_western)
      ++western;
  }
  if (cyrillic > 0 && cyrillic >= 2 * western) return "windows-1251";
  if (western > 0 && western >= 2 * cyrillic) return "windows-1252";
  return std::nullopt;
}

std::optional<std::string> convert(std::string_view bytes, const std::string& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> from(ucnv_open(encoding.c_str(), &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::unique_ptr<UConverter, ConverterClose> to(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) return std::nullopt;
  // A byte becomes at most one UTF-16 unit, which becomes at most 3 bytes.
  std::string out(bytes.size() * 3 + 4, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr,
                 nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

}  // namespace

std::string legacy_to_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  auto encoding = detected(words_past_ascii(bytes), kConfidentOnWords, kLeadOnWords);
  if (!encoding) encoding = detected(bytes, kConfidentOnText, 0);
  if (!encoding) encoding = by_word_shape(bytes);
  if (encoding) {
    // What the converter cannot map it writes as U+FFFD itself; a text it
    // still leaves malformed is not trusted.
    if (auto text = convert(bytes, *encoding); text && is_valid_utf8(*text)) return std::move(*text);
  }
  return lossy_utf8(bytes);
}

}  // namespace shared_types::text
