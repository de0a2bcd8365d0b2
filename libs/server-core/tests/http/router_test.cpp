/*
 * Checks the router without a socket: sample() builds a route table, call() passes it a bare
 * Request, and the tests compare the status and the start of the body. The handlers answer with
 * their own name and the captured path segments, so a body shows which route was chosen and what
 * it captured. The table mixes literal and captured segments at the same position, which makes the
 * order of preference visible. The table is independent of how the routes are used elsewhere, so a
 * new rule needs a route in sample() and a row in the cases.
 */
#include "server_core/http/router.hpp"

#include <gtest/gtest.h>

using server_core::http::Request;
using server_core::http::Response;
using server_core::http::Router;

namespace {

Router sample() {
  Router r;
  auto named = [](std::string name) {
    // Holds the name by value, since the handler is stored in the router and outlives this call. A
    // match with captures album, a1 and i1 on "image" answers "image|album|a1|i1".
    return [name](Request& req) {
      std::string body = name;
      for (const auto& p : req.params) body += "|" + p;
      return Response::text(200, body);
    };
  };
  r.add("GET", "/health", named("health"));
  r.add("GET", "/api/v1/library/scan/jobs/active", named("active"));
  r.add("GET", "/api/v1/library/scan/jobs/{job_id}", named("job"));
  r.add("GET", "/api/v1/library/scan/jobs/{job_id}/errors", named("errors"));
  r.add("GET", "/api/v1/playlists", named("list"));
  r.add("POST", "/api/v1/playlists", named("create"));
  r.add("PATCH", "/api/v1/playlists/{playlist_id}", named("update"));
  r.add("DELETE", "/api/v1/playlists/{playlist_id}", named("delete"));
  r.add("GET", "/api/v1/library/paths", named("paths"));
  r.add("DELETE", "/api/v1/library/{kind}/{id}/images/{image_id}", named("image"));
  r.add("POST", "/api/v1/library/{kind}/{id}/images/order", named("order"));
  r.add("GET", "/api/v1/zones", named("zones"));
  // The one route with a limit of its own, 1 MiB. BodyLimitPerRoute compares it with a route that
  // gives none.
  r.add("POST", "/api/v1/big", named("big"), 1 << 20);
  return r;
}

// Fills in just the method and the path, so what comes back depends on these two and the table.
Response call(const Router& r, std::string method, std::string path) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  return r.handle(req);
}

}  // namespace

TEST(Router, MatchesAndFallbacks) {
  const Router r = sample();
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string body_start;
  };
  // body_start is a prefix, which lets error rows leave out the rest of the JSON. "p%20x" arrives
  // as "p x", so captures are decoded. The "%FF" rows show the order: GET has no route there and
  // gets 405, while PATCH has one and gets 400 for a capture that does not decode to valid UTF-8.
  // "%zz" fails because it is not hexadecimal.
  const Case cases[] = {
      {"GET", "/health", 200, "health"},
      {"GET", "/api/v1/library/scan/jobs/active", 200, "active"},
      {"GET", "/api/v1/library/scan/jobs/job_1", 200, "job|job_1"},
      {"GET", "/api/v1/playlists", 200, "list"},
      {"POST", "/api/v1/playlists", 200, "create"},
      {"PATCH", "/api/v1/playlists/p%20x", 200, "update|p x"},
      {"DELETE", "/api/v1/playlists/p1", 200, "delete|p1"},
      {"DELETE", "/api/v1/library/album/a1/images/i1", 200, "image|album|a1|i1"},
      // The path alone decides the match: the literal "order" wins, then the
      // method is refused.
      {"DELETE", "/api/v1/library/album/a1/images/order", 405, R"({"error":{"code":"validation.method_not_allowed")"},
      // A literal segment that leads nowhere falls back to the capture.
      {"GET", "/api/v1/library/scan/jobs/active/errors", 200, "errors|active"},
      {"POST", "/api/v1/library/album/a1/images/order", 200, "order|album|a1"},
      {"GET", "/api/v1/zones/", 404,
       R"({"error":{"code":"not_found.route","message":"No such route in this API version")"},
      {"GET", "/api/v1", 404, R"({"error":{"code":"not_found.route")"},
      {"GET", "/api/v1/playlists/p1/extra", 404, R"({"error":{"code":"not_found.route")"},
      {"GET", "/api/v1/playlists//", 404, R"({"error":{"code":"not_found.route")"},
      {"PUT", "/api/v1/library/paths", 405,
       R"({"error":{"code":"validation.method_not_allowed","message":"Route exists, but not for this method")"},
      {"DELETE", "/health", 405, R"({"error":{"code":"validation.method_not_allowed")"},
      {"OPTIONS", "/health", 405, R"({"error":{"code":"validation.method_not_allowed")"},
      {"OPTIONS", "/nowhere", 404, R"({"error":{"code":"not_found.route")"},
      // HEAD runs the GET (the layer sends the head alone); a path without
      // a GET has no HEAD either.
      {"HEAD", "/health", 200, "health"},
      {"HEAD", "/api/v1/library/scan/jobs/job_1", 200, "job|job_1"},
      {"HEAD", "/api/v1/playlists/p1", 405, R"({"error":{"code":"validation.method_not_allowed")"},
      {"HEAD", "/nowhere", 404, R"({"error":{"code":"not_found.route")"},
      {"get", "/health", 405, R"({"error":{"code":"validation.method_not_allowed")"},
      {"GET", "/api/v1/playlists/%FF", 405, R"({"error":{"code":"validation.method_not_allowed")"},
      {"PATCH", "/api/v1/playlists/%FF", 400, "Invalid URL"},
      {"PATCH", "/api/v1/playlists/%zz", 400, "Invalid URL"},
  };
  for (const auto& c : cases) {
    auto resp = call(r, c.method, c.path);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.path;
    // substr cuts the body to the length of the expected start. A shorter body is compared whole
    // and therefore fails.
    EXPECT_EQ(resp.body.substr(0, c.body_start.size()), c.body_start) << c.method << " " << c.path << ": " << resp.body;
  }
}

TEST(Router, BodyLimitPerRoute) {
  Router r = sample();
  EXPECT_EQ(r.body_limit("POST", "/api/v1/playlists"), 65536u);
  EXPECT_EQ(r.body_limit("POST", "/api/v1/big"), 1u << 20);
  // A path without a route gets the same 65536 as a route added without a limit, so asking for the
  // limit needs no match first.
  EXPECT_EQ(r.body_limit("GET", "/nowhere"), 65536u);
}
