/*
 * Modules. The subset's own libraries can be loaded by their Windows names ("setupapi.dll",
 * "cfgmgr32.dll", "newdev.dll", "kernel32.dll", "advapi32.dll", "user32.dll"; without regard to
 * case, with or without ".dll"), and GetProcAddress finds what they provide, including
 * "CMP_WaitNoPendingInstallEvents" of setupapi.dll (DWORD WINAPI (DWORD dwTimeout)). Any other
 * module gives ERROR_MOD_NOT_FOUND: no code is loaded from files.
 */
#ifndef TARNWICK_WIN32_LIBLOADERAPI_H
#define TARNWICK_WIN32_LIBLOADERAPI_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
/* ERROR_PROC_NOT_FOUND for a name the module does not provide. */
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);

#ifdef __cplusplus
}
#endif

#endif
