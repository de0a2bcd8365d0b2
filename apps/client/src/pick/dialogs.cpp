#include "corvantique_client_lib/pick/dialogs.hpp"

#include "corvantique_client_lib/server/parse_host_port.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvantique_client_lib::pick {

tl::expected<std::optional<std::string>, std::string> pick_folder(std::string_view url, Dialogs& dialogs) {
  if (!server::parse_host_port(url)) return tl::unexpected(std::string("folder.remote_server"));
  const Choice choice = dialogs.choose_folder();
  if (const auto* path = std::get_if<std::filesystem::path>(&choice)) return std::optional<std::string>(path->string());
  return std::optional<std::string>{};
}

namespace {

tl::expected<std::optional<std::string>, std::string> save_text(std::string_view text, std::string_view suggested,
                                                                Dialogs& dialogs) {
  const Choice choice = dialogs.choose_save_file(suggested);
  if (std::holds_alternative<Cancelled>(choice)) return std::optional<std::string>{};
  if (const auto* odd = std::get_if<NotAPath>(&choice)) return tl::unexpected("not a file path: " + odd->text);
  const auto& path = std::get<std::filesystem::path>(choice);

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return tl::unexpected(path.string() + ": " + std::strerror(errno));
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return tl::unexpected(path.string() + ": " + std::strerror(written ? errno : write_errno));
  return std::optional<std::string>(path.string());
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> save_scan_errors(std::string_view text, Dialogs& dialogs) {
  return save_text(text, kScanErrorsFileName, dialogs);
}

tl::expected<std::optional<std::string>, std::string> save_playlist(std::string_view text, std::string_view file_name,
                                                                    Dialogs& dialogs) {
  return save_text(text, file_name, dialogs);
}

}  // namespace corvantique_client_lib::pick
