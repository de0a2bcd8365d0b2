#pragma once

// The probe's route through the audio tag reader: file type, properties,
// codec naming, the DoP test and the tag facts of one file.

#include "scanner/probe/failure.hpp"
#include "scanner/probe/outcome.hpp"

#include <filesystem>
#include <optional>

namespace scanner::probe {

// The reader guesses the type from the extension and settles it from the
// content. An unreadable file is "probe_unreadable"; a content the reader
// rejects is the hint's signature outcome, or "probe_failed" without a hint.
// Refining steps (codec names, DoP) never fail the probe.
ProbeOutcome probe_with_tag_reader(const std::filesystem::path& path, const std::optional<SignatureHint>& hint);

}  // namespace scanner::probe
