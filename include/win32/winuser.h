/*
 * Ending the session: ExitWindowsEx records a restart or shut-down request in the system store
 * (shown by `tarnwickctl restart`, read with TarnwickRestart_Enum in tarnwick_system.h). Nothing
 * is ever restarted or shut down.
 */
#ifndef TARNWICK_WIN32_WINUSER_H
#define TARNWICK_WIN32_WINUSER_H

#include "windef.h"
#include "winerror.h"

#ifndef WINUSERAPI
#define WINUSERAPI TARNWICK_WIN32_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define EWX_LOGOFF 0x00000000U
#define EWX_SHUTDOWN 0x00000001U
#define EWX_REBOOT 0x00000002U
#define EWX_FORCE 0x00000004U
#define EWX_POWEROFF 0x00000008U
#define EWX_FORCEIFHUNG 0x00000010U

#define SHTDN_REASON_MAJOR_OTHER 0x00000000U
#define SHTDN_REASON_MAJOR_SOFTWARE 0x00030000U
#define SHTDN_REASON_MAJOR_APPLICATION 0x00040000U
#define SHTDN_REASON_MINOR_OTHER 0x00000000U
#define SHTDN_REASON_MINOR_INSTALLATION 0x00000002U
#define SHTDN_REASON_FLAG_PLANNED 0x80000000U

/* A restart (EWX_REBOOT) or shut-down (EWX_SHUTDOWN, EWX_POWEROFF) needs SeShutdownPrivilege
 * enabled in the process's token (ERROR_PRIVILEGE_NOT_HELD otherwise); a log-off needs nothing.
 * Unknown flags give ERROR_INVALID_PARAMETER. */
WINUSERAPI BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason);

#ifdef __cplusplus
}
#endif

#endif
