// Probes per second per format over a generated set of files.
//   probe_bench [files per format]   (default 200)

#include "fixture_gen/dff.hpp"
#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/sacd.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "scanner/probe/probe.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the table: name is both the printed label and the file name prefix, make writes a
// single file at the path it is given, and extension carries no dot.
struct Format {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  const char* extension;
};

void write_text(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so there is at least one file per
  // format.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  fixture_gen::TempDir dir("probe-bench");
  // The cue sheet names a.flac, which is not created here.
  const std::vector<Format> formats{
      {"dsf", [](const auto& p) { (void)fixture_gen::dsf::write({}, p); }, "dsf"},
      {"dff", [](const auto& p) { (void)fixture_gen::dff::write({}, p); }, "dff"},
      {"dop-wav", [](const auto& p) { (void)fixture_gen::dop_wav::write({}, p); }, "wav"},
      {"sacd", [](const auto& p) { (void)fixture_gen::sacd::write(fixture_gen::sacd::typical(), p); }, "iso"},
      {"cue", [](const auto& p) { write_text(p, "REM GENRE Jazz\nFILE \"a.flac\" WAVE\n"); }, "cue"},
  };
  std::printf("%-10s %8s %12s\n", "format", "files", "probes/s");
  for (const auto& format : formats) {
    // Files are written before the clock starts, so the rate covers probing alone. The first
    // dop-wav file is dop-wav0.wav.
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(dir / (std::string(format.name) + std::to_string(i) + "." + format.extension));
      format.make(files.back());
    }
    std::size_t failures = 0;
    const auto start = std::chrono::steady_clock::now();
    // Each probe that reports an error code adds 1; it still counts towards the rate, and the row
    // is then marked.
    for (const auto& file : files) failures += scanner::probe::probe_file(file).error_code.has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // With 200 files probed in 0.05 s this prints 4000.
    std::printf("%-10s %8d %12.0f%s\n", format.name, count, count / took.count(), failures ? "  (failures)" : "");
  }
  return 0;
}
