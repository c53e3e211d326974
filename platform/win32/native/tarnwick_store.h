/*
 * The part of the system store's test interface that the test programs use, for their Windows
 * build, over the real Win32 API. The Linux build's include/win32/tarnwick_store.h documents the
 * functions; what differs here:
 *
 * - TarnwickStore_Open gives the process a private, empty HKEY_LOCAL_MACHINE: a fresh key under
 *   HKEY_CURRENT_USER\Software\TarnwickTests stands in for it (RegOverridePredefKey), so every
 *   registry call of the process, the deliverables' included, lands there and tests running at
 *   once do not meet. The path is not used. TarnwickStore_Close ends the redirection and deletes
 *   the key. Services and the event log are Windows' own and are not redirected.
 * - The debugger output (OutputDebugStringA) of a process that calls these functions goes where
 *   TARNWICK_DEBUG_OUTPUT says when it says "file:PATH" (appended), as in the Linux build.
 * - No failure can be injected into the real API: TarnwickFault_Arm has no effect, and
 *   TarnwickFault_Failed and TarnwickFault_Calls answer 0. Cases that need an injected failure
 *   are listed in cmake/WindowsTests.cmake and run in the Linux build only.
 */
#ifndef TARNWICK_WIN32_NATIVE_TARNWICK_STORE_H
#define TARNWICK_WIN32_NATIVE_TARNWICK_STORE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

DWORD TarnwickStore_Open(const char* path);
void TarnwickStore_Close(void);

void TarnwickFault_Arm(unsigned long nth, unsigned long count, DWORD error);
void TarnwickFault_Clear(void);
unsigned long TarnwickFault_Failed(void);
unsigned long TarnwickFault_Calls(void);

#ifdef __cplusplus
}
#endif

#endif
