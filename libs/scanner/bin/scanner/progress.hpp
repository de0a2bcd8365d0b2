#pragma once

// The progress lines on standard output: one compact ScanProgress object per
// line, each written and flushed the moment it is made. The server reads
// them line by line, so nothing else may ever reach standard output.

#include <string>

#include <tl/expected.hpp>

#include "platform/handle.hpp"
#include "scanner/pipeline/status.hpp"

namespace corvantique_scanner {

// {"jobId":..,"pathId":..,"phase":..,"filesSeen":..,"filesChanged":..,
// "filesTotal":..,"errors":..,"finished":..} in this order, no whitespace;
// pathId left out when absent; filesTotal never below filesSeen. Fails with
// "прогресс не сериализуется: ..." (text that is not UTF-8).
tl::expected<std::string, std::string> progress_line(const scanner::pipeline::ScanProgress& record);

// Standard output (borrowed: released, not closed, at the end) and the flag
// of a failed line. The flag is only ever set; a failed line does not stop
// later ones being tried.
class ProgressOutput {
 public:
  explicit ProgressOutput(platform::NativeHandle out) noexcept : out_(out) {}
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;
  ~ProgressOutput() { (void)out_.release(); }

  // Serialises and writes one line with a single line feed, all of it
  // before returning; the write error's text on failure.
  tl::expected<void, std::string> write_progress(const scanner::pipeline::ScanProgress& record);

  // The pipeline's sink: a failure sets the flag and is not reported.
  void progress_callback(const scanner::pipeline::ScanProgress& record);

  bool failed() const noexcept { return failed_; }

 private:
  platform::Handle out_;
  bool failed_ = false;
};

}  // namespace corvantique_scanner
