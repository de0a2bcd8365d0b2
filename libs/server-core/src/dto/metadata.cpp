/*
 * Writes fetched metadata, lookup requests, their counts and the metadata settings as JSON. Larger
 * views hand their nested parts to write_member in the middle of an open object, so the order of
 * statements is the order of keys.
 */
#include "server_core/dto/metadata.hpp"

namespace server_core::dto {

void MetadataAlias::write(JsonWriter& w) const {
  w.begin_object()
      .member("name", name)
      .member("sortName", sort_name)
      .member("locale", locale)
      .member("primary", primary)
      .member("kind", kind)
      .end_object();
}

void MetadataLifeSpan::write(JsonWriter& w) const {
  w.begin_object().member("begin", begin).member("end", end).end_object();
}

void MetadataLink::write(JsonWriter& w) const {
  w.begin_object().member("relationship", relationship).member("url", url).end_object();
}

// Scalars and nested parts alternate: lifeSpan goes between area and firstReleaseDate, with
// aliases and links at the end. The writer is append-only, so moving a statement moves its key.
void MetadataEntityInfo::write(JsonWriter& w) const {
  w.begin_object()
      .member("source", source)
      .member("sourceUrl", source_url)
      .member("mbid", mbid)
      .member("fetchedAt", fetched_at)
      .member("canonical", canonical)
      .member("sortName", sort_name)
      .member("disambiguation", disambiguation)
      .member("entityType", entity_type)
      .member("entitySecondaryTypes", entity_secondary_types)
      .member("area", area);
  write_member(w, "lifeSpan", life_span);
  w.member("firstReleaseDate", first_release_date);
  write_member(w, "aliases", aliases);
  write_member(w, "links", links);
  w.end_object();
}

// The outcome is separate from the state, and both are written along with the attempt count and
// the last error.
void MetadataRequestView::write(JsonWriter& w) const {
  w.begin_object()
      .member("kind", kind)
      .member("mbid", mbid)
      .member("state", state)
      .member("outcome", outcome)
      .member("attempts", attempts)
      .member("lastError", last_error)
      .member("updatedAt", updated_at)
      .end_object();
}

// Puts what is known (info) and the request for it (attempt) side by side under one mbid, so a
// reader can tell the two apart.
void MetadataLookup::write(JsonWriter& w) const {
  w.begin_object().member("mbid", mbid);
  write_member(w, "info", info);
  write_member(w, "attempt", attempt);
  w.end_object();
}

void MetadataCounts::write(JsonWriter& w) const {
  w.begin_object()
      .member("queued", queued)
      .member("found", found)
      .member("notFound", not_found)
      .member("refused", refused)
      .member("error", error)
      .end_object();
}

// The counts form a nested object with a key per outcome, next to the egress and contact settings.
void MetadataConfigView::write(JsonWriter& w) const {
  w.begin_object().member("egress", egress).member("contact", contact);
  write_member(w, "counts", counts);
  w.end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetMetadataConfigRequest)
