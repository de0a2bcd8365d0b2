#pragma once

// DSP chains as the server keeps them: the limits checked before a chain is
// stored, the compact stored text, and the tolerant reading of that text.

#include "server_core/dto/mixer.hpp"
#include "server_core/error.hpp"

#include "db/mixer.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::mixer {

inline constexpr std::size_t MAX_CHAIN_NODES = 8;
inline constexpr std::size_t MAX_EQ_BANDS = 8;

// A saved preset; it carries no owner.
struct DspPreset {
  std::string id;
  std::string name;
  std::vector<dto::DspNode> chain;
  std::string created_at;
  std::string updated_at;

  dto::DspPresetView view() const;
};

// The stored text of a chain. More than 8 nodes, then the first eq node with
// more than 8 bands, is validation.field on "chain"; bands of other kinds are
// not counted.
tl::expected<std::string, ApiError> chain_to_json(const std::vector<dto::DspNode>& chain);

// Never fails: text that does not read logs "сохранённая DSP-цепочка не
// читается" and gives the empty chain. Limits are not checked on reading.
std::vector<dto::DspNode> parse_stored_chain(std::string_view text);

DspPreset preset_from_row(const db::mixer::DspPresetRow& row);

}  // namespace server_core::library::mixer
