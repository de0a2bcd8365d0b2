/*
 * Converts DSP chains to their stored text and back. Writing enforces the size limits, while
 * reading gives an empty chain and a warning for unreadable text, so one bad row does not fail a
 * whole listing.
 */
#include "server_core/mixer/chain.hpp"

#include "server_core/dto/mixer.hpp"

#include "shared_types/log.hpp"

#include <fmt/core.h>

namespace server_core::library::mixer {

dto::DspPresetView DspPreset::view() const { return {id, name, chain, created_at, updated_at}; }

tl::expected<std::string, ApiError> chain_to_json(const std::vector<dto::DspNode>& chain) {
  // Exactly MAX_CHAIN_NODES nodes are accepted. Bands are counted for each EQ node separately, not
  // summed over the chain.
  if (chain.size() > MAX_CHAIN_NODES)
    return tl::unexpected(validation_field("chain", fmt::format("a chain holds at most {} nodes", MAX_CHAIN_NODES)));
  for (const auto& node : chain)
    if (node.kind == dto::DspNodeKind::eq && node.params.bands.size() > MAX_EQ_BANDS)
      return tl::unexpected(validation_field("chain", fmt::format("an EQ holds at most {} bands", MAX_EQ_BANDS)));
  return dto::stored_chain_text(chain);
}

std::vector<dto::DspNode> parse_stored_chain(std::string_view text) {
  auto chain = dto::read_stored_chain(text);
  if (chain) return std::move(*chain);
  shared_types::log::warn("server_core::library::mixer", "сохранённая DSP-цепочка не читается",
                          {{"error", chain.error()}});
  return {};
}

DspPreset preset_from_row(const db::mixer::DspPresetRow& row) {
  return {row.id, row.name, parse_stored_chain(row.chain), row.created_at, row.updated_at};
}

}  // namespace server_core::library::mixer
