// The folder picker's roots, probes and network roots over a real state and
// database, with the probe clock, runner and host roots in the test's hand.

#include "server_core/fs/picker.hpp"
#include "server_core/fs/routes.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "support/app_state.hpp"
#include "support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using server_core::http::Request;
using server_core::http::Response;
using server_core::state::AppState;
namespace fs = server_core::fs;
namespace dto = server_core::dto;

TEST(FsDisplayForm, TrailingSeparatorsGoRootsKeepTheirs) {
  struct Case {
    std::string in;
    fs::PathStyle style;
    std::string out;
  };
  // In the Windows style a drive root keeps one separator and "d:/" becomes "d:\", but a bare "C:"
  // gains none, and "1:/" loses its slash because a digit is no drive letter. In the posix style a
  // string of slashes alone shrinks to "/", while the two leading slashes of "//nas/music//" stay.
  const std::vector<Case> cases = {
      {"", fs::PathStyle::windows, ""},
      {"\\", fs::PathStyle::windows, "\\"},
      {"D:\\Music\\", fs::PathStyle::windows, "D:\\Music"},
      {"D:\\Music\\\\", fs::PathStyle::windows, "D:\\Music"},
      {"d:/", fs::PathStyle::windows, "d:\\"},
      {"C:\\\\", fs::PathStyle::windows, "C:\\"},
      {"C:", fs::PathStyle::windows, "C:"},
      {"\\\\nas\\music\\", fs::PathStyle::windows, "\\\\nas\\music"},
      {"1:/", fs::PathStyle::windows, "1:"},
      {"/", fs::PathStyle::posix, "/"},
      {"//", fs::PathStyle::posix, "/"},
      {"///", fs::PathStyle::posix, "/"},
      {"/srv/music/", fs::PathStyle::posix, "/srv/music"},
      {"/srv/music", fs::PathStyle::posix, "/srv/music"},
      // A backslash is an ordinary character of a name here.
      {"/srv/odd\\", fs::PathStyle::posix, "/srv/odd\\"},
      {"//nas/music//", fs::PathStyle::posix, "//nas/music"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::display_form(c.in, c.style), c.out) << c.in;
}

TEST(FsDriveRoots, SlashHomeThenTheVolumesEachOnceInDisplayForm) {
  using K = platform::volumes::VolumeKind;
  // The volumes as the system lists them, sorted by path, "/" among them.
  const std::vector<platform::volumes::Volume> volumes = {{"/", K::local},          {"/data/", K::local},
                                                          {"/home/ann", K::local},  {"/mnt/music library", K::local},
                                                          {"/mnt/nfs", K::network}, {"/mnt/smb", K::network}};
  std::vector<std::string> got;
  // The home folder is passed with a trailing slash and is also among the volumes, so it shows up
  // twice unless both are compared in display form.
  for (const auto& r : fs::drive_roots(volumes, std::string("/home/ann/"))) {
    got.push_back(r.path + " " +
                  std::string(json_decode::Enumeration<dto::FsRootKind>::spellings[static_cast<int>(r.kind)]));
    EXPECT_FALSE(r.label);
    // No value is set here: building the list probes nothing, so whether a root can be opened is
    // still unknown.
    EXPECT_FALSE(r.accessible);
  }
  // Home moves up behind "/", and the rest keep the order of the volumes. Mounted network volumes
  // count as "volume" too.
  EXPECT_EQ(got, (std::vector<std::string>{"/ root", "/home/ann volume", "/data volume", "/mnt/music library volume",
                                           "/mnt/nfs volume", "/mnt/smb volume"}));
  // Without volumes or a home folder one root still remains.
  EXPECT_EQ(fs::drive_roots({}, std::nullopt).size(), 1u);
}

// A state whose probes wait in a queue until the test runs them.
struct Fixture {
  fixture_gen::TempDir dir;
  std::shared_ptr<AppState> app;
  // The cache's clock. It stands still until a test moves it, so results age by exact amounts.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Guards the queue while requests on several threads add to it. run_probes does not take it and
  // is therefore called only when no request is running.
  std::mutex queue_lock;
  std::vector<std::function<void()>> queued;
  // What a probe finds for each path; a path that is not in the map counts as closed.
  std::map<std::string, bool> directories{{"/", true}, {"/home/ann", true}, {"/mnt/gone", false}};
  // Each probe that ran, in order and with repeats, so a test can count them.
  std::vector<std::string> probed;
  fs::Caller caller;
  server_core::library::events::EventReceiver events;

  // app is declared before events and so exists when the subscription is taken. Subscribing here,
  // before any request, lets drain see events from the first one on.
  Fixture() : app(server_test::app_state(dir)), events(app->events.subscribe()) {
    fs::FsProbeCache::Options o;
    o.clock = [this] { return now; };
    // Requests on several threads queue probes at once.
    o.spawn = [this](std::function<void()> work) {
      std::lock_guard lock(queue_lock);
      queued.push_back(std::move(work));
    };
    o.probe = [this](const std::string& p) {
      probed.push_back(p);
      auto it = directories.find(p);
      return it != directories.end() && it->second;
    };
    // Fixed host roots, so that the machine the test runs on has no say in the lists.
    o.host_roots = [] {
      return std::vector<dto::FsRootEntry>{{"/", std::nullopt, dto::FsRootKind::root, std::nullopt},
                                           {"/home/ann", std::nullopt, dto::FsRootKind::volume, std::nullopt},
                                           {"/mnt/gone", std::nullopt, dto::FsRootKind::volume, std::nullopt}};
    };
    // The cache is replaced before any request is made, so each probe goes through the queue and
    // the map above.
    app->fs_probes = std::make_shared<fs::FsProbeCache>(std::move(o));
    caller.user_id = "us_1";
  }
  // The body of the destructor runs before members are destroyed, so the state shuts down while
  // its data directory still exists.
  ~Fixture() { AppState::shutdown(std::move(app)); }

  // Takes the queue out before running it, so a probe that queued more work would add to the new
  // queue and not to the list being walked.
  void run_probes() {
    auto work = std::move(queued);
    queued.clear();
    for (auto& w : work) w();
  }

  using Handler = Response (*)(const AppState&, const fs::Caller&, Request&);
  // Calls a handler directly with the fixture's caller, past the router and any token check, so a
  // test can change who is asking through caller alone.
  Response raw(Handler h, const std::string& query, const std::optional<std::string>& body = std::nullopt) {
    Request r;
    r.query = query;
    if (body) {
      r.headers.set("content-type", "application/json");
      r.body = *body;
    }
    return h(*app, caller, r);
  }
  // Checks the status and returns the parsed body. An empty body gives null, and a body that is
  // not JSON does not throw while parsing.
  json call(Handler h, const std::string& query, const std::optional<json>& body, int expect) {
    auto answer = raw(h, query, body ? std::optional<std::string>(body->dump()) : std::nullopt);
    EXPECT_EQ(answer.status, expect) << answer.body;
    return answer.body.empty() ? json() : json::parse(answer.body, nullptr, false);
  }
  json roots() { return call(fs::list_roots, "", std::nullopt, 200)["roots"]; }
  json add(const std::string& path) { return call(fs::add_network_root, "", json{{"path", path}}, 200)["roots"]; }

  // Empties the subscription without waiting and gives each event as topic and payload text. Since
  // events are taken out, the next call shows only what was published in between.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    for (;;) {
      auto got = events.try_recv();
      if (got.kind != server_core::library::events::Received::Kind::event) return out;
      out.push_back(std::string(got.event->topic) + " " + server_core::dto::to_json(got.event->payload));
    }
  }
  // Reads the setting straight from the database, past the server's own code. The time of writing
  // follows the value, which lets a test notice a write that left the value the same; without a
  // row the result is empty.
  std::string stored() {
    return server_test::sql(dir.path() / "data" / "corvantique.db",
                            "SELECT value || ' ' || updated_at FROM settings WHERE key = 'fs.network_roots'");
  }
};

