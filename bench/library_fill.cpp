// Makes a server data directory with a generated catalogue, for the browser
// benches that start the real server on it.
//
//   library_fill --data DIR [--tracks N]
//
// DIR becomes the server's data directory (CORVANTIQUE_DATA_DIR). A database
// already in DIR is kept as it is. Default: 200000 tracks.

#include "library_gen.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  library_gen::Shape shape;
  std::string data;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
    if (std::strcmp(argv[i], "--tracks") == 0) shape.tracks = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (data.empty() || shape.tracks == 0) {
    std::fprintf(stderr, "usage: library_fill --data DIR [--tracks N]\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto made = library_gen::make_data_dir(data, shape);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  if (*made)
    std::printf("catalogue: %zu tracks, %zu albums, %zu artists in %.1f s\n", (*made)->tracks, (*made)->albums,
                (*made)->artists, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  else
    std::printf("catalogue: kept the database already in %s\n", data.c_str());
  return 0;
}
