/*
 * Waiting for processes. (Sleep is declared in winbase.h.)
 */
#ifndef TARNWICK_WIN32_SYNCHAPI_H
#define TARNWICK_WIN32_SYNCHAPI_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INFINITE 0xFFFFFFFFU

/* Only process handles can be waited for: WAIT_OBJECT_0 once the process has ended,
 * WAIT_TIMEOUT when it still runs after dwMilliseconds, WAIT_FAILED with the last error set. */
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

#ifdef __cplusplus
}
#endif

#endif
