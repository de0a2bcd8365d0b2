// Reading stored answers of the metadata web service: the forms the reader
// accepts, the ones that make a body unreadable, and the cleaning of texts
// and lists into the view.

#include "server_core/metadata/entity.hpp"

#include "server_core/dto/common.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
namespace mh = server_core::metadata::handlers;

namespace {

// The id the caller asks about. The view takes its mbid and its address from this value, even when
// a body carries an id of its own.
constexpr const char* kMbid = "5b11f4ce-a62d-471e-81fc-a69a8278c7da";

// Goes through the JSON writer and back, so the expectations use the member names and nulls a
// client receives, and output that is not valid JSON fails the test by an exception.
json view_of(const server_core::dto::MetadataEntityInfo& info) {
  server_core::dto::JsonWriter w;
  info.write(w);
  return json::parse(std::move(w).str());
}

// One accepted body. `expected` may be partial: a case lists just the members it is about, and
// other members of the view go unchecked. The kind matters too, since it decides the source
// address and which type or name member is preferred.
struct Readable {
  const char* name;
  const char* kind;
  std::string body;
  json expected;  // members of the view that must match
};

// One rejected body, with a piece of the message where the failing record is worth pinning down.
struct Unreadable {
  const char* name;
  std::string body;
  const char* error_part;  // empty: any error
};

}  // namespace

