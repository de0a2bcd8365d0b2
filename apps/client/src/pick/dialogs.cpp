#include "corvantique_client_lib/pick/dialogs.hpp"

#include "corvantique_client_lib/server/parse_host_port.hpp"

#include "platform/file.hpp"
#include "platform/handle.hpp"
#include "platform/path_text.hpp"

namespace corvantique_client_lib::pick {

tl::expected<std::optional<std::string>, std::string> pick_folder(std::string_view url, Dialogs& dialogs) {
  if (!server::parse_host_port(url)) return tl::unexpected(std::string("folder.remote_server"));
  const Choice choice = dialogs.choose_folder();
  if (const auto* path = std::get_if<std::filesystem::path>(&choice))
    return std::optional<std::string>(platform::utf8_of(*path));
  return std::optional<std::string>{};
}

namespace {

tl::expected<std::optional<std::string>, std::string> save_text(std::string_view text, std::string_view suggested,
                                                                Dialogs& dialogs) {
  const Choice choice = dialogs.choose_save_file(suggested);
  if (std::holds_alternative<Cancelled>(choice)) return std::optional<std::string>{};
  if (const auto* odd = std::get_if<NotAPath>(&choice)) return tl::unexpected("not a file path: " + odd->text);
  const auto& path = std::get<std::filesystem::path>(choice);

  const std::string shown = platform::utf8_of(path);
  auto file = platform::open_file(path, platform::OpenMode::create_or_truncate, platform::Visibility::everyone_reads);
  if (!file) return tl::unexpected(shown + ": " + file.error().message);
  auto written = platform::write_all(*file, text);
  auto closed = platform::close(*file);
  if (!written) return tl::unexpected(shown + ": " + written.error().message);
  if (!closed) return tl::unexpected(shown + ": " + closed.error().message);
  return std::optional<std::string>(shown);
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
