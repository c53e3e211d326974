// Windows paths on this machine (rules in fileapi.h).
#include "Sandbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "Runtime.h"

namespace tarnwick::win32 {

namespace {

// Both backslash and forward slash count as separators, so Windows paths may mix them.
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Uppercases ASCII letters only; every other byte is returned unchanged, so all case-insensitive
// comparisons here fold only a–z.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Control bytes below 0x20 and < > : " | are always rejected; * and ? are rejected only when
// wildcards is false.
bool invalidNameCharacter(char c, bool wildcards) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return true;
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
            return true;
        case '*':
        case '?':
            return !wildcards;
        default:
            return false;
    }
}

// Applies the components of rest to parts. Returns ERROR_SUCCESS or ERROR_INVALID_NAME.
DWORD applyComponents(const std::string& rest, std::vector<std::string>& parts, bool wildcards) {
    // Splits at every separator and keeps empty pieces, so "a\\\\b" gives "a", "", "b" and a
    // leading or trailing separator gives an empty first or last piece; empty pieces are skipped
    // below.
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : rest) {
        if (isSeparator(c)) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    // The index of the last non-empty piece: only there may wildcards stand.
    std::size_t lastNamed = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].empty()) lastNamed = i;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string name = pieces[i];
        if (name.empty() || name == ".") continue;
        // ".." drops the last collected part, and does nothing at the drive root. For example,
        // {Windows, System32} followed by "..\\inf" gives {Windows, inf}.
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        // Characters are checked before trimming, so a name such as "a?. " is still rejected when
        // wildcards are off.
        for (char c : name) {
            if (invalidNameCharacter(c, wildcards && i == lastNamed)) return ERROR_INVALID_NAME;
        }
        // Windows drops trailing dots and spaces of a name.
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        // A name made only of dots and spaces, such as "...", trims to empty and is dropped like
        // ".".
        if (name.empty()) continue;
        parts.push_back(name);
    }
    return ERROR_SUCCESS;
}

// When getcwd fails, the relative path comes back unchanged.
std::string absoluteHostPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
    return std::string(buffer) + "/" + path;
}

// The sandbox folder with links resolved, for recognising a working directory inside it.
std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    // When realpath fails, for example because the folder does not exist yet, the path is used as
    // given.
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    return buffer;
}

// lstat does not follow a final symbolic link, so a link counts as present even when its target is
// missing.
bool lstatOk(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0;
}

