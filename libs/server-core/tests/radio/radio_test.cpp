// The radio directory client, the station search, tags and countries, and
// the stream proxy, against fake directory and station servers. The binary
// enters a network namespace of its own when it can (root): there the fake
// station listens on a global test address, and /etc/hosts names a station
// host that resolves to a private address. Without one, the tests that need
// it are skipped with a message.

#include "server_core/outbound.hpp"
#include "server_core/radio/directory.hpp"
#include "server_core/radio/routes.hpp"
#include "server_core/radio/station.hpp"
#include "server_core/routes.hpp"
#include "server_core/state.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "shared_types/log.hpp"
#include "support/fake_http.hpp"
#include "support/in_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace {

using nlohmann::json;
using test_support::FakeHttp;
using test_support::FakeReply;
using test_support::FakeRequest;
namespace radio = server_core::library::radio;
namespace outbound = server_core::outbound;
namespace log = shared_types::log;

// A global unicast test address, given to lo inside the namespace.
const std::string kStationAddress = "198.51.100.7";
// Written once in main before the tests start and only read afterwards. It stays false when any
// step of the namespace setup fails.
bool g_namespace = false;

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test body,
// ahead of anything that depends on the station address or the replaced hosts file. Inside a
// helper it would leave just the helper.
#define NEEDS_NAMESPACE() \
  if (!g_namespace) GTEST_SKIP() << "needs a network namespace of its own (run as root with unshare available)"

// Pairs are split before they are decoded, so an encoded "&" or "=" inside a value survives. When
// a key is repeated, the last value overwrites the earlier ones.
std::map<std::string, std::string> query_map(const std::string& query) {
  std::map<std::string, std::string> out;
  json_decode::for_each_form_pair(query, [&](std::string_view k, std::string_view v) {
    out[json_decode::form_decode(k)] = json_decode::form_decode(v);
    return true;
  });
  return out;
}

// Only five members are written. The decoder accepts a record without homepage, favicon, tags and
// country, and those come out as null in the API's answer.
std::string station_json(const std::string& uuid, std::int64_t bitrate, std::int64_t votes,
                         const std::string& name = "S") {
  return json{{"stationuuid", uuid}, {"name", name}, {"codec", "MP3"}, {"bitrate", bitrate}, {"votes", votes}}.dump();
}

// Joins items that are already serialised JSON, without quoting them. No items give "[]".
std::string list_of(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// The mirror settings are environment variables, hence shared by the whole process: an Env has to
// exist before the request that should use it. The destructor clears both variables rather than
// restoring earlier values, so of two overlapping instances the first to go removes the settings
// for both.
struct Env {
  Env(const std::string& mirrors, const char* host = nullptr) {
    ::setenv("CORVANTIQUE_RADIO_MIRRORS", mirrors.c_str(), 1);
    // Without a host the variable is removed, not set to an empty text, because the mirror list
    // treats a blank override as malformed and logs it.
    if (host)
      ::setenv("CORVANTIQUE_RADIO_HOST", host, 1);
    else
      ::unsetenv("CORVANTIQUE_RADIO_HOST");
  }
  ~Env() {
    ::unsetenv("CORVANTIQUE_RADIO_MIRRORS");
    ::unsetenv("CORVANTIQUE_RADIO_HOST");
  }
};

// A real state, the whole router on a loopback port, and an owner's token.
struct Served {
  fixture_gen::TempDir dir;
  std::shared_ptr<server_core::state::AppState> app;
  server_test::InProcessServer server;
  std::string token;

  // The router is built around the state and started before the owner exists. The setup call then
  // creates the owner and yields the bearer token that later requests use by default.
  Served() {
    server_core::config::Config config;
    config.data_dir = dir.path() / "data";
    app = *server_core::state::AppState::build(std::move(config), {});
    server.router = std::make_shared<server_core::http::Router>(server_core::router(app));
    server.start();
    auto made = call("POST", "/api/v1/auth/setup",
                     json{{"username", "owner"}, {"password", "correct horse battery"}}.dump());
    token = json::parse(made.body).value("token", "");
  }
  // The order matters: stop serving, drop the server and the router, and then hand the state to
  // shutdown. Moving the pointer gives up this object's own reference too, so shutdown receives it
  // after the other holders have let go.
  ~Served() {
    server.finish();
    // The router's handlers hold the state too.
    server.server.reset();
    server.router.reset();
    server_core::state::AppState::shutdown(std::move(app));
  }

  // Runs a request through the router in process, with no socket involved, so the peer address has
  // to be filled in by hand. Path and target get the same text: a query string passed here would
  // not be split off.
  server_core::http::Response call(const std::string& method, const std::string& path, const std::string& body = {},
                                   const std::string& bearer = {}) {
    server_core::http::Request r;
    r.method = method;
    r.target = path;
    r.path = path;
    r.peer = "127.0.0.1:40000";
    if (!body.empty()) {
      r.body = body;
      r.headers.set("content-type", "application/json");
    }
    if (!bearer.empty()) r.headers.set("authorization", "Bearer " + bearer);
    return server.router->handle(r);
  }

  // Each call mints a new token with the owner's bearer. The "{}" body matters because call()
  // sends the JSON content type only along with a body.
  std::string media_token() {
    return json::parse(call("POST", "/api/v1/media-token", "{}", token).body).value("token", "");
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server.port) + target;
  }

  // Over the wire, as a listener asks.
  outbound::Response get(const std::string& target, std::optional<std::string> bearer = std::nullopt) {
    // Three cases: no argument sends the owner's token, an empty string sends no authorization
    // header at all, and any other text is sent as the bearer token.
    if (bearer && bearer->empty()) return get_with(target, {});
    return get_with(target, {{"authorization", "Bearer " + bearer.value_or(token)}});
  }
  // A transport failure is recorded as a test failure and yields an empty response, so the caller
  // goes on and does not dereference an error. The 20 second limit keeps a stuck route from
  // hanging the run.
  outbound::Response get_with(const std::string& target, std::vector<outbound::Header> headers) {
    outbound::Request r;
    r.url = url(target);
    r.timeout = std::chrono::seconds(20);
    r.headers = std::move(headers);
    auto got = outbound::fetch(*app->http, r);
    EXPECT_TRUE(got) << (got ? "" : got.error().text);
    return got ? *got : outbound::Response{};
  }
};

// Condenses an answer to one comparable line: the bare status below 400, otherwise status, error
// code and message. An error body must therefore hold error.code and error.message; details are
// left out and have to be checked separately.
std::string verdict(const outbound::Response& r) {
  if (r.status < 400) return std::to_string(r.status);
  auto e = json::parse(r.body)["error"];
  return std::to_string(r.status) + " " + e["code"].get<std::string>() + " " + e["message"].get<std::string>();
}

// ---- the address check -------------------------------------------------

