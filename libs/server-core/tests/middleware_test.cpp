#include "server_core/middleware.hpp"

#include "server_core/error.hpp"
#include "shared_types/log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

namespace mw = server_core::middleware;
using server_core::ApiError;
using server_core::http::Request;
using server_core::http::Response;
using server_core::http::Service;

namespace {

// calls shows whether a request got past the origin check, and answer is copied out on each call,
// so the middleware's changes to a response never reach the stored one.
struct Chain {
  int calls = 0;
  Response answer = Response::text(200, "ok");
  Response operator()(Request& req) {
    Service inner = [this](Request&) {
      ++calls;
      return answer;
    };
    // Refers to inner by reference, which holds because request_log finishes before this function
    // returns.
    Service origin = [&inner](Request& r) { return mw::check_origin(r, inner); };
    return mw::request_log(req, origin);
  }
};

// The target has a query and the path has none, so a log line built from the wrong one of the two
// would show up. Headers are appended, so repeated names are kept.
Request make(std::string method, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = std::move(method);
  r.path = "/api/v1/x";
  r.target = "/api/v1/x?secret=1";
  for (auto& [k, v] : headers) r.headers.append(k, v);
  return r;
}

// Compared as a whole vector, so the order of the headers counts too. The first value is only a
// placeholder that a test replaces with the origin it sent.
const std::vector<std::pair<std::string, std::string>> kCors = {
    {"access-control-allow-origin", "http://localhost:1420"},
    {"vary", "Origin"},
    {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
    {"access-control-allow-headers", "authorization, content-type, x-request-id"},
    {"access-control-max-age", "600"},
};

// Names are compared as lower case. rfind with position 0 can match only at the start, which makes
// it a prefix test.
std::vector<std::pair<std::string, std::string>> cors_of(const Response& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers.list())
    if (h.name.rfind("access-control-", 0) == 0 || h.name == "vary") out.emplace_back(h.name, h.value);
  return out;
}

}  // namespace

