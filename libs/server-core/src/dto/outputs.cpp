/*
 * Writes output settings as JSON and converts outputs and plain string lists to and from stored
 * text. Reading returns either the list or an error string.
 */
#include "server_core/dto/outputs.hpp"

namespace server_core::dto {

void OutputSettingsView::write(JsonWriter& w) const {
  w.begin_object().member("device", device);
  // The mode is optional: it is tested before being dereferenced, and when unset its key is left
  // out instead of being written as null. The same holds for dsd and volumeMode.
  if (mode) w.member("mode", text_of(*mode));
  if (dsd) w.member("dsd", text_of(*dsd));
  write_member_if(w, "upsample", upsample);
  write_member_if(w, "dsdUpsample", dsd_upsample);
  write_member_if(w, "pcmToDsd", pcm_to_dsd);
  if (volume_mode) w.member("volumeMode", text_of(*volume_mode));
  w.member_if("label", label).member("isActive", is_active).end_object();
}

std::string stored_outputs_text(const std::vector<OutputInfo>& outputs) { return body_of(outputs); }

tl::expected<std::vector<OutputInfo>, std::string> read_stored_outputs(std::string_view text) {
  return read_stored<std::vector<OutputInfo>>(text);
}

// Builds the array by hand: a and b give ["a","b"], and an empty list gives [].
std::string stored_texts_text(const std::vector<std::string>& texts) {
  JsonWriter w;
  w.begin_array();
  for (const auto& t : texts) w.string(t);
  w.end_array();
  return std::move(w).str();
}

tl::expected<std::vector<std::string>, std::string> read_stored_texts(std::string_view text) {
  return read_stored<std::vector<std::string>>(text);
}

// Lets a client send null for a flag and reads it as false. The null must still be consumed with
// read_null after the peek; other tokens go to the ordinary bool reader.
json_decode::Result<void> read_flag_or_null(json_decode::Reader& r, bool& out) {
  if (r.peek() == json_decode::Token::null) {
    out = false;
    return r.read_null();
  }
  return json_decode::read_value(r, out);
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetOutputSettingsRequest)
SERVER_CORE_DTO_BODY_HERE(std::vector<server_core::dto::OutputInfo>)
SERVER_CORE_DTO_BODY_HERE(std::vector<std::string>)
