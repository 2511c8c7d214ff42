// Running the real programs from tests, on Windows: the same harness as on
// POSIX, through CreateProcess, pipes and the Windows file API.
//
// What has no counterpart here: a break that is pending when the program
// starts (Windows has no signal to hold back) and a wrapper program; asking
// for either fails the test. A break ignored at start is a new process group,
// where Ctrl-C is off, as it is for a job started in the background. No
// terminal means no console at all; otherwise the program shares the test's
// console.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/windows/win32.h"
#include "tests/support/run_program.h"

namespace testing_support {
namespace {

void RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  // A junction or directory link goes as the link: what it leads to stays.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    RemoveDirectoryA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

// The folder the test program lies in; the programs are built beside it.
std::string OwnDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string whole(path, length);
  std::size_t slash = whole.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : whole.substr(0, slash);
}

// Reads a pipe to its end.
void Drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) sink.append(buffer, got);
}

// Inheritable handles exist only while one child is being created, so a
// child started from another thread never holds this child's pipes open.
std::mutex g_creating;

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  char base[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  for (;;) {
    char name[64];
    (void)std::snprintf(name, sizeof name, "bbs-test-%lu-%u", GetCurrentProcessId(), counter++);
    std::string path = std::string(base) + name;
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectory failed");
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

bool TempDir::Exists(const std::string& name) const {
  return GetFileAttributesA((*this / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TempDir::MakeOld(const std::string& name) const {
  HANDLE file = CreateFileA((*this / name).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
  ticks.QuadPart -= 60ULL * 10000000ULL;  // a minute, in 100 ns ticks
  const FILETIME old{ticks.LowPart, ticks.HighPart};
  const BOOL set = SetFileTime(file, nullptr, &old, &old);
  CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set the time of " + name);
}

std::map<std::string, std::string> TempDir::Contents() const {
  std::map<std::string, std::string> contents;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return contents;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    contents[name] =
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "<dir>" : Read(name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return contents;
}

std::string ProgramPath(const std::string& name) { return OwnDirectory() + "\\" + name + ".exe"; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  if (options.breakPending)
    throw std::runtime_error("a pending break has no counterpart on Windows");
  if (!options.wrapper.empty()) throw std::runtime_error("wrappers are not available on Windows");

  // The command line as a DOS user types it: the programs split it at blanks
  // themselves, so the arguments go in unquoted.
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& arg : args) commandLine += " " + arg;

  HANDLE outRead = nullptr;
  HANDLE errRead = nullptr;
  PROCESS_INFORMATION process = {};
  {
    std::lock_guard<std::mutex> lock(g_creating);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE outWrite = nullptr;
    HANDLE errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) ||
        !CreatePipe(&errRead, &errWrite, &inheritable, 0))
      throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (options.stdoutClosedPipe) {
      HANDLE deadRead = nullptr;
      CloseHandle(outWrite);
      if (!CreatePipe(&deadRead, &outWrite, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
      CloseHandle(deadRead);
    }
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    DWORD flags = 0;
    if (options.noTerminal) flags |= DETACHED_PROCESS;
    if (options.breakIgnored) flags |= CREATE_NEW_PROCESS_GROUP;
    const char* directory =
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    // Wine under load now and then fails to start a process with an internal
    // error (1359) before the program runs at all; a few more tries, a moment
    // apart, start it. Any other error, or one that stays, is the test's.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                               nullptr, directory, &startup, &process);
      error = GetLastError();
      if (started || error != ERROR_INTERNAL_ERROR) break;
      Sleep(200);
    }
    CloseHandle(input);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
      CloseHandle(outRead);
      CloseHandle(errRead);
      throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) +
                               ")");
    }
  }
  CloseHandle(process.hThread);
  if (options.whileRunning) options.whileRunning(static_cast<int>(process.dwProcessId));

  RunResult result;
  // Both pipes are drained together so neither can fill up and stall the child.
  std::thread errors([&] { Drain(errRead, result.errors); });
  Drain(outRead, result.output);
  errors.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // A crash ends with an NTSTATUS (0xC0000005 and so on), never within 0..255.
  result.exitCode = static_cast<int>(code);
  return result;
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
