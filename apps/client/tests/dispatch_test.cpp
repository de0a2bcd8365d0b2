/*
 * Sends commands by name with JSON arguments through the dispatcher and checks the answer each
 * gives. A rig builds a host over a temporary directory, hands its services to a dispatcher and
 * turns the reply callback into a blocking call. Two tests build another dispatcher on the rig's
 * runtime, with services that throw or wait, to show how such ends become answers. Errors are
 * strings: a key, a key and a detail after a bar, or plain text.
 */
#include "corvantique_client_lib/lib/dispatch.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/test_port.hpp"
#include "support/fake_dialogs.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace corvantique_client_lib;
using client_test::FakeDialogs;

// An endpoint side that throws from one command and can hold another.
class TestEndpoint final : public endpoint::Commands {
 public:
  // The wait happens on the thread that runs the command. A promise gives out its future once, so
  // a held endpoint can take a single send. Set hold before dispatching, because it is a plain
  // bool read on another thread.
  endpoint::Answer send(const json& request) override {
    if (hold) release.get_future().wait();
    return json{{"echo", request}};
  }
  // The throw here and the returned error below leave by different ways: the throw is answered as
  // endpoint.task_dropped with its text after the bar, the error comes through unchanged.
  endpoint::Answer list_outputs() override { throw std::runtime_error("controller crashed"); }
  endpoint::Answer endpoint_info() override { return tl::unexpected(std::string("endpoint.no_greeting")); }
  void shutdown() override {}
  bool hold = false;
  std::promise<void> release;
};

// The text of its exception becomes the whole answer, with no key in front, unlike a throw from
// the endpoint or the supervisor.
class ThrowingDialogs final : public pick::Dialogs {
 public:
  pick::Choice choose_folder() override { throw std::runtime_error("dialog thread gone"); }
  pick::Choice choose_save_file(std::string_view) override { throw std::runtime_error("dialog thread gone"); }
};

class ThrowingClock final : public server::Clock {
 public:
  time_point now() override { throw std::runtime_error("clock broke"); }
  void sleep_for(std::chrono::milliseconds) override {}
};

// Members are built in the order they stand and destroyed in reverse. The host needs bin and data,
// the supervisor copies the host and the dispatcher takes the services above it, so moving a
// member up can make it use one that isn't built yet.
struct Rig {
  fixture_gen::TempDir dir{"client-dispatch"};
  fs::path bin = dir / "bin";
  fs::path data = dir / "data";
  lib::Host host = client_test::host_in(bin, {{"CORVANTIQUE_DATA_DIR", data.string()}});
  endpoint::Unavailable unavailable;
  server::Supervisor supervisor{[this] {
    server::SupervisorOptions o;
    o.host = host;
    return o;
  }()};
  FakeDialogs dialogs;
  lib::RecordingRunner programs;
  lib::Runtime runtime;
  lib::Dispatcher dispatcher{lib::Services{host, unavailable, supervisor, dialogs, programs}, runtime};

  // The promise is shared because a promise can't be copied, while the callback that holds it may
  // be. The checks are EXPECT since ASSERT can't stand in a function that returns a value.
  lib::Answer call(lib::Dispatcher& d, const std::string& name, const json& args = json::object()) {
    auto answered = std::make_shared<std::promise<lib::Answer>>();
    auto future = answered->get_future();
    EXPECT_TRUE(d.dispatch(name, args, [answered](lib::Answer a) { answered->set_value(std::move(a)); })) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  }
  lib::Answer call(const std::string& name, const json& args = json::object()) { return call(dispatcher, name, args); }
};

