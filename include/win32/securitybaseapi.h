/*
 * Adjusting the privileges of an access token (see processthreadsapi.h for the token).
 */
#ifndef TARNWICK_WIN32_SECURITYBASEAPI_H
#define TARNWICK_WIN32_SECURITYBASEAPI_H

#include "windef.h"
#include "winerror.h"
#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Needs TOKEN_ADJUST_PRIVILEGES. Enables (SE_PRIVILEGE_ENABLED) or disables the privileges listed,
 * or disables all with DisableAllPrivileges. As on Windows it succeeds even when the token does
 * not hold every privilege listed: the last error is then ERROR_NOT_ALL_ASSIGNED, else
 * ERROR_SUCCESS. PreviousState (optional) receives the earlier state of the privileges changed. */
WINADVAPI BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                            PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                            PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);

#ifdef __cplusplus
}
#endif

#endif
