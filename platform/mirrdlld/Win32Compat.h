// What the logging library takes from POSIX, for its Windows build (mingw-w64): the syslog
// sink goes to the debugger output (OutputDebugStringA), thread ids are Windows thread ids, and
// the reentrant C library calls map to their Windows counterparts. Included only on Windows.
#ifndef TARNWICK_MIRRDLLD_WIN32COMPAT_H
#define TARNWICK_MIRRDLLD_WIN32COMPAT_H

#ifndef _WIN32
#error "Win32Compat.h is for the Windows build only"
#endif

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Priorities as syslog.h numbers them; only their order matters here.
#define LOG_CRIT 2
#define LOG_ERR 3
#define LOG_WARNING 4
#define LOG_NOTICE 5
#define LOG_INFO 6
#define LOG_DEBUG 7
#define LOG_PID 0x01
#define LOG_USER (1 << 3)

#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif

namespace tnwklog::win32 {

inline void openlog(const char* /*ident*/, int /*option*/, int /*facility*/) {}
inline void closelog() {}

// One line to the debugger output; the text is data, never a format.
inline void syslog(int /*priority*/, const char* /*format "%s"*/, const char* text) {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
}

inline const char* strerror_r(int err, char* buf, std::size_t size) {
    if (strerror_s(buf, size, err) != 0) return nullptr;
    return buf;
}

inline unsigned long gettid() {
    return GetCurrentThreadId();
}

inline std::tm* localtime_r(const std::time_t* when, std::tm* out) {
    return localtime_s(out, when) == 0 ? out : nullptr;
}

// Writes [data, data+size) to the end of what a C library descriptor in text mode writes to,
// as the library would ("\n" as "\r\n"), straight through the descriptor's handle: without the
// library's lock on the descriptor. False with errno set on failure.
inline bool writeTextAtEnd(int fd, const char* data, std::size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        errno = EBADF;
        return false;
    }
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER none{};
        SetFilePointerEx(handle, none, nullptr, FILE_END);
    }
    char chunk[4096];
    DWORD used = 0;
    const auto flush = [&] {
        const char* at = chunk;
        while (used > 0) {
            DWORD written = 0;
            if (!WriteFile(handle, at, used, &written, nullptr) || written == 0) {
                errno = EIO;
                return false;
            }
            at += written;
            used -= written;
        }
        return true;
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof chunk && !flush()) return false;
        if (data[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = data[i];
    }
    return flush();
}

// Offset of local time from UTC at `when`, in seconds (struct tm has no tm_gmtoff here).
inline long utcOffsetSeconds(const std::tm& local, std::time_t when) {
    std::tm utc{};
    if (gmtime_s(&utc, &when) != 0) return 0;
    utc.tm_isdst = local.tm_isdst;
    std::tm localCopy = local;
    return static_cast<long>(std::difftime(std::mktime(&localCopy), std::mktime(&utc)));
}

}  // namespace tnwklog::win32

#endif
