/*
 * Starts child processes with chosen output sinks and environment, and waits for them or kills
 * them. spawn finds the program, opens the three standard streams, builds the command line and
 * environment block, and starts the child suspended inside a job object. The resulting Child holds
 * the process, the job and the parent's pipe ends. Its reaped_ flag records that the exit status
 * has been collected, which makes later waits answer from status_ and turns kill into a no-op.
 * Releasing a Child ends the process if it was not reaped and closes the job.
 */
#include "platform/process.hpp"

#include <cwctype>
#include <vector>

#include "windows.hpp"

namespace platform::process {
namespace {

using win32::error_from;
using win32::last_error;
using win32::widen;

constexpr DWORD kKilledStatus = 128 + 9;  // as a POSIX child killed by SIGKILL reports

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

// One argument quoted for CommandLineToArgvW and the C runtime's parser:
// backslashes are literal unless they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument takes the quoted way below and becomes "", or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Doubled, plus one to escape the quote itself: one backslash before a quote becomes three
      // backslashes and the quote.
      line.append(slashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(slashes, L'\\');
      line += *it;
    }
  }
  line += L'"';
}

// The program's file: as given when it names a folder, else found on the
// search path (".exe" added when it has no extension).
tl::expected<std::wstring, Error> resolve_program(const std::filesystem::path& program) {
  if (program.empty()) return tl::unexpected(error_from(ERROR_FILE_NOT_FOUND));
  // A relative path with a folder is looked up from this process's current folder, not from the
  // child's working_dir, and gets no ".exe" added.
  if (program.has_parent_path()) {
    if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return tl::unexpected(last_error());
    return program.native();
  }
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(),
                                  nullptr);
    if (n == 0) return tl::unexpected(last_error());
    // On success n leaves out the terminating null; with too small a buffer it is the size needed,
    // null included. So n below the size means that the path fitted.
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n + 1);
  }
}