TEST(StationAddress, RefusesEveryInternalHostAndPassesGlobalOnes) {
  // Many rows write one kind of address in different ways: decimal, hexadecimal, IPv4-mapped,
  // IPv4-compatible, NAT64 and 6to4. The verdict follows the IPv4 address carried inside. The 6to4
  // row with c0a8:0101 holds a private address and is refused, while 0808:0808 holds a global one
  // and passes. The two 172 rows sit on either side of the end of the private block.
  const std::string internal(radio::kInternal);
  // Documentation ranges count as global here. The fake station depends on that, since it listens
  // on such an address and must get through this check.
  const struct {
    std::string url;
    std::string expect;  // empty: passes
  } cases[] = {
      {"http://127.0.0.1/", internal},
      {"http://2130706433/", internal},
      {"http://0x7f.0.0.1/", internal},
      {"http://[::1]/", internal},
      {"http://[::ffff:10.0.0.1]/", internal},
      {"http://100.64.0.1/", internal},
      {"http://10.1.2.3/", internal},
      {"http://172.31.0.1/", internal},
      {"http://192.168.1.10/", internal},
      {"http://169.254.169.254/", internal},
      {"http://239.255.255.250/", internal},
      {"http://0.0.0.0/", internal},
      {"http://0.1.2.3/", internal},
      {"http://192.0.0.8/", internal},
      {"http://198.18.0.1/", internal},
      {"http://240.0.0.1/", internal},
      {"http://255.255.255.255/", internal},
      {"http://[fd00::1]/", internal},
      {"http://[fe80::1]/", internal},
      {"http://[fec0::1]/", internal},
      {"http://[ff02::1]/", internal},
      {"http://[::]/", internal},
      {"http://[::10.0.0.1]/", internal},
      {"http://[64:ff9b::a00:1]/", internal},
      {"http://[2002:c0a8:0101::1]/", internal},
      {"http://localhost:8000/", internal},
      {"http://LocalHost/", internal},
      {"http://printer.local/", internal},
      {"http://nas.home.arpa/", internal},
      {"http://box.internal/", internal},
      {"http://a.localhost/", internal},
      {"ftp://radio.example/", std::string(radio::kNotWeb)},
      {"mailto:someone", std::string(radio::kNotWeb)},
      {"not a url", std::string(radio::kNotUrl)},
      {"http://a b/", std::string(radio::kNotUrl)},
      {"http://", std::string(radio::kNoHost)},
      {"http://172.32.0.1/", ""},
      {"http://8.8.8.8:8000/live", ""},
      {"http://[2001:db8::1]/", ""},
      {"https://radio.example/stream.mp3", ""},
      {"  http://198.51.100.7/  ", ""},
      {"http://[2002:0808:0808::1]/", ""},
  };
  for (const auto& c : cases) {
    auto got = radio::check_station_url(c.url);
    if (c.expect.empty()) {
      EXPECT_TRUE(got) << c.url << ": " << (got ? "" : got.error().message);
    } else {
      ASSERT_FALSE(got) << c.url;
      // The refusals share one error code, so the message is what tells internal, non-web,
      // unparsable and hostless addresses apart.
      EXPECT_EQ(got.error().code.text(), "radio.url_rejected") << c.url;
      EXPECT_EQ(got.error().message, c.expect) << c.url;
    }
  }
}

// The refusal is logged with the host in its normal form rather than as typed: 2130706433 is 127 *
// 2^24 + 1 and appears as dotted loopback. The parse failure has a message of its own.
TEST(StationAddress, LogsTheRefusedHostAndTheUnparsedAddress) {
  // The recorder has to exist before the calls whose messages it is to hold.
  log::Recorder rec;
  (void)radio::check_station_url("http://2130706433/");
  (void)radio::check_station_url("http://a b/");
  auto refused = rec.find(radio::kLogTarget, "radio: станция указывает на внутренний адрес — отказ");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, log::Level::error);
  EXPECT_EQ(refused[0].fields.at(0).value, "127.0.0.1");
  EXPECT_EQ(rec.find(radio::kLogTarget, "radio: адрес станции не разобран").size(), 1u);
}

// One internal address in the set condemns all of it, because a connection might go to any of the
// addresses the name resolves to. A link-local address with a scope suffix such as "%2" must still
// be recognised.
TEST(StationAddress, ResolvedAddressesAreJudgedAllTogether) {
  EXPECT_FALSE(radio::any_internal({"8.8.8.8", "2001:db8::1"}));
  EXPECT_TRUE(radio::any_internal({"8.8.8.8", "10.0.0.1"}));
  EXPECT_TRUE(radio::any_internal({"::ffff:127.0.0.1"}));
  EXPECT_TRUE(radio::any_internal({"fe80::1%2"}));
  // A literal passes without a lookup.
  EXPECT_TRUE(radio::admit_station("http://8.8.8.8/"));
  EXPECT_TRUE(radio::admit_station("http://[2001:db8::1]:8000/"));
}

TEST(StationAddress, NamesArePinnedToWhatTheyResolveTo) {
  // Lookups only where no query can leave this machine.
  NEEDS_NAMESPACE();
  // Admission returns the pin as host:port:address, with the host in lower case whatever the URL's
  // spelling. A later connection can then use the address that was judged instead of looking the
  // name up again.
  auto pinned = radio::admit_station("http://Station.test:8000/live");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->pins, (std::vector<std::string>{"station.test:8000:" + kStationAddress}));
  // Nothing in this URL's text looks internal; the refusal comes from the private address that the
  // replaced hosts file gives for the name.
  auto refused = radio::admit_station("http://private.test/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, radio::kInternal);
  // An unresolvable name is a failed connection, not a rejected address.
  auto none = radio::admit_station("http://no-such-host.invalid/");
  ASSERT_FALSE(none);
  // Callers tell a rejected address from a failed connection by the message, so the unresolved
  // text must not count as a rejection. It is followed by a detail, which is why only its
  // beginning is compared.
  EXPECT_FALSE(radio::is_rejection(none.error().message));
  EXPECT_TRUE(none.error().message.starts_with(std::string(radio::kUnresolved) + ": ")) << none.error().message;
}

// ---- records, views and the merge ---------------------------------------

TEST(RadioRecords, BitrateRepairTrimmingAndOrder) {
  // Values above 4608 are taken as bit/s and divided by 1000, rounding half up: 4609 gives 5,
  // 127500 gives 128 and 127499 gives 127. Zero and negative values pass unchanged. INT64_MAX ends
  // in 807 and so rounds up; adding 500 before the division would overflow there.
  const std::pair<std::int64_t, std::int64_t> repairs[] = {
      {4608, 4608}, {4609, 5},     {128000, 128}, {0, 0},
      {-1, -1},     {127500, 128}, {127499, 127}, {INT64_MAX, INT64_MAX / 1000 + 1}};
  for (auto [in, out] : repairs) EXPECT_EQ(radio::bitrate_kbps(in), out) << in;

  // The record is filled by position, so a change in the member order shifts these values.
  // Optional texts are trimmed and become absent when nothing is left, but the name keeps its
  // spaces.
  radio::RawStation s{"u", " Name ", "  ", " http://f/ico ", "", "\tDE ", "AAC", 128000, 3};
  auto v = radio::to_station_dto(s);
  EXPECT_EQ(v.name, " Name ");
  EXPECT_EQ(v.homepage, std::nullopt);
  EXPECT_EQ(v.favicon, "http://f/ico");
  EXPECT_EQ(v.tags, std::nullopt);
  EXPECT_EQ(v.country, "DE");
  EXPECT_EQ(v.bitrate, 128);

  auto st = [](std::string uuid, std::int64_t bitrate, std::int64_t votes, std::string name = "n") {
    radio::RawStation r;
    r.stationuuid = std::move(uuid);
    r.bitrate = bitrate;
    r.votes = votes;
    r.name = std::move(name);
    return r;
  };
  // Votes are printed beside the uuid so that copies sharing a uuid can be told apart: "a/2" shows
  // that the second copy of "a" was the one kept.
  auto names = [](const std::vector<radio::RawStation>& list) {
    std::string out;
    for (const auto& r : list) out += r.stationuuid + "/" + std::to_string(r.votes) + " ";
    return out;
  };
  // A dropped low copy does not hide a later one; the first passing copy wins; empty uuids are all kept.
  EXPECT_EQ(names(radio::filter_stations(
                {st("a", 64, 1), st("a", 192, 2), st("a", 256, 3), st("", 128, 4), st("", 128, 4)}, 128)),
            "a/2 /4 /4 ");
  // Order is by repaired bitrate, then votes. 320000 becomes 320 and ties with x, so y goes first
  // with 9 votes against 5; z has 100 votes but only 128 kbit/s and comes last.
  EXPECT_EQ(names(radio::merge_bands({st("x", 320, 5), st("y", 320000, 9), st("z", 128, 100)}, 0)), "y/9 x/5 z/100 ");
  // With bitrate and votes equal the name decides, so "a" goes before "ab". The two stations named
  // "a" stay in their given order.
  EXPECT_EQ(names(radio::merge_bands({st("p", 128, 1, "ab"), st("q", 128, 1, "a"), st("r", 128, 1, "a")}, 0)),
            "q/1 r/1 p/1 ");
}