TEST(FsRoots, FirstAnswerWaitsForNoProbeAndProbesAnnounceOnce) {
  Fixture f;
  // Nothing is known about the three host roots yet, so the answer is empty, but asking has queued
  // one probe for each.
  EXPECT_EQ(f.roots(), json::array());
  EXPECT_EQ(f.queued.size(), 3u);
  // A second request while the probes run starts none of its own.
  EXPECT_EQ(f.roots(), json::array());
  EXPECT_EQ(f.queued.size(), 3u);
  f.run_probes();
  // The closed root is announced like the others, yet the list below leaves it out.
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"fs.updated {\"open\":true,\"path\":\"/\"}",
                                                 "fs.updated {\"open\":true,\"path\":\"/home/ann\"}",
                                                 "fs.updated {\"open\":false,\"path\":\"/mnt/gone\"}"}));
  EXPECT_EQ(f.roots(), json::parse(R"([{"path":"/","label":null,"kind":"root","accessible":true},
                                       {"path":"/home/ann","label":null,"kind":"volume","accessible":true}])"));
  EXPECT_TRUE(f.queued.empty());

  // 59 s on the results are fresh; at 60 s the roots wait for new probes.
  f.now += std::chrono::seconds(59);
  EXPECT_EQ(f.roots().size(), 2u);
  EXPECT_TRUE(f.queued.empty());
  // This brings the age to exactly 60 s, the first moment at which a result no longer counts.
  f.now += std::chrono::seconds(1);
  EXPECT_EQ(f.roots(), json::array());
  EXPECT_EQ(f.queued.size(), 3u);
  f.directories["/mnt/gone"] = true;
  f.run_probes();
  // Stale results are announced again even when they did not change.
  EXPECT_EQ(f.drain().size(), 3u);
  EXPECT_EQ(f.roots().size(), 3u);
  // Three probes from the first round and three from the second: the requests in between started
  // none.
  EXPECT_EQ(f.probed.size(), 6u);
}

