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
 * - The event log: Windows keeps the events, and Wine keeps nothing that could be read back.
 *   What the modules of this build (the program and the DLLs in its folder) report through
 *   RegisterEventSourceA and ReportEventA is therefore captured on its way to Windows: their
 *   import tables are pointed at a recorder when the program starts and again at each
 *   TarnwickStore_Open (which catches DLLs loaded since), and the recorder passes every call on.
 *   TarnwickStore_ReadEvents reads the events recorded since the last TarnwickStore_Open, as the
 *   Linux build reads those of the fresh store; an event is recorded when Windows accepted it.
 * - No failure can be injected into the real API: TarnwickFault_Arm has no effect, and
 *   TarnwickFault_Failed and TarnwickFault_Calls answer 0. Nor can a test set a service's state
 *   as the service's own process would: TarnwickStore_SetServiceState changes nothing and fails
 *   with ERROR_CALL_NOT_IMPLEMENTED. Cases that need either are listed in
 *   cmake/WindowsTests.cmake and run in the Linux build only.
 */
#ifndef TARNWICK_WIN32_NATIVE_TARNWICK_STORE_H
#define TARNWICK_WIN32_NATIVE_TARNWICK_STORE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

DWORD TarnwickStore_Open(const char* path);
void TarnwickStore_Close(void);

DWORD TarnwickStore_SetServiceState(const char* serviceName, DWORD state);

typedef struct TarnwickEvent {
    unsigned long long recordNumber; /* increasing in the order events were written */
    long long timeWritten;           /* seconds since 1970-01-01 UTC */
    WORD eventType;                  /* EVENTLOG_*_TYPE */
    WORD category;
    DWORD eventId;
    DWORD processId;
    const char* source; /* as registered; "" when registered before the capture began */
    WORD numStrings;
    const char* const* strings;
    const BYTE* data;
    DWORD dataSize;
} TarnwickEvent;

typedef BOOL (*TarnwickEventCallback)(const TarnwickEvent* event, void* context);

DWORD TarnwickStore_ReadEvents(const char* source, TarnwickEventCallback callback, void* context);

void TarnwickFault_Arm(unsigned long nth, unsigned long count, DWORD error);
void TarnwickFault_Clear(void);
unsigned long TarnwickFault_Failed(void);
unsigned long TarnwickFault_Calls(void);

#ifdef __cplusplus
}
#endif

#endif
