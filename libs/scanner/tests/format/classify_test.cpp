/*
 * Checks how file paths are sorted into media kinds by their extension alone; no file is opened.
 * Three tables of cases cover the kind given to a path, whether a path is one of the audio-only
 * extensions outside the native ones, and the exact names that count as DSD containers.
 */
#include "scanner/format/classify.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using scanner::format::MediaKind;

// An empty kind means the path is not taken for media at all, which differs from Other.
struct ClassCase {
  const char* path;
  std::optional<MediaKind> kind;
};

TEST(FormatClassify, ExtensionClasses) {
  const ClassCase cases[] = {
      {"Track.FLAC", MediaKind::Native},
      {"a/b/c.wave", MediaKind::Native},
      {"x.m4b", MediaKind::Native},
      {"archive.tar.iso", MediaKind::Iso},
      {"disc.cue", MediaKind::Cue},
      {"one.DSF", MediaKind::Dsd},
      {"two.dff", MediaKind::Dsd},
      {"film.mkv", MediaKind::Other},
      {"song.Opus", MediaKind::Other},
      {"noextension", std::nullopt},
      {"ends.in.dot.", std::nullopt},
      {"x.flac2", std::nullopt},
      {"x.fla", std::nullopt},
      {".flac", MediaKind::Native},
      // Folders with dots do not lend their extension to the file.
      {"Music/Album.2001/track", std::nullopt},
      // '\' is no separator: the text after the last dot decides.
      {"Music\\Album.2001\\track", std::nullopt},
      {"Music\\Album\\track.mp3", MediaKind::Native},
      // Only ASCII letters are lowered.
      {"x.FLÄC", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanner::format::classify_extension(c.path), c.kind) << c.path;
  }
}

TEST(FormatClassify, AudioOnlyOtherExtensions) {
  // False has several reasons here: video containers, a native extension and no extension at all.
  const std::pair<const char*, bool> cases[] = {
      {"a.mkv", false}, {"a.mp4", false}, {"a.flac", false}, {"a.opus", true}, {"a.WMA", true},
      {"a.mka", true},  {"a.mpc", true},  {"a.tak", true},   {"a", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(scanner::format::classify_path(path), expected) << path;
  }
}

TEST(FormatClassify, DsdContainersAreExactNames) {
  EXPECT_TRUE(scanner::format::is_dsd_container("dsf"));
  EXPECT_TRUE(scanner::format::is_dsd_container("dff"));
  EXPECT_TRUE(scanner::format::is_dsd_container("sacd"));
  // Unlike the extension checks above, this one does not lower its input, so the caller must pass
  // the name in lower case. An absent container is simply no match.
  EXPECT_FALSE(scanner::format::is_dsd_container("DSF"));
  EXPECT_FALSE(scanner::format::is_dsd_container("iso"));
  EXPECT_FALSE(scanner::format::is_dsd_container(std::nullopt));
}

}  // namespace