TEST(Dispatch, UnknownCommandsAreDeclinedAndNothingRuns) {
  Rig rig;
  // Names must match exactly: a capital, a trailing space or newline, and camel case are each
  // enough to be declined.
  for (const char* name :
       {"Send", "power_off ", "shutdown", "", "rescan_outputs", "open_data_dir\n", "ensureLocalServer"}) {
    bool replied = false;
    EXPECT_FALSE(rig.dispatcher.dispatch(name, json::object(), [&](lib::Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied);
  }
  EXPECT_TRUE(rig.programs.requests().empty());
}

TEST(Dispatch, ArgumentFailuresStopBeforeTheWork) {
  Rig rig;
  client_test::install_fake_server(rig.bin, "listen");
  struct Case {
    const char* command;
    json args;
    const char* expected;
  };
  // Null in place of the whole arguments counts as a missing field, while a field that is present
  // but null counts as one of the wrong type.
  const Case cases[] = {
      {"ensure_local_server", json::object(), "invalid arguments of ensure_local_server: `url` is missing"},
      {"ensure_local_server", {{"url", 22050}}, "invalid arguments of ensure_local_server: `url` must be a string"},
      {"ensure_local_server", json(nullptr), "invalid arguments of ensure_local_server: `url` is missing"},
      {"pick_folder", {{"uri", "http://localhost"}}, "invalid arguments of pick_folder: `url` is missing"},
      {"pick_folder", {{"url", nullptr}}, "invalid arguments of pick_folder: `url` must be a string"},
      {"save_scan_errors", json::object(), "invalid arguments of save_scan_errors: `text` is missing"},
      {"save_scan_errors", {{"text", json::array()}}, "invalid arguments of save_scan_errors: `text` must be a string"},
      {"save_playlist", {{"name", "a.m3u8"}}, "invalid arguments of save_playlist: `text` is missing"},
      {"save_playlist", {{"text", "x"}}, "invalid arguments of save_playlist: `name` is missing"},
      {"send", json::object(), "invalid arguments of send: `request` is missing"},
      {"send", {{"request", "play"}}, "invalid arguments of send: `request` must be an object"},
  };
  for (const auto& c : cases) {
    auto answer = rig.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.expected);
  }
  EXPECT_EQ(rig.dialogs.folder_opened + rig.dialogs.save_opened, 0);
  // The fake server was installed above so that a start, had one happened, would be counted here.
  EXPECT_EQ(client_test::fake_starts(rig.bin), 0);
}

TEST(Dispatch, EachCommandAnswers) {
  Rig rig;
  struct Case {
    const char* command;
    json args;
    lib::Answer expected;
  };
  const std::string not_found = "endpoint.daemon_not_found|corvantique-endpoint";
  const Case cases[] = {
      {"shell_data_dir", json::object(), json(rig.data.string())},
      {"shell_data_dir", json(nullptr), json(rig.data.string())},
      {"ensure_local_server", {{"url", "http://192.168.1.20:22050"}}, json(nullptr)},
      {"pick_folder", {{"url", "http://127.0.0.1:22050"}}, json(nullptr)},
      {"pick_folder", {{"url", "http://192.168.1.20:22050"}}, tl::unexpected(std::string("folder.remote_server"))},
      {"save_scan_errors", {{"text", "x"}}, json(nullptr)},
      {"save_playlist", {{"text", "x"}, {"name", "a.m3u8"}}, json(nullptr)},
      {"open_data_dir", json::object(), json(nullptr)},
      {"power_off", {{"ignored", true}}, json(nullptr)},
      {"send", {{"request", {{"cmd", "play"}}}}, tl::unexpected(not_found)},
      {"list_outputs", json::object(), tl::unexpected(not_found)},
      {"endpoint_info", json::object(), tl::unexpected(not_found)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call(c.command, c.args), c.expected) << c.command;
  }
  EXPECT_EQ(rig.dialogs.folder_opened, 1);
  EXPECT_EQ(rig.dialogs.save_opened, 2);
  const auto asked = rig.programs.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].args, std::vector<std::string>{rig.data.string()});
  EXPECT_EQ(asked[1].command_line(), "C:\\Windows\\System32\\shutdown.exe /s /t 3");
  EXPECT_TRUE(fs::is_directory(rig.data));
}

TEST(Dispatch, AbnormalEndsOfBlockingWork) {
  Rig rig;
  TestEndpoint endpoint;
  ThrowingDialogs dialogs;
  server::SupervisorOptions options;
  options.host = rig.host;
  options.clock = std::make_shared<ThrowingClock>();
  server::Supervisor supervisor(std::move(options));
  client_test::install_fake_server(rig.bin, "never");
  lib::Dispatcher d(lib::Services{rig.host, endpoint, supervisor, dialogs, rig.programs}, rig.runtime);

  // The address is loopback, so the supervisor goes to work on it and gets as far as reading the
  // clock. A remote address would be answered with null, as in the table above.
  const std::string url = "http://127.0.0.1:" + std::to_string(fixture_gen::reserved_port());
  EXPECT_EQ(rig.call(d, "ensure_local_server", {{"url", url}}),
            lib::Answer(tl::unexpected(std::string("server.task_dropped|clock broke"))));
  // The lock is poisoned from then on.
  EXPECT_EQ(rig.call(d, "ensure_local_server", {{"url", url}}),
            lib::Answer(tl::unexpected(std::string("server.busy"))));
  EXPECT_EQ(rig.call(d, "list_outputs"),
            lib::Answer(tl::unexpected(std::string("endpoint.task_dropped|controller crashed"))));
  EXPECT_EQ(rig.call(d, "endpoint_info"), lib::Answer(tl::unexpected(std::string("endpoint.no_greeting"))));
  EXPECT_EQ(rig.call(d, "pick_folder", {{"url", "http://localhost"}}),
            lib::Answer(tl::unexpected(std::string("dialog thread gone"))));
  EXPECT_EQ(rig.call(d, "save_scan_errors", {{"text", ""}}),
            lib::Answer(tl::unexpected(std::string("dialog thread gone"))));
}

TEST(Dispatch, ReturnsAtOnceWhileTheWorkBlocks) {
  Rig rig;
  TestEndpoint endpoint;
  endpoint.hold = true;
  lib::Dispatcher d(lib::Services{rig.host, endpoint, rig.supervisor, rig.dialogs, rig.programs}, rig.runtime);
  std::promise<lib::Answer> held;
  ASSERT_TRUE(
      d.dispatch("send", {{"request", {{"cmd", "ping"}}}}, [&](lib::Answer a) { held.set_value(std::move(a)); }));
  // Other commands go on meanwhile.
  EXPECT_EQ(rig.call(d, "shell_data_dir"), lib::Answer(json(rig.data.string())));
  // Taking the future after the dispatch loses nothing, since the promise keeps a value set
  // earlier. The wait of zero only asks whether the reply has come.
  auto pending = held.get_future();
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  endpoint.release.set_value();
  EXPECT_EQ(pending.get(), lib::Answer(json{{"echo", {{"cmd", "ping"}}}}));
}

}  // namespace
