/*
 * Security and version records of the Win32 subset: privileges and access tokens, and the
 * operating-system version.
 */
#ifndef TARNWICK_WIN32_WINNT_H
#define TARNWICK_WIN32_WINNT_H

#include "windef.h"

/* A locally unique identifier; here it names a privilege. */
typedef struct _LUID {
    /* The 64-bit identifier split into halves: LowPart holds the low 32 bits unsigned, HighPart
       the high 32 bits as a signed LONG. */
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

/* Bits of LUID_AND_ATTRIBUTES.Attributes; they can be combined, so a single flag is tested with a
   mask, not by equality. */
#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001U
#define SE_PRIVILEGE_ENABLED 0x00000002U
#define SE_PRIVILEGE_REMOVED 0x00000004U

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

/* Privileges is declared with one element; for PrivilegeCount n above 1 the buffer must be
   sizeof(TOKEN_PRIVILEGES) plus (n - 1) * sizeof(LUID_AND_ATTRIBUTES), so three privileges need
   room for two more entries. */
#define ANYSIZE_ARRAY 1
typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

/* Access rights of a token. */
#define TOKEN_ASSIGN_PRIMARY 0x0001U
#define TOKEN_DUPLICATE 0x0002U
#define TOKEN_IMPERSONATE 0x0004U
#define TOKEN_QUERY 0x0008U
#define TOKEN_QUERY_SOURCE 0x0010U
#define TOKEN_ADJUST_PRIVILEGES 0x0020U
#define TOKEN_ADJUST_GROUPS 0x0040U
#define TOKEN_ADJUST_DEFAULT 0x0080U
/* Every token right plus STANDARD_RIGHTS_REQUIRED from windef.h: 0x000F0000 | 0xFF gives
   0x000F00FF. */
#define TOKEN_ALL_ACCESS                                                                     \
    (STANDARD_RIGHTS_REQUIRED | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | \
     TOKEN_QUERY | TOKEN_QUERY_SOURCE | TOKEN_ADJUST_PRIVILEGES | TOKEN_ADJUST_GROUPS |      \
     TOKEN_ADJUST_DEFAULT)

/* Privilege names known to LookupPrivilegeValueA. */
#define SE_LOAD_DRIVER_NAME "SeLoadDriverPrivilege"
#define SE_SYSTEMTIME_NAME "SeSystemtimePrivilege"
#define SE_BACKUP_NAME "SeBackupPrivilege"
#define SE_RESTORE_NAME "SeRestorePrivilege"
/* ExitWindowsEx needs this privilege enabled in the process's token for a restart or shut-down. */
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
#define SE_DEBUG_NAME "SeDebugPrivilege"
#define SE_REMOTE_SHUTDOWN_NAME "SeRemoteShutdownPrivilege"

/* Operating-system version (GetVersionExA). */
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

/* Starts with the same fields in the same order as OSVERSIONINFOA, so its address can be passed as
   LPOSVERSIONINFOA; dwOSVersionInfoSize tells GetVersionExA which layout it got. */
typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    /* A BYTE despite its prefix, holding one VER_NT_* value. */
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

#endif
