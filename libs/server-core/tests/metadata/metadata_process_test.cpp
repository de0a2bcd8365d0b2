// The metadata routes over the wire against the real server, whose lookups
// go to a local stand-in for the web service.

#include "support/fake_http.hpp"
#include "support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::TempDir;
using test_support::FakeHttp;
using test_support::FakeReply;
using test_support::FakeRequest;

namespace {

using namespace std::chrono_literals;

constexpr const char* kArtistMbid = "5b11f4ce-a62d-471e-81fc-a69a8278c7da";
constexpr const char* kGroupMbid = "1dc4c347-a1db-32aa-b14f-bc9cc507b843";

// A running server with its own folder and a signed-in first user. Members are destroyed in
// reverse order, so the process goes before the folder it writes to; keep `dir` declared first.
struct Server {
  TempDir dir;
  std::unique_ptr<ServerProcess> process;
  std::string token;

  // Fatal assertions cannot be used in a constructor, so a failed start or set-up is reported and
  // the code goes on. `token` is still empty during the set-up call, which therefore carries no
  // Authorization header; from then on `call` adds it to each request.
  explicit Server(const std::string& metadata_url) {
    process = std::make_unique<ServerProcess>(
        dir.path(), std::map<std::string, std::string>{{"CORVANTIQUE_METADATA_URL", metadata_url}});
    EXPECT_TRUE(process->wait_ready()) << process->err();
    auto made = call("POST", "/api/v1/auth/setup", R"({"username":"Ann Lee","password":"correct horse battery"})");
    EXPECT_EQ(made.status, 201) << made.body;
    token = json::parse(made.body).value("token", "");
  }
  // The server's own database, which the tests read and change by SQL while the server is running.
  std::filesystem::path db() const { return dir.path() / "data" / "corvantique.db"; }
  // No body and an empty body differ here: without a body no Content-Type is sent. An empty `type`
  // leaves the header out even with a body, which the 415 case needs.
  HttpAnswer call(const std::string& method, const std::string& target, const std::optional<std::string>& body = {},
                  const std::string& type = "application/json") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body && !type.empty()) headers.emplace_back("Content-Type", type);
    return server_test::http_request(process->port(), method, target, headers, body.value_or(""));
  }
  // For requests that must succeed. Parsing is told not to throw, so a body that is not JSON comes
  // back as a discarded value after the status mismatch has been reported with its text.
  json ok(const std::string& method, const std::string& target, const std::optional<std::string>& body = {}) {
    auto a = call(method, target, body);
    EXPECT_EQ(a.status, 200) << method << " " << target << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  }
};

// Turns an answer into one line to compare. An error envelope gives status, code, field and
// message; with no field its place stays empty, which is why expectations such as "404
// library.album_not_found  entity not found" have two spaces. An answer without an envelope gives
// the status, the word "text" and the raw body.
std::string error_of(const HttpAnswer& a) {
  auto j = json::parse(a.body, nullptr, false);
  if (j.is_discarded() || !j.contains("error")) return std::to_string(a.status) + " text " + a.body;
  const auto& e = j["error"];
  std::string field = e.contains("details") ? e["details"].value("field", "") : "";
  return std::to_string(a.status) + " " + e.value("code", "") + " " + field + " " + e.value("message", "");
}

}  // namespace

