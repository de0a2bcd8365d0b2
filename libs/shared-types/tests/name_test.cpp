// Folded keys are stored in the database: these vectors pin the fold, and a
// change to any of them means stored group keys and search texts move.

#include "shared_types/name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace name = shared_types::name;

namespace {

// One text with both of its folded forms: fold is the key, without spaces and without an article
// at either end, and search keeps the articles and has one space between words. An absent text is
// nullopt, not an empty string.
struct FoldCase {
  std::optional<std::string_view> text;
  std::string_view fold;
  std::string_view search;
};

void expect_folds(const std::vector<FoldCase>& cases) {
  for (const auto& c : cases) {
    const std::string label(c.text.value_or("<absent>"));
    EXPECT_EQ(name::fold(c.text), c.fold) << label;
    // fold_for_search is given a present text only, so the search value of an absent case is not
    // checked.
    if (c.text) {
      EXPECT_EQ(name::fold_for_search(*c.text), c.search) << label;
    }
  }
}

}  // namespace

// For the key one article goes, at the start or at the end, with or without a comma: "Beatles,
// The" and "The Beatles" meet at "beatles". One inside the name stays, and so does a name that is
// nothing but an article. The search form drops none. Punctuation separates words there, while the
// key joins them: "AC/DC" gives "ac dc" and "acdc".
TEST(Fold, ArticlesCaseAndPunctuation) {
  expect_folds({
      {"The Beatles", "beatles", "the beatles"},
      {"Beatles, The", "beatles", "beatles the"},
      {"the beatles", "beatles", "the beatles"},
      {"BEATLES", "beatles", "beatles"},
      {"The The", "the", "the the"},
      {"The", "the", "the"},
      {"Le Der", "der", "le der"},  // only the leading article goes
      {"Bring Me The Horizon", "bringmethehorizon", "bring me the horizon"},
      {"Thé Band", "band", "the band"},  // articles compare after folding
      {"Das Ich", "ich", "das ich"},
      {"Ensemble La", "ensemble", "ensemble la"},
      {"AC/DC", "acdc", "ac dc"},
      {"Guns N' Roses", "gunsnroses", "guns n roses"},
      {"  Sigur   Rós!! ", "sigurros", "sigur ros"},
      {"a_b-c.d(e)[f]", "abcdef", "a b c d e f"},
      {std::nullopt, "", ""},
      {"", "", ""},
      {" \t ", "", ""},
      {"!?…—", "", ""},
  });
}

// Letters are decomposed and their marks dropped, so Ё becomes е and Й becomes и. A letter without
// a decomposition, such as ß, stays. In Hindi the vowel signs are marks too, which leaves only the
// consonants.
TEST(Fold, AccentsAndCyrillic) {
  expect_folds({
      {"Die Ärzte", "arzte", "die arzte"},
      {"Les Misérables", "miserables", "les miserables"},
      {"Beyoncé", "beyonce", "beyonce"},
      {"Motörhead", "motorhead", "motorhead"},
      {"Ёлка", "елка", "елка"},
      {"Йошкар-Ола", "иошкарола", "иошкар ола"},
      {"İstanbul", "istanbul", "istanbul"},
      {"Straße", "straße", "straße"},
      // Enclosing (Me), spacing (Mc) and nonspacing (Mn) marks all vanish.
      {"a\u20DDb", "ab", "ab"},
      {"हिंदी", "हद", "हद"},
  });
}

// Compatibility forms are taken apart into plain characters: a ligature into its letters, ½ into
// 1, a fraction slash and 2. Hangul syllables also come apart and are not put together again, so
// 한국 is stored as six jamo.
TEST(Fold, CompatibilityForms) {
  expect_folds({
      {"ﬁnal ﬂight", "finalflight", "final flight"},
      {"ＡＢＣ１２３", "abc123", "abc123"},
      {"①②③", "123", "123"},
      {"x² ⅻ", "x2xii", "x2 xii"},
      {"½", "12", "1 2"},                // the fraction slash is a symbol
      {"\u212A", "k", "k"},              // Kelvin sign
      {"Track ٣", "track٣", "track ٣"},  // other scripts' digits are numeric
      {"東京事変", "東京事変", "東京事変"},
      {"한국", "\u1112\u1161\u11AB\u1100\u116E\u11A8", "\u1112\u1161\u11AB\u1100\u116E\u11A8"},
  });
}