// A blank text counts as absent and becomes null, and a list loses the entries that lack a needed
// part while the rest keep their order. Duplicates stay: of the seven aliases in "aliases cleaned
// in order" three survive, "One" and then "Two" twice.
TEST(MetadataEntity, ReadableBodiesGiveTheCleanedView) {
  // Preferences depend on the kind. With both members present a release group takes "primary-type"
  // ("EP" over "Album"), while an artist takes "type" ("Group" over "EP"); a blank or null first
  // choice gives way to the other. Links from "relations" come before those from "url-relations",
  // and an entry without a type or an address is dropped. A record may also be written as an
  // array, its values matched by position; a short array leaves the remaining members at their
  // defaults.
  const std::vector<Readable> cases = {
      {"no keys",
       "artist",
       "{}",
       {{"source", "musicbrainz"},
        {"sourceUrl", std::string("https://musicbrainz.org/artist/") + kMbid},
        {"mbid", kMbid},
        {"fetchedAt", "2026-01-01T00:00:00Z"},
        {"canonical", nullptr},
        {"sortName", nullptr},
        {"disambiguation", nullptr},
        {"entityType", nullptr},
        {"entitySecondaryTypes", json::array()},
        {"area", nullptr},
        {"lifeSpan", nullptr},
        {"firstReleaseDate", nullptr},
        {"aliases", json::array()},
        {"links", json::array()}}},
      {"release group address",
       "release_group",
       "{}",
       {{"sourceUrl", std::string("https://musicbrainz.org/release-group/") + kMbid}}},
      {"other kind has no address", "track", "{}", {{"sourceUrl", ""}}},
      {"white space around the value", "artist", " \r\n\t{\"name\":\"A\"} \n", {{"canonical", "A"}}},
      {"names trimmed, blank is absent",
       "artist",
       R"({"name":"  Nina \u00a0","sort-name":"   ","disambiguation":""})",
       {{"canonical", "Nina"}, {"sortName", nullptr}, {"disambiguation", nullptr}}},
      {"null primary type falls to type",
       "release_group",
       R"({"primary-type":null,"type":"Album"})",
       {{"entityType", "Album"}}},
      {"release group prefers primary type",
       "release_group",
       R"({"primary-type":"EP","type":"Album"})",
       {{"entityType", "EP"}}},
      {"artist prefers type", "artist", R"({"primary-type":"EP","type":"Group"})", {{"entityType", "Group"}}},
      {"blank first choice falls through", "artist", R"({"primary-type":"EP","type":"  "})", {{"entityType", "EP"}}},
      {"secondary types without blanks",
       "release_group",
       R"({"secondary-types":["Live"," ","Compilation "]})",
       {{"entitySecondaryTypes", {"Live", "Compilation"}}}},
      {"area without a name", "artist", R"({"area":{"id":"x"}})", {{"area", nullptr}}},
      {"area blank", "artist", R"({"area":{"name":" "}})", {{"area", nullptr}}},
      {"area named", "artist", R"({"area":{"name":" Oslo "}})", {{"area", "Oslo"}}},
      {"life span blank and missing", "artist", R"({"life-span":{"begin":" "}})", {{"lifeSpan", nullptr}}},
      {"life span begin only",
       "artist",
       R"({"life-span":{"begin":"1970","end":null}})",
       {{"lifeSpan", {{"begin", "1970"}, {"end", nullptr}}}}},
      {"aliases cleaned in order",
       "artist",
       R"({"aliases":[{"name":"One","primary":true,"locale":"en","type":"Artist name","sort-name":" One "},
                      {"sort-name":"no name"},{"name":null},{"name":""},{"name":"  "},
                      {"name":"Two"},{"name":"Two"}]})",
       {{"aliases",
         {{{"name", "One"}, {"sortName", "One"}, {"locale", "en"}, {"primary", true}, {"kind", "Artist name"}},
          {{"name", "Two"}, {"sortName", nullptr}, {"locale", nullptr}, {"primary", false}, {"kind", nullptr}},
          {{"name", "Two"}, {"sortName", nullptr}, {"locale", nullptr}, {"primary", false}, {"kind", nullptr}}}}}},
      {"relations cleaned",
       "artist",
       R"({"url-relations":[{"type":"wikidata","url":{"resource":" https://w/x "}},{"type":"a"},
                            {"type":"b","url":null},{"type":"c","url":{"resource":"  "}},
                            {"url":{"resource":"r"}},{"type":" ","url":{"resource":"r"}},
                            {"type":"free text","url":{"resource":"not a url"}}]})",
       {{"links",
         {{{"relationship", "wikidata"}, {"url", "https://w/x"}},
          {{"relationship", "free text"}, {"url", "not a url"}}}}}},
      {"the service's own relation list",
       "artist",
       R"({"relations":[{"type-id":"689870a4","target-type":"url","direction":"forward","ended":false,
                         "attributes":[],"attribute-values":{},"begin":null,"end":null,"source-credit":"",
                         "type":"wikidata","url":{"id":"1f8a","resource":"https://www.wikidata.org/wiki/Q1"}},
                        {"type":"member of band","target-type":"artist","artist":{"id":"x","name":"B"}},
                        {"type":"discogs","url":{"resource":" https://d/1 "}}]})",
       {{"links",
         {{{"relationship", "wikidata"}, {"url", "https://www.wikidata.org/wiki/Q1"}},
          {{"relationship", "discogs"}, {"url", "https://d/1"}}}}}},
      {"both lists, the service's first",
       "artist",
       R"({"url-relations":[{"type":"old","url":{"resource":"o"}}],"relations":[{"type":"new","url":{"resource":"n"}}]})",
       {{"links", {{{"relationship", "new"}, {"url", "n"}}, {{"relationship", "old"}, {"url", "o"}}}}}},
      // The service names a release group by its title.
      {"release group title", "release_group", R"({"title":"  Blue Train "})", {{"canonical", "Blue Train"}}},
      {"release group title before a name", "release_group", R"({"title":"T","name":"N"})", {{"canonical", "T"}}},
      {"release group blank title falls to a name",
       "release_group",
       R"({"title":" ","name":"N"})",
       {{"canonical", "N"}}},
      {"relations under another key are not links",
       "artist",
       R"({"url-rels":[{"type":"a","url":{"resource":"r"}}],"Relations":[],"Name":"x","title":"y"})",
       {{"links", json::array()}, {"canonical", nullptr}}},
      // The service writes null for every alias that is not a locale's primary one.
      {"null primary flag reads as not primary",
       "artist",
       R"({"aliases":[{"name":"A","primary":null,"locale":null,"type":null,"type-id":null,"begin":null,
                       "end":null,"ended":false,"sort-name":"A"}]})",
       {{"aliases", {{{"name", "A"}, {"sortName", "A"}, {"locale", nullptr}, {"primary", false}, {"kind", nullptr}}}}}},
      {"array form equals object form",
       "artist",
       R"([" A ","A, sort","dis","Group",null,["x"],"1990",["1970","1999"],["Oslo"],[["al",null,null,true]],[["t",["u"]]]])",
       {{"canonical", "A"},
        {"sortName", "A, sort"},
        {"disambiguation", "dis"},
        {"entityType", "Group"},
        {"entitySecondaryTypes", {"x"}},
        {"firstReleaseDate", "1990"},
        {"lifeSpan", {{"begin", "1970"}, {"end", "1999"}}},
        {"area", "Oslo"},
        {"aliases",
         {{{"name", "al"}, {"sortName", nullptr}, {"locale", nullptr}, {"primary", true}, {"kind", nullptr}}}},
        {"links", {{{"relationship", "t"}, {"url", "u"}}}}}},
      {"short array keeps defaults", "artist", R"(["A"])", {{"canonical", "A"}, {"aliases", json::array()}}},
      {"id in the body never replaces ours", "artist", R"({"id":"other","name":"A"})", {{"mbid", kMbid}}},
  };
  for (const auto& c : cases) {
    auto info = mh::entity_info(c.kind, kMbid, c.body, "2026-01-01T00:00:00Z");
    // The check must stop the test, because the next line dereferences the result. Cases after a
    // failing one are therefore not run.
    ASSERT_TRUE(info) << c.name << ": " << info.error().message();
    const json got = view_of(*info);
    // A case may only name members that the view writes: `got` is const, and looking up a missing
    // key in a const json object has no defined result.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << c.name << " / " << key;
  }
}