// Cases share one server and run in order, each accepted one overwriting the settings left by the
// one before. The fake service is there only to prove that none of this causes a lookup.
TEST(MetadataProcess, ConfigRoutesValidateStoreAndAnswerWithCounts) {
  FakeHttp fake([](const FakeRequest&) { return FakeReply::of(404); });
  Server s(fake.base());
  EXPECT_EQ(server_test::http_request(s.process->port(), "GET", "/api/v1/metadata/config").status, 401);
  // The whole object is compared, so a new member in the answer or a different default shows up
  // here.
  auto fresh = s.ok("GET", "/api/v1/metadata/config");
  EXPECT_EQ(fresh, json::parse(R"({"egress":false,"contact":"","counts":{"queued":0,"found":0,"notFound":0,
                                  "refused":0,"error":0}})"));

  struct Case {
    const char* name;
    std::string body;
    std::string type;
    std::string expected;  // "200 <contact>", an envelope summary, or "<status> text <prefix>"
  };
  // Sits exactly on the limit: 200 bytes are accepted, and the case that adds one "b" is refused.
  const std::string a200(200, 'a');
  std::string e150;
  // Each round adds one letter of two bytes, so the text has 150 letters but 300 bytes. The
  // refusal as too long shows that the limit counts bytes, and that length is checked before
  // printable ASCII, which these letters would fail as well.
  for (int i = 0; i < 150; ++i) e150 += "\xc3\xa9";
  // The contact is trimmed before it is checked: "\tab\t" is stored as "ab", while the tab inside
  // "a\tb" is refused. A blank contact is accepted only with egress off. Leaving the contact out
  // clears it: "no contact" follows a case that stored "ab" and gets an empty one back. Syntax
  // errors answer 400 and well-formed JSON of the wrong shape 422, both as plain text; only the
  // checks on the contact itself use the error envelope.
  const std::vector<Case> cases = {
      {"blank contact with egress", R"({"egress":true,"contact":"   "})", "application/json",
       "400 validation.field contact egress requires a contact for the User-Agent"},
      {"blank contact without egress", R"({"egress":false,"contact":"   "})", "application/json", "200 "},
      {"trimmed", R"({"egress":true,"contact":"  me@example.org \n"})", "application/json", "200 me@example.org"},
      {"200 bytes", R"({"egress":true,"contact":")" + a200 + "\"}", "application/json", "200 " + a200},
      {"201 bytes", R"({"egress":true,"contact":")" + a200 + "b\"}", "application/json",
       "400 validation.field contact contact is too long"},
      {"300 bytes of two-byte letters", R"({"egress":true,"contact":")" + e150 + "\"}", "application/json",
       "400 validation.field contact contact is too long"},
      {"inner tab", R"({"egress":true,"contact":"a\tb"})", "application/json",
       "400 validation.field contact contact must be printable ASCII"},
      {"outer tabs", R"({"egress":true,"contact":"\tab\t"})", "application/json", "200 ab"},
      {"no contact", R"({"egress":false})", "application/json", "200 "},
      {"suffix type", R"({"egress":false,"contact":"x"})", "application/merge-patch+json; charset=utf-8", "200 x"},
      {"no egress", R"({"contact":"x"})", "application/json",
       "422 text Failed to deserialize the JSON body into the target type"},
      {"null egress", R"({"egress":null})", "application/json",
       "422 text Failed to deserialize the JSON body into the target type"},
      {"null contact", R"({"egress":false,"contact":null})", "application/json",
       "422 text Failed to deserialize the JSON body into the target type"},
      {"egress twice", R"({"egress":false,"egress":true})", "application/json",
       "422 text Failed to deserialize the JSON body into the target type"},
      {"no content type", R"({"egress":false})", "", "415 text Expected request with `Content-Type: application/json`"},
      {"cut short", R"({"egress":)", "application/json", "400 text Failed to parse the request body as JSON"},
      {"trailing text", R"({"egress":false} x)", "application/json",
       "400 text Failed to parse the request body as JSON"},
      {"over the limit", R"({"egress":false,"contact":")" + std::string(70000, 'a') + "\"}", "application/json",
       "413 text Failed to buffer the request body"},
  };
  for (const auto& c : cases) {
    auto a = s.call("PUT", "/api/v1/metadata/config", c.body, c.type);
    if (a.status == 200) {
      auto j = json::parse(a.body);
      EXPECT_EQ("200 " + j.value("contact", "?"), c.expected) << c.name;
      // The expected flag is read from the request text, so a case that turns egress on must write
      // "egress":true without a space.
      EXPECT_EQ(j.value("egress", false), c.body.find("\"egress\":true") != std::string::npos) << c.name;
      EXPECT_TRUE(j.contains("counts")) << c.name;
    } else {
      const std::string got = error_of(a);
      // Compares only as many characters as the case gives, so the parser's own details may follow
      // the fixed beginning of a message.
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name;
      if (got.find(" text ") != std::string::npos) {
        EXPECT_NE(a.header("content-type").value_or("").find("text/plain"), std::string::npos) << c.name;
      }
    }
  }
  // A value stored by hand other than "1" reads as off; the contact is never logged.
  server_test::sql(s.db(), "UPDATE settings SET value = 'true' WHERE key = 'metadata.egress'");
  EXPECT_EQ(s.ok("GET", "/api/v1/metadata/config")["egress"], false);
  // This address was stored by the "trimmed" case. The log may say that a contact is set, as the
  // next check wants, but not which one.
  EXPECT_EQ(s.process->out().find("me@example.org"), std::string::npos);
  EXPECT_NE(s.process->out().find("contact_set=true"), std::string::npos);
  // Several cases switched egress on, yet with no entity queued there was nothing to look up.
  EXPECT_TRUE(fake.requests().empty());
}

