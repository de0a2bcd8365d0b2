#pragma once

// The router's answers for requests no route takes.

#include "server_core/http/message.hpp"

namespace server_core::handlers {

// 404 not_found.route "No such route in this API version".
http::Response no_such_route();
// 405 validation.method_not_allowed "Route exists, but not for this method".
http::Response method_not_allowed();

}  // namespace server_core::handlers
