/*
 * The operating system's version and folders.
 *
 * The version is read from the system store, key
 * HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion: "CurrentVersion" ("major.minor"),
 * "CurrentBuildNumber" (decimal) and "CSDVersion" (for example "Service Pack 4", which also gives
 * wServicePackMajor 4). Missing or unreadable values stand for Windows 5.1, build 2600,
 * "Service Pack 3"; the platform is always VER_PLATFORM_WIN32_NT and the product type
 * VER_NT_WORKSTATION. Set the values (for example with tarnwickctl reg add) to look like another
 * version.
 */
#ifndef TARNWICK_WIN32_SYSINFOAPI_H
#define TARNWICK_WIN32_SYSINFOAPI_H

#include "windef.h"
#include "winerror.h"
#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA) or sizeof(OSVERSIONINFOEXA); the extended
 * fields are filled only for the latter. */
WINBASEAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

/* The Windows directory: the environment variable SystemRoot when it is set and not empty, else
 * "C:\WINNT". Length and size conventions as GetEnvironmentVariableA (0 with the last error
 * set on failure). */
WINBASEAPI UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
/* The Windows directory followed by "\System32". */
WINBASEAPI UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

#ifdef __cplusplus
}
#endif

#endif