TEST(MetadataEntity, UnreadableBodiesFailWhole) {
  // The error part names the innermost record that could not be read. For
  // {"url-relations":[{"url":"u"}]} the list and the relation are fine and the text "u" is not, so
  // the message speaks of MbUrl and not of MbRelation. The array form has a limit as well:
  // ["Oslo"] is a complete area, and a second element makes it too long.
  const std::vector<Unreadable> cases = {
      {"empty", "", ""},
      {"white space only", "  \n", ""},
      {"top-level null", "null", "struct MbEntity"},
      {"top-level string", "\"x\"", "struct MbEntity"},
      {"top-level number", "7", "struct MbEntity"},
      {"trailing text", R"({"name":"A"} x)", ""},
      {"second value", R"({} {})", ""},
      {"not json", "<html>busy</html>", ""},
      {"null disambiguation", R"({"disambiguation":null})", ""},
      {"relation list null", R"({"relations":null})", ""},
      {"relation of the wrong form in the service's list", R"({"relations":[1]})", "struct MbRelation"},
      {"null secondary type", R"({"secondary-types":["Live",null]})", ""},
      {"null alias list", R"({"aliases":null})", ""},
      {"null alias", R"({"aliases":[null]})", ""},
      {"repeated key", R"({"name":"A","name":"B"})", ""},
      {"wrong type", R"({"name":5})", ""},
      {"area of the wrong form", R"({"area":"Oslo"})", "struct MbArea"},
      {"span of the wrong form", R"({"life-span":1})", "struct MbSpan"},
      {"alias of the wrong form", R"({"aliases":["x"]})", "struct MbAlias"},
      {"relation of the wrong form", R"({"url-relations":[true]})", "struct MbRelation"},
      {"url of the wrong form", R"({"url-relations":[{"url":"u"}]})", "struct MbUrl"},
      {"array longer than the record", R"({"area":["Oslo","extra"]})", ""},
      {"malformed skipped value", R"({"other":[1,}})", ""},
  };
  for (const auto& c : cases) {
    auto info = mh::entity_info("artist", kMbid, c.body, "t");
    ASSERT_FALSE(info) << c.name;
    // An empty expectation starts with the terminating zero, so this condition is false and any
    // message will do.
    if (*c.error_part) {
      EXPECT_NE(info.error().message().find(c.error_part), std::string::npos)
          << c.name << ": " << info.error().message();
    }
  }
}

// The lookup joins three things that may each be absent: the external id, the stored answer and
// the request row. The four calls take away one or more of them and check that the others still
// come through.
TEST(MetadataEntity, LookupAssemblyKeepsAttemptAndMbidWhenTheBodyIsUnreadable) {
  // The two dates differ so that the check on `updated_at` cannot pass with the neighbouring
  // value.
  db::user_data::MetadataRequestRow request{
      "artist", kMbid, "settled", "found", 2, std::nullopt, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"};
  db::user_data::MetadataResponseRow good{R"({"name":"A"})", "2026-01-02T00:00:00Z"};
  // Well-formed JSON that is not a record, so the row exists and the failure comes from reading
  // it.
  db::user_data::MetadataResponseRow bad{"null", "2026-01-02T00:00:00Z"};

  auto full = mh::parse_cached_entity("artist", std::string(kMbid), good, request);
  ASSERT_TRUE(full.info);
  EXPECT_EQ(full.info->canonical, "A");
  EXPECT_EQ(full.info->fetched_at, "2026-01-02T00:00:00Z");
  ASSERT_TRUE(full.attempt);
  EXPECT_EQ(full.attempt->attempts, 2);
  EXPECT_EQ(full.attempt->updated_at, "2026-01-02T00:00:00Z");

  // An unreadable body looks to the caller like an answer not fetched yet: `info` is empty, while
  // the id and the attempt remain.
  auto unreadable = mh::parse_cached_entity("artist", std::string(kMbid), bad, request);
  EXPECT_FALSE(unreadable.info);
  EXPECT_TRUE(unreadable.attempt);
  EXPECT_EQ(unreadable.mbid, kMbid);

  // A request row without a stored answer is the normal state of an entity still waiting for its
  // first lookup.
  auto queued_only = mh::parse_cached_entity("artist", std::string(kMbid), std::nullopt, request);
  EXPECT_FALSE(queued_only.info);
  EXPECT_TRUE(queued_only.attempt);

  // The id comes first: without one the answer passed in is ignored, although it is readable.
  auto none = mh::parse_cached_entity("artist", std::nullopt, good, std::nullopt);
  EXPECT_FALSE(none.mbid);
  EXPECT_FALSE(none.info);
  EXPECT_FALSE(none.attempt);
}

// Trimming has to work on code points, not bytes: U+3000 and U+2028 take three bytes each in
// UTF-8, U+00A0 and U+0085 two. Only the ends are cut, so "a b" keeps its inner space, and a text
// with nothing left becomes absent.
TEST(MetadataEntity, TrimToOptionUsesUnicodeWhiteSpace) {
  using server_core::helpers::trim_to_option;
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n\v\f\r", std::nullopt},
      {"\u3000\u2028x\u00a0\u0085", "x"},
      {"\u200bx", "\u200bx"},  // zero width space is not white space
      {" a b ", "a b"},
  };
  // Both sides are optionals, so an empty string returned in place of no value would fail the
  // comparison.
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_to_option(in), out) << (in ? *in : "<none>");
}