namespace {

// Answers to "?fmt=json&inc=aliases+url-rels" in the form the web service
// writes them: relations under "relations", null where a value is unknown.
constexpr const char* kArtistAnswer = R"({
  "id":"x","type":"Person","type-id":"b6e035f4-3ce9-331c-97df-83397230b0df","name":" Nina ","sort-name":"Nina",
  "disambiguation":"","country":"NO","gender":"Female","gender-id":"93452b5a-a947-30c8-934f-6a4056b151c2",
  "isnis":[],"ipis":[],
  "area":{"id":"6743d351","type":null,"type-id":null,"name":"Oslo","sort-name":"Oslo","disambiguation":"",
          "iso-3166-1-codes":["NO"]},
  "begin-area":null,"end-area":null,
  "life-span":{"begin":"1970","end":null,"ended":false},
  "aliases":[{"name":"N","sort-name":"N","locale":"en","primary":true,"type":"Artist name",
              "type-id":"894afba6-2816-3c24-8072-eadb66bd04bc","begin":null,"end":null,"ended":false},
             {"name":"Nina N.","sort-name":"N., Nina","locale":null,"primary":null,"type":null,"type-id":null,
              "begin":null,"end":null,"ended":false}],
  "relations":[{"type":"wikidata","type-id":"689870a4-a1e4-4912-b17f-7b2664215698","target-type":"url",
                "direction":"forward","begin":null,"end":null,"ended":false,"attributes":[],
                "attribute-values":{},"attribute-ids":{},"source-credit":"","target-credit":"",
                "url":{"id":"2c2dfb5b","resource":"https://w/1"}},
               {"type":"official homepage","type-id":"fe33d22f-c3b0-4d68-bd53-a856badf2b15","target-type":"url",
                "direction":"forward","begin":null,"end":null,"ended":false,"attributes":[],
                "attribute-values":{},"attribute-ids":{},"source-credit":"","target-credit":"",
                "url":{"id":"8c7b1c11","resource":"https://nina.example/"}}]})";
// Has a title and no name, unlike the artist, and a date of year and month only, which must come
// through unchanged as text.
constexpr const char* kGroupAnswer = R"({
  "id":"y","title":"Record","disambiguation":"","first-release-date":"1999-05",
  "primary-type":"Album","primary-type-id":"f529b476-6e62-324f-b0aa-1f3e33d313fc",
  "secondary-types":["Live"],"secondary-type-ids":["6fd474e2-6b58-3102-9a98-7a8bfe2b0e7a"],
  "aliases":[],"relations":[]})";

}  // namespace

