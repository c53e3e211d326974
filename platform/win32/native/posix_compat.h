// The few POSIX calls the test programs use (environment, temporary directories), for their
// Windows build. Force-included into every test program built for Windows; the deliverables and
// the stand-ins never see it.
#ifndef TARNWICK_WIN32_NATIVE_POSIX_COMPAT_H
#define TARNWICK_WIN32_NATIVE_POSIX_COMPAT_H

#ifdef __cplusplus

#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// The C runtime's environment (what getenv reads). An empty value removes the variable there:
// Windows' C runtime keeps no empty variables, and every reader here treats both alike.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing XXXXXX of `pattern` and creates that directory; null on failure.
inline char* mkdtemp(char* pattern) {
    if (pattern == nullptr) return nullptr;
    const std::size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string original(pattern);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(pattern, original.c_str(), length + 1);
        if (_mktemp_s(pattern, length + 1) != 0) return nullptr;
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

#endif  // __cplusplus

#endif
