/*
 * Writes filesystem roots and directory listings as JSON objects.
 */
#include "server_core/dto/fs.hpp"

namespace server_core::dto {

void FsRootEntry::write(JsonWriter& w) const {
  w.begin_object()
      .member("path", path)
      .member("label", label)
      .member("kind", text_of(kind))
      .member_if("accessible", accessible)
      .end_object();
}

void FsRoots::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "roots", roots);
  w.end_object();
}

void FsEntry::write(JsonWriter& w) const { w.begin_object().member("name", name).member("path", path).end_object(); }

// The object opened here stays open across the write_member call and is closed only after
// truncated, so the keys come out as path, parent, entries, truncated.
void FsDirectory::write(JsonWriter& w) const {
  w.begin_object().member("path", path).member("parent", parent);
  write_member(w, "entries", entries);
  w.member("truncated", truncated).end_object();
}

}  // namespace server_core::dto

// Both lines stand at global scope, after the namespace closes, so the types carry their full
// names.
SERVER_CORE_DTO_BODY_HERE(server_core::dto::AddNetworkRootRequest)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::PathQuery)
