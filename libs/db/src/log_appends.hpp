#pragma once

// A file layer under SQLite that gathers a writer's appends to the
// write-ahead log into large writes. SQLite writes each frame as two small
// writes (its header, then the page), and every write claims one or two of
// the system's file pages: at a scan's rate that was a fifth of the writer's
// time. The gathered bytes reach the file before anything can see them: any
// other call on the log (read, sync, size, truncate, close) and every
// shared-memory call of its database (the lock changes and the barrier that
// publish a commit to readers) writes them out first. A process that dies
// before that loses only frames no reader was told of, as an unfinished
// transaction does.

#include <string>

namespace db::log_appends {

// The name of the layer for sqlite3_open_v2, registered on first use over
// the default one (not as the default). Empty when SQLite has no default
// file layer to wrap.
const char* vfs_name();

}  // namespace db::log_appends
