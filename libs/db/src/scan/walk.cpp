/*
 * Counts and lists the media_files rows of one library path, and resolves the scan errors of files
 * that went missing.
 */
#include "db/scan/walk.hpp"

namespace db::scan {

// Includes files marked missing, unlike count_present_media_files.
tl::expected<std::int64_t, DbError> count_media_files(Connection& c, std::string_view library_path_id) {
  return c.fetch_one<std::int64_t>("SELECT count(*) FROM media_files WHERE library_path_id = ?", library_path_id);
}

tl::expected<std::int64_t, DbError> count_present_media_files(Connection& c, std::string_view library_path_id) {
  return c.fetch_one<std::int64_t>("SELECT count(*) FROM media_files WHERE library_path_id = ? AND missing = 0",
                                   library_path_id);
}

tl::expected<std::vector<std::string>, DbError> present_files_below(Connection& c, std::string_view library_path_id,
                                                                    std::string_view folder) {
  const std::string f(folder);
  // '0' is the character right after '/', so the range holds just what starts with the folder and
  // a slash: for "a", "a/x" is in, "a.b" and "ab/x" are out.
  return c.fetch_all<std::string>(
      "SELECT relative_path FROM media_files WHERE library_path_id = ? AND missing = 0 AND relative_path >= ? "
      "AND relative_path < ?",
      library_path_id, f + "/", f + "0");
}

// missing_since is both the filter and the resolve time, so it must equal the stored stamp
// exactly. The prefix is joined without a separator: "/m/" and "a/x" give "/m/a/x".
tl::expected<std::int64_t, DbError> resolve_missing_file_errors(Connection& c, std::string_view library_path_id,
                                                                std::string_view prefix,
                                                                std::string_view missing_since) {
  return c.execute(
      "UPDATE scan_errors SET resolved_at = ?1 WHERE resolved_at IS NULL AND path IN (SELECT ?2 || "
      "relative_path FROM media_files WHERE library_path_id = ?3 AND missing = 1 AND missing_since = ?1)",
      missing_since, prefix, library_path_id);
}

}  // namespace db::scan