TEST(FsRoots, AFreshProbeThatAgreesIsNotNews) {
  Fixture f;
  auto& cache = f.app->fs_probes;
  // probe_root runs the probe at once instead of queueing it. The first result is news, the same
  // result 10 s later is not, and the change to closed is news again although the old result was
  // still fresh.
  fs::probe_root(cache, f.app->events, "/");
  f.now += std::chrono::seconds(10);
  fs::probe_root(cache, f.app->events, "/");
  f.directories["/"] = false;
  fs::probe_root(cache, f.app->events, "/");
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"fs.updated {\"open\":true,\"path\":\"/\"}",
                                                 "fs.updated {\"open\":false,\"path\":\"/\"}"}));
  EXPECT_EQ(fs::cached_probe(*cache, "/"), std::optional<bool>(false));
  // No result at all is kept apart from a result of closed, which is false.
  EXPECT_EQ(fs::cached_probe(*cache, "/elsewhere"), std::nullopt);
}

TEST(FsNetworkRoots, AddTrimsDeduplicatesAndAnnouncesChanges) {
  Fixture f;
  // No probe has run, so the host roots are absent and the new root has no "accessible" key. A
  // network root is listed from the start, without waiting for its probe.
  EXPECT_EQ(f.add("  //nas/music/  "), json::parse(R"([{"path":"//nas/music","label":null,"kind":"network"}])"));
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"fs.updated {\"path\":\"//nas/music\"}"}));
  const std::string first = f.stored();
  // The value ends at the first space, where stored joins the time to it.
  EXPECT_EQ(first.substr(0, first.find(' ')), "[\"//nas/music\"]");

  // The same text again writes nothing and announces nothing; another case is another root.
  f.now += std::chrono::seconds(1);
  f.add("//nas/music");
  EXPECT_EQ(f.stored(), first);
  EXPECT_TRUE(f.drain().empty());
  EXPECT_EQ(f.add("//NAS/music").size(), 2u);
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"fs.updated {\"path\":\"//NAS/music\"}"}));

  // Only one probe per path is queued, and its result marks the root.
  EXPECT_EQ(f.queued.size(), 5u);
  // Only the lower-case spelling is opened; "//NAS/music" is not in the map, so its probe says
  // closed.
  f.directories["//nas/music"] = true;
  f.run_probes();
  f.drain();
  auto roots = f.roots();
  // "/" and "/home/ann" are open and come first, then both network roots. A closed network root
  // stays in the list with false, whereas the closed host root is dropped.
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[2], json::parse(R"({"path":"//nas/music","label":null,"kind":"network","accessible":true})"));
  EXPECT_EQ(roots[3], json::parse(R"({"path":"//NAS/music","label":null,"kind":"network","accessible":false})"));
}

TEST(FsNetworkRoots, BodyAndQueryFailures) {
  Fixture f;
  struct Case {
    std::optional<std::string> body;
    int status;
    std::string code;
  };
  // A readable body with an unusable path is a field error; a missing, wrongly typed or repeated
  // key makes the body itself malformed. The JSON escape for a zero byte falls in the first group
  // and gets the same message as an empty path.
  const std::vector<Case> cases = {
      {R"({"path":"   "})", 400, "validation.field"},
      {R"({"path":""})", 400, "validation.field"},
      {R"({"path":"a\u0000b"})", 400, "validation.field"},
      {R"({})", 400, "validation.malformed"},
      {R"({"path":5})", 400, "validation.malformed"},
      {R"({"path":"/a","path":"/b"})", 400, "validation.malformed"},
  };
  for (const auto& c : cases) {
    auto a = f.raw(fs::add_network_root, "", c.body);
    EXPECT_EQ(a.status, c.status) << *c.body;
    auto j = json::parse(a.body);
    EXPECT_EQ(j["error"]["code"], c.code) << *c.body;
    if (c.code == "validation.field") {
      EXPECT_EQ(j["error"]["message"], "path is empty");
      EXPECT_EQ(j["error"]["details"]["field"], "path");
    }
  }
  // None of the refused bodies may have created the setting.
  EXPECT_EQ(f.stored(), "");
  // The query string decodes %00 to a zero byte. The path is refused as a whole and not cut down
  // to "/srv".
  for (auto h : {fs::list_directories, fs::remove_network_root}) {
    auto a = f.raw(h, "path=/srv%00/etc");
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(json::parse(a.body)["error"]["details"]["field"], "path") << a.body;
  }

  // The picker's query string fails in plain text, not in the envelope.
  for (auto h : {fs::list_directories, fs::remove_network_root}) {
    auto a = f.raw(h, "path=/a&path=/b");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.headers.get("content-type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_NE(a.body.find("duplicate field `path`"), std::string::npos) << a.body;
  }
}

TEST(FsNetworkRoots, RemoveAlwaysRewritesAndUnreadableListsReadEmpty) {
  Fixture f;
  f.add("/srv/a");
  f.add("/srv/b");
  f.drain();
  // Not in the list: the same roots, and the setting is written all the same.
  server_test::sql(f.dir.path() / "data" / "corvantique.db",
                   "UPDATE settings SET updated_at = '2000-01-01T00:00:00Z' WHERE key = 'fs.network_roots'");
  EXPECT_EQ(f.call(fs::remove_network_root, "path=/srv/c", std::nullopt, 200)["roots"].size(), 2u);
  // The time was set back to the year 2000 by hand, so a rewrite shows even if it falls in the
  // same second as the additions.
  EXPECT_EQ(f.stored().find("2000-01-01"), std::string::npos);
  // The write happened but the roots did not change, so nothing is announced.
  EXPECT_TRUE(f.drain().empty());
  // Leaving the path out removes nothing and is still answered with the full list.
  EXPECT_EQ(f.call(fs::remove_network_root, "", std::nullopt, 200)["roots"].size(), 2u);
  // The path is trimmed as on adding: blanks and the last slash go, and what is left equals the
  // stored "/srv/a".
  auto left = f.call(fs::remove_network_root, "path=%20/srv/a/%20", std::nullopt, 200)["roots"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["path"], "/srv/b");
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"fs.updated {\"path\":\"/srv/a\"}"}));

  // Text that is no JSON, JSON that is no list, and a list that holds no strings all read as an
  // empty list. The next addition then replaces the bad value instead of failing on it.
  for (const std::string bad : {"not json", "{\"a\":1}", "[1,2]"}) {
    server_test::sql(f.dir.path() / "data" / "corvantique.db",
                     "UPDATE settings SET value = '" + bad + "' WHERE key = 'fs.network_roots'");
    EXPECT_EQ(f.roots(), json::array()) << bad;
    f.add("/srv/new");
    EXPECT_EQ(f.stored().substr(0, f.stored().find(' ')), "[\"/srv/new\"]") << bad;
  }
}

