/*
 * Starts a child program with its standard input and output on two pipes and its error output sent
 * to NUL, and gives the caller an object that owns the process and the parent's pipe ends. The
 * caller polls for output until it ends, closes the input when the child should see its end, and
 * asks for the exit code without blocking. The cached code tells kill() and the destructor that
 * the child is done.
 */
#include <windows.h>

#include <thread>

#include "platform/piped_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {

class WindowsPipedProcess final : public PipedProcess {
 public:
  WindowsPipedProcess(win::Handle process, win::Handle input, win::Handle output)
      : process_(std::move(process)), input_(std::move(input)), output_(std::move(output)) {}
  ~WindowsPipedProcess() override {
    // The test is whether a code exists, not its value: a child that ended with 0 is left alone,
    // while one still running is ended and waited for.
    if (!exit_code()) kill();
  }

  Read read_output(std::string& into, std::chrono::milliseconds wait) override {
    if (!output_.valid()) return Read::ended;
    // Anonymous pipes have no waitable read: look, and sleep a little, until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr)) {
        output_.reset();
        return Read::ended;
      }
      if (available > 0) {
        char buffer[4096];
        DWORD n = 0;
        // No more is asked for than the peek saw, so the read does not block. With 10000 bytes
        // waiting, three calls hand over 4096, 4096 and 1808.
        if (!::ReadFile(output_.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
          output_.reset();
          return Read::ended;
        }
        into.append(buffer, n);
        return Read::data;
      }
      if (std::chrono::steady_clock::now() >= deadline) return Read::nothing_yet;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void close_input() override { input_.reset(); }

  std::optional<int> exit_code() override {
    if (code_) return code_;
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    // Codes above the int range turn negative: 0xC0000005 comes back as -1073741819.
    code_ = ::GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
    return code_;
  }

  void kill() override {
    if (code_) return;
    ::TerminateProcess(process_.get(), 137);
    ::WaitForSingleObject(process_.get(), INFINITE);
    // A child that ended by itself just before keeps its own code, since the system reports that
    // one; the value set here stands in when the query fails.
    DWORD code = 137;
    ::GetExitCodeProcess(process_.get(), &code);
    code_ = static_cast<int>(code);
  }

 private:
  win::Handle process_;
  win::Handle input_;
  win::Handle output_;
  std::optional<int> code_;
};

}  // namespace

std::expected<std::unique_ptr<PipedProcess>, std::string> start_piped_process(const std::filesystem::path& program,
                                                                              const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) return std::unexpected("pipe: " + win::last_error_text());
  win::Handle child_in(in_read), our_in(in_write);
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return std::unexpected("pipe: " + win::last_error_text());
  // The child's ends close when this function returns. If this process kept child_out open, the
  // pipe would never break and read_output would never report the end.
  win::Handle our_out(out_read), child_out(out_write);
  // Our ends stay here; the child gets only its own.
  ::SetHandleInformation(our_in.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(our_out.get(), HANDLE_FLAG_INHERIT, 0);
  win::Handle null(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));

  // Exactly these three handles are inherited, whatever other threads have open meanwhile.
  HANDLE inherited[3] = {child_in.get(), child_out.get(), null.get()};
  // This first call is expected to fail; it only reports how many bytes the list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attribute_storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  const bool have_list =
      ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  null.valid() ? sizeof inherited : 2 * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in.get();
  startup.StartupInfo.hStdOutput = child_out.get();
  startup.StartupInfo.hStdError = null.valid() ? null.get() : nullptr;
  if (have_list) startup.lpAttributeList = attributes;
  // CreateProcessW may write into the command line, so it gets a modifiable string.
  std::wstring line = win::command_line(program.native(), args);
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
                       nullptr, nullptr, reinterpret_cast<STARTUPINFOW*>(&startup), &info);
  // Taken before the cleanup below, which could overwrite it.
  const DWORD error = ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(attributes);
  if (!started) return std::unexpected(win::error_text(error));
  ::CloseHandle(info.hThread);
  return std::make_unique<WindowsPipedProcess>(win::Handle(info.hProcess), std::move(our_in), std::move(our_out));
}

}  // namespace tallyhawk::platform
