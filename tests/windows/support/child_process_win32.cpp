// Test children under Wine. Windows programs are started as Windows processes; a Linux program
// (the development site) is started through unix-child.sh, since Wine can start one but hands
// back no handle to wait for it or end it.

#include <windows.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tallyhawk::testing {

namespace {
using platform::win::narrow;
using platform::win::widen;

// Wine's own export: the Linux name of a Windows path.
std::string unix_path(const std::filesystem::path& path) {
  using Fn = char*(CDECL*)(const wchar_t*);
  // The lookup runs once, on the first call. Only Wine's kernel32.dll has this export, so on a
  // real Windows the pointer is null and the next line throws.
  static const auto convert = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) throw std::runtime_error("not running under Wine");
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  char* name = convert(absolute.c_str());
  if (name == nullptr) throw std::runtime_error("no Linux name for " + path.string());
  // The name is copied first, because the buffer belongs to the process heap and is freed on the
  // next line.
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Decides how the constructor starts a program. The extension is compared in lower case, so
// "TOOL.EXE" counts as a Windows program, while a name without an extension takes the Linux path.
bool is_windows_program(const std::filesystem::path& program) {
  auto ext = program.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

// Arguments that name Windows files (C:\...) are given to a Linux program by their Linux names.
std::string for_linux(const std::string& arg) {
  if (arg.size() > 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
      (arg[2] == '\\' || arg[2] == '/'))
    return unix_path(platform::win::utf8_path(arg));
  return arg;
}

// The child's whole environment: this process's own variables with the changes laid over them, as
// one block in the form CreateProcessW reads. An empty value in the changes removes the variable.
std::wstring environment_block(const std::map<std::string, std::string>& changes) {
  std::map<std::wstring, std::wstring> merged;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != 0; e += wcslen(e) + 1) {
    const std::wstring kv = e;
    // The search starts at the second character because Windows keeps entries such as
    // "=C:=C:\dir", whose name itself begins with an equals sign; here the name becomes "=C:".
    const auto eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : changes) {
    const auto key = widen(k);
    // Windows names ignore case: drop every spelling of the name first.
    for (auto it = merged.begin(); it != merged.end();)
      it = _wcsicmp(it->first.c_str(), key.c_str()) == 0 ? merged.erase(it) : std::next(it);
    if (!v.empty()) merged[key] = widen(v);
  }
  std::wstring out;
  // Each entry ends in a null and one more null closes the block: A=1 and B=2 become "A=1", null,
  // "B=2", null, null.
  for (const auto& [k, v] : merged) out += k + L"=" + v + L'\0';
  out += L'\0';
  return out;
}
}  // namespace

