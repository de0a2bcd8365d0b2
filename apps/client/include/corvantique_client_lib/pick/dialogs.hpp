#pragma once

// The native folder and save-file dialogs, and the two commands built on
// them. The dialogs are an interface so that the commands can be exercised
// without a display.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

namespace corvantique_client_lib::pick {

inline constexpr const char* kScanErrorsFileName = "corvantique-scan-errors.txt";

struct Cancelled {};
// The user chose a place that is not a local file-system path; the text
// says what was chosen.
struct NotAPath {
  std::string text;
};
using Choice = std::variant<Cancelled, std::filesystem::path, NotAPath>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Both block the calling thread (never the event loop's) until the user
  // closes the dialog. Default settings: no title, no filter, no start folder.
  virtual Choice choose_folder() = 0;
  virtual Choice choose_save_file(std::string_view suggested_name) = 0;
};

// pick_folder: "folder.remote_server" without a dialog when `url` does not
// name this PC; else the chosen folder, or nothing when cancelled or when the
// choice is not a path.
tl::expected<std::optional<std::string>, std::string> pick_folder(std::string_view url, Dialogs& dialogs);

// save_scan_errors: asks where to save (suggesting the report's file name),
// writes `text` as it is, replacing the file's whole content; the path, or
// nothing when cancelled. Fails with the text of an unusable choice or of the
// failed write.
tl::expected<std::optional<std::string>, std::string> save_scan_errors(std::string_view text, Dialogs& dialogs);

// save_playlist: the same, suggesting `file_name` (the playlist's export
// name), so the page can tell the listener where the file went.
tl::expected<std::optional<std::string>, std::string> save_playlist(std::string_view text, std::string_view file_name,
                                                                    Dialogs& dialogs);

}  // namespace corvantique_client_lib::pick
