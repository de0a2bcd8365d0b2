// Stored DSP chains: the limits checked before storing, the compact text,
// and what an unreadable stored text becomes.

#include "server_core/mixer/chain.hpp"

#include "shared_types/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dto = server_core::dto;
namespace mixer = server_core::library::mixer;
using dto::DspNode;
using dto::DspNodeKind;

// Gives bands to a node of any kind, not just an EQ, so the limit tests can tell a cap on bands
// from a cap tied to the node's kind. With 0 bands the list is empty.
DspNode node(DspNodeKind kind, std::size_t bands) {
  DspNode n;
  n.kind = kind;
  n.name = "n";
  n.params.bands.assign(bands, dto::EqBand{dto::EqBandKind::peak, 1000, -3, 0.7f, true});
  return n;
}

std::vector<DspNode> chain_of(std::size_t nodes, DspNodeKind kind, std::size_t bands) {
  return std::vector<DspNode>(nodes, node(kind, bands));
}

// Accepted chains have to survive a round trip through the stored text, and refused ones have to
// name the limit they broke.
TEST(DspChainLimits, NodesThenBandsOfEqNodesOnly) {
  struct Case {
    const char* name;
    std::vector<DspNode> chain;
    const char* refusal;  // nullptr: stored
  };
  // Breaks both limits at once. The expected message is the one about nodes, so the node count has
  // to be judged before any bands are counted.
  auto nine_nodes_and_bands = chain_of(9, DspNodeKind::eq, 9);
  // Three gains of 20 bands each come first and must be passed over; the refusal has to come from
  // the fourth node, the EQ of 9. A check that stopped at the first node would accept this chain.
  auto late_eq = chain_of(3, DspNodeKind::gain, 20);
  late_eq.push_back(node(DspNodeKind::eq, 9));
  const Case cases[] = {
      {"empty", {}, nullptr},
      {"8 eq nodes of 8 bands", chain_of(8, DspNodeKind::eq, 8), nullptr},
      {"gain with 20 bands", chain_of(1, DspNodeKind::gain, 20), nullptr},
      {"9 nodes", chain_of(9, DspNodeKind::limiter, 0), "a chain holds at most 8 nodes"},
      {"9 nodes beats 9 bands", nine_nodes_and_bands, "a chain holds at most 8 nodes"},
      {"eq of 9 bands after gains of 20", late_eq, "an EQ holds at most 8 bands"},
  };
  for (const auto& c : cases) {
    auto text = mixer::chain_to_json(c.chain);
    if (!c.refusal) {
      ASSERT_TRUE(text) << c.name;
      EXPECT_EQ(mixer::parse_stored_chain(*text), c.chain) << c.name;
      continue;
    }
    // The error is read below, so an unexpected success has to end the test here.
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().code.text(), "validation.field") << c.name;
    EXPECT_EQ(text.error().message, c.refusal) << c.name;
    EXPECT_EQ(*text.error().details->find("field")->as_string(), "chain") << c.name;
  }
}

// Pins member order and shows that members left at their defaults are written too.
TEST(DspChainLimits, StoredTextIsCompactWithEveryMember) {
  DspNode limiter;
  limiter.kind = DspNodeKind::limiter;
  limiter.name = "lim";
  DspNode eq = node(DspNodeKind::eq, 1);
  // As a double, 0.7f would print as 0.699999988079071; the expected text has 0.7, so floats must
  // be written in their shortest form.
  eq.params.gain_db = 0.7f;
  auto text = mixer::chain_to_json({limiter, eq});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"([{"kind":"limiter","name":"lim","bypass":false,"params":{"gainDb":0,"bands":[],"panDb":0,"mono":false,)"
            R"("thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":0,"crossfeedDelayMs":0}},)"
            R"({"kind":"eq","name":"n","bypass":false,"params":{"gainDb":0.7,"bands":[{"kind":"peak","freqHz":1000,)"
            R"("gainDb":-3,"q":0.7,"enabled":true}],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,)"
            R"("releaseMs":0,"crossfeedDb":0,"crossfeedDelayMs":0}}])");
}

TEST(DspChainStored, UnreadableTextIsAnEmptyChainAndAWarning) {
  struct Case {
    const char* text;
    // Unreadable texts also give 0 nodes, so the size alone can't tell "[]" from "null". The
    // warning count below makes that distinction.
    std::size_t nodes;  // of a readable text
    bool readable;
  };
  const Case cases[] = {
      {"[]", 0, true},
      {" [ ] \n", 0, true},
      {R"([{"kind":"gain","name":"g"}])", 1, true},
      {R"([{"kind":"eq","name":"e","params":{}}])", 1, true},
      {"null", 0, false},
      {"{}", 0, false},
      {R"([{"kind":"gain"}])", 0, false},
      {R"([{"kind":"Gain","name":"g"}])", 0, false},
      {R"([{"kind":"eq","name":"e","params":{"bands":[{"kind":"peak","gainDb":1,"q":1}]}}])", 0, false},
      {"[] x", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each text keeps one case's warning out of the next one's count.
    shared_types::log::Recorder log;
    EXPECT_EQ(mixer::parse_stored_chain(c.text).size(), c.nodes) << c.text;
    auto warned = log.find("server_core::library::mixer", "сохранённая DSP-цепочка не читается");
    EXPECT_EQ(warned.size(), c.readable ? 0u : 1u) << c.text;
  }
  // Limits are not checked on reading.
  std::string nine = "[";
  // Builds nine nodes, one more than chain_to_json accepts, with a comma before each node but the
  // first.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"kind":"gain","name":"g"})";
  EXPECT_EQ(mixer::parse_stored_chain(nine + "]").size(), 9u);
}

TEST(DspChainStored, ReadDefaultsOfParamsAndBands) {
  auto chain = mixer::parse_stored_chain(
      R"([{"kind":"crossfeed","name":"c","params":{"bands":[{"kind":"notch","freqHz":50,"gainDb":0,"q":2}]}},)"
      R"({"kind":"crossfeed","name":"d"}])");
  ASSERT_EQ(chain.size(), 2u);
  // A params object without crossfeedDb reads as -60, while the second node, which has no params
  // at all, reads as 0 below. The two defaults differ on purpose in this test, so merging them
  // would break it.
  EXPECT_EQ(chain[0].params.crossfeed_db, -60.0f);
  EXPECT_TRUE(chain[0].params.bands.at(0).enabled);
  EXPECT_FALSE(chain[1].bypass);
  EXPECT_EQ(chain[1].params.crossfeed_db, 0.0f);
}

TEST(DspChainStored, PresetFromRowKeepsTextsAndParsesTheChain) {
  // The row is filled by position: id, name, chain text, creation time, update time.
  auto preset = mixer::preset_from_row({"dp_1", "Late night", R"([{"kind":"balance","name":"b"}])", "t1", "t2"});
  EXPECT_EQ(preset.id, "dp_1");
  EXPECT_EQ(preset.name, "Late night");
  EXPECT_EQ(preset.created_at, "t1");
  EXPECT_EQ(preset.updated_at, "t2");
  ASSERT_EQ(preset.chain.size(), 1u);
  EXPECT_EQ(preset.chain[0].kind, DspNodeKind::balance);
  // A preset whose chain can't be read is still returned, with an empty chain.
  EXPECT_TRUE(mixer::preset_from_row({"dp_2", "x", "oops", "t", "t"}).chain.empty());
}

}  // namespace
