/*
 * Answers its three commands with the same daemon-not-found error, without touching a process or
 * socket; ClientApp::build falls back to it when its options carry no endpoint.
 */
#include "corvantique_client_lib/endpoint/commands.hpp"
#include "shared_types/text.hpp"

#include <nlohmann/json.hpp>

namespace corvantique_client_lib::endpoint {
namespace {

Answer not_found() {
  return tl::unexpected(shared_types::text::concat({"endpoint.daemon_not_found|", kDaemonProgram}));
}

}  // namespace

Answer Unavailable::send(const nlohmann::json&) { return not_found(); }
Answer Unavailable::list_outputs() { return not_found(); }
Answer Unavailable::endpoint_info() { return not_found(); }

}  // namespace corvantique_client_lib::endpoint
