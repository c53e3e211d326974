/*
 * Files and directories of the Win32 subset, inside a sandbox.
 *
 * Windows paths are mapped to this machine as follows, so that a program can install and remove
 * files as it would on Windows without touching the real system folders:
 *
 * - The sandbox is the folder named after the system store: the store's path followed by
 *   ".drives" (for /var/lib/tarnwick/system.db: /var/lib/tarnwick/system.db.drives; see
 *   TarnwickSystem_GetSandboxPath in tarnwick_system.h). Drive X: (A: to Y:) is its subfolder X,
 *   so "C:\WINNT\inf\oem0.inf" is <sandbox>/C/WINNT/inf/oem0.inf. The folders of drive C: and of
 *   the Windows directory (GetWindowsDirectoryA: the environment variable SystemRoot when it is
 *   set and not empty, else "C:\WINNT") with its "inf", "System32" and "System32\drivers" are
 *   created on first use; other drives exist when their folder does.
 * - A path rooted without a drive ("\winnt", "/tmp") is on drive C: of the sandbox, whatever the
 *   current directory. (Windows would use the current directory's drive; here no rooted path can
 *   leave the sandbox.)
 * - Drive Z: is this machine's own file system, read-only: "Z:\home\me\pkg" is /home/me/pkg.
 *   Programs read their packages from it; every change there (create, write, delete, copy to,
 *   attributes, directories) fails with ERROR_WRITE_PROTECT. A process starts with its working
 *   directory as current directory, on Z: unless it lies inside the sandbox.
 * - Relative paths are taken from the current directory. Both '\' and '/' separate components;
 *   "." and ".." are resolved by name (".." stops at the drive's root). Names compare without
 *   regard to case: an existing file or folder is found whatever the case of the path, and a new
 *   one gets the case given. The characters <>:"|?* and control characters are invalid in names
 *   (ERROR_INVALID_NAME); UNC and device paths ("\\server\share", "\\.\x") are refused
 *   (ERROR_BAD_PATHNAME); a path of MAX_PATH characters or more fails with
 *   ERROR_FILENAME_EXCED_RANGE.
 * - Symbolic links inside the sandbox are never followed: a path through one fails with
 *   ERROR_CANT_ACCESS_FILE, the link itself is reported with FILE_ATTRIBUTE_REPARSE_POINT (and
 *   FILE_ATTRIBUTE_DIRECTORY when it points at a folder), and DeleteFileA or RemoveDirectoryA
 *   remove the link, never what it points at.
 *
 * Attributes: FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_READONLY when the owner may
 * not write, FILE_ATTRIBUTE_NORMAL when nothing else applies. A read-only file cannot be deleted
 * or overwritten (ERROR_ACCESS_DENIED), as on Windows: clear the attribute first.
 */
#ifndef TARNWICK_WIN32_FILEAPI_H
#define TARNWICK_WIN32_FILEAPI_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001U
#define FILE_ATTRIBUTE_HIDDEN 0x00000002U
#define FILE_ATTRIBUTE_SYSTEM 0x00000004U
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010U
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020U
#define FILE_ATTRIBUTE_NORMAL 0x00000080U
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100U
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400U
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_SHARE_READ 0x00000001U
#define FILE_SHARE_WRITE 0x00000002U
#define FILE_SHARE_DELETE 0x00000004U

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

/* dwDesiredAccess: GENERIC_READ and/or GENERIC_WRITE. Sharing modes, security attributes, flags
 * and template are accepted and not enforced. A handle is not inherited by child processes. */
WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile);
/* Synchronous only: lpOverlapped must be null. At the end of the file ReadFile succeeds with 0
 * bytes read. */
WINBASEAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);
WINBASEAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
/* Low 32 bits of the size; the high part into *lpFileSizeHigh when given, else a size of 4 GiB
 * or more fails with INVALID_FILE_SIZE and ERROR_INVALID_PARAMETER. */
WINBASEAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);

WINBASEAPI BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
WINBASEAPI BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName,
                                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);
/* Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise), or a symbolic link. */
WINBASEAPI BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
WINBASEAPI DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
/* Only FILE_ATTRIBUTE_READONLY has an effect (it takes the owner's write permission away; its
 * absence gives it back); the other attributes are accepted and ignored. */
WINBASEAPI BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

/* The last component of lpFileName may hold the wildcards '*' and '?', matched without regard
 * to case. "." and ".." are listed as on Windows (not at a drive's root). Names of MAX_PATH
 * characters or more are skipped. No match: ERROR_FILE_NOT_FOUND; missing folder:
 * ERROR_PATH_NOT_FOUND. FindNextFileA gives ERROR_NO_MORE_FILES at the end. */
WINBASEAPI HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
WINBASEAPI BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
WINBASEAPI BOOL WINAPI FindClose(HANDLE hFindFile);

/* The full Windows path of lpFileName (from the current directory, "." and ".." resolved); the
 * file need not exist. Returns the length without the NUL, or the size needed (with the NUL)
 * when nBufferLength is too small; *lpFilePart (optional) points at the last component. */
WINBASEAPI DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                         LPSTR* lpFilePart);

/* Creates a new empty file named lpPathName\<prefix (3 characters)><hex>.tmp, exclusively, and
 * stores its path (MAX_PATH characters at most) in lpTempFileName; returns the number used.
 * uUnique other than 0 only builds the name with that number and creates nothing. */
WINBASEAPI UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                        LPSTR lpTempFileName);
/* The folder for temporary files, with a trailing backslash: the first of the environment
 * variables TMP, TEMP and USERPROFILE that is set and not empty, else the Windows directory. */
WINBASEAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

#ifdef __cplusplus
}
#endif

#endif
