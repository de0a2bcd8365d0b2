#pragma once

// What the client is, fixed at build time.

#include "shared_types/version.hpp"

#include <string>
#include <string_view>

namespace corvantique_client_lib::lib {

inline constexpr std::string_view kProductName = "Corvantique";
inline constexpr std::string_view kProgramName = "corvantique-client";
inline constexpr std::string_view kAppVersion = shared_types::kVersion;

inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 480;
inline constexpr int kWindowMinHeight = 560;

inline constexpr std::string_view kTrayId = "corvantique";
inline constexpr std::string_view kTrayShow = "show";
inline constexpr std::string_view kTrayQuit = "quit";

// The page's content-security policy. The bridge reaches the native side
// through the web view's message handler, which needs no address; "ipc:" is
// kept for a shell whose channel is one.
std::string content_security_policy();

}  // namespace corvantique_client_lib::lib
