// Environment variables of the Win32 subset: the process's own, named without regard to case.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Faults.h"
#include "Objects.h"
#include "Sandbox.h"

extern char** environ;

using namespace tarnwick::win32;

namespace {

// Allocated once and never deleted, so the lock stays usable even in calls made while static
// objects are being destroyed; every read and change of the environment in this file takes it.
std::mutex& environmentMutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Names of the variables equal to name without regard to case, as spelt in the environment.
std::vector<std::string> spellings(const std::string& name) {
    std::vector<std::string> found;
    // Walks environ in its own order, so the first name returned is the first matching entry.
    // POSIX names are case-sensitive, so "Path" and "PATH" can both be present, and then both are
    // returned.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Entries without '=' and entries whose name is empty are skipped.
        if (equals == nullptr || equals == *entry) continue;
        std::string candidate(*entry, static_cast<std::size_t>(equals - *entry));
        if (equalNoCase(candidate, name)) found.push_back(candidate);
    }
    return found;
}

// Rejects null, empty and '='-containing names, since an environ entry ends its name at its first
// '='.
bool validName(LPCSTR name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '=') == nullptr;
}

}  // namespace

namespace tarnwick::win32 {

bool environmentVariable(const char* name, std::string& value) {
    if (!validName(name)) return false;
    std::lock_guard<std::mutex> lock(environmentMutex());
    // When several spellings exist, the value of the first one in environ order wins.
    for (const auto& spelling : spellings(name)) {
        if (const char* text = std::getenv(spelling.c_str())) {
            value = text;
            return true;
        }
    }
    return false;
}

}  // namespace tarnwick::win32

extern "C" {

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    // A null, empty or '='-containing name reads as not found rather than as a bad parameter.
    if (!validName(lpName)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::string value;
    if (!environmentVariable(lpName, value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // With value "abc", nSize 3 or a null buffer returns 4, the size needed with the NUL, and
    // copies nothing; nSize 4 copies it and returns 3.
    if (lpBuffer == nullptr || nSize <= value.size()) return static_cast<DWORD>(value.size() + 1);
    std::memcpy(lpBuffer, value.c_str(), value.size() + 1);
    // An empty value returns 0 like a failure, so the last error is set to success to let callers
    // tell the two apart.
    if (value.empty()) SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (!validName(lpName)) return failWith(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(environmentMutex());
    std::vector<std::string> existing = spellings(lpName);
    // An existing variable keeps the spelling of its name, as on Windows.
    std::string name = existing.empty() ? std::string(lpName) : existing.front();
    // Every case variant is removed first, so at most one spelling remains: with "Path" before
    // "PATH" in environ, setting "path" leaves only "Path". A null lpValue stops after this step,
    // which deletes the variable.
    for (const auto& spelling : existing) ::unsetenv(spelling.c_str());
    // A setenv failure is reported as ERROR_NOT_ENOUGH_MEMORY whatever errno says.
    if (lpValue != nullptr && ::setenv(name.c_str(), lpValue, 1) != 0) {
        return failWith(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}

}  // extern "C"