// The count is advisory, so whatever does not parse becomes 0 instead of an error. That includes a
// value one past INT64_MAX, which is not clamped. Whitespace is accepted around the number but not
// inside it.
TEST(RadioRecords, TotalCountVariants) {
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"12a", 0},
      {"1\xc3\xa9", 0},
      {" 42 ", 42},
      {"+7", 7},
      {"-5", -5},
      {"+", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"\t3\t", 3},
      {"1 2", 0},
  };
  for (const auto& [value, expect] : cases) {
    std::vector<outbound::Header> headers{{"content-type", "application/json"}};
    // An absent value leaves the header out, which is a different case from sending it empty. The
    // capitals used here, against lower case in other tests, show that the header name is matched
    // without regard to case.
    if (value) headers.push_back({"X-Total-Count", *value});
    EXPECT_EQ(radio::total_count(headers), expect) << value.value_or("(absent)");
  }
}

// ---- the mirror list ----------------------------------------------------

TEST(RadioMirrors, OverrideRules) {
  // The override goes to the front of the list. A host already built in is moved, so the size
  // stays 4, and a new one makes it 5. A malformed value is logged and leaves the default list in
  // its own order.
  const auto builtin = radio::builtin_mirrors();
  ASSERT_EQ(builtin.size(), 4u);
  const std::string good = "xx1" + std::string(radio::kApiSuffix);
  ::unsetenv("CORVANTIQUE_RADIO_MIRRORS");
  const struct {
    std::optional<std::string> value;
    std::size_t size;
    std::string first;
    bool warns;
  } cases[] = {
      {std::nullopt, 4, builtin[0], false},
      {builtin[2], 4, builtin[2], false},
      {good, 5, "https://" + good, false},
      {"https://https://" + good, 5, "https://" + good, false},
      {"  " + good + "\n", 5, "https://" + good, false},
      {"http://" + good, 4, builtin[0], true},
      {good + "/", 4, builtin[0], true},
      {good + "/json", 4, builtin[0], true},
      {good + ":443", 4, builtin[0], true},
      {"   ", 4, builtin[0], true},
      {std::string(radio::kApiSuffix), 5, "https://" + std::string(radio::kApiSuffix), false},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("CORVANTIQUE_RADIO_HOST", c.value->c_str(), 1);
    else
      ::unsetenv("CORVANTIQUE_RADIO_HOST");
    // A recorder per row keeps the count to the messages of that row alone.
    log::Recorder rec;
    auto list = radio::mirror_hosts();
    const std::string name = c.value.value_or("(unset)");
    EXPECT_EQ(list.size(), c.size) << name;
    EXPECT_EQ(list.front(), c.first) << name;
    EXPECT_EQ(rec.find(radio::kLogTarget, "radio: зеркало не по форме — беру список по умолчанию").size(),
              c.warns ? 1u : 0u)
        << name;
  }
  ::unsetenv("CORVANTIQUE_RADIO_HOST");
}

// ---- the directory request against fake mirrors ------------------------

struct DirectoryCase {
  std::string name;
  std::string body;
  // False means that the whole body is refused and the next mirror is used; no part of a
  // half-readable list is kept.
  bool decodes;
  // Read only for rows that decode.
  std::size_t records = 0;
};

// Missing and unknown members are tolerated, as is a record in array form, even a short one. Wrong
// types are not: null, 128.0 and 1e3 are all refused for an integer, and so are a number beyond 64
// bits and a repeated key. Anything after the list also spoils the body.
TEST(RadioDirectory, StrictDecodingFallsThroughToTheNextMirror) {
  const DirectoryCase cases[] = {
      {"missing members", R"([{"stationuuid":"a"}])", true, 1},
      {"unknown nested member", R"([{"stationuuid":"a","extra":{"deep":[1,{"x":null}]}}])", true, 1},
      {"array form", R"([["u","name","","","","","MP3",128,4]])", true, 1},
      {"short array form", R"([["u","name"]])", true, 1},
      {"empty list", " [ ] \n", true, 0},
      {"null bitrate", R"([{"bitrate":null}])", false},
      {"float bitrate", R"([{"bitrate":128.0}])", false},
      {"exponent bitrate", R"([{"bitrate":1e3}])", false},
      {"huge bitrate", R"([{"bitrate":9223372036854775808}])", false},
      {"number name", R"([{"name":5}])", false},
      {"null name", R"([{"name":null}])", false},
      {"duplicate key", R"([{"name":"a","name":"b"}])", false},
      {"long array form", R"([["u","n","","","","","MP3",1,2,3]])", false},
      {"string element", R"(["station"])", false},
      {"object body", R"({"stations":[]})", false},
      {"html", "<html></html>", false},
      {"truncated", R"([{"name":"a"})", false},
      {"trailing", R"([] [])", false},
  };
  // Two records with known names make a fall-through distinguishable from the first mirror's
  // answers, which hold one record or none.
  FakeHttp fallback(
      [](const FakeRequest&) { return FakeReply::of(200, {}, R"([{"name":"fallback"},{"name":"two"}])"); });
  for (const auto& c : cases) {
    // The total of 9 is sent by this mirror alone, so finding it in the result shows that the
    // count and the records come from the same answer.
    FakeHttp first([&c](const FakeRequest&) { return FakeReply::of(200, {{"x-total-count", "9"}}, c.body); });
    Env env(first.base() + "," + fallback.base());
    // A bare state with just an HTTP client is enough for these directory requests, so no data
    // directory or server is set up.
    server_core::state::AppState state;
    state.http = std::make_shared<server_core::state::HttpClient>();
    log::Recorder rec;
    auto got = radio::fetch_directory<radio::RawStation>(state, "/json/stations/search", {},
                                                         "не разобран список станций");
    ASSERT_TRUE(got) << c.name;
    if (c.decodes) {
      EXPECT_EQ(got->records.size(), c.records) << c.name;
      EXPECT_EQ(got->total, 9) << c.name;
    } else {
      ASSERT_EQ(got->records.size(), 2u) << c.name;
      EXPECT_EQ(got->records[0].name, "fallback") << c.name;
      EXPECT_EQ(rec.find(radio::kLogTarget, "radio: тело зеркала не разобрано").size(), 1u) << c.name;
    }
  }
  // The record's name reaches the error text.
  auto failure = json_decode::decode_body<std::vector<radio::RawTag>>(R"(["x"])");
  // A list of strings is no list of records, so decoding fails at its first element and the error
  // has to name the record type.
  ASSERT_FALSE(failure);
  EXPECT_NE(failure.error().message().find("struct RawTag"), std::string::npos) << failure.error().message();
}

// Builds a list of fake mirrors in the order they are to be tried. The string is what the mirror
// variable expects, and an index into the vector matches the position in that string. The pointers
// keep each fake in place while the vector grows.
struct Failing {
  std::vector<std::unique_ptr<FakeHttp>> mirrors;
  std::string bases;
  void add(FakeHttp::Handler h) {
    mirrors.push_back(std::make_unique<FakeHttp>(std::move(h)));
    bases += (bases.empty() ? "" : ",") + mirrors.back()->base();
  }
};

