#pragma once

// Path router: literal segments win over captures ({name} takes one whole,
// non-empty segment), the method is looked at only on the matched path.
// Unmatched paths answer not_found.route (404), a matched path without the
// method validation.method_not_allowed (405). HEAD runs the path's GET
// handler unless the path has a HEAD of its own.

#include "server_core/http/message.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::http {

using Handler = std::function<Response(Request&)>;

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds one method route. A second handler for the same method and path
  // replaces the first. body_limit overrides the default for that route.
  void add(std::string_view method, std::string_view pattern, Handler handler,
           std::optional<std::uint64_t> body_limit = std::nullopt);

  void set_default_body_limit(std::uint64_t limit) { default_body_limit_ = limit; }

  // The body limit a request with this method and path reads under.
  std::uint64_t body_limit(std::string_view method, std::string_view path) const;

  // Routes the request: fills params (percent-decoded) and calls the handler,
  // or answers a fallback. A capture that does not decode to UTF-8 text
  // answers 400 in plain text.
  Response handle(Request& request) const;

 private:
  struct Node;
  struct Match;
  std::optional<Match> match(std::string_view path) const;

  std::unique_ptr<Node> root_;
  std::uint64_t default_body_limit_ = 65536;
};

}  // namespace server_core::http