// Finds name in folder dir: exactly, else without regard to case. Returns the name found.
bool findEntry(const std::string& dir, const std::string& name, std::string& found) {
    // Trying the exact spelling first avoids reading the whole folder. The fallback scan takes the
    // first case-insensitive match in readdir order, which is unspecified when several names
    // differ only in case.
    struct stat st {};
    if (lstatOk(dir + "/" + name, st)) {
        found = name;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    bool ok = false;
    while (dirent* entry = ::readdir(d)) {
        std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (equalNoCase(candidate, name)) {
            found = candidate;
            ok = true;
            break;
        }
    }
    ::closedir(d);
    return ok;
}

// Creates the folders of parts under base (existing ones found without regard to case), never
// through a link. Best effort: a folder that cannot be made stops it.
void makeFolders(std::string base, const std::vector<std::string>& parts) {
    // An existing entry must be a real directory by lstat; a link, even one to a directory, stops
    // the walk. EEXIST on mkdir is tolerated for a folder that appears meanwhile.
    for (const auto& part : parts) {
        std::string found;
        if (findEntry(base, part, found)) {
            struct stat st {};
            if (!lstatOk(base + "/" + found, st) || !S_ISDIR(st.st_mode)) return;
            base += "/" + found;
        } else {
            base += "/" + part;
            if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return;
        }
    }
}

// Drive C: and the Windows directory with its standard folders, as every Windows system has.
void ensureSystemFolders(const std::string& sandbox) {
    // Runs on each resolvePath of a sandboxed drive, creating the sandbox folder and the system
    // drive's letter folder. It adds the standard folders only when the Windows directory parses
    // and lies on kSystemDrive.
    if (::mkdir(sandbox.c_str(), 0755) != 0 && errno != EEXIST) return;
    std::string drive = sandbox + "/" + std::string(1, kSystemDrive);
    if (::mkdir(drive.c_str(), 0755) != 0 && errno != EEXIST) return;
    WindowsPath windows;
    if (parseWindowsPath(windowsDirectory().c_str(), windows) != ERROR_SUCCESS) return;
    if (windows.drive != kSystemDrive) return;
    // Each entry is split at backslashes and appended to the Windows directory's parts, so
    // "System32\\drivers" adds System32 and then drivers.
    for (const char* sub : {"inf", "System32\\drivers"}) {
        std::vector<std::string> parts = windows.parts;
        std::string rest = sub;
        std::size_t start = 0;
        while (true) {
            std::size_t slash = rest.find('\\', start);
            parts.push_back(rest.substr(start, slash - start));
            // For the last piece slash is npos, and substr(start, npos - start) takes the rest of
            // the string.
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        makeFolders(drive, parts);
    }
}

}  // namespace

// An empty parts list gives just the drive root, such as "C:\\".
std::string WindowsPath::text() const {
    std::string out(1, drive);
    out += ":\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\\';
        out += parts[i];
    }
    return out;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Case-insensitive, where '?' matches exactly one character and '*' any run. For "*.txt" against
// "a.txt", '*' is recorded at mark 0; '.' then fails against 'a', so matching resumes with n = 1,
// where ".txt" matches.
bool wildcardMatch(const std::string& pattern, const std::string& name) {
    // Iterative matching with one backtrack point for the last '*'.
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Translates an errno value to the nearest Win32 code; any errno not listed becomes
// ERROR_GEN_FAILURE.
DWORD errorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP:
            return ERROR_CANT_ACCESS_FILE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// The Runtime lock is held only while reading the store path and is released before cacheMutex is
// taken, so the two are not held together. The result is empty when no store path can be
// determined. For example, "/var/lib/tarnwick/system.db" gives
// "/var/lib/tarnwick/system.db.drives".
std::string sandboxFolder() {
    static std::mutex cacheMutex;
    static std::string lastStore, lastSandbox;
    std::string store;
    {
        Runtime& runtime = Runtime::instance();
        std::lock_guard<std::recursive_mutex> lock(runtime.mutex());
        try {
            store = runtime.path();
        } catch (const StoreError&) {
            return {};
        }
    }
    if (store.empty()) return {};
    std::lock_guard<std::mutex> lock(cacheMutex);
    // A relative store path is taken from the working directory of its first use, so that
    // changing the current directory does not move the sandbox.
    if (store != lastStore) {
        lastStore = store;
        lastSandbox = absoluteHostPath(store) + ".drives";
    }
    return lastSandbox;
}

// A SystemRoot value is normalised through parseWindowsPath, which may use the current directory
// if it is relative. An empty or unparsable value falls back to kDefaultWindowsDirectory.
std::string windowsDirectory() {
    std::string value;
    if (environmentVariable("SystemRoot", value) && !value.empty()) {
        WindowsPath path;
        if (parseWindowsPath(value.c_str(), path) == ERROR_SUCCESS) return path.text();
    }
    return kDefaultWindowsDirectory;
}

// The host working directory maps to kHostDrive, unless it lies in a single-letter folder directly
// inside the sandbox. For example, with the sandbox at "/s", "/s/c/Users" becomes drive C with
// {Users}, while "/home/u" becomes kHostDrive with {home, u}.
DWORD currentDirectoryPath(WindowsPath& out) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return errorFromErrno(errno);
    std::string cwd = buffer;
    std::string sandbox = sandboxFolder();
    WindowsPath path;
    path.drive = kHostDrive;
    std::string rest = cwd;
    if (!sandbox.empty()) {
        // getcwd reports a resolved path, so the sandbox is resolved too before the two are
        // compared.
        std::string prefix = canonical(sandbox) + "/";
        std::size_t at = prefix.size();
        // Only a one-letter component qualifies: "/s/cd" fails because cwd[at + 1] is 'd', not
        // '/'. A letter equal to kHostDrive is also left to the host mapping.
        if (cwd.compare(0, at, prefix) == 0 && cwd.size() > at && isLetter(cwd[at]) &&
            upper(cwd[at]) != kHostDrive && (cwd.size() == at + 1 || cwd[at + 1] == '/')) {
            path.drive = upper(cwd[at]);
            rest = cwd.substr(at + 1);
        }
    }
    std::string piece;
    // Empty pieces from the leading slash or doubled slashes are skipped.
    for (char c : rest) {
        if (c == '/') {
            if (!piece.empty()) path.parts.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) path.parts.push_back(piece);
    out = std::move(path);
    return ERROR_SUCCESS;
}

DWORD currentDirectory(std::string& out) {
    WindowsPath path;
    if (DWORD rc = currentDirectoryPath(path); rc != ERROR_SUCCESS) return rc;
    out = path.text();
    return ERROR_SUCCESS;
}

// The length is checked both on the input and on the final text. Paths starting with two
// separators are rejected as ERROR_BAD_PATHNAME.
DWORD parseWindowsPath(const char* path, WindowsPath& out, bool wildcards) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    std::string s(path);
    if (s.empty()) return ERROR_PATH_NOT_FOUND;
    if (s.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (s.size() >= 2 && isSeparator(s[0]) && isSeparator(s[1])) return ERROR_BAD_PATHNAME;
    WindowsPath result;
    std::string rest;
    // Drive 0 means the current drive. "D:foo" continues from the current directory only when D is
    // the current drive; otherwise it starts at D's root.
    auto fromCurrent = [&](char drive) -> DWORD {
        WindowsPath current;
        if (DWORD rc = currentDirectoryPath(current); rc != ERROR_SUCCESS) return rc;
        if (drive == 0 || drive == current.drive) {
            result = std::move(current);
        } else {
            result.drive = drive;
        }
        return ERROR_SUCCESS;
    };
    if (s.size() >= 2 && isLetter(s[0]) && s[1] == ':') {
        rest = s.substr(2);
        if (rest.empty() || !isSeparator(rest[0])) {
            if (DWORD rc = fromCurrent(upper(s[0])); rc != ERROR_SUCCESS) return rc;
        } else {
            result.drive = upper(s[0]);
        }
    } else if (isSeparator(s[0])) {
        result.drive = kSystemDrive;
        rest = s;
    } else {
        if (DWORD rc = fromCurrent(0); rc != ERROR_SUCCESS) return rc;
        rest = s;
    }
    if (DWORD rc = applyComponents(rest, result.parts, wildcards); rc != ERROR_SUCCESS) return rc;
    // Joining onto the current directory can push the text past MAX_PATH even when the input was
    // short.
    if (result.text().size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    out = std::move(result);
    return ERROR_SUCCESS;
}

DWORD resolvePath(const char* path, HostPath& out, bool wildcards) {
    WindowsPath windows;
    if (DWORD rc = parseWindowsPath(path, windows, wildcards); rc != ERROR_SUCCESS) return rc;
    return resolvePath(windows, out);
}

// kHostDrive maps straight onto the host root, not writable and not sandboxed. Every other drive
// maps to sandbox/<letter>, which must be a real directory by lstat, so a link there fails.
DWORD resolvePath(const WindowsPath& path, HostPath& out) {
    HostPath result;
    result.windows = path;
    std::string base;
    if (path.drive == kHostDrive) {
        base = "";
        result.writable = false;
        result.sandboxed = false;
    } else {
        std::string sandbox = sandboxFolder();
        if (sandbox.empty()) return ERROR_PATH_NOT_FOUND;
        ensureSystemFolders(sandbox);
        base = sandbox + "/" + std::string(1, path.drive);
        struct stat st {};
        if (!lstatOk(base, st) || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        result.writable = true;
        result.sandboxed = true;
    }
    std::string host = base;
    const std::size_t count = path.parts.size();
    // A path with no parts is the drive root itself.
    if (count == 0) {
        result.host = base.empty() ? "/" : base;
        result.exists = true;
        result.isDirectory = true;
        out = std::move(result);
        return ERROR_SUCCESS;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        std::string dir = host.empty() ? "/" : host;
        std::string found;
        // A missing last component still succeeds, with exists false and the caller's spelling, so
        // the caller can create it. A missing intermediate component gives ERROR_PATH_NOT_FOUND.
        if (!findEntry(dir, path.parts[i], found)) {
            if (!last) return ERROR_PATH_NOT_FOUND;
            result.host = host + "/" + path.parts[i];
            result.exists = false;
            out = std::move(result);
            return ERROR_SUCCESS;
        }
        host += "/" + found;
        struct stat linkStat {};
        struct stat targetStat {};
        bool haveLink = lstatOk(host, linkStat);
        bool haveTarget = ::stat(host.c_str(), &targetStat) == 0;
        if (!last) {
            // Inside the sandbox an intermediate link is refused, so a path cannot leave the
            // sandbox through a link; on the host drive links are followed.
            if (result.sandboxed && haveLink && S_ISLNK(linkStat.st_mode)) {
                return ERROR_CANT_ACCESS_FILE;
            }
            if (!haveTarget || !S_ISDIR(targetStat.st_mode)) return ERROR_PATH_NOT_FOUND;
            continue;
        }
        result.host = host;
        result.exists = true;
        // For sandboxed paths the final entry is judged by lstat, so a link to a directory has
        // isDirectory false and linkToDirectory true. On the host, links are followed, and a
        // dangling link still exists.
        if (result.sandboxed) {
            result.isLink = haveLink && S_ISLNK(linkStat.st_mode);
            result.isDirectory = haveLink && S_ISDIR(linkStat.st_mode);
            result.linkToDirectory = result.isLink && haveTarget && S_ISDIR(targetStat.st_mode);
        } else {
            result.exists = haveTarget || haveLink;
            result.isDirectory = haveTarget && S_ISDIR(targetStat.st_mode);
        }
    }
    out = std::move(result);
    return ERROR_SUCCESS;
}

}  // namespace tarnwick::win32