TEST(RequestId, KeptOrReplaced) {
  // regex_match must cover the whole string, so a fresh id is exactly "req_" and 32 lower-case hex
  // digits.
  const std::regex fresh("req_[0-9a-f]{32}");
  struct Case {
    std::optional<std::string> header;
    bool kept;
  };
  // The length limit lies between 64, kept, and 65, replaced. A space, a slash or an empty value
  // also gets a fresh id, just as a missing header does.
  const Case cases[] = {
      {"abc-123_X.9", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"a b", false},
      {"a/b", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    Chain chain;
    auto req = c.header ? make("GET", {{"x-request-id", *c.header}}) : make("GET");
    auto resp = chain(req);
    auto echoed = std::string(resp.headers.get("x-request-id").value_or(""));
    if (c.kept)
      EXPECT_EQ(echoed, *c.header);
    else
      EXPECT_TRUE(std::regex_match(echoed, fresh)) << echoed;
    // The handler's side and the client must see the same id, so the request is updated along with
    // the response header.
    EXPECT_EQ(req.request_id, echoed);
  }
}

TEST(RequestLog, ErrorBodiesGetTheRequestId) {
  struct Case {
    Response answer;
    std::string body;
  };
  auto with_details = ApiError("validation.field", "Bad").with_field("name").into_response();
  // The id goes in only where an error response has an object under "error" without an id; null
  // counts as none, while "other" stays. Plain text, a string under "error" and a 200 of the same
  // shape pass unchanged. The 20000 spaces are the one body that cannot be read, and it comes out
  // empty. Bodies are compared as text, so the key order is fixed as well.
  const Case cases[] = {
      {ApiError("not_found.route", "No such route in this API version").into_response(),
       R"({"error":{"code":"not_found.route","message":"No such route in this API version","requestId":"rid-1","retryable":false}})"},
      {with_details,
       R"({"error":{"code":"validation.field","details":{"field":"name"},"message":"Bad","requestId":"rid-1","retryable":false}})"},
      {Response::text(500, "plain failure"), "plain failure"},
      {Response::json(400, R"({"error":"text"})"), R"({"error":"text"})"},
      {Response::json(400, R"({"error":{"requestId":"other"}})"), R"({"error":{"requestId":"other"}})"},
      {Response::json(400, R"({"error":{"requestId":null}})"), R"({"error":{"requestId":"rid-1"}})"},
      {Response::json(404, std::string(20000, ' ')), ""},
      {Response::json(200, R"({"error":{}})"), R"({"error":{}})"},
  };
  for (const auto& c : cases) {
    shared_types::log::Recorder rec;
    Chain chain;
    chain.answer = c.answer;
    auto req = make("GET", {{"x-request-id", "rid-1"}});
    auto resp = chain(req);
    EXPECT_EQ(resp.body, c.body);
    EXPECT_EQ(resp.status, c.answer.status);
    // The warning about an unreadable body must appear exactly when the expected body is empty, so
    // the unchanged bodies are shown to pass without it.
    EXPECT_EQ(rec.find("server_core::middleware", "тело ошибки не прочиталось — отдаём его пустым").size(),
              c.body.empty() ? 1u : 0u);
    auto done = rec.find("server_core::middleware", "запрос обработан");
    ASSERT_EQ(done.size(), 1u);
  }
}

TEST(RequestLog, LogLineHasNoQueryAndTheAgent) {
  shared_types::log::Recorder rec;
  Chain chain;
  auto req = make("GET", {{"user-agent", "curl/8"}});
  chain(req);
  auto done = rec.find("server_core::middleware", "запрос обработан");
  ASSERT_EQ(done.size(), 1u);
  // Looked up by name here, so these checks do not depend on the order of the fields.
  std::map<std::string, std::string> f;
  for (auto& x : done[0].fields) f[x.name] = x.value;
  EXPECT_EQ(f["method"], "GET");
  EXPECT_EQ(f["path"], "/api/v1/x");
  EXPECT_EQ(f["agent"], "curl/8");
  EXPECT_EQ(f["status"], "200");
  EXPECT_TRUE(f.count("elapsed_ms"));
  Chain other;
  // The control byte makes the agent unprintable, and the log shows "-" for it instead of passing
  // the byte on.
  auto bad_agent = make("GET", {{"user-agent", "x\x01y"}});
  other(bad_agent);
  // Both requests were recorded, so back() picks the later one. The agent is read by position, so
  // adding a field ahead of it breaks this line.
  EXPECT_EQ(rec.find("server_core::middleware", "запрос обработан").back().fields[3].value, "-");
}

TEST(Origin, AllowListPreflightAndCors) {
  struct Case {
    std::string method;
    std::optional<std::string> origin;
    int status;
    bool reaches_router;
    bool cors;
  };
  // Origins match as exact text: another port, no port, an upper-case host, an empty value and
  // "null" are all refused, while a request without the header passes and gets no CORS headers.
  // The last literal is split because the c and a of "calhost" are hex digits and would otherwise
  // be read into the escape before them.
  const Case cases[] = {
      {"GET", std::nullopt, 200, true, false},
      {"OPTIONS", "http://localhost:1420", 204, false, true},
      {"GET", "http://localhost:1420", 200, true, true},
      {"GET", "http://127.0.0.1:1420", 200, true, true},
      {"GET", "https://corvantique.localhost", 200, true, true},
      {"GET", "corvantique://localhost", 200, true, true},
      {"GET", "http://localhost:1421", 403, false, false},
      {"GET", "http://localhost", 403, false, false},
      {"GET", "http://LOCALHOST:1420", 403, false, false},
      {"GET", "", 403, false, false},
      {"GET", "null", 403, false, false},
      {"OPTIONS", "http://evil.example", 403, false, false},
      // Not visible ASCII: as if absent.
      {"GET",
       "http://l\xC3\xB6"
       "calhost",
       200, true, false},
  };
  for (const auto& c : cases) {
    shared_types::log::Recorder rec;
    Chain chain;
    auto req = c.origin ? make(c.method, {{"origin", *c.origin}}) : make(c.method);
    auto resp = chain(req);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.origin.value_or("-");
    // An allowed preflight is answered with 204 by the middleware itself, so like a refusal it
    // leaves the count at 0.
    EXPECT_EQ(chain.calls, c.reaches_router ? 1 : 0) << c.origin.value_or("-");
    EXPECT_TRUE(resp.headers.get("x-request-id"));
    auto cors = cors_of(resp);
    if (c.cors) {
      auto expected = kCors;
      expected[0].second = *c.origin;
      EXPECT_EQ(cors, expected);
    } else {
      EXPECT_TRUE(cors.empty()) << c.origin.value_or("-");
    }
    if (c.status == 403) {
      // No id was sent, so a fresh one was made; it is read from the header and spliced into the
      // expected body, which proves that both carry the same id.
      auto id = std::string(*resp.headers.get("x-request-id"));
      EXPECT_EQ(
          resp.body,
          R"({"error":{"code":"auth.origin_forbidden","message":"The page that sent this request is not the Corvantique client","requestId":")" +
              id + R"(","retryable":false}})");
      EXPECT_EQ(rec.find("server_core::middleware", "запрос из чужого источника отклонён").size(), 1u);
    }
    if (c.status == 204) {
      EXPECT_TRUE(resp.body.empty());
    }
  }
}

