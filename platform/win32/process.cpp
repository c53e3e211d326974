// Processes, handles and modules of the Win32 subset (see processthreadsapi.h, synchapi.h,
// handleapi.h and libloaderapi.h).
#include <fcntl.h>
#include <newdev.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Faults.h"
#include "Objects.h"
#include "Sandbox.h"

// The spawned process gets this process's whole environment; a caller-supplied environment block
// is refused in `CreateProcessA`.
extern char** environ;

// Declared here so that its address can go into `kExports`.
extern "C" DWORD WINAPI CMP_WaitNoPendingInstallEvents(DWORD dwTimeout);

using namespace tarnwick::win32;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits a command line by the rules of Windows programs' start-up code.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    // An empty or all-blank line gives no arguments at all; `CreateProcessA` then falls back on
    // the application name or fails.
    if (i >= line.size()) return args;
    // The program name: quoted up to the next quote, else up to white space; no escapes.
    std::string first;
    if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') first += line[i++];
        // A missing closing quote makes the name take the rest of the line.
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !isBlank(line[i])) first += line[i++];
    }
    args.push_back(first);
    while (true) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            // Backslashes are literal unless a quote follows them. Before a quote, each pair gives
            // one backslash, and an odd one makes the quote literal. Example: `a\\\"b` (3
            // backslashes) gives `a\"b`, while `c:\dir\` stays as written.
            if (line[i] == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (line[i] == '"') {
                // Inside quotes, `""` gives one literal quote and stays quoted: `"a""b"` gives
                // `a"b`.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        // Pushed even when empty, so `""` yields an empty argument instead of being dropped.
        args.push_back(arg);
    }
    return args;
}

// A child ended by a signal gets 0xC0000000 plus the signal number, so signal 11 gives 0xC000000B.
// A status that is neither an exit nor a signal reads as still active.
DWORD exitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 0xC0000000U + static_cast<DWORD>(WTERMSIG(status));
    return STILL_ACTIVE;
}

// Polls (or, with block, waits for) the process; records its end. Returns whether it ended.
bool reap(HANDLE handle, bool block) {
    pid_t pid = -1;
    bool ended = false;
    // False for a handle that is not a process.
    if (!Objects::instance().with<ProcessObject>(handle, [&](ProcessObject& process) {
            pid = process.pid;
            ended = process.ended;
        })) {
        return false;
    }
    // An already recorded end must not reach `waitpid`, because the pid is gone once collected.
    if (ended) return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // `done` is 0 when a WNOHANG poll finds the child still running, or -1 when another thread
    // already collected it; the recorded flag decides which.
    if (done != pid) {
        // Another thread may have collected it meanwhile.
        Objects::instance().with<ProcessObject>(handle, [&](ProcessObject& p) { ended = p.ended; });
        return ended;
    }
    Objects::instance().with<ProcessObject>(handle, [&](ProcessObject& process) {
        process.ended = true;
        process.exitCode = exitCodeOf(status);
    });
    return true;
}

struct KnownModule {
    const char* module;
    const char* name;
    FARPROC function;
};

// Lets functions of different signatures share one table; a caller must cast the pointer back to
// the true type before calling it.
template <class F>
FARPROC asFarProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

// The only names `GetProcAddress` can resolve, matched with case.
const KnownModule kExports[] = {
    {"setupapi.dll", "CMP_WaitNoPendingInstallEvents", asFarProc(&CMP_WaitNoPendingInstallEvents)},
    {"newdev.dll", "UpdateDriverForPlugAndPlayDevicesA",
     asFarProc(&UpdateDriverForPlugAndPlayDevicesA)},
};

// Lowercase names that `LoadLibraryA` accepts. Modules with no entry in `kExports` load but
// resolve no procedure.
const char* const kModules[] = {"setupapi.dll", "cfgmgr32.dll", "newdev.dll",
                                "kernel32.dll", "advapi32.dll", "user32.dll"};

}  // namespace

