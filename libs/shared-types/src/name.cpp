#include "shared_types/name.hpp"

#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace shared_types::name {

namespace {

using Words = std::vector<std::u16string>;

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0; }

bool is_word_character(UChar32 c) { return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

bool is_ascii_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII is its own NFKD, holds no mark, and its only Alphabetic and Numeric
// characters are the letters and digits: its words come straight from the
// bytes, most tags being ASCII. The words are views into `lowered`, the text
// with its letters lowered.
std::vector<std::string_view> ascii_words(std::string_view text, std::string& lowered) {
  lowered.assign(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::string_view> words;
  const std::string_view all(lowered);
  std::size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && !is_ascii_word_character(all[i])) ++i;
    const std::size_t start = i;
    while (i < all.size() && is_ascii_word_character(all[i])) ++i;
    if (i > start) words.push_back(all.substr(start, i - start));
  }
  return words;
}

std::string ascii_joined(const std::vector<std::string_view>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

// The word stage common to both folds.
Words fold_words(std::string_view text) {
  const std::u16string decomposed = unicode::normalized(unicode::to_utf16(text), unicode::Form::nfkd);
  Words words;
  std::u16string current;
  const auto length = static_cast<std::int32_t>(decomposed.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT(decomposed.data(), i, length, c);
    // A mark vanishes without breaking the word it sits in.
    if (is_mark(c)) continue;
    if (is_word_character(c)) {
      unicode::append_lower(c, current);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool is_article(std::string_view word) {
  static constexpr std::array<std::string_view, 7> articles = {"the", "le", "la", "les", "die", "der", "das"};
  return std::find(articles.begin(), articles.end(), word) != articles.end();
}

// The articles are ASCII: a word with anything else is none of them.
bool is_article(const std::u16string& word) {
  std::string ascii;
  for (char16_t c : word) {
    if (c >= 0x80) return false;
    ascii += static_cast<char>(c);
  }
  return is_article(std::string_view(ascii));
}

// One leading or else one trailing article goes when there are two words or
// more.
template <class W>
void drop_article(std::vector<W>& words) {
  if (words.size() < 2) return;
  if (is_article(words.front()))
    words.erase(words.begin());
  else if (is_article(words.back()))
    words.pop_back();
}

std::string join(const Words& words, std::u16string_view separator) {
  std::u16string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += separator;
    joined += words[i];
  }
  return unicode::to_utf8(joined);
}

template <std::size_t N>
bool is_one_of(std::string_view fold, const std::array<std::string_view, N>& spellings) {
  return std::find(spellings.begin(), spellings.end(), fold) != spellings.end();
}

constexpr std::string_view unknown_artist = "unknown-artist";
constexpr std::string_view various_artists = "various-artists";
constexpr std::string_view unknown_album = "unknown-album";

// Cuts at every one of the given bytes, trims, drops the empty pieces.
std::vector<std::string> split_trimmed(std::string_view text, std::string_view cuts) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(cuts, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = unicode::trim(text.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The separators are ASCII and no non-ASCII character lowercases to one of
// their letters, so comparing ASCII case-insensitively in place finds the
// same matches as searching a lowercased copy, while keeping byte offsets
// valid in the original (full lowercasing can change a text's length).
bool matches_at(std::string_view text, std::size_t at, std::string_view separator) {
  if (text.size() - at < separator.size()) return false;
  for (std::size_t i = 0; i < separator.size(); ++i)
    if (ascii_lower(text[at + i]) != separator[i]) return false;
  return true;
}

}  // namespace

std::string fold(std::optional<std::string_view> text) {
  const std::string_view t = text.value_or(std::string_view{});
  if (is_ascii(t)) {
    std::string lowered;
    std::vector<std::string_view> words = ascii_words(t, lowered);
    drop_article(words);
    return ascii_joined(words, "");
  }
  Words words = fold_words(t);
  drop_article(words);
  return join(words, u"");
}

std::string fold_for_search(std::string_view text) {
  if (is_ascii(text)) {
    std::string lowered;
    return ascii_joined(ascii_words(text, lowered), " ");
  }
  return join(fold_words(text), u" ");
}

GroupKey artist_group_key(std::optional<std::string_view> name) {
  static constexpr std::array<std::string_view, 4> various = {"various", "variousartist", "variousartists",
                                                              "разныеисполнители"};
  static constexpr std::array<std::string_view, 6> unknown = {"unknown",    "noartist",   "unknownartist",
                                                              "неизвестен", "безымянныи", "неизвестныиисполнитель"};
  std::string folded = fold(name);
  if (folded.empty() || is_one_of(folded, unknown)) return GroupKey(unknown_artist);
  if (is_one_of(folded, various)) return GroupKey(various_artists);
  return folded;
}

GroupKey album_group_key(std::optional<std::string_view> title) {
  static constexpr std::array<std::string_view, 5> unknown = {"unknown", "noalbum", "unknownalbum", "безымянныи",
                                                              "неизвестныиальбом"};
  std::string folded = fold(title);
  if (folded.empty() || is_one_of(folded, unknown)) return GroupKey(unknown_album);
  return folded;
}

bool is_placeholder_key(std::string_view key) noexcept {
  return key == unknown_album || key == various_artists || key == unknown_artist;
}

std::vector<std::string> split_values(std::string_view text) { return split_trimmed(text, ";"); }

Credits split_credits(std::string_view credit) {
  // Earlier entries win a tie, though none of these can match at one place.
  static constexpr std::array<std::string_view, 5> separators = {" feat. ", " ft. ", " featuring ", " vs. ", " with "};
  for (std::size_t at = 0; at < credit.size(); ++at) {
    for (const std::string_view separator : separators) {
      if (!matches_at(credit, at, separator)) continue;
      return Credits{std::string(unicode::trim(credit.substr(0, at))),
                     split_trimmed(credit.substr(at + separator.size()), ",;")};
    }
  }
  return Credits{std::string(unicode::trim(credit)), {}};
}

std::string compound_key(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back('\x1f');
  key.append(second);
  return key;
}

}  // namespace shared_types::name
