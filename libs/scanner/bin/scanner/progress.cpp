#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace corvantique_scanner {

tl::expected<std::string, std::string> progress_line(const scanner::pipeline::ScanProgress& record) {
  try {
    nlohmann::ordered_json object;
    object["jobId"] = record.job_id;
    if (record.path_id) object["pathId"] = *record.path_id;
    object["phase"] = std::string(scanner::pipeline::phase_text(record.phase));
    object["filesSeen"] = record.files_seen;
    object["filesChanged"] = record.files_changed;
    object["filesTotal"] = std::max(record.files_total, record.files_seen);
    object["errors"] = record.errors;
    object["finished"] = record.finished;
    std::string line = object.dump();
    line.push_back('\n');
    return line;
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(std::string("прогресс не сериализуется: ") + e.what());
  }
}

tl::expected<void, std::string> ProgressOutput::write_progress(const scanner::pipeline::ScanProgress& record) {
  auto line = progress_line(record);
  if (!line) return tl::unexpected(std::move(line.error()));
  std::size_t done = 0;
  while (done < line->size()) {
    const ssize_t n = ::write(fd_, line->data() + done, line->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void ProgressOutput::progress_callback(const scanner::pipeline::ScanProgress& record) {
  if (!write_progress(record)) failed_ = true;
}

}  // namespace corvantique_scanner