// A capital sigma becomes σ even at the end of a word, with no regard to its neighbors. As a
// written ς is kept, "ΟΔΟΣ" and "οδος" have different keys.
TEST(Fold, SigmaIsAlwaysMedial) {
  expect_folds({
      {"ΟΔΟΣ", "οδοσ", "οδοσ"},
      {"Σ", "σ", "σ"},
      {"ΟΔΟΣ ΚΑΙ ΣΑ", "οδοσκαισα", "οδοσ και σα"},
      {"οδος", "οδος", "οδος"},  // an already final sigma stays as written
  });
}

// An invalid byte acts like punctuation: it ends the word and leaves nothing behind. The literal
// is cut after \xff because "cd" would otherwise be read as more hex digits.
TEST(Fold, MalformedUtf8BreaksWords) {
  expect_folds({
      {std::string_view("ab\xff"
                        "cd"),
       "abcd", "ab cd"},
      {std::string_view("\xc3"), "", ""},
  });
}

// ASCII text takes a shorter way through the fold; a non-ASCII word break
// after it (a no-break space) sends the same words the long way.
TEST(Fold, AsciiFoldsAsTheGeneralWay) {
  // The last entry holds the characters just outside A-Z and a-z, where a range check that is off
  // by one would show.
  std::vector<std::string> texts = {"The Beatles",
                                    "AC/DC",
                                    "Guns N' Roses",
                                    "  ",
                                    "",
                                    "!!!",
                                    "a_b-c.d",
                                    "1999 Mix",
                                    "MiXeD CaSe 42x",
                                    "\x01ctrl\x7f del",
                                    "tab\there",
                                    "Die Toten Hosen",
                                    "Beatles, The",
                                    "le",
                                    "@[`{"};
  // A fixed seed gives the same 200 strings on each run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition.
  std::uint32_t x = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string random;
    for (int i = 0; i < 12; ++i) {
      x = x * 1664525u + 1013904223u;
      // The mask keeps each character in ASCII, control characters and zero included.
      random += static_cast<char>((x >> 24) & 0x7f);
    }
    texts.push_back(random);
  }
  for (const std::string& text : texts) {
    const std::string general = text + "\u00a0";
    // Both sides come from the code under test, so this shows that the two ways agree, not that
    // the result is right; the tables above do that.
    EXPECT_EQ(name::fold(text), name::fold(general)) << text;
    EXPECT_EQ(name::fold_for_search(text), name::fold_for_search(general)) << text;
  }
}

// Placeholder names are compared after folding, so case, brackets and hyphens make no difference.
// The whole name has to match: "Unknown Mortal Orchestra" keeps a key of its own. A name that
// folds to nothing, like "  --  ", counts as unknown.
TEST(GroupKey, ArtistPlaceholders) {
  struct Case {
    std::optional<std::string_view> name;
    std::string_view key;
  };
  const Case cases[] = {
      {"Various Artists", "various-artists"},
      {"Various", "various-artists"},
      {"VARIOUS ARTIST", "various-artists"},
      {"various-artists", "various-artists"},
      {"Разные исполнители", "various-artists"},
      {std::nullopt, "unknown-artist"},
      {"", "unknown-artist"},
      {"  --  ", "unknown-artist"},
      {"Unknown", "unknown-artist"},
      {"[Unknown]", "unknown-artist"},
      {"No Artist", "unknown-artist"},
      {"Unknown Artist", "unknown-artist"},
      {"Неизвестен", "unknown-artist"},
      {"Безымянный", "unknown-artist"},
      {"Неизвестный исполнитель", "unknown-artist"},
      {"VA", "va"},
      {"Unknown Mortal Orchestra", "unknownmortalorchestra"},
      {"The Beatles", "beatles"},
  };
  for (const auto& c : cases) EXPECT_EQ(name::artist_group_key(c.name), c.key) << c.name.value_or("<absent>");
}

// Albums have their own list of placeholders: "Various Artists" is an ordinary title here.
TEST(GroupKey, AlbumPlaceholders) {
  struct Case {
    std::optional<std::string_view> title;
    std::string_view key;
  };
  const Case cases[] = {
      {std::nullopt, "unknown-album"},
      {"", "unknown-album"},
      {"Unknown", "unknown-album"},
      {"Unknown Album", "unknown-album"},
      {"No Album", "unknown-album"},
      {"Безымянный", "unknown-album"},
      {"Неизвестный альбом", "unknown-album"},
      {"Неизвестен", "неизвестен"},  // a placeholder for artists only
      {"Various Artists", "variousartists"},
      {"The White Album", "whitealbum"},
  };
  for (const auto& c : cases) EXPECT_EQ(name::album_group_key(c.title), c.key) << c.title.value_or("<absent>");
}