// Failover has two endings. If each mirror answered with an error status, the general
// "unavailable" text is returned; if one of them failed in transport, the caller's own text is
// returned and logged, whatever the later mirrors said.
TEST(RadioDirectory, FailoverAndTheTwoFailureMessages) {
  server_core::state::AppState state;
  state.http = std::make_shared<server_core::state::HttpClient>();
  {
    // A silent mirror costs one attempt limit, then the next answers.
    Failing f;
    // The reply is delayed far beyond the attempt limit, so for this request the mirror is as good
    // as dead.
    f.add([](const FakeRequest&) {
      FakeReply r = FakeReply::of(200, {}, "[]");
      r.delay = std::chrono::seconds(60);
      return r;
    });
    f.add([](const FakeRequest&) { return FakeReply::of(200, {}, R"([{"name":"second"}])"); });
    f.add([](const FakeRequest&) { return FakeReply::of(200, {}, R"([{"name":"third"}])"); });
    Env env(f.bases);
    const auto start = std::chrono::steady_clock::now();
    auto got = radio::fetch_directory<radio::RawTag>(state, "/json/tags", {{"a", "b c"}}, "не разобран список меток");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->records.at(0).name, "second");
    // The next mirror joins after half a second: below the 3 s attempt
    // limit that a walk in turn would wait out, with a margin for a loaded
    // machine; the silent one is asked once, not again.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(f.mirrors[0]->requests().size(), 1u);
    // The parameter is form-encoded, so the space in "b c" arrives as "+".
    EXPECT_EQ(f.mirrors[1]->requests().at(0).target, "/json/tags?a=b+c");
    EXPECT_TRUE(f.mirrors[2]->requests().empty());
    // The silent mirror goes behind the others for the next requests.
    const std::vector<std::string> bases{f.mirrors[0]->base(), f.mirrors[1]->base(), f.mirrors[2]->base()};
    // mirror_order gets nothing but the list, so what it knows about slow mirrors is kept outside
    // the state object and outlives a single request.
    EXPECT_EQ(radio::mirror_order(bases), (std::vector<std::string>{bases[1], bases[2], bases[0]}));
  }
  {
    Failing f;
    // Four refusals must give four log records, which shows that a mirror is not asked twice
    // within one request.
    for (int i = 0; i < 4; ++i) f.add([](const FakeRequest&) { return FakeReply::of(503); });
    Env env(f.bases);
    log::Recorder rec;
    auto got = radio::fetch_directory<radio::RawTag>(state, "/json/tags", {}, "не разобран список меток");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code.text(), "radio.upstream_unavailable");
    EXPECT_EQ(got.error().code.status(), 502);
    EXPECT_EQ(got.error().message, "Каталог радио недоступен");
    EXPECT_EQ(rec.find(radio::kLogTarget, "radio: зеркало отказало").size(), 4u);
  }
  {
    // A transport failure stays recorded behind later error statuses.
    Failing f;
    // The mirror that fails in transport stands first on purpose: the two 503 answers after it
    // must not replace its failure.
    f.add([](const FakeRequest&) {
      FakeReply r;
      r.close_without_answer = true;
      return r;
    });
    for (int i = 0; i < 2; ++i) f.add([](const FakeRequest&) { return FakeReply::of(503); });
    Env env(f.bases);
    log::Recorder rec;
    auto got = radio::fetch_directory<radio::RawTag>(state, "/json/tags", {}, "не разобран список меток");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "не разобран список меток");
    EXPECT_EQ(rec.find(radio::kLogTarget, "radio: не разобран список меток").size(), 1u);
  }
  {
    // An oversized body and a redirect into the host are failures of that mirror only.
    Failing f;
    // The body is an empty JSON list padded with 5 MiB of spaces. It would decode if read in full,
    // so the size limit is the only thing that can make this mirror fail.
    f.add([](const FakeRequest&) { return FakeReply::of(200, {}, "[" + std::string(5 << 20, ' ') + "]"); });
    f.add([](const FakeRequest&) { return FakeReply::of(302, {{"location", "http://127.0.0.1:1/json/tags"}}); });
    f.add([](const FakeRequest&) { return FakeReply::of(200, {}, R"([{"name":"last"}])"); });
    Env env(f.bases);
    auto got = radio::fetch_directory<radio::RawTag>(state, "/json/tags", {}, "не разобран список меток");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->records.at(0).name, "last");
  }
}

// The click is a POST to one mirror after another until one returns success. The 500 and the
// dropped connection move it on, the third mirror ends it, and the fourth must stay untouched. The
// call has finished its work when it returns, so the requests can be checked at once.
TEST(RadioDirectory, ClickWalksTheMirrorsUntilOneCounts) {
  auto client = std::make_shared<server_core::state::HttpClient>();
  Failing f;
  f.add([](const FakeRequest&) { return FakeReply::of(500); });
  f.add([](const FakeRequest&) {
    FakeReply r;
    r.close_without_answer = true;
    return r;
  });
  f.add([](const FakeRequest&) { return FakeReply::of(200, {}, "{\"ok\":true}"); });
  f.add([](const FakeRequest&) { return FakeReply::of(200); });
  std::vector<std::string> mirrors;
  for (const auto& m : f.mirrors) mirrors.push_back(m->base());
  radio::report_click(client, "a b/c", mirrors);
  for (std::size_t i = 0; i < 3; ++i) {
    auto seen = f.mirrors[i]->requests();
    ASSERT_EQ(seen.size(), 1u) << i;
    EXPECT_EQ(seen[0].method, "POST");
    // The id is encoded as a single path segment: a slash inside it becomes %2F and cannot add a
    // level to the path.
    EXPECT_EQ(seen[0].target, "/json/url/a%20b%2Fc/click");
  }
  EXPECT_TRUE(f.mirrors[3]->requests().empty());
}

// ---- search, tags and countries over the routes -------------------------

