/*
 * Creates probe outcomes and maintains probe_data, their JSON details kept as text. signature and
 * failed start an outcome, take_tag_facts adds tags to it, and merge_probe_data lets a later step
 * add or replace keys. Since only text is stored, merging and dsd_refusal parse it again and must
 * cope with text that is absent or broken.
 */
#include "scanner/probe/outcome.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace scanner::probe {

std::string_view route_name(ProbeRoute route) noexcept {
  switch (route) {
    case ProbeRoute::Dsd: return "dsd";
    case ProbeRoute::SacdImage: return "sacd-image";
    case ProbeRoute::Ffprobe: return "ffprobe";
    case ProbeRoute::CueSheet: return "cue-sheet";
  }
  // Reached only by a value outside the enum.
  return "ffprobe";
}

std::string probe_data_text(const nlohmann::json& object) {
  // nlohmann::json keeps object members in a std::map: ascending byte order.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sets no error code even when refused is given: the reason lives only in the JSON, where
// dsd_refusal looks for it.
ProbeOutcome ProbeOutcome::signature(std::string container, std::optional<std::string> codec, ProbeRoute route,
                                     std::optional<std::string> refused) {
  nlohmann::json data{{"source", "signature"}, {"route", route_name(route)}, {"container", container}};
  if (codec) data["codec"] = *codec;
  if (refused) data["refused"] = std::move(*refused);
  ProbeOutcome out;
  out.container = std::move(container);
  out.codec = std::move(codec);
  out.probe_data = probe_data_text(data);
  return out;
}

ProbeOutcome ProbeOutcome::failed(std::string code, std::string message) {
  ProbeOutcome out;
  // The message is copied into the JSON here, before it is moved into the outcome below.
  out.probe_data = probe_data_text({{"source", "scanner"}, {"error", message}});
  out.error_code = std::move(code);
  out.error_message = std::move(message);
  return out;
}

// Changes data but not probe_data, so the caller must serialise or merge data afterwards. The
// facts are moved only once the JSON has been built from them.
void take_tag_facts(ProbeOutcome& outcome, TagFacts facts, nlohmann::json& data) {
  data["tag_types"] = strings_to_json_array(facts.tag_types);
  data["tags"] = tag_pairs_to_json(facts.tag_pairs);
  outcome.tag_facts = std::move(facts);
  outcome.tags_read = true;
}

void merge_probe_data(ProbeOutcome& outcome, const nlohmann::json& object) {
  nlohmann::json merged = nlohmann::json::object();
  if (outcome.probe_data) {
    // With exceptions off, broken text parses to a discarded value, which is no object, and the
    // merge starts from an empty one.
    auto parsed = nlohmann::json::parse(*outcome.probe_data, nullptr, false);
    if (parsed.is_object()) merged = std::move(parsed);
  }
  // New values win, and a nested value is replaced whole. Keys that object lacks stay: {"source":
  // "signature"} merged with {"route": "ffprobe"} holds both.
  for (const auto& [key, value] : object.items()) merged[key] = value;
  outcome.probe_data = probe_data_text(merged);
}

std::optional<std::string> dsd_refusal(const ProbeOutcome& outcome) {
  // A DSD file that opened has a sample rate and one that failed has an error code, so neither
  // counts as refused.
  if (outcome.error_code || outcome.sample_rate || outcome.codec != "dsd" || !outcome.probe_data) return std::nullopt;
  const auto parsed = nlohmann::json::parse(*outcome.probe_data, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto refused = parsed.find("refused");
  // The type is checked because get would throw on a value that is not a string.
  if (refused == parsed.end() || !refused->is_string()) return std::nullopt;
  return refused->get<std::string>();
}

}  // namespace scanner::probe