// The hyphen keeps the two apart. A fold drops punctuation, so "unknown-artist" folds to
// "unknownartist" and no real name can yield a placeholder key.
TEST(GroupKey, PlaceholdersNeverCollideWithFolds) {
  for (std::string_view key : {"unknown-artist", "various-artists", "unknown-album"}) {
    EXPECT_TRUE(name::is_placeholder_key(key)) << key;
    EXPECT_NE(name::fold(key), key) << key;
  }
  for (std::string_view key : {"unknown", "various", "unknownalbum", "unknown-artists", ""})
    EXPECT_FALSE(name::is_placeholder_key(key)) << key;
}

// Only a semicolon cuts, so "/", "&" and the comma stay in the value. Values keep their order, and
// a text of nothing but separators gives an empty list.
TEST(SplitValues, CutsTrimsAndDropsEmpty) {
  struct Case {
    std::string_view text;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"Rock; Pop;;  Jazz", {"Rock", "Pop", "Jazz"}},
      {"Rock", {"Rock"}},
      {"", {}},
      {" ; ;", {}},
      {"\u3000Rock\u00A0;Pop\t", {"Rock", "Pop"}},  // Unicode white space too
      {"Drum & Bass/Jungle, UK", {"Drum & Bass/Jungle, UK"}},
  };
  for (const auto& c : cases) EXPECT_EQ(name::split_values(c.text), c.values) << c.text;
}

// The separator that comes first in the text cuts, whichever word it is, and later ones stay in
// the featured part: "A vs. B with C" features "B with C". That part is then split at commas and
// semicolons only. A separator needs a space after it and a name before it, so "A feat.B" and
// "feat. B" stay whole.
TEST(SplitCredits, FirstSeparatorCuts) {
  struct Case {
    std::string_view credit;
    std::string main;
    std::vector<std::string> featured;
  };
  const Case cases[] = {
      {"Artist A feat. Artist B, Artist C; Artist D", "Artist A", {"Artist B", "Artist C", "Artist D"}},
      {"A FEAT. B", "A", {"B"}},
      {"A Ft. B", "A", {"B"}},
      {"A Featuring B", "A", {"B"}},
      {"A vs. B with C", "A", {"B with C"}},
      {"A with B feat. C", "A", {"B feat. C"}},
      {"A ft. B & C and D", "A", {"B & C and D"}},
      {"  A  feat.  B ,, ", "A", {"B"}},
      {"A feat. , ;", "A", {}},
      {"Beyoncé feat. JAY-Z", "Beyoncé", {"JAY-Z"}},
      {"A feat.B", "A feat.B", {}},
      {"feat. B", "feat. B", {}},
      {"Simon & Garfunkel", "Simon & Garfunkel", {}},
      {"  Solo  ", "Solo", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const auto credits = name::split_credits(c.credit);
    EXPECT_EQ(credits.main, c.main) << c.credit;
    EXPECT_EQ(credits.featured, c.featured) << c.credit;
  }
}

TEST(SplitCredits, CutsAtTheOriginalOffset) {
  // Lowercasing these letters changes their byte length (Ⱥ takes two bytes,
  // ⱥ three; İ becomes i plus a combining dot), so a cut found in a lowercased
  // copy would land in the wrong place.
  const auto a = name::split_credits("ȺȺȺȺ feat. B");
  // The four letters take 8 bytes but 12 when lowercased, so an offset from the lowercased copy
  // would cut four bytes late and give "ȺȺȺȺ fea".
  EXPECT_EQ(a.main, "ȺȺȺȺ");
  EXPECT_EQ(a.featured, std::vector<std::string>{"B"});
  const auto b = name::split_credits("İİ with ȺB");
  EXPECT_EQ(b.main, "İİ");
  // The featured name also keeps its case; lowercasing serves the search at most.
  EXPECT_EQ(b.featured, std::vector<std::string>{"ȺB"});
}

// The separator stays even when both halves are empty, and it keeps pairs such as "a", "b" and
// "ab", "" apart. The first literal is split because a "b" right after \x1f would be read as a hex
// digit.
TEST(CompoundKey, JoinsWithUnitSeparator) {
  EXPECT_EQ(name::compound_key("a", "b"), std::string("a\x1f"
                                                      "b",
                                                      3));
  EXPECT_EQ(name::compound_key("", ""), std::string("\x1f", 1));
  EXPECT_EQ(name::compound_key("various-artists", "unknown-album"),
            "various-artists\x1f"
            "unknown-album");
}