TEST(RadioSearch, PlainSearchQueryAndPaging) {
  // The handler holds this by reference, so a later assignment changes what the directory answers.
  // The second station's bitrate is in bit/s, to show the repair in the output.
  std::string body = list_of({station_json("a", 128, 1), station_json("b", 192000, 2)});
  FakeHttp dir([&body](const FakeRequest&) { return FakeReply::of(200, {{"x-total-count", "250"}}, body); });
  Env env(dir.base());
  Served s;
  // The limit defaults to 30 and is cut at 100. The sort key must match exactly, so "Name" and
  // "bitrate " fall back to votes. Texts are trimmed and dropped when blank. A minimum bitrate of
  // zero or less counts as not given, and unknown parameters are ignored.
  const struct {
    std::string query;
    std::map<std::string, std::string> sent;  // keys that must be sent with these values
    std::vector<std::string> absent;
  } cases[] = {
      {"",
       {{"hidebroken", "true"}, {"reverse", "true"}, {"order", "votes"}, {"offset", "0"}, {"limit", "30"}},
       {"name", "tag"}},
      {"?limit=500&sort=name", {{"limit", "100"}, {"order", "name"}}, {}},
      {"?sort=Name", {{"order", "votes"}}, {}},
      {"?sort=bitrate%20", {{"order", "votes"}}, {}},
      {"?sort=clickcount&offset=40", {{"order", "clickcount"}, {"offset", "40"}}, {}},
      {"?q=%20%20&tag=+jazz+&country=Germany&codec=MP3",
       {{"tag", "jazz"}, {"country", "Germany"}, {"codec", "MP3"}},
       {"name"}},
      {"?q=+Radio+One+&bitrateMin=0", {{"name", "Radio One"}}, {"bitrateMin", "bitrateMax"}},
      {"?bitrateMin=-5&unknown=1", {{"order", "votes"}}, {"bitrateMin"}},
  };
  // Comparing the count before and after shows that a plain search costs exactly one directory
  // request.
  for (const auto& c : cases) {
    const auto before = dir.requests().size();
    auto answer = s.get("/api/v1/library/radio/stations" + c.query);
    ASSERT_EQ(answer.status, 200) << c.query << answer.body;
    auto reqs = dir.requests();
    ASSERT_EQ(reqs.size(), before + 1) << c.query;
    EXPECT_EQ(reqs.back().path, "/json/stations/search");
    auto sent = query_map(reqs.back().query);
    for (const auto& [k, v] : c.sent) EXPECT_EQ(sent[k], v) << c.query << " key " << k;
    for (const auto& k : c.absent) EXPECT_EQ(sent.count(k), 0u) << c.query << " key " << k;
  }
  // Two records for a limit of 2 make a full page, so the next offset is 10 + 2 = 12.
  auto page = json::parse(s.get("/api/v1/library/radio/stations?limit=2&offset=10").body);
  EXPECT_EQ(page["total"], 250);
  EXPECT_EQ(page["partial"], false);
  EXPECT_EQ(page["nextOffset"], 12);
  EXPECT_EQ(page["stations"][1]["bitrate"], 192);
  EXPECT_EQ(
      page["stations"][0],
      json::parse(
          R"({"stationUuid":"a","name":"S","homepage":null,"favicon":null,"tags":null,"country":null,"codec":"MP3","bitrate":128,"votes":1})"));
  // Two records for a limit of 3 are a short page and end the paging, although the directory still
  // claims a total of 250.
  EXPECT_TRUE(json::parse(s.get("/api/v1/library/radio/stations?limit=3").body)["nextOffset"].is_null());
  // A page of nothing never offers the same offset again.
  body = "[]";
  EXPECT_TRUE(json::parse(s.get("/api/v1/library/radio/stations?limit=0&offset=7").body)["nextOffset"].is_null());
}

// Query parsing and credential checks both come before the directory is contacted, which the empty
// request list at the end confirms.
TEST(RadioSearch, RefusesBadQueriesAndCallers) {
  FakeHttp dir([](const FakeRequest&) { return FakeReply::of(200, {}, "[]"); });
  Env env(dir.base());
  Served s;
  // An empty number is malformed rather than absent, a repeated known key is refused, and
  // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold.
  for (std::string q : {"limit=", "offset=-1", "bitrateMin=abc", "q=a&q=b", "limit=4294967296"}) {
    auto answer = s.get("/api/v1/library/radio/stations?" + q);
    EXPECT_EQ(answer.status, 400) << q;
    EXPECT_EQ(json::parse(answer.body)["error"]["code"], "validation.malformed") << q;
    EXPECT_EQ(json::parse(answer.body)["error"]["message"].get<std::string>().rfind(
                  "Failed to deserialize query string: ", 0),
              0u)
        << q;
  }
  EXPECT_EQ(verdict(s.get("/api/v1/library/radio/stations", "")), "401 auth.required Authorization header is required");
  EXPECT_EQ(verdict(s.get("/api/v1/library/radio/tags", s.media_token())),
            "401 auth.invalid_credentials A media token is not valid on this endpoint");
  EXPECT_TRUE(dir.requests().empty());
}

// A directory may store bitrates in bit/s or in kbit/s, so a minimum of 128 is asked twice: from
// 128000 upwards, and from 128 to 4608. The two lists are then repaired, filtered, freed of
// duplicates and merged.
TEST(RadioSearch, BandSearchMergesAndPages) {
  // The bit/s band and the kbit/s band answer differently.
  std::string bits_band, kbits_band;
  int bits_status = 200;
  // Only the kbit/s request carries an upper bound, so that key tells the fake which band is being
  // asked. The bodies and the status are held by reference and are changed between requests.
  FakeHttp dir([&](const FakeRequest& r) {
    auto q = query_map(r.query);
    if (q.count("bitrateMax")) return FakeReply::of(200, {}, kbits_band);
    return FakeReply::of(bits_status, {}, bits_band);
  });
  Env env(dir.base());
  Served s;

  // Traced: "dup" is 192 kbit/s in both bands and is kept once, "low" at 64 is below the minimum
  // and is dropped. That leaves b at 320, k at 256 and dup at 192; the requested sort by name has
  // no effect.
  bits_band = list_of({station_json("dup", 192000, 3, "Dup"), station_json("b", 320000, 1, "B")});
  kbits_band = list_of(
      {station_json("dup", 192, 3, "Dup"), station_json("low", 64, 9), station_json("k", 256, 0, "K")});
  auto page = json::parse(s.get("/api/v1/library/radio/stations?bitrateMin=128&offset=32&limit=3&sort=name").body);
  std::vector<std::string> order;
  for (auto& st : page["stations"]) order.push_back(st["stationUuid"]);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "k", "dup"}));
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["partial"], false);
  // Neither band returned its full 16 records, so both are exhausted and there is no next page.
  EXPECT_TRUE(page["nextOffset"].is_null());
  auto reqs = dir.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The two requests may arrive in either order, so each is accepted as one band or the other.
  for (const auto& r : reqs) {
    auto q = query_map(r.query);
    EXPECT_EQ(q["order"], "bitrate");
    EXPECT_EQ(q["limit"], "16");
    EXPECT_EQ(q["offset"], "32");
    EXPECT_TRUE(q["bitrateMin"] == "128000" || (q["bitrateMin"] == "128" && q["bitrateMax"] == "4608")) << r.query;
  }

  // A full band makes the page partial with a next offset.
  std::vector<std::string> sixteen;
  // These 16 stations fill the bit/s band, while the other band still returns its earlier three
  // records. The bands hold 18 usable stations together, yet the next offset is 16: it moves by
  // the directory's band offset, not by the merged count.
  for (int i = 0; i < 16; ++i) sixteen.push_back(station_json("f" + std::to_string(i), 256000, i));
  bits_band = list_of(sixteen);
  page = json::parse(s.get("/api/v1/library/radio/stations?bitrateMin=128").body);
  EXPECT_EQ(page["partial"], true);
  EXPECT_EQ(page["nextOffset"], 16);

  // A failing band keeps the page partial but stops the paging once the other is exhausted.
  bits_status = 503;
  kbits_band = "[]";
  page = json::parse(s.get("/api/v1/library/radio/stations?bitrateMin=128&offset=16").body);
  // The failed band leaves it unknown what is missing, hence partial. Nothing is known to lie
  // further on either, so offering another page could make a client loop.
  EXPECT_EQ(page["partial"], true);
  EXPECT_EQ(page["total"], 0);
  EXPECT_TRUE(page["nextOffset"].is_null());

  // Above 4608 only the bit/s band is asked; when it fails the search fails.
  const auto before = dir.requests().size();
  // A minimum of 5000 lies above the 4608 bound, so a kbit/s range would be empty and is not
  // asked. With a single band there is no second answer to fall back on, and its failure becomes
  // that of the search.
  EXPECT_EQ(verdict(s.get("/api/v1/library/radio/stations?bitrateMin=5000")),
            "502 radio.upstream_unavailable Каталог радио не ответил");
  reqs = dir.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(query_map(reqs.back().query)["bitrateMin"], "5000000");
  EXPECT_EQ(query_map(reqs.back().query).count("bitrateMax"), 0u);
}

