#pragma once

// Opening a DSD file of either kind by its first bytes.

#include "dsd/dff.hpp"
#include "dsd/dsf.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <variant>

namespace dsd {

using DsdHeader = std::variant<DsfInfo, DffInfo>;

struct DsdOpenError {
  struct Neither {
    friend bool operator==(const Neither&, const Neither&) = default;
  };
  std::variant<Neither, DsfError, DffError> error;

  bool is_neither() const noexcept { return std::holds_alternative<Neither>(error); }
  const DsfError* dsf() const noexcept { return std::get_if<DsfError>(&error); }
  const DffError* dff() const noexcept { return std::get_if<DffError>(&error); }

  // Neither has its own text; the others show the inner error's text unchanged.
  std::string message() const;
};

// Reads up to 16 bytes and hands the path to the DSF or the DSDIFF header
// reader. Failing to open or read the file is a DSF Io error; fewer than 4
// bytes, or a head of neither kind, is Neither.
tl::expected<DsdHeader, DsdOpenError> open_dsd(const std::filesystem::path& path);
// The same over any positioned source.
tl::expected<DsdHeader, DsdOpenError> open_stream(const RandomAccess& source);

}  // namespace dsd