// The parent's environment with the options' entries set or replaced
// (names compared without case, as Windows does), as a block of
// NUL-terminated entries ending in an empty one.
std::wstring environment_block(const Options& options) {
  std::vector<std::pair<std::wstring, std::wstring>> set;
  for (const auto& [key, value] : options.env) set.emplace_back(widen(key), widen(value));
  auto same_name = [](std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  };
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      // "=C:=C:\dir" entries keep a drive's current folder: kept as they are.
      const auto name = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [key, value] : set) replaced = replaced || same_name(key, name);
      // The parent's entry is dropped here and the option's is added after the loop: with PATH=a
      // in the parent and Path=b in the options, the child gets just Path=b.
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [key, value] : set) block.append(key).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The handle the child gets as one of its standard streams (inheritable);
// `parent_end` gets a pipe's other end, not inheritable.
tl::expected<Handle, Error> open_sink(const Sink& sink, DWORD std_handle, Handle& parent_end) {
  auto sa = inheritable();
  switch (sink.kind) {
    case Sink::Kind::Pipe: {
      HANDLE read = nullptr;
      HANDLE write = nullptr;
      if (!::CreatePipe(&read, &write, &sa, 0)) return tl::unexpected(last_error());
      // Both ends are owned before the next call can fail, so an early return leaks neither.
      parent_end = Handle(read);
      Handle child_end(write);
      // CreatePipe made both ends inheritable. A copy of the read end in some child would keep the
      // pipe open after the parent has closed its own.
      if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return tl::unexpected(last_error());
      return child_end;
    }
    case Sink::Kind::Inherit: {
      HANDLE own = ::GetStdHandle(std_handle);
      HANDLE copy = nullptr;
      // A duplicate is given because the caller closes what it gets, which must not be our own
      // stream, and because our own may not be inheritable.
      if (own && own != INVALID_HANDLE_VALUE &&
          ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle(copy);
      [[fallthrough]];  // no stream of our own to give: the null device
    }
    case Sink::Kind::Null: {
      Handle h(::CreateFileW(L"NUL", GENERIC_WRITE, win32::kShareAll, &sa, OPEN_EXISTING, 0, nullptr));
      if (!h.valid()) return tl::unexpected(last_error());
      return h;
    }
    case Sink::Kind::AppendFile: {
      Handle h(::CreateFileW(win32::long_form(sink.file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, win32::kShareAll, &sa,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h.valid()) return tl::unexpected(last_error());
      return h;
    }
  }
  return tl::unexpected(error_from(ERROR_INVALID_PARAMETER));
}

}  // namespace

void Child::release() noexcept {
  out_.reset();
  err_.reset();
  // The order matters: kill does nothing once reaped_ is set, so the flag is set after the kill
  // and the wait.
  if (!reaped_) {
    kill();
    ::WaitForSingleObject(process_.native(), INFINITE);
    reaped_ = true;
  }
  process_.reset();
  // Closes the job spawn made with kill-on-close, which also ends descendants that outlived a
  // child already reaped.
  job_.reset();
}

tl::expected<std::optional<int>, Error> Child::try_wait() {
  if (!process_.valid()) return tl::unexpected(error_from(ERROR_INVALID_HANDLE));
  if (reaped_) return std::optional<int>{status_};
  const DWORD r = ::WaitForSingleObject(process_.native(), 0);
  // An empty optional means still running; an error means that the state could not be read.
  if (r == WAIT_TIMEOUT) return std::optional<int>{};
  if (r != WAIT_OBJECT_0) return tl::unexpected(last_error());
  DWORD code = 0;
  // Asked after the wait has succeeded, as a process still running reports STILL_ACTIVE for its
  // code.
  if (!::GetExitCodeProcess(process_.native(), &code)) return tl::unexpected(last_error());
  reaped_ = true;
  // Codes with the top bit set turn negative: an access violation, 0xC0000005, gives -1073741819.
  status_ = static_cast<int>(code);
  return std::optional<int>{status_};
}

tl::expected<int, Error> Child::wait() {
  if (!process_.valid()) return tl::unexpected(error_from(ERROR_INVALID_HANDLE));
  if (reaped_) return status_;
  if (::WaitForSingleObject(process_.native(), INFINITE) != WAIT_OBJECT_0) return tl::unexpected(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_.native(), &code)) return tl::unexpected(last_error());
  reaped_ = true;
  status_ = static_cast<int>(code);
  return status_;
}

void Child::kill() noexcept {
  // Ends every process in the job, not just the child. After reaping it does nothing, and
  // descendants still running are left until the job handle closes.
  if (job_.valid() && !reaped_) ::TerminateJobObject(job_.native(), kKilledStatus);
}

// There is no gentler request here: the child gets no chance to clean up.
void Child::terminate() noexcept { kill(); }

// Each resource is held by a guard as soon as it exists, so any early return closes what was
// opened. Once the process runs, one step can still fail, joining the job, and that path ends the
// child itself.
tl::expected<Child, Error> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const Options& options) {
  auto path = resolve_program(program);
  if (!path) return tl::unexpected(path.error());
  auto sa = inheritable();
  // The child's input is the null device, so reading it gives the end at once.
  Handle in(::CreateFileW(L"NUL", GENERIC_READ, win32::kShareAll, &sa, OPEN_EXISTING, 0, nullptr));
  if (!in.valid()) return tl::unexpected(last_error());
  Handle out_parent;
  Handle err_parent;
  auto out = open_sink(options.out, STD_OUTPUT_HANDLE, out_parent);
  if (!out) return tl::unexpected(out.error());
  auto err = open_sink(options.err, STD_ERROR_HANDLE, err_parent);
  if (!err) return tl::unexpected(err.error());

  // Only these three are inherited, whatever else of ours is inheritable.
  HANDLE inherited[] = {in.native(), out->native(), err->native()};
  // The first call is expected to fail; it is made for the size it writes to list_size.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint8_t> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return tl::unexpected(last_error());
  // Declared after list_memory, so it is destroyed first, while the memory that the list lives in
  // is still there. The list keeps a pointer to inherited, which must also last until the process
  // is created.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr))
    return tl::unexpected(last_error());

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which must go with EXTENDED_STARTUPINFO_PRESENT for the
  // attribute list to be read.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.native();
  startup.StartupInfo.hStdOutput = out->native();
  startup.StartupInfo.hStdError = err->native();
  startup.lpAttributeList = list;

  std::wstring line;
  // The child sees the name as the caller gave it for its argument 0; the resolved path goes to
  // CreateProcessW separately.
  append_quoted(line, program.native());
  for (const auto& a : args) append_quoted(line, widen(a));
  std::wstring env = environment_block(options);
  const std::wstring dir = options.working_dir ? options.working_dir->native() : std::wstring();

  // Killed when the last handle of the job closes: ours, when this process
  // ends in any way.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return tl::unexpected(last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.native(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return tl::unexpected(last_error());

  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing it starts escapes it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                      CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  // TRUE is needed for the handle list to work; the list then narrows what is inherited. The line
  // is passed as writable memory because CreateProcessW may change it.
  if (!::CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        options.working_dir ? dir.c_str() : nullptr, &startup.StartupInfo, &started))
    return tl::unexpected(last_error());
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // The child is still suspended here, so on failure it is ended before it has run any of its
  // code.
  if (!::AssignProcessToJobObject(job.native(), process.native())) {
    const auto failure = last_error();
    ::TerminateProcess(process.native(), kKilledStatus);
    ::WaitForSingleObject(process.native(), INFINITE);
    return tl::unexpected(failure);
  }
  ::ResumeThread(thread.native());

  Child child;
  child.id_ = started.dwProcessId;
  child.reaped_ = false;
  // Only the reading ends are kept. The child's ends close as spawn returns; if they stayed open
  // here, a reader would not see the end of the pipe after the child exits.
  child.out_ = std::move(out_parent);
  child.err_ = std::move(err_parent);
  child.process_ = std::move(process);
  child.job_ = std::move(job);
  return child;
}

ProcessId current_process_id() noexcept { return ::GetCurrentProcessId(); }

bool process_exists(ProcessId id) noexcept {
  if (id == 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  // Access denied means that the process is there but may not be opened by us.
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // An ended process can still be opened while someone holds a handle to it, so opening it proves
  // nothing; a wait that times out shows that it runs.
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

}  // namespace platform::process
