/*
 * Maps a method and path to a handler through a tree with one level per path segment. Patterns and
 * request paths are cut by the same split_path, so both follow the same rules on slashes. add()
 * grows the tree; handle() and body_limit() each walk it through match(), then pick the method at
 * the node found.
 */
#include "server_core/http/router.hpp"

#include "server_core/fallbacks.hpp"
#include "json_decode/percent.hpp"
#include "shared_types/text.hpp"

#include <map>

namespace server_core::http {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  // One per node, and the name in braces is not kept: /a/{id} and /a/{name} lead to the same node.
  // Handlers get captured values by position.
  std::unique_ptr<Node> capture;
  struct MethodRoute {
    Handler handler;
    std::optional<std::uint64_t> body_limit;
  };
  std::map<std::string, MethodRoute, std::less<>> methods;
  // Tells the end of a pattern from a node that is only a prefix of longer ones.
  bool is_route = false;
};

struct Router::Match {
  const Node* node;
  // Views into the path given to match(), still percent-encoded; that path must outlive them.
  std::vector<std::string_view> captures;
};

namespace {

// "/a/b" gives "a" and "b", "/" gives one empty segment, and "/a/" gives "a" and "", so a trailing
// slash makes a different route. A path without a leading slash gives nothing, which match() takes
// as no route.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
// Defaulted here, where Node is a complete type and can be destroyed.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(std::string_view method, std::string_view pattern, Handler handler,
                 std::optional<std::uint64_t> body_limit) {
  Node* node = root_.get();
  for (auto seg : split_path(pattern)) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      if (!node->capture) node->capture = std::make_unique<Node>();
      node = node->capture.get();
    } else {
      auto it = node->literals.find(seg);
      if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  node->is_route = true;
  // Adding the same method and pattern again replaces both the handler and its limit.
  node->methods.insert_or_assign(std::string(method), Node::MethodRoute{std::move(handler), body_limit});
}

std::optional<Router::Match> Router::match(std::string_view path) const {
  auto segs = split_path(path);
  if (segs.empty()) return std::nullopt;
  Match m{nullptr, {}};
  // Depth-first with literals tried before the capture, so a literal path
  // wins and a dead literal branch still falls back to the capture.
  std::function<const Node*(const Node*, std::size_t)> walk = [&](const Node* n, std::size_t i) -> const Node* {
    if (i == segs.size()) return n->is_route ? n : nullptr;
    if (auto it = n->literals.find(segs[i]); it != n->literals.end()) {
      if (auto r = walk(it->second.get(), i + 1)) return r;
    }
    // An empty segment never fills a capture: "/users/" does not reach /users/{id}.
    if (n->capture && !segs[i].empty()) {
      m.captures.push_back(segs[i]);
      if (auto r = walk(n->capture.get(), i + 1)) return r;
      // Undoes the capture of a failed branch, so captures holds only those on the path that
      // matched. With /{x}/b and /{x}/{y}/d, "/a/c/d" ends with "a" and "c".
      m.captures.pop_back();
    }
    return nullptr;
  };
  m.node = walk(root_.get(), 0);
  if (!m.node) return std::nullopt;
  return m;
}

std::uint64_t Router::body_limit(std::string_view method, std::string_view path) const {
  auto m = match(path);
  if (m) {
    auto it = m->node->methods.find(method);
    if (it != m->node->methods.end() && it->second.body_limit) return *it->second.body_limit;
  }
  return default_body_limit_;
}

Response Router::handle(Request& request) const {
  auto m = match(request.path);
  if (!m) return handlers::no_such_route();
  auto it = m->node->methods.find(request.method);
  // HEAD wherever GET is: the GET's answer, whose body the layer leaves out.
  if (it == m->node->methods.end() && request.method == "HEAD") it = m->node->methods.find("GET");
  // The node is already settled by path alone: with GET /a and POST /{x}, a POST to "/a" ends here
  // rather than trying the capture.
  if (it == m->node->methods.end()) return handlers::method_not_allowed();
  request.params.clear();
  // Decoding waits until after the split, so "a%2Fb" stays one segment and arrives as "a/b".
  for (auto raw : m->captures) {
    auto decoded = json_decode::percent_decode(raw);
    if (!decoded || !shared_types::text::is_valid_utf8(*decoded))
      return Response::text(400, "Invalid URL: a path segment is not valid percent-encoded UTF-8 text");
    request.params.push_back(std::move(*decoded));
  }
  return it->second.handler(request);
}

}  // namespace server_core::http
