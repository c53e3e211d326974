/*
 * Updating the driver of the present devices that match a hardware id (see setupapi.h for what
 * installing a driver does).
 */
#ifndef TARNWICK_WIN32_NEWDEV_H
#define TARNWICK_WIN32_NEWDEV_H

#include "windef.h"
#include "winerror.h"

#ifndef WINNEWDEVAPI
#define WINNEWDEVAPI TARNWICK_WIN32_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define INSTALLFLAG_FORCE 0x00000001U
#define INSTALLFLAG_READONLY 0x00000002U
#define INSTALLFLAG_NONINTERACTIVE 0x00000004U
#define INSTALLFLAG_BITS 0x00000007U

/* FullInfPath must be a full path ("X:\..."). Every present device one of whose hardware or
 * compatible ids equals HardwareId (without regard to case) gets the driver of the INF's model
 * for HardwareId. ERROR_NO_SUCH_DEVINST: no present device matches; ERROR_NO_DRIVER_SELECTED:
 * the INF has no model for HardwareId; ERROR_INVALID_FLAGS: flags outside INSTALLFLAG_BITS.
 * *bRebootRequired (optional) tells whether a restart is needed to finish. */
WINNEWDEVAPI BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND hwndParent, LPCSTR HardwareId,
                                                            LPCSTR FullInfPath, DWORD InstallFlags,
                                                            PBOOL bRebootRequired);

#ifdef __cplusplus
}
#endif

#endif
