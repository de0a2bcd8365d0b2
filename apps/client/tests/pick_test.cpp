/*
 * Checks the folder picker and the two save functions against scripted dialogs. The fake returns a
 * preset choice and records how it was used, while saved text goes to real files in a temporary
 * folder and is read back. A cancelled dialog counts as success with no value; errors are kept for
 * refused servers and failed saves.
 */
#include "corvantique_client_lib/pick/dialogs.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "support/fake_dialogs.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace corvantique_client_lib::pick;
using client_test::FakeDialogs;

TEST(PickFolder, RemoteServerGetsNoDialog) {
  // The fake holds a valid folder, so a dialog opened by mistake would produce a successful answer
  // instead of the error.
  FakeDialogs dialogs(fs::path("/music"));
  for (const char* url : {"http://192.168.1.20:22050", "https://localhost:22050", "", "http://[::1]"}) {
    auto answer = pick_folder(url, dialogs);
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error(), "folder.remote_server");
  }
  // One fake serves all four URLs, so zero here covers the whole loop.
  EXPECT_EQ(dialogs.folder_opened, 0);
}

TEST(PickFolder, AnswersTheChoiceOrNothing) {
  struct Case {
    Choice choice;
    // nullopt is a successful answer without a folder, given both for a cancel and for a choice
    // that is not a path.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {fs::path("/srv/music/Jazz"), std::string("/srv/music/Jazz")},
      {Cancelled{}, std::nullopt},
      {NotAPath{"sftp://nas/music"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDialogs dialogs(c.choice);
    // Padding and capitals still count as local, so the dialog opens.
    auto answer = pick_folder(" http://LOCALHOST:22050/ ", dialogs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(dialogs.folder_opened, 1);
  }
}

TEST(SaveScanErrors, WritesTheTextExactlyAndReplacesOldContent) {
  fixture_gen::TempDir dir("client-pick");
  const fs::path target = dir / "report.txt";
  // The 5000 old bytes are longer than any text below, so a write that failed to truncate would
  // leave a visible tail.
  std::ofstream(target) << std::string(5000, 'o');
  struct Case {
    std::string text;
  };
  const Case cases[] = {
      {"Ошибки сканирования\r\n/music/a.flac: tags.unreadable\n\xF0\x9F\x8E\xB5 no newline"},
      {""},
      {std::string("nul\0inside", 10)},
  };
  // Every case reuses the same target, so the empty text must also clear what the first case
  // wrote.
  for (const auto& c : cases) {
    FakeDialogs dialogs(target);
    auto answer = save_scan_errors(c.text, dialogs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::optional<std::string>(target.string()));
    // Compares the full content, so changed line endings or an added final newline would fail.
    EXPECT_EQ(client_test::read_file(target), c.text);
    EXPECT_EQ(dialogs.suggested(), "corvantique-scan-errors.txt");
  }
}

TEST(SavePlaylist, SuggestsItsFileNameAndAnswersWhereItWent) {
  fixture_gen::TempDir dir("client-pick");
  const fs::path target = dir / "Road trip.m3u8";
  const std::string text = "#EXTM3U\n#EXTINF:2,Quartz Echo - Lantern Tide\n/music/01 Lantern Tide.flac\n";
  FakeDialogs dialogs(target);
  auto answer = save_playlist(text, "Road trip.m3u8", dialogs);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<std::string>(target.string()));
  EXPECT_EQ(client_test::read_file(target), text);
  EXPECT_EQ(dialogs.suggested(), "Road trip.m3u8");
  // Cancelling here is also a success with no value, not an error.
  FakeDialogs cancelled(Cancelled{});
  auto none = save_playlist(text, "Road trip.m3u8", cancelled);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST(SaveScanErrors, CancelAndFailures) {
  fixture_gen::TempDir dir("client-pick");
  {
    FakeDialogs dialogs(Cancelled{});
    auto answer = save_scan_errors("x", dialogs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
  }
  {
    // Unlike pick_folder, a save treats a choice that is not a path as an error, and the message
    // must name that choice.
    FakeDialogs dialogs(NotAPath{"smb://nas/report.txt"});
    auto answer = save_scan_errors("x", dialogs);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("smb://nas/report.txt"), std::string::npos);
  }
  {
    // The parent folder does not exist and must not be created by the save; the system's reason
    // has to appear in the error.
    FakeDialogs dialogs(dir / "missing-folder" / "report.txt");
    auto answer = save_scan_errors("x", dialogs);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("No such file or directory"), std::string::npos) << answer.error();
  }
  {
    FakeDialogs dialogs(dir.path());  // a folder is not writable as a file
    auto answer = save_scan_errors("x", dialogs);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("Is a directory"), std::string::npos) << answer.error();
  }
}

}  // namespace