TEST(Origin, CorsAppendedBesideHandlerHeadersAndOnErrors) {
  Chain chain;
  chain.answer = ApiError("library.track_not_found", "No").into_response();
  // The handler has a Vary of its own. The middleware must add a second one after it, since
  // replacing it would lose the rule the handler set for caches.
  chain.answer.headers.append("vary", "Accept");
  auto req = make("GET", {{"origin", "http://localhost:1420"}});
  auto resp = chain(req);
  EXPECT_EQ(resp.status, 404);
  auto varies = resp.headers.all("vary");
  ASSERT_EQ(varies.size(), 2u);
  EXPECT_EQ(varies[0], "Accept");
  EXPECT_EQ(varies[1], "Origin");
}

TEST(RequestLog, HandlerThatThrowsGetsTheEnvelopeAndALogLineWithTheRequestId) {
  struct Case {
    std::function<Response()> handler;
    std::string cause;
  };
  // The second case throws an int, which a catch of std::exception would miss; it must still give
  // the same response, with a fixed text as its cause.
  const Case cases[] = {
      {[]() -> Response { throw std::runtime_error("secret path /etc/x broke"); }, "secret path /etc/x broke"},
      {[]() -> Response { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    shared_types::log::Recorder rec;
    Request req = make("GET", {{"x-request-id", "rid-7"}});
    Service throwing = [&](Request&) {
      // Logged while request_log is still on the stack, to show that the id reaches events the
      // handler writes itself.
      shared_types::log::info("server_core::test", "before the throw");
      return c.handler();
    };
    Response r = mw::request_log(req, throwing);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers.get("x-request-id"), "rid-7");
    EXPECT_EQ(
        r.body,
        R"({"error":{"code":"internal.runtime","message":"Internal failure","requestId":"rid-7","retryable":false}})");
    // The text of the exception belongs in the log's cause field only; the client gets the general
    // message.
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
    auto failure = rec.find("server_core::error", "внутренняя ошибка");
    ASSERT_EQ(failure.size(), 1u) << c.cause;
    std::map<std::string, std::string> fields;
    for (const auto& f : failure[0].fields) fields[f.name] = f.value;
    EXPECT_EQ(fields["cause"], c.cause);
    EXPECT_EQ(fields["request_id"], "rid-7");
    // Events of the handler itself carry the id as well.
    auto before = rec.find("server_core::test", "before the throw");
    ASSERT_EQ(before.size(), 1u);
    // The handler passed no fields, and the id is expected as the last one on its event.
    EXPECT_EQ(before[0].fields.back().value, "rid-7");
  }
}
