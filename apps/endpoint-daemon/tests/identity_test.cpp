// The endpoint id and the run's secret from given random draws, and the id
// file kept or replaced.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fixture_gen/temp_dir.hpp"
#include "identity.hpp"

namespace {

using namespace endpoint_daemon::identity;

// Gives the listed values in order. The position sits behind a shared pointer, so copies of the
// function go on from one another, and a draw past the end throws from at().
Random32 draws(std::vector<std::uint32_t> values) {
  auto at = std::make_shared<std::size_t>(0);
  return [values, at] { return values.at((*at)++); };
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first draw is the id's upper 32 bits, the second its lower: leading zeros are dropped, yet
// {0xdeadbeef, 1} keeps those inside the number. The secret instead pads each of its four draws to
// 8 digits, 32 in all.
TEST(EndpointIdentity, IdAndSecretTexts) {
  EXPECT_EQ(new_endpoint_id(draws({0, 0})), "ep_0");
  EXPECT_EQ(new_endpoint_id(draws({0, 0xabc})), "ep_abc");
  EXPECT_EQ(new_endpoint_id(draws({0xdeadbeef, 1})), "ep_deadbeef00000001");
  EXPECT_EQ(new_endpoint_id(draws({0xffffffff, 0xffffffff})), "ep_ffffffffffffffff");
  EXPECT_EQ(new_secret(draws({0, 1, 0xabcdef, 0xffffffff})),
            "0000000000000001"
            "00abcdefffffffff");
}

// A stored id counts when, trimmed of whitespace, it has "ep_" with something after it; the rest
// need not be hex. Otherwise the draws {0, 5} show up as "ep_5".
TEST(EndpointIdentity, StoredIdKeptOrReplaced) {
  struct Row {
    std::optional<std::string> stored;  // nothing: no file
    std::string id;
    bool rewritten;
  };
  const Row rows[] = {
      {std::nullopt, "ep_5", true}, {"ep_77\n", "ep_77", false}, {"  ep_xyz-anything \r\n", "ep_xyz-anything", false},
      {"ep_\n", "ep_5", true},      {"id_42\n", "ep_5", true},   {"", "ep_5", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored.value_or("(none)"));
    fixture_gen::TempDir dir("endpoint-id");
    if (row.stored) std::ofstream(dir / "endpoint-id", std::ios::binary) << *row.stored;
    EXPECT_EQ(load_or_make_endpoint_id(dir.path(), draws({0, 5})), row.id);
    if (row.rewritten) {
      EXPECT_EQ(read_file(dir / "endpoint-id"), row.id + "\n");
      struct stat st {};
      ASSERT_EQ(::stat((dir / "endpoint-id").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_FALSE(std::filesystem::exists(dir / "endpoint-id.tmp"));
    } else {
      // Trimming applies to the returned id only: the file keeps its bytes, spaces and line ending
      // included.
      EXPECT_EQ(read_file(dir / "endpoint-id"), *row.stored);
    }
  }
}

TEST(EndpointIdentity, ATmpLeftWiderByAnOlderRunGivesAnOwnerOnlyFile) {
  fixture_gen::TempDir dir("endpoint-id");
  const auto tmp = dir / "endpoint-id.tmp";
  // Longer than "ep_5\n", so remains of the old text would show in the final file.
  std::ofstream(tmp, std::ios::binary) << "a longer text of an older run\n";
  // Set explicitly, since the mode a new file gets depends on the umask.
  std::filesystem::permissions(tmp, std::filesystem::perms(0644));
  EXPECT_EQ(load_or_make_endpoint_id(dir.path(), draws({0, 5})), "ep_5");
  EXPECT_EQ(read_file(dir / "endpoint-id"), "ep_5\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "endpoint-id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

}  // namespace
