/*
 * Converts DSP chains to and from stored JSON text, and writes normalization settings and results
 * as JSON objects.
 */
#include "server_core/dto/dsp.hpp"

namespace server_core::dto {

std::string stored_chain_text(const std::vector<DspNode>& chain) { return body_of(chain); }

// Yields either the nodes or an error string, so callers must check the result before using the
// chain.
tl::expected<std::vector<DspNode>, std::string> read_stored_chain(std::string_view text) {
  return read_stored<std::vector<DspNode>>(text);
}

void NormalizationPolicy::write(JsonWriter& w) const {
  w.begin_object().member("mode", text_of(mode)).member("preAmpDb", pre_amp_db).end_object();
}

void NormalizationInfo::write(JsonWriter& w) const {
  w.begin_object()
      .member("gainDb", gain_db)
      .member("source", text_of(source))
      .member("cappedByPeak", capped_by_peak)
      .end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(std::vector<server_core::dto::DspNode>)
