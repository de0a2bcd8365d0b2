// The scanner's progress lines. Hostile lines through the server's reader: no
// crash and failures well formed. And any record the scanner can write reads
// back as the same record.

#include "server_core/dto/scan.hpp"

#include "progress.hpp"
#include "scanner/pipeline/status.hpp"
#include "shared_types/wire/scan_progress.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Lets a number from the input select a valid phase; a phase missing from this list is never
// tried.
constexpr scanner::pipeline::ScanPhase kPhases[] = {
    scanner::pipeline::ScanPhase::walking,  scanner::pipeline::ScanPhase::probing,
    scanner::pipeline::ScanPhase::applying, scanner::pipeline::ScanPhase::images,
    scanner::pipeline::ScanPhase::cleaning, scanner::pipeline::ScanPhase::folders};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto read = shared_types::wire::read_scan_progress(line)) {
    (void)server_core::dto::scan_progress_payload(*read);
  } else {
    // Lines in errors count from 1, so 0 would be malformed.
    check(!read.error().message.empty() && read.error().line >= 1);
  }

  // The same bytes now serve as a source of field values. Once they run out, the provider yields
  // zeros, false and empty strings, so even empty input builds a complete record.
  FuzzedDataProvider in(data, size);
  scanner::pipeline::ScanProgress record;
  record.job_id = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) record.path_id = in.ConsumeRandomLengthString(64);
  // The range includes both ends, hence the - 1: six phases give indexes 0 to 5.
  record.phase = kPhases[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPhases) - 1)];
  record.files_seen = in.ConsumeIntegral<std::int64_t>();
  record.files_changed = in.ConsumeIntegral<std::int64_t>();
  record.files_total = in.ConsumeIntegral<std::int64_t>();
  record.errors = in.ConsumeIntegral<std::int64_t>();
  record.finished = in.ConsumeBool();
  auto written = corvantique_scanner::progress_line(record);
  if (!written) return 0;  // text that is not UTF-8 is refused by the writer
  check(!written->empty() && written->back() == '\n');
  // The reader is given the line without its newline. The check above must come first, since
  // size() - 1 would wrap on an empty text.
  auto back = shared_types::wire::read_scan_progress(std::string_view(*written).substr(0, written->size() - 1));
  check(static_cast<bool>(back));
  check(back->job_id == record.job_id && back->path_id == record.path_id);
  // Compared by number, so the phases must keep the same order on both sides.
  check(static_cast<std::size_t>(back->phase) == static_cast<std::size_t>(record.phase));
  check(back->files_seen == record.files_seen && back->files_changed == record.files_changed);
  // The total comes back no lower than the files seen: 7 seen with a total of 5 reads back as 7.
  check(back->files_total == std::max(record.files_total, record.files_seen));
  check(back->errors == record.errors && back->finished == record.finished);
  return 0;
}
