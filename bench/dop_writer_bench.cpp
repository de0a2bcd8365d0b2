// DoP writer throughput on a sparse DSF of 1 GiB (DSD64 stereo), and its peak
// memory, which must not grow with the file: the same conversion of a 64 MiB
// file runs first, and the resident high-water mark is reported after each.
//
//   dop_writer_bench [MiB of DSD data, default 1024] [destination, default /dev/null]

#include "dsd/dop.hpp"

#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool convert(const fixture_gen::TempDir& dir, std::uint64_t mib, const std::string& dest) {
  fixture_gen::dsf::Params p;
  p.plane_bytes = mib * 1024 * 1024 / 2;
  p.zero_audio = true;  // holes: the source costs no disk
  const auto source = dir / ("in-" + std::to_string(mib) + ".dsf");
  if (auto w = fixture_gen::dsf::write(p, source); !w) {
    std::fprintf(stderr, "fixture: %s\n", w.error().message.c_str());
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  auto rate = dsd::dop::write_dop_segment(source, dest, dsd::DopPair::V1_0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!rate) {
    std::fprintf(stderr, "DoP: %s\n", rate.error().message().c_str());
    return false;
  }
  std::printf("%6llu MiB DSD -> %6.0f MiB DoP in %6.2f s: %7.1f MB/s of DSD input, peak RSS %ld KiB\n",
              static_cast<unsigned long long>(mib), mib * 1.5, seconds, mib * 1.048576 / seconds, peak_rss_kib());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::string dest = argc > 2 ? argv[2] : "/dev/null";
  if (mib == 0) {
    std::fprintf(stderr, "usage: dop_writer_bench [MiB] [destination]\n");
    return 2;
  }
  fixture_gen::TempDir dir("dop-bench");
  std::printf("peak RSS at start %ld KiB\n", peak_rss_kib());
  if (!convert(dir, 64, dest)) return 1;
  if (!convert(dir, mib, dest)) return 1;
  return 0;
}
