/*
 * Finds the running program's file through /proc, copies its arguments and splits a search path
 * into folders.
 */
#include "platform/program.hpp"

#include <system_error>

namespace platform::program {

tl::expected<std::filesystem::path, Error> own_file() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return tl::unexpected(
        Error{ec.value() == ENOENT ? ErrorKind::not_found : ErrorKind::other, ec.value(), ec.message()});
  return self;
}

tl::expected<std::filesystem::path, Error> own_folder() {
  return own_file().map([](const std::filesystem::path& file) { return file.parent_path(); });
}

std::vector<std::string> arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (!argv || argc < 1) return args;
  args.reserve(static_cast<std::size_t>(argc));
  // Stops at argc or at a null pointer, whichever comes first.
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return args;
}

std::vector<std::filesystem::path> search_folders(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  for (;;) {
    const auto colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    // An empty entry stands for the current folder: "/bin::/usr" gives /bin, . and /usr, and an
    // empty list gives a single dot.
    folders.emplace_back(entry.empty() ? std::string_view(".") : entry);
    if (colon == std::string_view::npos) return folders;
    list.remove_prefix(colon + 1);
  }
}

}  // namespace platform::program
