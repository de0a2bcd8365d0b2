#include "protocol/endpoint/rendezvous.hpp"

#include "json_decode/record.hpp"
#include "json_out.hpp"

namespace json_decode {
template <>
struct Record<protocol::endpoint::Rendezvous> {
  using T = protocol::endpoint::Rendezvous;
  static constexpr std::string_view name = "Rendezvous";
  static constexpr auto members = json_decode::members(required("port", &T::port), required("secret", &T::secret),
                                                       required("endpointId", &T::endpoint_id),
                                                       required("pid", &T::pid));
};
}  // namespace json_decode

namespace protocol::endpoint {

std::string rendezvous_json(const Rendezvous& r) {
  std::string out;
  detail::Obj(out).m("port", r.port).m("secret", r.secret).m("endpointId", r.endpoint_id).m("pid", r.pid);
  return out;
}

tl::expected<Rendezvous, std::string> parse_rendezvous(std::string_view json) {
  auto r = json_decode::decode_body<Rendezvous>(json);
  if (!r) return tl::unexpected(r.error().message());
  return *r;
}

}  // namespace protocol::endpoint
