#pragma once

// Comparison keys of artist and album names. Folded keys are stored in the
// database (group_key, search_docs.fold), so any change to these functions
// changes which stored rows meet: tests/name_test.cpp pins the behaviour.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared_types::name {

// Folded name, or one of the placeholder keys "unknown-artist",
// "various-artists", "unknown-album" (a "-" never survives a fold).
using GroupKey = std::string;

// Grouping fold: NFKD, marks (Mn, Mc, Me) dropped, every character that is
// neither Alphabetic nor Numeric a word break, each character lowercased on
// its own (capital sigma is always the medial sigma), one leading or else one
// trailing article (the le la les die der das) dropped when there are two
// words or more, words run together. Absent, blank or punctuation-only text
// gives "". Malformed UTF-8 counts as U+FFFD, a word break. No failure.
std::string fold(std::optional<std::string_view> text);

// Search fold: the same words as fold, no article dropped, joined by one
// space, none leading or trailing. No failure.
std::string fold_for_search(std::string_view text);

// fold with the placeholder rules: empty and the unknown spellings give
// "unknown-artist", the various spellings "various-artists".
GroupKey artist_group_key(std::optional<std::string_view> name);

// fold with the placeholder rules: empty and the unknown or nameless album
// spellings give "unknown-album".
GroupKey album_group_key(std::optional<std::string_view> title);

// True exactly for the three placeholder keys.
bool is_placeholder_key(std::string_view key) noexcept;

// The values of a multi-value tag: cut at ";", each trimmed of Unicode white
// space, empty ones dropped, in order.
std::vector<std::string> split_values(std::string_view text);

struct Credits {
  std::string main;
  std::vector<std::string> featured;
};

// Cuts a credit at the leftmost of " feat. ", " ft. ", " featuring ",
// " vs. ", " with " (any letter case): the main name is the trimmed text
// before it, the featured names the text after it cut at "," and ";",
// trimmed, empty ones dropped. Without a separator the whole trimmed credit
// is the main name. Only the first separator cuts.
Credits split_credits(std::string_view credit);

// first, U+001F, second: no folded text contains the separator.
std::string compound_key(std::string_view first, std::string_view second);

}  // namespace shared_types::name
