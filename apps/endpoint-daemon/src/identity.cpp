#include "identity.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "net/control.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "platform/path_text.hpp"

namespace endpoint_daemon::identity {

std::uint32_t system_random32() {
  unsigned char b[4];
  shared_types::system_random(b, sizeof b);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string new_endpoint_id(const Random32& random) {
  const std::uint64_t high = random();
  const std::uint64_t low = random();
  char buf[24];
  std::snprintf(buf, sizeof buf, "ep_%llx", static_cast<unsigned long long>((high << 32) | low));
  return buf;
}

std::string new_secret(const Random32& random) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(random()));
    out += buf;
  }
  return out;
}

std::string load_or_make_endpoint_id(const std::filesystem::path& dir, const Random32& random) {
  const auto path = dir / "endpoint-id";
  if (std::ifstream in{path, std::ios::binary}) {
    std::ostringstream text;
    text << in.rdbuf();
    const std::string stored = text.str();
    const std::string_view id = shared_types::text::trim(stored);
    if (id.size() > 3 && id.substr(0, 3) == "ep_") return std::string(id);
  }
  std::string id = new_endpoint_id(random);
  if (auto w = net::write_private_file(path, id + "\n"); !w) {
    shared_types::log::warn("corvantique_endpoint", "идентичность не сохранена — после рестарта эндпоинт будет новым",
                            {{"error", w.error()}, {"path", platform::utf8_of(path)}});
  }
  return id;
}

}  // namespace endpoint_daemon::identity
