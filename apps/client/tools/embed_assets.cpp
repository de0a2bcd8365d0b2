// Build step: compresses every file below a folder with Brotli and writes a
// C++ source that holds them as a table keyed by "/"-rooted path. The output
// is rewritten only when the inputs changed, so an unchanged UI build does not
// recompile the client.
//
//   corvantique-embed-assets <folder> <output.cpp> <function name>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string key;  // "/assets/app.js"
  fs::path file;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Paths, sizes and modification times: a cheap fingerprint of the folder.
std::string fingerprint(const std::vector<Input>& inputs, const std::string& function) {
  std::ostringstream out;
  out << "// inputs " << function;
  for (const auto& in : inputs) {
    std::error_code ec;
    out << ' ' << in.key << ':' << fs::file_size(in.file, ec) << ':'
        << fs::last_write_time(in.file, ec).time_since_epoch().count();
  }
  return out.str();
}

bool compress(const std::string& plain, std::string& packed) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  packed.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(packed.data())))
    return false;
  packed.resize(size);
  return true;
}

std::string escape_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder> <output.cpp> <function name>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];

  std::vector<Input> inputs;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string key = "/" + fs::relative(it->path(), root).generic_string();
    inputs.push_back({key, it->path()});
  }
  if (ec) {
    std::fprintf(stderr, "embed-assets: %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "embed-assets: %s holds no file\n", root.c_str());
    return 1;
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.key < b.key; });

  const std::string stamp = fingerprint(inputs, function);
  {
    std::ifstream old(output);
    std::string first;
    if (old && std::getline(old, first) && first == stamp) return 0;
  }

  std::ostringstream src;
  src << stamp << "\n#include \"corvantique_client_lib/shell/assets.hpp\"\n\nnamespace {\n";
  std::ostringstream table;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string plain = read_all(inputs[i].file);
    std::string packed;
    if (!compress(plain, packed)) {
      std::fprintf(stderr, "embed-assets: cannot compress %s\n", inputs[i].file.c_str());
      return 1;
    }
    src << "const unsigned char file" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
    }
    src << "};\n";
    table << "    {\"" << escape_key(inputs[i].key) << "\", file" << i << ", sizeof file" << i << ", " << plain.size()
          << "u},\n";
  }
  src << "const corvantique_client_lib::shell::EmbeddedFile files[] = {\n"
      << table.str() << "};\n}  // namespace\n\n"
      << "namespace corvantique_client_lib::shell {\n\nAssetTable " << function << "() {\n"
      << "  return {files, sizeof files / sizeof files[0]};\n}\n\n}  // namespace corvantique_client_lib::shell\n";

  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out) {
      std::fprintf(stderr, "embed-assets: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::fprintf(stderr, "embed-assets: %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
