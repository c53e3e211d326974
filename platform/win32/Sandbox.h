// Windows paths on this machine: the sandbox that holds the simulated drives, and the mapping of
// Windows paths to paths of this machine (the rules are documented in fileapi.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tarnwick::win32 {

// The drive that is this machine's own file system (read-only).
constexpr char kHostDrive = 'Z';
// The drive of rooted paths without a drive letter, and of the default Windows directory.
constexpr char kSystemDrive = 'C';
constexpr const char* kDefaultWindowsDirectory = "C:\\WINNT";

// A full Windows path split up: drive letter (upper case) and components.
struct WindowsPath {
    char drive = kSystemDrive;
    std::vector<std::string> parts;

    // "X:\a\b" ("X:\" for the root).
    std::string text() const;
};

// Normalises path (relative to the current directory) into a full Windows path. wildcards
// allows '*' and '?' in the last component. Returns ERROR_SUCCESS or the Win32 error.
DWORD parseWindowsPath(const char* path, WindowsPath& out, bool wildcards = false);

// What a Windows path is on this machine.
struct HostPath {
    WindowsPath windows;
    std::string host;        // the path on this machine (existing components with their case)
    bool writable = false;   // false on the host drive
    bool sandboxed = false;  // on a sandbox drive: links are not followed
    bool exists = false;     // the last component exists (as a link, when it is one)
    bool isDirectory = false;
    bool isLink = false;
    bool linkToDirectory = false;
};

// Resolves a Windows path. Fails with ERROR_PATH_NOT_FOUND when a folder on the way is missing
// or not a folder, ERROR_CANT_ACCESS_FILE when it is a link inside the sandbox, or the errors of
// parseWindowsPath. A missing last component is not an error (exists is false).
DWORD resolvePath(const char* path, HostPath& out, bool wildcards = false);
DWORD resolvePath(const WindowsPath& path, HostPath& out);

// The sandbox folder of the process's store ("<store path>.drives"); empty when the store path
// cannot be determined.
std::string sandboxFolder();

// The process's current directory as a Windows path.
DWORD currentDirectory(std::string& out);
DWORD currentDirectoryPath(WindowsPath& out);

// The Windows directory (see GetWindowsDirectoryA).
std::string windowsDirectory();

// The environment variable, looked up without regard to case; false when it is not set.
bool environmentVariable(const char* name, std::string& value);

// Win32 error for an errno value of a file operation.
DWORD errorFromErrno(int error);

// Case-insensitive ASCII comparison, and wildcard matching ('*', '?') without regard to case.
bool equalNoCase(const std::string& a, const std::string& b);
bool wildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace tarnwick::win32
