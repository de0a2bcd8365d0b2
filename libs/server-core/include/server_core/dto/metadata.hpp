#pragma once

// External metadata as the API shows it: the lookup of an artist or album,
// its stored description, the request queue's row and counters, the
// metadata settings and their body.

#include "server_core/dto/common.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

struct MetadataAlias {
  std::string name;
  std::optional<std::string> sort_name;
  std::optional<std::string> locale;
  bool primary = false;
  std::optional<std::string> kind;

  void write(JsonWriter& w) const;
};

struct MetadataLifeSpan {
  std::optional<std::string> begin;
  std::optional<std::string> end;

  void write(JsonWriter& w) const;
};

struct MetadataLink {
  std::string relationship;
  std::string url;

  void write(JsonWriter& w) const;
};

struct MetadataEntityInfo {
  std::string source;
  std::string source_url;
  std::string mbid;
  std::string fetched_at;
  std::optional<std::string> canonical;
  std::optional<std::string> sort_name;
  std::optional<std::string> disambiguation;
  std::optional<std::string> entity_type;
  std::vector<std::string> entity_secondary_types;
  std::optional<std::string> area;
  std::optional<MetadataLifeSpan> life_span;
  std::optional<std::string> first_release_date;
  std::vector<MetadataAlias> aliases;
  std::vector<MetadataLink> links;

  void write(JsonWriter& w) const;
};

struct MetadataRequestView {
  std::string kind;  // "artist" or "release_group"
  std::string mbid;
  std::string state;
  std::optional<std::string> outcome;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;
  std::string updated_at;

  void write(JsonWriter& w) const;
};

struct MetadataLookup {
  std::optional<std::string> mbid;
  std::optional<MetadataEntityInfo> info;
  std::optional<MetadataRequestView> attempt;

  void write(JsonWriter& w) const;
};

struct MetadataCounts {
  std::int64_t queued = 0;
  std::int64_t found = 0;
  std::int64_t not_found = 0;
  std::int64_t refused = 0;
  std::int64_t error = 0;

  void write(JsonWriter& w) const;
};

struct MetadataConfigView {
  bool egress = false;
  std::string contact;  // empty when none is set
  MetadataCounts counts;

  void write(JsonWriter& w) const;
};

// Body of PUT /api/v1/metadata/config (plain-text failures).
struct SetMetadataConfigRequest {
  bool egress = false;
  std::string contact;  // empty when absent; null is refused
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::SetMetadataConfigRequest> {
  using T = server_core::dto::SetMetadataConfigRequest;
  static constexpr std::string_view name = "SetMetadataConfigRequest";
  static constexpr auto members = json_decode::members(required("egress", &T::egress),
                                                       defaulted("contact", &T::contact));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::SetMetadataConfigRequest)
