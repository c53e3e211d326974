/*
 * Processes and the process's access token.
 *
 * CreateProcessA starts a program of this machine directly: no command interpreter and no search
 * path. The program is lpApplicationName, else the first argument of lpCommandLine (".exe" is
 * appended when it has no extension), taken from the current directory when relative (see
 * fileapi.h for paths). The command line is split into the program's argument vector by
 * Windows' rules (white space separates; double quotes group; backslashes escape a quote only in
 * front of one). The program must be executable here; it inherits the environment and, unless
 * lpCurrentDirectory is given, the current directory. ERROR_FILE_NOT_FOUND: no such program;
 * ERROR_ACCESS_DENIED: not executable; ERROR_BAD_EXE_FORMAT: not a program this machine runs.
 * Only the process handle is usable; the thread handle is a placeholder that CloseHandle
 * accepts. A program ended by a signal has the exit code 0xC0000000 plus the signal number.
 *
 * The access token knows the privileges SeShutdownPrivilege, SeLoadDriverPrivilege,
 * SeBackupPrivilege and SeRestorePrivilege, all disabled at start; its state belongs to the
 * process.
 */
#ifndef TARNWICK_WIN32_PROCESSTHREADSAPI_H
#define TARNWICK_WIN32_PROCESSTHREADSAPI_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STILL_ACTIVE 259U

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/* Creation flags are accepted and ignored; lpEnvironment must be null (the environment is
 * inherited), lpStartupInfo may be null. */
WINBASEAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                      BOOL bInheritHandles, DWORD dwCreationFlags,
                                      LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation);
/* STILL_ACTIVE while the process runs. */
WINBASEAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

/* A pseudo handle for the calling process; closing it does nothing. */
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void);

/* Only the calling process's token can be opened (ProcessHandle = GetCurrentProcess()). */
WINADVAPI BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess,
                                       PHANDLE TokenHandle);

#ifdef __cplusplus
}
#endif

#endif