// Both lists share the request form but not their limits: tags default to 50 and stop at 500,
// countries default to 100 and stop at 300. Countries with a blank name are dropped while tags
// keep theirs, and names that are kept are not trimmed.
TEST(RadioFacets, TagsAndCountriesLimitsAndBlankNames) {
  FakeHttp dir([](const FakeRequest& r) {
    if (r.path == "/json/countries")
      return FakeReply::of(
          200, {},
          R"([{"name":" Austria ","stationcount":5},{"name":"","stationcount":3},{"name":"  ","stationcount":2},{"name":"Chile","stationcount":1}])");
    return FakeReply::of(200, {}, R"([{"name":"","stationcount":7},{"name":" jazz","stationcount":4}])");
  });
  Env env(dir.base());
  Served s;
  // A limit of 0 is passed on as 0 and is not replaced by the default. A repeated unknown key does
  // no harm, whereas a repeated limit is refused below.
  const struct {
    std::string target;
    std::string limit;
  } cases[] = {
      {"/api/v1/library/radio/tags", "50"},
      {"/api/v1/library/radio/tags?limit=1000", "500"},
      {"/api/v1/library/radio/tags?limit=0&x=1&x=2", "0"},
      {"/api/v1/library/radio/countries", "100"},
      {"/api/v1/library/radio/countries?limit=1000", "300"},
      {"/api/v1/library/radio/countries?limit=12", "12"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(s.get(c.target).status, 200) << c.target;
    auto q = query_map(dir.requests().back().query);
    EXPECT_EQ(q["limit"], c.limit) << c.target;
    EXPECT_EQ(q["order"], "stationcount");
    EXPECT_EQ(q["reverse"], "true");
    EXPECT_EQ(q["hidebroken"], "true");
  }
  EXPECT_EQ(json::parse(s.get("/api/v1/library/radio/countries").body),
            json::parse(R"([{"name":" Austria ","stationCount":5},{"name":"Chile","stationCount":1}])"));
  EXPECT_EQ(json::parse(s.get("/api/v1/library/radio/tags").body),
            json::parse(R"([{"name":"","stationCount":7},{"name":" jazz","stationCount":4}])"));
  for (std::string q : {"limit=-1", "limit=", "limit=ten", "limit=4294967296", "limit=1&limit=2"})
    EXPECT_EQ(s.get("/api/v1/library/radio/tags?" + q).status, 400) << q;
}

// Shows over the route which text a client sees. The dropped connection brings out the text
// specific to countries, and a lone 503 gives the general one.
TEST(RadioFacets, UpstreamFailuresOverTheRoute) {
  Failing f;
  f.add([](const FakeRequest&) {
    FakeReply r;
    r.close_without_answer = true;
    return r;
  });
  f.add([](const FakeRequest&) { return FakeReply::of(503); });
  Env env(f.bases);
  Served s;
  EXPECT_EQ(verdict(s.get("/api/v1/library/radio/countries")),
            "502 radio.upstream_unavailable не разобран список стран");
  // The running server picks up the second mirror list without a restart, so the variable is read
  // for each request. This instance overwrites the value set by the one above, which is still
  // alive.
  Env only(f.mirrors[1]->base());
  EXPECT_EQ(verdict(s.get("/api/v1/library/radio/tags")), "502 radio.upstream_unavailable Каталог радио недоступен");
}

// ---- the stream proxy ---------------------------------------------------

// A directory that resolves every uuid to the address the test sets.
struct Directory {
  // The fake answers requests while the test changes the addresses, so both sides take this lock
  // to see a matching pair.
  std::mutex mutex;
  std::string url_resolved, url;
  bool known = true;
  // Declared last so that the members its handler uses exist before it starts and outlive it at
  // destruction. A POST is a click and is answered before the lookup logic; an unknown station is
  // an empty list, not an error status.
  FakeHttp server{[this](const FakeRequest& r) {
    std::lock_guard lock(mutex);
    if (r.method == "POST") return FakeReply::of(200, {}, "{}");
    if (!known) return FakeReply::of(200, {}, "[]");
    return FakeReply::of(200, {}, json::array({json{{"url_resolved", url_resolved}, {"url", url}}}).dump());
  }};
  // Leaving out the second argument clears url, so no address from an earlier case remains as a
  // fallback.
  void set(std::string resolved, std::string plain = {}) {
    std::lock_guard lock(mutex);
    url_resolved = std::move(resolved);
    url = std::move(plain);
  }
  std::size_t clicks() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "POST";
    return n;
  }
};

// With the directory knowing no station, a 404 is the sign that the credentials were accepted, as
// the lookup comes after them. The second half then checks the address of a known station.
TEST(RadioStream, CredentialsLookupAndRefusedAddresses) {
  Directory dir;
  Env env(dir.server.base());
  Served s;
  EXPECT_EQ(verdict(s.get("/api/v1/radio/abc/stream", "")),
            "401 auth.required A bearer token or a ?mt= media token is required");
  dir.known = false;
  const std::string unknown = "404 radio.station_not_found Станции нет в каталоге";
  EXPECT_EQ(verdict(s.get("/api/v1/radio/abc/stream")), unknown);
  const std::string mt = s.media_token();
  // A bearer header takes precedence over the media token, for better and for worse: a good one
  // makes up for a bad mt, and a bad one is not rescued by a good mt. A header of another scheme
  // is ignored, and an empty mt is passed over for the next one.
  const struct {
    std::string query;
    std::vector<outbound::Header> headers;
    std::string expect;
  } credentials[] = {
      {"?mt=" + mt, {{"authorization", "Basic b3duZXI6cHc="}}, unknown},
      {"?mt=&mt=" + mt, {}, unknown},
      {"?mt=", {}, "401 auth.required A bearer token or a ?mt= media token is required"},
      {"?mt=not-a-token", {{"authorization", "Bearer " + s.token}}, unknown},
      {"?mt=" + mt, {{"authorization", "Bearer not-a-token"}}, "401 auth.invalid_credentials"},
  };
  for (const auto& c : credentials) {
    const std::string got = verdict(s.get_with("/api/v1/radio/abc/stream" + c.query, c.headers));
    // Only the beginning is compared, because the last row gives the code without its message.
    EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.query;
  }
  EXPECT_EQ(dir.server.requests().back().target, "/json/stations/byuuid/abc?limit=1");
  (void)s.get("/api/v1/radio/a%20b%2F/stream");
  // The id is decoded from the incoming path and encoded again as one segment, so its slash does
  // not reach the directory as a separator.
  EXPECT_EQ(dir.server.requests().back().path, "/json/stations/byuuid/a%20b%2F");
  dir.known = true;
  const std::string internal = "400 radio.url_rejected " + std::string(radio::kInternal);
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1/", internal},
      {"http://2130706433/", internal},
      {"http://[::1]/", internal},
      {"http://[::ffff:10.0.0.1]/", internal},
      {"http://100.64.0.1/", internal},
      {"http://localhost/", internal},
      {"ftp://radio.example/", "400 radio.url_rejected " + std::string(radio::kNotWeb)},
      {"::", "400 radio.url_rejected " + std::string(radio::kNotUrl)},
  };
  for (const auto& [address, expect] : cases) {
    dir.set(address);
    EXPECT_EQ(verdict(s.get("/api/v1/radio/abc/stream")), expect) << address;
  }
  // Whitespace in url_resolved falls back to url; refused addresses report no click.
  dir.set("   ", "http://10.0.0.1/");
  // The blank first address is skipped and the plain one is judged by the same check. The request
  // also runs on a media token alone, without a bearer header.
  EXPECT_EQ(verdict(s.get("/api/v1/radio/abc/stream?mt=" + s.media_token(), "")), internal);
  EXPECT_EQ(dir.clicks(), 0u);
}