TEST(FsNetworkRoots, ARootEqualToAnOpenHostRootIsListedOnce) {
  Fixture f;
  // Stored without its last slash, the added root has the same path as a host root.
  f.add("/home/ann/");
  f.run_probes();
  auto roots = f.roots();
  // "/" and one "/home/ann": while the host root is known to be open it wins, and the added one is
  // not shown beside it.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[1]["kind"], "volume");
  // While the host root has no fresh result saying so, it is a network root.
  f.directories["/home/ann"] = false;
  // All results are now stale and the new probes are never run, so both host roots disappear. The
  // stored root no longer has a host root to give way to and is listed as network.
  f.now += std::chrono::seconds(60);
  roots = f.roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]["kind"], "network");
}

TEST(FsNetworkRoots, ConcurrentAdditionsAreAllKept) {
  Fixture f;
  std::vector<std::thread> threads;
  // Each thread adds a different path to the same stored list. Reading, extending and writing it
  // has to be one step; otherwise a thread would write back a list without another's path and
  // fewer than 8 would remain.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&f, i] {
      Request r;
      r.headers.set("content-type", "application/json");
      r.body = json{{"path", "/srv/share" + std::to_string(i)}}.dump();
      EXPECT_EQ(fs::add_network_root(*f.app, f.caller, r).status, 200);
    });
  for (auto& t : threads) t.join();
  const std::string value = f.stored();
  auto list = json::parse(value.substr(0, value.find(' ')));
  EXPECT_EQ(list.size(), 8u) << value;
}

TEST(FsRoutes, AnApiKeyCannotUseThePicker) {
  Fixture f;
  // The handlers look at the kind of caller, so changing this one field turns each later call into
  // one made with an API key.
  f.caller.kind = server_core::extract::TokenKind::api_key;
  for (auto h : {fs::list_roots, fs::list_directories, fs::remove_network_root}) {
    auto j = f.call(h, "path=/", std::nullopt, 400);
    EXPECT_EQ(j["error"]["code"], "validation.field");
    EXPECT_EQ(j["error"]["details"]["field"], "kind");
  }
  f.call(fs::add_network_root, "", json{{"path", "/srv"}}, 400);
  // The refusal comes before any effect: no setting was written and no probe was queued.
  EXPECT_EQ(f.stored(), "");
  EXPECT_TRUE(f.queued.empty());
}

}  // namespace
