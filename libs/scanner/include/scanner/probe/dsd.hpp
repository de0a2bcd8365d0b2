#pragma once

// The probe's route for files whose head carries the DSF or DSDIFF signature.

#include "scanner/probe/outcome.hpp"

#include <filesystem>
#include <string>

namespace scanner::probe {

// Opens the file with the DSD reader, whose reading of the content (not the
// head test) decides between the DSF and DSDIFF facts. Known formats in
// variants that are not played (unknown versions, bit orders, DST and other
// compressions) are refused under `head_container` ("dsf" or "dff"); every
// other reader failure is "probe_failed". A DSF file's ID3 block supplies its
// tags when the tag reader parses it.
ProbeOutcome probe_dsd_file(const std::filesystem::path& path, const std::string& head_container);

}  // namespace scanner::probe
