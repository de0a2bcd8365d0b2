/*
 * Chooses the DSF or DSDIFF header reader from the first 16 bytes of the content. Once a signature
 * matches, that reader's error is final and the other format is not tried.
 */
#include "dsd/open.hpp"

#include "file.hpp"

namespace dsd {

std::string DsdOpenError::message() const {
  if (const auto* e = dsf()) return e->message();
  if (const auto* e = dff()) return e->message();
  return "ни DSF, ни DSDIFF: DSD-слоем этот поток не читается";
}

tl::expected<DsdHeader, DsdOpenError> open_dsd(const std::filesystem::path& path) {
  auto file = file::Reader::open(path);
  // With the format still unknown, open and first-read failures are reported as DSF Io errors, so
  // a DsfError does not prove that the source is DSF.
  if (!file) return tl::unexpected(DsdOpenError{DsfError::io(file.error())});
  return open_stream(*file);
}

tl::expected<DsdHeader, DsdOpenError> open_stream(const RandomAccess& source) {
  auto fail_dsf = [](std::string text) { return tl::unexpected(DsdOpenError{DsfError::io(std::move(text))}); };
  std::uint8_t head[16] = {};
  std::size_t n = 0;
  {
    auto got = source.read_some(0, head);
    if (!got) return fail_dsf(got.error());
    n = *got;
  }
  // Fewer than four bytes cannot hold a signature tag, so this counts as neither format, not as a
  // read error.
  if (n < 4) return tl::unexpected(DsdOpenError{DsdOpenError::Neither{}});
  const std::span<const std::uint8_t> seen(head, n);
  if (dsf::looks_like_dsf(seen)) {
    auto info = dsf::read_header(source);
    if (!info) return tl::unexpected(DsdOpenError{info.error()});
    return DsdHeader{*info};
  }
  if (dff::looks_like_dff(seen)) {
    auto info = dff::read_header(source);
    if (!info) return tl::unexpected(DsdOpenError{info.error()});
    return DsdHeader{*info};
  }
  return tl::unexpected(DsdOpenError{DsdOpenError::Neither{}});
}

}  // namespace dsd
