#include "scanner/tags/file_types.hpp"
#include "scanner/tags/sniff.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace scanner::tags;

// A row added or edited by hand must not shadow another: each type has one
// row, each extension one owner, and a fixed codec rule names its codec.
TEST(FileTypes, OneRowPerTypeAndExtension) {
  std::set<FileType> types;
  std::set<std::string_view> extensions;
  for (const auto& row : file_types()) {
    EXPECT_TRUE(types.insert(row.type).second) << row.name;
    EXPECT_EQ(&file_type_info(row.type), &row) << row.name;
    EXPECT_FALSE(row.extensions.empty()) << row.name;
    for (const auto ext : row.extensions) {
      EXPECT_TRUE(extensions.insert(ext).second) << ext;
      EXPECT_EQ(type_from_extension(ext), row.type) << ext;
    }
    EXPECT_EQ(row.codec_rule == CodecRule::Fixed, !row.codec.empty()) << row.name;
    EXPECT_FALSE(row.container.empty()) << row.name;
    EXPECT_NE(row.read, nullptr) << row.name;
    EXPECT_NE(row.signature, nullptr) << row.name;
  }
  EXPECT_EQ(types.size(), 13u);
}