// Follows two entities through their whole life on one server: refused requests, views before a
// lookup, queueing with egress off, the lookups, the stored views, a refresh, and a damaged
// answer. Each stage builds on the rows and counts the previous one left, so the order matters.
TEST(MetadataProcess, EntitiesAreFetchedStoredShownAndRefreshed) {
  // The service spells the path "release-group", while the server's own kind is "release_group".
  // Any other path gets 404, so a wrongly built address would not reach the two found answers
  // awaited below.
  FakeHttp fake([](const FakeRequest& r) {
    if (r.path == std::string("/ws/2/artist/") + kArtistMbid)
      return FakeReply::of(200, {{"Content-Type", "application/json"}}, kArtistAnswer);
    if (r.path == std::string("/ws/2/release-group/") + kGroupMbid)
      return FakeReply::of(200, {{"Content-Type", "application/json"}}, kGroupAnswer);
    return FakeReply::of(404);
  });
  Server s(fake.base());
  // Rows are written directly, so no music files or scan are needed. Artist ar_1 and album al_1
  // have external ids; ar_2 and al_2 have NULL and ar_3 an empty text, which must both count as no
  // id. The artist's request row is already queued, whereas the album has none until the refresh
  // below.
  server_test::sql(
      s.db(), std::string("INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES "
                          "('ar_1', 'Nina', 'k1', '") +
                  kArtistMbid +
                  "', 't', 't'), "
                  "('ar_2', 'Nobody', 'k2', NULL, 't', 't'), ('ar_3', 'Empty', 'k3', '', 't', 't');"
                  "INSERT INTO albums (id, group_key, artist_id, title, mbid_release_group, created_at, updated_at) "
                  "VALUES ('al_1', 'g1', 'ar_1', 'Record', '" +
                  kGroupMbid +
                  "', 't', 't'), "
                  "('al_2', 'g2', 'ar_1', 'Plain', NULL, 't', 't');"
                  "INSERT INTO metadata_requests (kind, mbid, state, attempts, created_at, updated_at) VALUES "
                  "('artist', '" +
                  kArtistMbid + "', 'queued', 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");

  struct Case {
    std::string method;
    std::string target;
    std::string expected;
  };
  // The kind must match exactly: "Album" and "tracks" are refused on the kind before the entity
  // matters, even though al_1 exists. An unknown entity gives 404, and a known one without an id
  // gives 409 on refresh.
  const std::vector<Case> errors = {
      {"GET", "/api/v1/library/Album/al_1/external",
       "400 validation.field kind external metadata kind is not artist or album"},
      {"GET", "/api/v1/library/track/al_1/external",
       "400 validation.field kind external metadata kind is not artist or album"},
      {"POST", "/api/v1/library/tracks/al_1/external/refresh", "400 validation.field kind"},
      {"GET", "/api/v1/library/album/al_404/external", "404 library.album_not_found  entity not found"},
      {"POST", "/api/v1/library/artist/ar_404/external/refresh", "404 library.artist_not_found  entity not found"},
      {"POST", "/api/v1/library/artist/ar_2/external/refresh",
       "409 metadata.id_missing  entity has no external id in its tags"},
      {"POST", "/api/v1/library/artist/ar_3/external/refresh", "409 metadata.id_missing"},
  };
  for (const auto& c : errors) {
    const std::string got = error_of(s.call(c.method, c.target));
    // Expectations may stop early, as "409 metadata.id_missing" does, because only their length is
    // compared.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.method << " " << c.target;
  }
  EXPECT_EQ(server_test::http_request(s.process->port(), "GET", "/api/v1/library/artist/ar_1/external").status, 401);

  // Viewing an existing entity without an id is no error, unlike refreshing it: the answer is 200
  // with three nulls.
  const json empty = json::parse(R"({"mbid":null,"info":null,"attempt":null})");
  EXPECT_EQ(s.ok("GET", "/api/v1/library/artist/ar_2/external"), empty);
  EXPECT_EQ(s.ok("GET", "/api/v1/library/album/al_2/external"), empty);
  // The id is known from the album row, but nobody has asked for a lookup, so there is no attempt
  // to show.
  auto never = s.ok("GET", "/api/v1/library/album/al_1/external");
  EXPECT_EQ(never, json({{"mbid", kGroupMbid}, {"info", nullptr}, {"attempt", nullptr}}));
  auto waiting = s.ok("GET", "/api/v1/library/artist/ar_1/external");
  EXPECT_EQ(waiting["attempt"]["state"], "queued");
  EXPECT_EQ(waiting["attempt"]["outcome"], nullptr);
  EXPECT_EQ(waiting["info"], nullptr);

  // Queued while egress is off: the row waits, nothing is sent.
  auto claimed = s.ok("POST", "/api/v1/library/album/al_1/external/refresh");
  // An album is looked up as its release group, so the attempt carries that kind and not "album".
  EXPECT_EQ(claimed["attempt"]["kind"], "release_group");
  EXPECT_EQ(claimed["attempt"]["state"], "queued");
  EXPECT_EQ(claimed["attempt"]["attempts"], 0);
  // The artist row written above and the album just queued.
  EXPECT_EQ(s.ok("GET", "/api/v1/metadata/config")["counts"]["queued"], 2);
  // That nothing is sent can only be shown by waiting: the second gives the queue time to send
  // something if it were going to.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(fake.requests().empty());

  // Turning egress on is enough to start the waiting lookups, with no restart. The spaces around
  // the contact must be gone in the User-Agent checked below.
  s.ok("PUT", "/api/v1/metadata/config", R"({"egress":true,"contact":" owner@example.org "})");
  // Polls until both lookups have settled as found. Running out of time does not fail here; the
  // comparison of the counts then shows where the rows got stuck.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until && s.ok("GET", "/api/v1/metadata/config")["counts"]["found"] != 2)
    std::this_thread::sleep_for(100ms);
  // Egress goes off again before the refresh further down, so that the requeued artist stays
  // queued and the number of requests stays at two. Leaving out the contact clears it here as
  // well.
  auto config = s.ok("PUT", "/api/v1/metadata/config", R"({"egress":false})");
  EXPECT_EQ(config["counts"], json::parse(R"({"queued":0,"found":2,"notFound":0,"refused":0,"error":0})"));
  EXPECT_EQ(config["contact"], "");
  const auto seen = fake.requests();
  // One request for each entity, with no repeats. The check is fatal so that a wrong count ends
  // the test before the headers are compared.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_EQ(r.header("user-agent"), "Corvantique/0.2.1 ( owner@example.org )");

  auto artist = s.ok("GET", "/api/v1/library/artist/ar_1/external");
  EXPECT_EQ(artist["mbid"], kArtistMbid);
  EXPECT_EQ(artist["info"]["mbid"], kArtistMbid);
  EXPECT_EQ(artist["info"]["canonical"], "Nina");
  EXPECT_EQ(artist["info"]["entityType"], "Person");
  EXPECT_EQ(artist["info"]["area"], "Oslo");
  EXPECT_EQ(artist["info"]["sourceUrl"], std::string("https://musicbrainz.org/artist/") + kArtistMbid);
  // The links keep the order of the service's answer.
  EXPECT_EQ(artist["info"]["links"], json::parse(R"([{"relationship":"wikidata","url":"https://w/1"},
                                                    {"relationship":"official homepage","url":"https://nina.example/"}])"));
  EXPECT_EQ(artist["info"]["lifeSpan"], json::parse(R"({"begin":"1970","end":null})"));
  // The second alias has a null primary flag and a null locale and must not be lost for that.
  EXPECT_EQ(artist["info"]["aliases"].size(), 2u);
  EXPECT_EQ(artist["attempt"]["outcome"], "found");
  // Queueing left the count at 0; only the lookup itself raised it.
  EXPECT_EQ(artist["attempt"]["attempts"], 1);
  auto album = s.ok("GET", "/api/v1/library/album/al_1/external");
  EXPECT_EQ(album["info"]["canonical"], "Record");  // a release group is named by its title
  EXPECT_EQ(album["info"]["entityType"], "Album");
  EXPECT_EQ(album["info"]["entitySecondaryTypes"], json::array({"Live"}));
  EXPECT_EQ(album["info"]["firstReleaseDate"], "1999-05");

  // A refresh keeps the stored answer and the attempts, clears the outcome.
  auto again = s.ok("POST", "/api/v1/library/artist/ar_1/external/refresh");
  EXPECT_EQ(again["info"]["canonical"], "Nina");
  EXPECT_EQ(again["attempt"]["state"], "queued");
  EXPECT_EQ(again["attempt"]["outcome"], nullptr);
  EXPECT_EQ(again["attempt"]["lastError"], nullptr);
  EXPECT_EQ(again["attempt"]["attempts"], 1);
  // Counts follow the present state of each row: the artist moved from found to queued although
  // its stored answer remains, so the total is still two.
  EXPECT_EQ(s.ok("GET", "/api/v1/metadata/config")["counts"],
            json::parse(R"({"queued":1,"found":1,"notFound":0,"refused":0,"error":0})"));

  // An unreadable stored body costs only `info`.
  server_test::sql(s.db(), "UPDATE metadata_responses SET body = 'null' WHERE kind = 'release_group'");
  // The body is valid JSON but not a record, so the route still answers 200, and the loss shows up
  // in the log and not as an error to the client.
  auto broken = s.ok("GET", "/api/v1/library/album/al_1/external");
  EXPECT_EQ(broken["info"], nullptr);
  EXPECT_EQ(broken["attempt"]["outcome"], "found");
  EXPECT_NE(s.process->out().find("кэш внешних метаданных не разобран"), std::string::npos);
  EXPECT_EQ(s.process->out().find("owner@example.org"), std::string::npos);
  // Still the two requests from before: views are served from the stored answers, and the
  // refreshed artist waits because egress is off.
  EXPECT_EQ(fake.requests().size(), 2u);
}