extern "C" {

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    (void)bInheritHandles;
    (void)dwCreationFlags;
    (void)lpStartupInfo;
    // An injected fault fails the call before any argument is checked.
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (lpProcessInformation == nullptr || lpEnvironment != nullptr ||
        (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    // The arguments always come from the command line. An application name only replaces the
    // program path, and becomes the sole argument when the line is empty.
    std::vector<std::string> args = splitCommandLine(lpCommandLine != nullptr ? lpCommandLine : "");
    std::string program;
    if (lpApplicationName != nullptr) {
        program = lpApplicationName;
        if (args.empty()) args.push_back(program);
    } else {
        if (args.empty() || args[0].empty()) return failWith(ERROR_FILE_NOT_FOUND);
        program = args[0];
        // ".exe" is added only when the last path part has no dot and no application name was
        // given. So `tools\setup` and `a.d\run` both get ".exe", and `run.bat` does not.
        std::size_t lastPart = program.find_last_of("\\/");
        std::size_t dot = program.find_last_of('.');
        if (dot == std::string::npos || (lastPart != std::string::npos && dot < lastPart)) {
            program += ".exe";
        }
    }
    HostPath image;
    if (DWORD rc = resolvePath(program.c_str(), image); rc != ERROR_SUCCESS) return failWith(rc);
    if (!image.exists) return failWith(ERROR_FILE_NOT_FOUND);
    if (image.isLink) return failWith(ERROR_CANT_ACCESS_FILE);
    if (image.isDirectory) return failWith(ERROR_ACCESS_DENIED);
    std::string directory;
    if (lpCurrentDirectory != nullptr) {
        HostPath dir;
        if (DWORD rc = resolvePath(lpCurrentDirectory, dir); rc != ERROR_SUCCESS) {
            return failWith(rc);
        }
        if (!dir.exists || !dir.isDirectory) return failWith(ERROR_DIRECTORY);
        directory = dir.host;
    }

    std::vector<char*> argv;
    // These pointers point into `args`, which lives until after `posix_spawn`.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, image.host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // `posix_spawn` returns an errno value instead of setting errno.
    if (rc != 0) return failWith(errorFromErrno(rc));

    ProcessObject process;
    process.pid = pid;
    lpProcessInformation->hProcess = Objects::instance().add(process);
    // The thread handle is a placeholder; the thread id reuses the pid.
    lpProcessInformation->hThread = Objects::instance().add(ThreadObject{});
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// Accepts only process handles. INFINITE blocks in one `waitpid`; any other timeout polls every 2
// ms. A timeout of 0 polls once and reports WAIT_TIMEOUT if the child is still running.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return WAIT_FAILED;
    }
    bool isProcess = Objects::instance().with<ProcessObject>(hHandle, [](ProcessObject&) {});
    if (!isProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (dwMilliseconds == INFINITE) {
        reap(hHandle, true);
        return WAIT_OBJECT_0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (!reap(hHandle, false)) {
        if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (lpExitCode == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    // The pseudo-handle of this process always reads as still active.
    if (hProcess == GetCurrentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    // A poll first, so that a child which has just ended reports its code.
    reap(hProcess, false);
    bool found = Objects::instance().with<ProcessObject>(
        hProcess, [&](ProcessObject& process) { *lpExitCode = process.exitCode; });
    if (!found) return failWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

// The value -1 is never stored in `Objects`; `CloseHandle` returns TRUE for it.
HANDLE GetCurrentProcess(void) {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(::getpid());
}

BOOL CloseHandle(HANDLE hObject) {
    if (hObject == GetCurrentProcess()) return TRUE;
    // `take` removes the handle, so closing it a second time fails with ERROR_INVALID_HANDLE.
    std::optional<Object> object = Objects::instance().take(hObject);
    if (!object) return failWith(ERROR_INVALID_HANDLE);
    if (auto* file = std::get_if<FileObject>(&*object)) {
        ::close(file->fd);
    } else if (auto* process = std::get_if<ProcessObject>(&*object)) {
        if (!process->ended) {
            // Collect it if it has ended; one still running goes on, as on Windows.
            int status = 0;
            ::waitpid(process->pid, &status, WNOHANG);
        }
    }
    return TRUE;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return nullptr;
    }
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Drops any directory, lowercases ASCII letters and adds ".dll" when there is no dot, so
    // `C:\Win\SETUPAPI` matches as `setupapi.dll`.
    std::string name = lpLibFileName;
    std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.find('.') == std::string::npos) name += ".dll";
    for (const char* known : kModules) {
        if (name == known) {
            // Each call adds a fresh handle, so two loads of one module give two handles, each to
            // be freed.
            return reinterpret_cast<HMODULE>(Objects::instance().add(ModuleObject{name}));
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return nullptr;
    }
    std::string module;
    if (!Objects::instance().with<ModuleObject>(reinterpret_cast<HANDLE>(hModule),
                                                [&](ModuleObject& m) { module = m.name; })) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Names only: an "ordinal" (a small number in place of the pointer) is not provided.
    if (lpProcName == nullptr || reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A lookup needs both the module name and the exact, case-sensitive procedure name.
    for (const auto& entry : kExports) {
        if (module == entry.module && std::strcmp(lpProcName, entry.name) == 0) {
            return entry.function;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (!Objects::instance().takeIf<ModuleObject>(reinterpret_cast<HANDLE>(hLibModule))) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

}  // extern "C"
