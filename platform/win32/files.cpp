// Files and directories of the Win32 subset, inside the sandbox (rules in fileapi.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Faults.h"
#include "Objects.h"
#include "RegistryTables.h"
#include "Sandbox.h"

using namespace tarnwick::win32;

namespace {

// Error path for functions that return handles, whose failure value is INVALID_HANDLE_VALUE rather
// than null.
HANDLE failHandle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Copies text with the usual size convention: the length without the NUL, or the size needed
// (with the NUL) when the buffer is too small.
DWORD copyOut(const std::string& text, LPSTR buffer, DWORD size) {
    // For "C:\W", four characters: size 4 returns 5 and copies nothing; size 5 copies all five
    // bytes and returns 4. A null buffer always returns the needed size.
    if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Only the owner's write bit decides read-only; group and other bits are ignored.
bool ownerWritable(const struct stat& st) {
    return (st.st_mode & S_IWUSR) != 0;
}

// When stat fails, errno is left for the caller to translate.
DWORD attributesOf(const HostPath& path) {
    struct stat st {};
    // Links are described from the resolve result, without touching the host: a reparse point,
    // plus directory when the link leads to one.
    if (path.isLink) {
        return FILE_ATTRIBUTE_REPARSE_POINT | (path.linkToDirectory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    if (::stat(path.host.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Directories never carry the read-only bit.
    if (!S_ISDIR(st.st_mode) && !ownerWritable(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// A missing file, told apart from a missing folder on the way (which resolvePath reports).
DWORD resolveExisting(const char* name, HostPath& path) {
    if (DWORD rc = resolvePath(name, path); rc != ERROR_SUCCESS) return rc;
    return path.exists ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
}

FILETIME fileTime(const struct timespec& ts) {
    // Seconds and nanoseconds are merged into nanoseconds: 2 s and 5 ns give 2000000005.
    return toFileTime(static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

// True only for an existing regular file, not a link, whose owner write bit is clear; callers use
// it to refuse writing, truncation and deletion.
bool readOnlyFile(const HostPath& path) {
    struct stat st {};
    return path.exists && !path.isLink && ::stat(path.host.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && !ownerWritable(st);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    // Keeps writing after short writes and retries on EINTR; when it returns false, errno holds
    // the cause.
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Mixed into the starting number of GetTempFileNameA so calls within the same clock tick start at
// different numbers; atomic because threads share it.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

extern "C" {

// Each exported function here first asks nextCallFault; a code other than success becomes the last
// error and the call does nothing else.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    std::string current;
    if (DWORD rc = currentDirectory(current); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return 0;
    }
    return copyOut(current, lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    HostPath path;
    if (DWORD rc = resolveExisting(lpPathName, path); rc != ERROR_SUCCESS) return failWith(rc);
    // Links are refused even when they lead to a directory.
    if (path.isLink) return failWith(ERROR_CANT_ACCESS_FILE);
    if (!path.isDirectory) return failWith(ERROR_DIRECTORY);
    // chdir changes the host working directory of the whole process, not just of the calling
    // thread.
    if (::chdir(path.host.c_str()) != 0) return failWith(errorFromErrno(errno));
    return TRUE;
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    WindowsPath path;
    // Only parses the name; the file need not exist.
    if (DWORD rc = parseWindowsPath(lpFileName, path, true); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return 0;
    }
    std::string text = path.text();
    DWORD result = copyOut(text, lpBuffer, nBufferLength);
    // The file part is set only when the text was copied, that is when the result is its length.
    // It points just after the last backslash, so "C:\d\f.txt" yields "f.txt", and a path with no
    // parts yields null.
    if (lpFilePart != nullptr && result == text.size()) {
        *lpFilePart = path.parts.empty() ? nullptr : lpBuffer + text.find_last_of('\\') + 1;
    }
    return result;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return INVALID_FILE_ATTRIBUTES;
    }
    HostPath path;
    if (DWORD rc = resolveExisting(lpFileName, path); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = attributesOf(path);
    // errno still holds the stat failure from attributesOf.
    if (attributes == INVALID_FILE_ATTRIBUTES) SetLastError(errorFromErrno(errno));
    return attributes;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    HostPath path;
    if (DWORD rc = resolveExisting(lpFileName, path); rc != ERROR_SUCCESS) return failWith(rc);
    // The writable check comes before the link check, so a write-protected link fails rather than
    // succeeding.
    if (!path.writable) return failWith(ERROR_WRITE_PROTECT);
    if (path.isLink) return TRUE;  // a link has no permissions of its own
    struct stat st {};
    if (::stat(path.host.c_str(), &st) != 0) return failWith(errorFromErrno(errno));
    // Keeps permission and special bits only. Setting read-only clears all three write bits, 0664
    // becoming 0444; clearing it adds only the owner's, 0444 becoming 0644. Other attribute bits
    // are ignored.
    mode_t mode = st.st_mode & 07777;
    if ((dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
        mode |= S_IWUSR;
    }
    if (::chmod(path.host.c_str(), mode) != 0) return failWith(errorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    HostPath path;
    if (DWORD rc = resolveExisting(lpFileName, path); rc != ERROR_SUCCESS) return failWith(rc);
    if (!path.writable) return failWith(ERROR_WRITE_PROTECT);
    // A link to a directory counts as a directory here; a link to a file is removed itself, since
    // unlink does not follow it.
    if (path.isDirectory || path.linkToDirectory) return failWith(ERROR_ACCESS_DENIED);
    if (readOnlyFile(path)) return failWith(ERROR_ACCESS_DENIED);
    if (::unlink(path.host.c_str()) != 0) return failWith(errorFromErrno(errno));
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    (void)lpSecurityAttributes;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    HostPath path;
    // resolvePath rather than resolveExisting, because the target must be missing; a missing
    // parent still comes back as an error from resolvePath.
    if (DWORD rc = resolvePath(lpPathName, path); rc != ERROR_SUCCESS) return failWith(rc);
    if (!path.writable) return failWith(ERROR_WRITE_PROTECT);
    if (path.exists) return failWith(ERROR_ALREADY_EXISTS);
    if (::mkdir(path.host.c_str(), 0755) != 0) {
        // EEXIST can still occur if the name appeared after the check.
        return failWith(errno == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS)
                                        : errorFromErrno(errno));
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    HostPath path;
    if (DWORD rc = resolveExisting(lpPathName, path); rc != ERROR_SUCCESS) return failWith(rc);
    if (!path.writable) return failWith(ERROR_WRITE_PROTECT);
    // A path with no parts is the root of a drive and is never removed.
    if (path.windows.parts.empty()) return failWith(ERROR_ACCESS_DENIED);
    if (path.isLink) {
        if (!path.linkToDirectory) return failWith(ERROR_DIRECTORY);
        // Only the link is removed; its target directory and contents stay.
        if (::unlink(path.host.c_str()) != 0) return failWith(errorFromErrno(errno));
        return TRUE;
    }
    if (!path.isDirectory) return failWith(ERROR_DIRECTORY);
    if (::rmdir(path.host.c_str()) != 0) {
        // POSIX allows rmdir to report a non-empty directory with either errno.
        return failWith(errno == ENOTEMPTY || errno == EEXIST
                            ? static_cast<DWORD>(ERROR_DIR_NOT_EMPTY)
                            : errorFromErrno(errno));
    }
    return TRUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failHandle(fault);
    // GENERIC_ALL counts as both read and write; other access bits grant neither and give a
    // read-only descriptor.
    const bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    int flags = O_CLOEXEC;
    // Maps the Win32 disposition onto open flags; TRUNCATE_EXISTING without write access and
    // unknown dispositions are rejected.
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!write) return failHandle(ERROR_INVALID_PARAMETER);
            flags |= O_TRUNC;
            break;
        default:
            return failHandle(ERROR_INVALID_PARAMETER);
    }
    HostPath path;
    if (DWORD rc = resolvePath(lpFileName, path); rc != ERROR_SUCCESS) return failHandle(rc);
    // Creating or truncating counts as a change even without write access, and any change needs a
    // writable location.
    const bool changes = write || (flags & (O_CREAT | O_TRUNC)) != 0;
    if (changes && !path.writable) return failHandle(ERROR_WRITE_PROTECT);
    if (path.exists) {
        if (dwCreationDisposition == CREATE_NEW) return failHandle(ERROR_FILE_EXISTS);
        // Existing links cannot be opened as files, whatever they lead to.
        if (path.isLink) return failHandle(ERROR_CANT_ACCESS_FILE);
        if (path.isDirectory) return failHandle(ERROR_ACCESS_DENIED);
        if ((write || (flags & O_TRUNC) != 0) && readOnlyFile(path)) {
            return failHandle(ERROR_ACCESS_DENIED);
        }
    } else if ((flags & O_CREAT) == 0) {
        // Without O_CREAT a missing file is reported here rather than by open.
        return failHandle(ERROR_FILE_NOT_FOUND);
    }
    // For sandboxed paths, O_NOFOLLOW makes open fail if the last component is a link by the time
    // it is opened.
    if (path.sandboxed) flags |= O_NOFOLLOW;
    flags |= read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
    // Mode 0644, before the umask, applies only when the file is created.
    int fd = ::open(path.host.c_str(), flags, 0644);
    if (fd < 0) {
        return failHandle(errno == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS)
                                          : errorFromErrno(errno));
    }
    // The handle keeps the descriptor and the granted access, which ReadFile and WriteFile check.
    HANDLE handle = Objects::instance().add(FileObject{fd, read, write});
    const bool existed = path.exists && (dwCreationDisposition == CREATE_ALWAYS ||
                                         dwCreationDisposition == OPEN_ALWAYS);
    // The last error is set on success too: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS
    // found the file, success otherwise.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    // Zeroed first so every failure reports no bytes, even after a partial read.
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    DWORD error = ERROR_SUCCESS;
    // The lambda cannot return from ReadFile, so it records the error, and the result is decided
    // once with reports whether the handle was found.
    bool found = Objects::instance().with<FileObject>(hFile, [&](FileObject& file) {
        if (!file.canRead) {
            error = ERROR_ACCESS_DENIED;
            return;
        }
        std::size_t total = 0;
        auto* out = static_cast<char*>(lpBuffer);
        // Loops until the request is met or end of file; reading at end of file succeeds with a
        // count of 0, and a short count means the end was reached.
        while (total < nNumberOfBytesToRead) {
            ssize_t n = ::read(file.fd, out + total, nNumberOfBytesToRead - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errorFromErrno(errno);
                return;
            }
            if (n == 0) break;
            total += static_cast<std::size_t>(n);
        }
        if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(total);
    });
    if (!found) return failWith(ERROR_INVALID_HANDLE);
    if (error != ERROR_SUCCESS) return failWith(error);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    DWORD error = ERROR_SUCCESS;
    bool found = Objects::instance().with<FileObject>(hFile, [&](FileObject& file) {
        if (!file.canWrite) {
            error = ERROR_ACCESS_DENIED;
            return;
        }
        // Either everything is written and counted or the call fails; bytes written before a
        // failure are not reported.
        if (!writeAll(file.fd, static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite)) {
            error = errorFromErrno(errno);
            return;
        }
        if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    });
    if (!found) return failWith(ERROR_INVALID_HANDLE);
    if (error != ERROR_SUCCESS) return failWith(error);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return INVALID_FILE_SIZE;
    }
    DWORD error = ERROR_SUCCESS;
    unsigned long long size = 0;
    bool found = Objects::instance().with<FileObject>(hFile, [&](FileObject& file) {
        struct stat st {};
        if (::fstat(file.fd, &st) != 0) {
            error = errorFromErrno(errno);
            return;
        }
        size = static_cast<unsigned long long>(st.st_size);
    });
    if (!found) error = ERROR_INVALID_HANDLE;
    // A size of 4 GiB or more cannot be returned without the high part, so the call fails then; 5
    // GiB, 0x140000000, gives high 1 and low 0x40000000.
    if (error == ERROR_SUCCESS && lpFileSizeHigh == nullptr && (size >> 32) != 0) {
        error = ERROR_INVALID_PARAMETER;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // Success is stated explicitly because a low part of 0xFFFFFFFF equals INVALID_FILE_SIZE and
    // callers must check the last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xffffffffU);
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failHandle(fault);
    if (lpFindFileData == nullptr) return failHandle(ERROR_INVALID_PARAMETER);
    WindowsPath pattern;
    if (DWORD rc = parseWindowsPath(lpFileName, pattern, true); rc != ERROR_SUCCESS) {
        return failHandle(rc);
    }
    // The last part is the wildcard and the rest the folder; a pattern with no parts has nothing
    // to match.
    if (pattern.parts.empty()) return failHandle(ERROR_FILE_NOT_FOUND);
    std::string wildcard = pattern.parts.back();
    WindowsPath folder = pattern;
    folder.parts.pop_back();
    HostPath dir;
    if (DWORD rc = resolvePath(folder, dir); rc != ERROR_SUCCESS) return failHandle(rc);
    if (!dir.exists || !dir.isDirectory) {
        return failHandle(dir.isLink ? ERROR_CANT_ACCESS_FILE : ERROR_PATH_NOT_FOUND);
    }
    DIR* d = ::opendir(dir.host.c_str());
    if (d == nullptr) return failHandle(errorFromErrno(errno));
    FindObject find;
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        // "." and ".." are listed in every folder except the root, which has neither on Windows.
        if ((name == "." || name == "..") && folder.parts.empty()) continue;
        // Longer names are skipped so the copy into cFileName, MAX_PATH bytes, always fits with
        // its NUL.
        if (name.size() >= MAX_PATH || !wildcardMatch(wildcard, name)) continue;
        WIN32_FIND_DATAA data{};
        std::string host = dir.host + "/" + name;
        struct stat linkStat {};
        struct stat st {};
        // An entry that vanished since readdir is skipped.
        if (::lstat(host.c_str(), &linkStat) != 0) continue;
        bool haveTarget = ::stat(host.c_str(), &st) == 0;
        // In the sandbox a link is shown as a reparse point with its own times and no size, plus
        // directory when its target is one.
        if (dir.sandboxed && S_ISLNK(linkStat.st_mode) && name != "." && name != "..") {
            data.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
            if (haveTarget && S_ISDIR(st.st_mode))
                data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
            st = linkStat;
        } else {
            // Elsewhere links are followed; a dangling link falls back to the link's own data.
            if (!haveTarget) st = linkStat;
            // Directories report no size and are never read-only.
            if (S_ISDIR(st.st_mode)) {
                data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            } else {
                if (!ownerWritable(st)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
                auto size = static_cast<unsigned long long>(st.st_size);
                data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
                data.nFileSizeLow = static_cast<DWORD>(size & 0xffffffffU);
            }
            if (data.dwFileAttributes == 0) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        data.ftCreationTime = fileTime(st.st_ctim);
        data.ftLastAccessTime = fileTime(st.st_atim);
        data.ftLastWriteTime = fileTime(st.st_mtim);
        std::memcpy(data.cFileName, name.c_str(), name.size() + 1);
        // Every match is read now, so later changes to the folder do not show in FindNextFileA.
        find.entries.push_back(data);
    }
    ::closedir(d);
    // No match makes FindFirstFileA fail without creating a handle.
    if (find.entries.empty()) return failHandle(ERROR_FILE_NOT_FOUND);
    // Name order without regard to case, "." and ".." first, as NTFS lists a folder.
    std::sort(find.entries.begin(), find.entries.end(),
              [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
                  return strcasecmp(a.cFileName, b.cFileName) < 0;
              });
    *lpFindFileData = find.entries.front();
    // The first entry is returned now, so the handle resumes at index 1.
    find.next = 1;
    HANDLE handle = Objects::instance().add(std::move(find));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (lpFindFileData == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    bool more = false;
    bool found = Objects::instance().with<FindObject>(hFindFile, [&](FindObject& find) {
        // Leaving more false turns the end of the list into ERROR_NO_MORE_FILES.
        if (find.next >= find.entries.size()) return;
        *lpFindFileData = find.entries[find.next++];
        more = true;
    });
    if (!found) return failWith(ERROR_INVALID_HANDLE);
    if (!more) return failWith(ERROR_NO_MORE_FILES);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    // Only a handle that takeIf accepts as a FindObject is released; any other handle is reported
    // invalid.
    if (!Objects::instance().takeIf<FindObject>(hFindFile)) return failWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    HostPath source;
    if (DWORD rc = resolveExisting(lpExistingFileName, source); rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    // The source must be a regular file reached directly; links and directories are refused.
    if (source.isLink) return failWith(ERROR_CANT_ACCESS_FILE);
    if (source.isDirectory) return failWith(ERROR_ACCESS_DENIED);
    HostPath target;
    if (DWORD rc = resolvePath(lpNewFileName, target); rc != ERROR_SUCCESS) return failWith(rc);
    if (!target.writable) return failWith(ERROR_WRITE_PROTECT);
    if (target.exists) {
        if (bFailIfExists) return failWith(ERROR_FILE_EXISTS);
        if (target.isLink) return failWith(ERROR_CANT_ACCESS_FILE);
        // Without bFailIfExists an existing target is overwritten unless it is a link, a directory
        // or read-only.
        if (target.isDirectory || readOnlyFile(target)) return failWith(ERROR_ACCESS_DENIED);
    }
    // The source follows links on the host except in the sandbox.
    int in =
        ::open(source.host.c_str(), O_RDONLY | O_CLOEXEC | (source.sandboxed ? O_NOFOLLOW : 0));
    if (in < 0) return failWith(errorFromErrno(errno));
    struct stat st {};
    // The opened descriptor is checked again, so whatever the name leads to by now must be a
    // regular file.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return failWith(ERROR_ACCESS_DENIED);
    }
    // The target is opened with O_NOFOLLOW, so a link as last component fails; O_EXCL repeats the
    // bFailIfExists check at open time, and EEXIST becomes ERROR_FILE_EXISTS.
    int out = ::open(
        target.host.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (bFailIfExists ? O_EXCL : 0), 0644);
    if (out < 0) {
        DWORD error =
            errno == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS) : errorFromErrno(errno);
        ::close(in);
        return failWith(error);
    }
    // Copies in 64 KiB blocks, retrying reads interrupted by signals.
    char buffer[65536];
    DWORD error = ERROR_SUCCESS;
    while (true) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errorFromErrno(errno);
            break;
        }
        if (n == 0) break;
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
            error = errorFromErrno(errno);
            break;
        }
    }
    // A read-only source gives a read-only copy; the bits are changed only after all data is
    // written, through the open descriptor.
    if (error == ERROR_SUCCESS && !ownerWritable(st)) ::fchmod(out, 0444);
    ::close(in);
    // A failing close counts as a failed copy, as written data may not have reached the file.
    if (::close(out) != 0 && error == ERROR_SUCCESS) error = errorFromErrno(errno);
    if (error != ERROR_SUCCESS) {
        ::unlink(target.host.c_str());  // no half-copied file is left behind
        return failWith(error);
    }
    return TRUE;
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                      LPSTR lpTempFileName) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // An empty folder stays empty, giving a bare name; otherwise a backslash is added unless
    // either slash already ends it.
    std::string folder = lpPathName;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    // At most three prefix characters are used.
    std::string prefix = lpPrefixString != nullptr ? std::string(lpPrefixString).substr(0, 3) : "";
    auto nameFor = [&](unsigned number) {
        char hex[16];
        // The number is written in upper-case hex from its low 16 bits: folder "C:\T", prefix
        // "abcd" and number 26 give "C:\T\abc1A.tmp".
        std::snprintf(hex, sizeof hex, "%X", number & 0xffffU);
        return folder + prefix + hex + ".tmp";
    };
    // With a nonzero uUnique only the name is built; no file is created or checked, and the low 16
    // bits are returned.
    if (uUnique != 0) {
        std::string name = nameFor(uUnique);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique & 0xffffU;
    }
    auto now =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() & 0xffff);
    // The start mixes the clock, the process id and the counter to spread callers over the number
    // range.
    unsigned start =
        (now + static_cast<unsigned>(::getpid()) + g_tempCounter.fetch_add(1)) & 0xffffU;
    for (unsigned attempt = 0; attempt < 0xffffU; ++attempt) {
        // Maps start plus attempt into 1 to 0xFFFF, never 0, which would mean failure: start
        // 0xFFFE gives 0xFFFF at attempt 0 and 1 at attempt 1. The loop tries each of the 0xFFFF
        // numbers once.
        unsigned number = (start + attempt) % 0xffffU + 1;  // 1 to 0xFFFF
        std::string name = nameFor(number);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        HostPath path;
        if (DWORD rc = resolvePath(name.c_str(), path); rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return 0;
        }
        if (!path.writable) {
            SetLastError(ERROR_WRITE_PROTECT);
            return 0;
        }
        // O_EXCL creates and reserves the name in one step; an existing file moves on to the next
        // number.
        int fd =
            ::open(path.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            SetLastError(errorFromErrno(errno));
            return 0;
        }
        ::close(fd);
        // The empty file stays on disk for the caller, who owns its removal.
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return number;
    }
    // Every number from 1 to 0xFFFF was already taken.
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    std::string folder;
    // The first non-empty value of TMP, TEMP and USERPROFILE, in that order, wins.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        if (environmentVariable(name, folder) && !folder.empty()) break;
        folder.clear();
    }
    // Without any of them, the Windows directory is used.
    if (folder.empty()) folder = windowsDirectory();
    WindowsPath path;
    // The chosen folder goes through parseWindowsPath and is returned in its text form, always
    // ending in a backslash.
    if (DWORD rc = parseWindowsPath(folder.c_str(), path); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return 0;
    }
    std::string text = path.text();
    if (text.back() != '\\') text += '\\';
    return copyOut(text, lpBuffer, nBufferLength);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    // Same size convention as the other string getters, through copyOut.
    return copyOut(windowsDirectory(), lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return 0;
    }
    // The system directory is always the System32 folder under the Windows directory.
    return copyOut(windowsDirectory() + "\\System32", lpBuffer, uSize);
}

}  // extern "C"