// An MP3 made here, sent as a slow live stream.
std::string make_mp3(const fixture_gen::TempDir& dir) {
  // Needs ffmpeg on the path. Four seconds at 128 kbit/s are about 64 kB, enough for several
  // pieces. An empty result stands for failure and is caught by the caller.
  const auto path = dir.path() / "tone.mp3";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=4 -b:a 128k -y '" +
                          path.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RadioStream, RelaysASlowStationUnchanged) {
  NEEDS_NAMESPACE();
  fixture_gen::TempDir tmp;
  const std::string mp3 = make_mp3(tmp);
  ASSERT_FALSE(mp3.empty()) << "ffmpeg could not make the fixture";
  // The fake listens on the global test address because the proxy refuses loopback. Each path
  // stands for one behaviour of a station; any other path streams the tone.
  FakeHttp station(
      [&mp3](const FakeRequest& r) {
        if (r.path == "/html") return FakeReply::of(200, {{"content-type", "text/html"}}, "<script>x</script>");
        if (r.path == "/gone") return FakeReply::of(404);
        if (r.path == "/silent") {
          FakeReply late = FakeReply::of(200);
          // Longer than the impatient listener further down waits, so that listener leaves before
          // a head arrives.
          late.delay = std::chrono::seconds(6);
          return late;
        }
        if (r.path == "/hop") return FakeReply::of(302, {{"location", "http://10.0.0.1/live"}});
        if (r.path == "/hop-private-name") return FakeReply::of(302, {{"location", "http://private.test/live"}});
        // The 206 status and the icy header are there to be dropped: the listener gets 200 and no
        // icy-name.
        FakeReply reply = FakeReply::of(206, {{"content-type", "audio/mpeg"}, {"icy-name", "x"}});
        // Cutting the tone into 8192-byte pieces with a pause between them makes the relay put
        // many reads together; the bodies must still match byte for byte.
        for (std::size_t at = 0; at < mp3.size(); at += 8192) reply.pieces.push_back(mp3.substr(at, 8192));
        reply.piece_gap = std::chrono::milliseconds(20);
        return reply;
      },
      kStationAddress);
  Directory dir;
  Env env(dir.server.base());
  Served s;

  dir.set(station.base() + "/live");
  auto answer = s.get("/api/v1/radio/st1/stream?mt=" + s.media_token(), "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, mp3);
  EXPECT_EQ(*answer.header("content-type"), "audio/mpeg");
  EXPECT_EQ(*answer.header("cache-control"), "no-store");
  EXPECT_EQ(*answer.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(*answer.header("content-security-policy"), "sandbox");
  EXPECT_EQ(answer.header("icy-name"), nullptr);
  // Neither the listener's credentials nor range or icy requests are passed on to the station. The
  // fake gives an empty string for a header that was not sent.
  const auto seen = station.requests().at(0);
  EXPECT_EQ(seen.header("range"), "");
  EXPECT_EQ(seen.header("icy-metadata"), "");
  EXPECT_EQ(seen.header("authorization"), "");
  EXPECT_EQ(seen.header("user-agent"), "corvantique-server/0.2.1");
  // The click is reported apart from the stream, so it may come after the body has ended. The loop
  // waits for it for up to 30 seconds.
  for (int i = 0; i < 1500 && dir.clicks() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dir.server.requests().back().target, "/json/url/st1/click");

  // A name resolved here is pinned: the station host named in /etc/hosts.
  dir.set("http://station.test:" + std::to_string(station.port()) + "/live");
  EXPECT_EQ(s.get("/api/v1/radio/st1/stream").body, mp3);

  dir.set(station.base() + "/html");
  answer = s.get("/api/v1/radio/st1/stream");
  // A content type that is not audio is replaced, so that a page served by a station is not
  // rendered as part of this server's origin.
  EXPECT_EQ(*answer.header("content-type"), "application/octet-stream");

  // Starts counting here; the three checks below rely on the running number of "did not open"
  // records: none, then one, then two.
  log::Recorder rec;
  dir.set(station.base() + "/gone");
  answer = s.get("/api/v1/radio/st1/stream");
  EXPECT_EQ(verdict(answer), "502 radio.upstream_unavailable Станция отказала в открытии потока");
  // A refusal by the station carries its status in the details and is not logged as a failure to
  // open, unlike a connection that could not be made.
  EXPECT_EQ(json::parse(answer.body)["error"]["details"], json::parse(R"({"status":404})"));
  EXPECT_TRUE(rec.find(radio::kLogTarget, "radio: станция не открыла поток").empty());

  const std::string internal = "400 radio.url_rejected " + std::string(radio::kInternal);
  // Each redirect target goes through the address check again, both as a literal and as a name
  // that has to be resolved first.
  for (std::string target : {"/hop", "/hop-private-name"}) {
    dir.set(station.base() + target);
    EXPECT_EQ(verdict(s.get("/api/v1/radio/st1/stream")), internal) << target;
  }
  dir.set("http://private.test:" + std::to_string(station.port()) + "/live");
  EXPECT_EQ(verdict(s.get("/api/v1/radio/st1/stream")), internal);

  // Nothing listens on port 1, so the address passes the check and the connection itself fails.
  // That gives a different message from the refusals above.
  dir.set("http://" + kStationAddress + ":1/live");
  EXPECT_EQ(verdict(s.get("/api/v1/radio/st1/stream")), "502 radio.upstream_unavailable станция не открыла поток");
  EXPECT_EQ(rec.find(radio::kLogTarget, "radio: станция не открыла поток").size(), 1u);

  // A silent station is given up on once its listener has gone.
  dir.set(station.base() + "/silent");
  outbound::Request impatient;
  impatient.url = s.url("/api/v1/radio/st1/stream");
  impatient.headers.push_back({"authorization", "Bearer " + s.token});
  // Well below the station's delay of 6 seconds, so the listener is certain to leave first.
  impatient.timeout = std::chrono::milliseconds(700);
  EXPECT_FALSE(outbound::fetch(*s.app->http, impatient));
  for (int i = 0; i < 1500 && rec.find(radio::kLogTarget, "radio: станция не открыла поток").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rec.find(radio::kLogTarget, "radio: станция не открыла поток").size(), 2u);
}

TEST(RadioStream, SlowOrDepartedListenerHoldsTheStationBack) {
  NEEDS_NAMESPACE();
  // Pieces of 256 KiB without a pause let the station fill the buffers between the processes
  // quickly.
  const std::string piece(256 * 1024, 'x');
  FakeHttp station(
      [&piece](const FakeRequest&) {
        FakeReply reply = FakeReply::of(200, {{"content-type", "audio/mpeg"}});
        reply.pieces = {piece};
        reply.endless = true;
        return reply;
      },
      kStationAddress);
  Directory dir;
  dir.set(station.base() + "/live");
  Env env(dir.server.base());
  Served s;
  outbound::Request r;
  r.url = s.url("/api/v1/radio/st1/stream?mt=" + s.media_token());
  auto listener = outbound::Stream::open(*s.app->http, r);
  ASSERT_TRUE(listener) << listener.error().text;
  ASSERT_EQ(listener->status(), 200);
  std::string got;
  std::size_t read = 0;
  // One mebibyte is read first to show that the stream flows. It also means the first reading of
  // the counter below cannot be zero and pass for a standstill.
  while (read < (1u << 20)) {
    if (listener->next(got, std::chrono::milliseconds(500)) == outbound::Stream::Step::data) read += got.size();
  }
  // The listener stops reading: the station may fill the socket buffers
  // between them and then stalls, while unchecked it would go on at the
  // speed of loopback.
  std::size_t last = 0;
  bool settled = false;
  // The station counts as stalled when two readings half a second apart are equal. Up to 40
  // readings give the buffers 20 seconds to fill.
  for (int i = 0; i < 40 && !settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto now = station.streamed_bytes();
    settled = now == last;
    last = now;
  }
  EXPECT_TRUE(settled) << last;
  // Allows for what the socket buffers along the way may take in; a relay that kept reading on the
  // listener's behalf would go past 48 MiB.
  EXPECT_LT(last, std::size_t{48} << 20);
  // Going away ends the station's request.
  listener = tl::unexpected(outbound::Error{});
  // Replacing the stream with an error destroyed it and closed its connection. The server has to
  // notice that and then drop the station, so the result is polled for up to 30 seconds.
  for (int i = 0; i < 1500 && station.clients_gone() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(station.clients_gone(), 1);
}

// A request left waiting: written whole on a connection of its own, never read.
struct Waiting {
  // Owned by this object and closed by its destructor; -1 means that no socket was made.
  int fd = -1;
  Waiting(std::uint16_t port, const std::string& target, const std::string& token) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    // A complete request with its closing blank line, so the server starts its handler; the answer
    // is left unread unless status_by is called.
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  }
  ~Waiting() {
    if (fd >= 0) ::close(fd);
  }
  // The status line's code once the answer's head came, or 0 by the deadline.
  int status_by(std::chrono::steady_clock::time_point deadline) {
    std::string got;
    char buf[512];
    while (got.find("\r\n") == std::string::npos) {
      // The remaining time is worked out anew in each pass, so an answer arriving in small parts
      // cannot stretch the wait past the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // In "HTTP/1.1 200 OK" the code starts at offset 9. A shorter line holds no full code and
    // gives 0.
    return got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
  }
  // A copy would close the same descriptor twice.
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
};

// Outside peers that never answer, or answer a head and then nothing, each
// with more waiting requests than the server has handler or body threads:
// the rest of the API (a plain route and a route with a pulled body) still
// answers at once, and the waits themselves end within their bounds.
TEST(RadioPeers, HangingPeersStarveNothingElse) {
  NEEDS_NAMESPACE();
  FakeHttp station(
      [](const FakeRequest& r) {
        if (r.path == "/hang") {
          FakeReply never = FakeReply::of(200);
          never.delay = std::chrono::seconds(120);
          return never;
        }
        // A head, then no body byte ever.
        FakeReply mute = FakeReply::of(200, {{"content-type", "audio/mpeg"}});
        // An endless run of empty pieces keeps the connection open while no body byte is sent,
        // which is a different wait from a head that never comes.
        mute.pieces = {std::string()};
        mute.piece_gap = std::chrono::milliseconds(100);
        mute.endless = true;
        return mute;
      },
      kStationAddress);
  FakeHttp dead_mirror([](const FakeRequest&) {
    FakeReply never = FakeReply::of(200, {}, "[]");
    never.delay = std::chrono::seconds(120);
    return never;
  });
  Directory dir;
  std::string four_dead;
  // One fake listed four times, each entry with its comma, so the live directory can be appended
  // as the fifth mirror. Its request count covers the four together.
  for (int i = 0; i < 4; ++i) four_dead += dead_mirror.base() + ",";
  const struct {
    std::string name;
    std::string mirrors;
    std::string station;  // the directory's address for every station
    std::string target;
  } cases[] = {
      {"station that never answers", dir.server.base(), station.base() + "/hang", "/api/v1/radio/st1/stream"},
      {"station with a head and no body", dir.server.base(), station.base() + "/mute", "/api/v1/radio/st1/stream"},
      {"four mirrors that never answer", four_dead + dir.server.base(), station.base() + "/mute",
       "/api/v1/library/radio/stations?q=x"},
  };
  for (const auto& c : cases) {
    Env env(c.mirrors);
    dir.set(c.station);
    // Each case gets its own server, so requests still waiting from one case do not occupy the
    // threads of the next.
    Served s;
    // A body pulled on the body threads, as a playlist import's is.
    s.server.router->add("GET", "/test/pulled", [](server_core::http::Request&) {
      // The producer is asked again until it reports the end, so the flag is shared between calls:
      // the first sends "pulled" and the second finishes the body.
      return server_core::http::Response::stream(
          200, server_core::http::Producer::blocking(
                   [sent = std::make_shared<bool>(false)](const server_core::http::CancelToken&) {
                     if (*sent) return server_core::http::Chunk::end();
                     *sent = true;
                     return server_core::http::Chunk::data("pulled");
                   }));
    });
    // Declared after the server and so destroyed before it: the waiting connections are closed by
    // the time the server is told to finish.
    std::vector<std::unique_ptr<Waiting>> waiting;
    for (int i = 0; i < 12; ++i) waiting.push_back(std::make_unique<Waiting>(s.server.port, c.target, s.token));
    // Until the waits have reached the peers.
    auto& peer = c.name.find("mirror") != std::string::npos ? dead_mirror : station;
    // Counted relative to earlier traffic, because the same station serves more than one case.
    const std::size_t before = peer.requests().size();
    for (int i = 0; i < 1500 && peer.requests().size() < before + 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(peer.requests().size(), before + 4) << c.name;
    // One route answers from its handler and the other needs a body thread, so the two probes
    // together cover both pools.
    for (const std::string probe : {"/health", "/test/pulled"}) {
      outbound::Request r;
      r.url = s.url(probe);
      // A loaded machine answers these in well under this; the waits hold
      // their threads for two minutes.
      r.timeout = std::chrono::seconds(4);
      auto got = outbound::fetch(*s.app->http, r);
      EXPECT_TRUE(got && got->status == 200) << c.name << " " << probe << ": " << (got ? "" : got.error().text);
    }
    if (c.name.find("mirror") != std::string::npos) {
      // Four dead mirrors cost each search a hedge apiece, not an attempt
      // limit apiece (12 s): every search gets the live mirror's answer.
      const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      // The waits share one deadline, so checking them in turn does not add up. Four hedges of
      // half a second come to about 2 seconds, well within the 8 allowed.
      for (auto& w : waiting) EXPECT_EQ(w->status_by(by), 200) << c.name;
    }
  }
}

// Own network namespace: lo up with the station's global test address, and
// an /etc/hosts of our own that names the station and a private host.
bool enter_namespace() {
  // A false return at any step is no error: the tests that need the namespace are then skipped.
  if (::geteuid() != 0) return false;
  // unshare moves the calling thread, and threads created later inherit from it. It therefore has
  // to run before a server or a fake starts its threads.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  // Mounts may be shared with the parent namespace. Making the tree private first keeps the bind
  // mount below from replacing the hosts file of the whole machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string setup = "ip link set lo up && ip addr add " + kStationAddress + "/32 dev lo";
  if (std::system(setup.c_str()) != 0) return false;
  char path[] = "/tmp/radio-hosts-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  ::close(fd);
  // The temporary stream is destroyed at the end of this statement, which writes the text out
  // before the file is mounted.
  std::ofstream(path) << "127.0.0.1 localhost\n" << kStationAddress << " station.test\n10.0.0.1 private.test\n";
  // The bind mount keeps the file itself in use, so its name can be removed right after. That
  // happens whether or not the mount succeeded.
  const bool ok = ::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return ok;
}

}  // namespace

// Google Test has to parse its flags first, since the listing flag decides whether the namespace
// is entered. The namespace in turn has to be ready before the tests run.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no namespace.
  if (!::testing::GTEST_FLAG(list_tests)) g_namespace = enter_namespace();
  return RUN_ALL_TESTS();
}
