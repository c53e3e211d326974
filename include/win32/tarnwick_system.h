/*
 * The simulated machine behind the Win32 subset, for tools and tests: the sandbox folder that
 * holds its drives, the devices that are plugged in, the restart requests programs made, and a
 * virtual clock for Sleep. Nothing here exists on Windows.
 */
#ifndef TARNWICK_WIN32_TARNWICK_SYSTEM_H
#define TARNWICK_WIN32_TARNWICK_SYSTEM_H

#include "windef.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the sandbox folder of the process's store (its path followed by ".drives"; drive X: is
 * its subfolder X, see fileapi.h) into buffer. Returns the length without the NUL, or the size
 * needed (with the NUL) when size is too small, or 0 when no store path can be determined. */
TARNWICK_WIN32_EXPORT DWORD TarnwickSystem_GetSandboxPath(char* buffer, DWORD size);

/* One device record. Id lists are REG_MULTI_SZ texts (each id NUL-terminated, then one more
 * NUL). Everything is valid during the callback only. */
typedef struct TarnwickDevice {
    const char* instanceId;
    const char* hardwareIds;
    const char* compatibleIds;
    const char* classGuid; /* "{...}" or empty */
    const char* className;
    const char* description;
    const char* driver; /* driver key below the class key, "{class GUID}\NNNN", or empty */
    const char* service;
    BOOL present;
} TarnwickDevice;

typedef BOOL (*TarnwickDeviceCallback)(const TarnwickDevice* device, void* context);

/* Plugs in a device with the given ids (REG_MULTI_SZ lists; hardwareIds must hold at least one
 * id, compatibleIds may be null) and no driver; present FALSE records it as removed from the
 * device tree (it comes back with the next scan). instanceId null or empty generates
 * "<first hardware id>\<number>". The instance id used goes to instanceIdOut (optional; size
 * convention of TarnwickStore_GetPath, ERROR_INSUFFICIENT_BUFFER when it does not fit, the
 * device is then added all the same). ERROR_DEVINST_ALREADY_EXISTS (setupapi.h) for an existing
 * instance id, ERROR_INVALID_PARAMETER for an empty or malformed list or an instance id with
 * characters other than printable ASCII, or longer than 199 characters. */
TARNWICK_WIN32_EXPORT DWORD TarnwickDevice_Add(const char* instanceId, const char* hardwareIds,
                                               const char* compatibleIds, BOOL present,
                                               char* instanceIdOut, DWORD size);
/* Removes the device record (not its driver key or service: the board was taken out).
 * ERROR_NO_SUCH_DEVINST when there is none. */
TARNWICK_WIN32_EXPORT DWORD TarnwickDevice_Remove(const char* instanceId);
/* Calls back for every device, in the order they were added; return FALSE to stop. */
TARNWICK_WIN32_EXPORT DWORD TarnwickDevice_Enum(TarnwickDeviceCallback callback, void* context);

/* One restart or shut-down request made through ExitWindowsEx. */
typedef struct TarnwickRestart {
    unsigned long long number; /* increasing in the order of the requests */
    long long time;            /* seconds since 1970-01-01 UTC */
    DWORD flags;               /* EWX_ flags */
    DWORD reason;
    DWORD processId;
    const char* program; /* name of the program that asked */
} TarnwickRestart;

typedef BOOL (*TarnwickRestartCallback)(const TarnwickRestart* request, void* context);

/* Calls back for every recorded request, oldest first. */
TARNWICK_WIN32_EXPORT DWORD TarnwickRestart_Enum(TarnwickRestartCallback callback, void* context);
/* Forgets every recorded request, as a restart would. */
TARNWICK_WIN32_EXPORT DWORD TarnwickRestart_Clear(void);

/* With virtual sleep on, Sleep returns at once and only adds its time to a total, so that tests
 * of programs that wait (for a service to stop, say) run fast and can check how long the program
 * would have waited. Switching it on or off resets the total. */
TARNWICK_WIN32_EXPORT void TarnwickSleep_SetVirtual(BOOL on);
/* Milliseconds slept virtually since virtual sleep was switched on. */
TARNWICK_WIN32_EXPORT unsigned long long TarnwickSleep_Total(void);

#ifdef __cplusplus
}
#endif

#endif
