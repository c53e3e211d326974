/*
 * Closing kernel object handles: open files, processes and access tokens. (A file search is
 * closed with FindClose, a module with FreeLibrary.)
 */
#ifndef TARNWICK_WIN32_HANDLEAPI_H
#define TARNWICK_WIN32_HANDLEAPI_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Never fails for a valid handle (not even under simulated failures); an unknown or already
 * closed handle gives ERROR_INVALID_HANDLE. */
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);

#ifdef __cplusplus
}
#endif

#endif
