/*
 * Environment variables and the current directory.
 *
 * Environment variables are the process's own, named without regard to case as on Windows. The
 * current directory is a Windows path (see fileapi.h for how paths map to this machine): the
 * process starts in "Z:" followed by its working directory, and SetCurrentDirectoryA changes the
 * process's working directory, so programs it starts inherit it.
 */
#ifndef TARNWICK_WIN32_PROCESSENV_H
#define TARNWICK_WIN32_PROCESSENV_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the length of the value without the NUL; when nSize cannot hold value and NUL,
 * nothing is copied and the result is the size needed (with the NUL). A missing variable gives 0
 * with ERROR_ENVVAR_NOT_FOUND; an empty one gives 0 with the last error set to ERROR_SUCCESS. */
WINBASEAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
/* lpValue null removes the variable. */
WINBASEAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);

/* Length and size conventions as GetEnvironmentVariableA. */
WINBASEAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
WINBASEAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName);

#ifdef __cplusplus
}
#endif

#endif
