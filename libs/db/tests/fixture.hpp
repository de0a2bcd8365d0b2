#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "db/connection.hpp"
#include "fixture_gen/temp_dir.hpp"

namespace db::test {

// A fresh directory under the system temp folder, removed with its contents.
class TempDir : public fixture_gen::TempDir {
 public:
  TempDir() : fixture_gen::TempDir("db-test") {}
  std::filesystem::path db() const { return path() / "corvantique.db"; }
};

// A plain writable connection (foreign keys on) to a file.
Connection open_writable(const std::filesystem::path& path);

#ifndef _WIN32
// The id of the calling thread, for blocked_soon from another one.
pid_t this_thread_id();
// Waits until thread `tid` of this process sleeps (in a wait for a lock or
// a connection): true, or false after 30 s. Linux's /proc tells it; Windows
// shows a test no thread's wait.
bool blocked_soon(pid_t tid);
#endif

}  // namespace db::test