// A Windows program is started directly and tracked by its process handle; a Linux one goes
// through the script and is tracked by files named after state_. Later calls tell the two apart by
// whether process_ is null.
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& output_dir) {
  static int counter = 0;
  // Process id plus a running number, such as "1234-2", keeps the output files of several children
  // apart, also when test programs share a directory.
  const auto tag = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
  out_ = output_dir / ("child-" + tag + ".out");
  err_ = output_dir / ("child-" + tag + ".err");

  if (!is_windows_program(program)) {
    state_ = output_dir / ("child-" + tag + ".state");
    std::vector<std::string> wrapped{unix_path(out_), unix_path(err_), unix_path(state_)};
    // The Linux id of this process: Wine's processes are Linux processes too.
    wrapped.push_back(std::to_string(unix_pid()));
    wrapped.push_back(program.generic_string());
    for (const auto& a : args) wrapped.push_back(for_linux(a));
    std::wstring line = platform::win::command_line(L"/bin/sh", {});
    line += L" " + platform::win::quote_argument(widen(UNIX_CHILD_SCRIPT));
    for (const auto& a : wrapped) line += L" " + platform::win::quote_argument(widen(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      throw std::runtime_error("cannot start " + program.string() + ": " + platform::win::last_error_text());
    if (!eventually([&] { return std::filesystem::exists(state_.string() + ".pid"); }, std::chrono::seconds(20)))
      throw std::runtime_error("the Linux program did not start: " + program.string());
    pid_ = std::stoi(read_file(state_.string() + ".pid"));
    return;
  }

  // Two things are needed for the child to get these files: handles marked inheritable here, and
  // TRUE for inheritance in CreateProcessW below. The sharing flags let stdout_text() and
  // stderr_text() open the files while the child still writes.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  platform::win::Handle out(::CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inherit, CREATE_ALWAYS, 0, nullptr));
  platform::win::Handle err(::CreateFileW(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inherit, CREATE_ALWAYS, 0, nullptr));
  platform::win::Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  std::wstring line = platform::win::command_line(program.native(), args);
  std::wstring environment = environment_block(env);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup, &info))
    throw std::runtime_error("cannot start " + program.string() + ": " + platform::win::last_error_text());
  ::CloseHandle(info.hThread);
  // Kept open until the destructor: wait() needs the handle for the exit code, and while it is
  // open Windows does not reuse the process id that signal() matches windows against.
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

// A child whose end wait() has not yet seen is killed here, with up to ten seconds for it to go.
ChildProcess::~ChildProcess() {
  if (!exit_code_) {
    signal(SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (process_ != nullptr) ::CloseHandle(static_cast<HANDLE>(process_));
}

// Returns the exit code, or nothing when the time runs out; a timeout of zero only asks whether
// the child has ended. The first code seen is kept, and from then on signal() does nothing.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  if (process_ != nullptr) {
    if (::WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    exit_code_ = static_cast<int>(code);
    return exit_code_;
  }
  const std::string code_file = state_.string() + ".code";
  if (!eventually([&] { return std::filesystem::exists(code_file); }, timeout)) return std::nullopt;
  exit_code_ = std::stoi(read_file(code_file));
  return exit_code_;
}

// SIGTERM and SIGINT ask a Windows program to close if it has a window; any other signal, or no
// window, ends it by force. SIGKILL, 9, gives code 128 + 9 = 137. A Linux child gets the number
// through a file.
void ChildProcess::signal(int sig) {
  if (exit_code_) return;
  if (process_ != nullptr) {
    // A polite request is WM_CLOSE to the program's top-level windows, as "taskkill" sends it.
    // The system's input-method windows come with a program's first window and never take it:
    // a program that is still starting gets a moment to make a window of its own.
    if (sig == SIGTERM || sig == SIGINT) {
      const auto own_windows = [pid = static_cast<DWORD>(pid_)] {
        struct Search {
          DWORD pid;
          std::vector<HWND> found;
        } search{pid, {}};
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
              auto* s = reinterpret_cast<Search*>(data);
              DWORD owner = 0;
              ::GetWindowThreadProcessId(window, &owner);
              wchar_t cls[32]{};
              ::GetClassNameW(window, cls, 32);
              if (owner == s->pid && wcscmp(cls, L"IME") != 0 && wcscmp(cls, L"MSCTFIME UI") != 0)
                s->found.push_back(window);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
      };
      std::vector<HWND> windows;
      // Stops waiting as soon as a window is found or the process has ended; a child that shows no
      // window within ten seconds is terminated below.
      eventually(
          [&] {
            windows = own_windows();
            return !windows.empty() || ::WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0;
          },
          std::chrono::seconds(10));
      for (HWND window : windows) ::PostMessageW(window, WM_CLOSE, 0, 0);
      if (!windows.empty()) return;
    }
    // Otherwise the child ends at once, with the code the signal gives on Linux.
    ::TerminateProcess(static_cast<HANDLE>(process_), static_cast<UINT>(128 + sig));
    return;
  }
  // Written under another name and then renamed, so that whoever looks for the ".stop" file finds
  // it with the number already complete.
  write_file(state_.string() + ".stop.tmp", std::to_string(sig));
  std::filesystem::rename(state_.string() + ".stop.tmp", state_.string() + ".stop");
}

std::string ChildProcess::stdout_text() const {
  return read_file(out_);
}
std::string ChildProcess::stderr_text() const {
  return read_file(err_);
}

int ChildProcess::unix_pid() {
  // The first field of /proc/self/stat, read by this process itself, is its Linux id.
  std::ifstream stat("Z:\\proc\\self\\stat");
  int pid = 0;
  stat >> pid;
  return pid;
}

// Polls every ten milliseconds. The condition is asked at least once, even with a timeout of zero,
// and once more after the last sleep, so one that comes true during that sleep still counts.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tallyhawk::testing
