#pragma once

// A file layer under SQLite that gathers a writer's appends to the
// write-ahead log into large writes. SQLite writes each frame as two small
// writes (its header, then the page), and every write claims one or two of
// the system's file pages: at a scan's rate that was a fifth of the writer's
// time. The gathered bytes reach the file before anything can see them: a
// commit's last frame writes them out, so a write that fails (a full disk)
// fails the commit; any other call on the log (a read of them, sync, size,
// truncate, close) and every shared-memory call of its database write them
// out first too. A process that dies before that loses only frames no
// reader was told of, as an unfinished transaction does.

#include <string>

namespace db::log_appends {

// The name of the layer for sqlite3_open_v2, registered on first use over
// the default one (not as the default). Empty when SQLite has no default
// file layer to wrap.
const char* vfs_name();

}  // namespace db::log_appends
