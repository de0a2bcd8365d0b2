#pragma once

// The server-side folder picker as the API shows it: the roots a choice may
// start from, one folder's listing, and the picker's body and query.

#include "server_core/dto/common.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

enum class FsRootKind : std::uint8_t { volume, network, root };

struct FsRootEntry {
  std::string path;
  std::optional<std::string> label;
  FsRootKind kind = FsRootKind::root;
  std::optional<bool> accessible;  // left out when not known

  void write(JsonWriter& w) const;
};

struct FsRoots {
  std::vector<FsRootEntry> roots;

  void write(JsonWriter& w) const;
};

struct FsEntry {
  std::string name;
  std::string path;

  void write(JsonWriter& w) const;
};

struct FsDirectory {
  std::string path;
  std::optional<std::string> parent;
  std::vector<FsEntry> entries;
  bool truncated = false;

  void write(JsonWriter& w) const;
};

// Body of POST /api/v1/fs/network; unknown members are refused.
struct AddNetworkRootRequest {
  std::string path;
};

// GET /api/v1/fs/directories and DELETE /api/v1/fs/network (plain-text
// failures).
struct PathQuery {
  std::string path;
};

}  // namespace server_core::dto

namespace json_decode {

// Written only.
template <>
struct Enumeration<server_core::dto::FsRootKind> {
  static constexpr std::array<std::string_view, 3> spellings{"volume", "network", "root"};
};

template <>
struct Record<server_core::dto::AddNetworkRootRequest> {
  using T = server_core::dto::AddNetworkRootRequest;
  static constexpr std::string_view name = "AddNetworkRootRequest";
  static constexpr auto members = json_decode::members(required("path", &T::path));
  static constexpr bool refuse_unknown = true;
};

template <>
struct Record<server_core::dto::PathQuery> {
  using T = server_core::dto::PathQuery;
  static constexpr std::string_view name = "PathQuery";
  static constexpr auto members = json_decode::members(defaulted("path", &T::path));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::AddNetworkRootRequest)
SERVER_CORE_DTO_QUERY(server_core::dto::PathQuery)
