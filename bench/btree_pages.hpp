// Page traffic by b-tree: which tables and indexes a run writes and reads.
//
// A VFS layered over the default one notes the page number of every frame
// written to a write-ahead log and of every page read from a database file
// or its log, keyed by the database path. After the run, `report` maps page
// numbers to b-tree names through the dbstat table of the final file (pages
// freed and reused by another b-tree in between are charged to the last
// owner, which a growing library seldom does).
//
// Install it before the first connection opens; it stays for the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench::btree_pages {

// Registers the counting VFS as the default. Returns false when SQLite has
// no default VFS to wrap.
bool install();

// Forgets what was counted so far.
void reset();

// The table "name  frames written  pages read" for `db_path`, busiest first,
// with the totals; the counts since the last reset.
std::string report(const std::filesystem::path& db_path);

}  // namespace bench::btree_pages
