/*
 * Checks how image rows turn into what a client sees: the URL with its size, the role read from
 * text, and the map of views keyed by owner. The rows are built in memory by one helper and
 * changed per case, so no server or database takes part. Each test makes its own rows, so they can
 * run in any order.
 */
#include "server_core/library/images.hpp"

#include <gtest/gtest.h>

namespace images = server_core::library::images;
using db::images::OwnedImageRow;

namespace {

OwnedImageRow row(std::string owner, std::string image, std::optional<std::int64_t> ready) {
  OwnedImageRow r;
  r.owner_id = std::move(owner);
  r.image_id = std::move(image);
  r.role = "cover";
  r.source = "embedded";
  r.ready_size = ready;
  // The largest ready size and the list agree here; with no size both stay empty, which gives a
  // URL with size=original.
  if (ready) r.ready_sizes = {*ready};
  return r;
}

}  // namespace

// A URL names only a size that is built.
TEST(ImageUrl, NamesTheLargestReadySizeWithinTheWishElseTheSmallestReady) {
  struct Case {
    std::vector<std::int64_t> ready;
    std::int64_t wanted;
    const char* url;
  };
  const Case cases[] = {
      {{}, 512, "/api/v1/images/ab12?size=original"},        {{}, 64, "/api/v1/images/ab12?size=original"},
      {{256}, 512, "/api/v1/images/ab12?size=256"},          {{256}, 64, "/api/v1/images/ab12?size=256"},
      {{512}, 64, "/api/v1/images/ab12?size=512"},           {{64}, 512, "/api/v1/images/ab12?size=64"},
      {{512, 64, 256}, 256, "/api/v1/images/ab12?size=256"}, {{512, 64, 256}, 300, "/api/v1/images/ab12?size=256"},
      {{512, 64, 256}, 64, "/api/v1/images/ab12?size=64"},   {{512, 256}, 32, "/api/v1/images/ab12?size=256"},
      {{512, 64}, 256, "/api/v1/images/ab12?size=64"},
  };
  for (const auto& c : cases) {
    auto r = row("o", "ab12", std::nullopt);
    // ready_size stays empty, so the choice has to come from the list. The list is unsorted on
    // purpose: {512, 64, 256} with a wish of 300 must give 256.
    r.ready_sizes = c.ready;
    EXPECT_EQ(images::image_url(r, c.wanted), c.url) << c.wanted;
  }
  // A row that carries only its largest ready size.
  auto only_max = row("o", "ab12", std::nullopt);
  // With an empty list the URL falls back to this field, even though 512 is above the wish of 64.
  only_max.ready_size = 512;
  EXPECT_EQ(images::image_url(only_max, 64), "/api/v1/images/ab12?size=512");
}

TEST(ImageRole, ParsesOnlyExactTexts) {
  EXPECT_EQ(images::parse_role("cover"), images::ImageRole::cover);
  EXPECT_EQ(images::parse_role("background"), images::ImageRole::background);
  EXPECT_EQ(images::parse_role("logo"), images::ImageRole::logo);
  for (const char* text : {"", "Cover", "COVER", " cover", "cover ", "covers"}) {
    EXPECT_FALSE(images::parse_role(text).has_value()) << '"' << text << '"';
  }
  // Walks the roles by number, so the enum has to run from 0 without gaps and in step with
  // kRoleTexts.
  for (std::size_t i = 0; i < images::kRoleTexts.size(); ++i) {
    auto role = static_cast<images::ImageRole>(i);
    EXPECT_EQ(images::parse_role(images::role_text(role)), role);
  }
}

TEST(ImageDtoMap, LastRowOfAnOwnerWinsAndFieldsAreCopied) {
  auto first = row("album-1", "img-a", 512);
  auto second = row("album-1", "img-b", std::nullopt);
  second.width = 600;
  second.height = 400;
  second.dominant_color = "#102030";
  second.role = "back";
  second.source = "sidecar";
  // The later album-1 row replaces the earlier one whole. Its missing ready size counts too: the
  // URL says original and does not keep the 512 of img-a.
  auto map = images::image_dto_map({first, second, row("album-2", "img-c", 64)}, 256);
  ASSERT_EQ(map.size(), 2u);
  const auto& view = map.at("album-1");
  EXPECT_EQ(view.id, "img-b");
  EXPECT_EQ(view.url, "/api/v1/images/img-b?size=original");
  EXPECT_EQ(view.width, 600);
  EXPECT_EQ(view.height, 400);
  EXPECT_EQ(view.dominant_color, "#102030");
  EXPECT_EQ(view.role, "back");
  EXPECT_EQ(view.source, "sidecar");
  EXPECT_EQ(map.at("album-2").url, "/api/v1/images/img-c?size=64");
  EXPECT_TRUE(images::image_dto_map({}, 256).empty());
}
