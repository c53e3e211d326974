/*
 * The configuration manager's device tree, as far as installers use it: the root device node
 * and its re-enumeration. Re-enumerating the root brings back the boards that were removed from
 * the tree (see DIF_REMOVE in setupapi.h), then installs, for every present device without a
 * driver, the driver of the first OEM INF (oem*.inf of the Windows directory's "inf" folder, in
 * name order) whose models match one of the device's ids, as UpdateDriverForPlugAndPlayDevicesA
 * does (setupapi.h); a device no INF matches stays without a driver.
 * As on Windows, the functions say why they failed through their CONFIGRET only: they leave the
 * thread's last error as it was. A failure injected through TarnwickFault_Arm (tarnwick_store.h)
 * is returned as CR_OUT_OF_MEMORY for ERROR_NOT_ENOUGH_MEMORY or ERROR_OUTOFMEMORY, as
 * CR_ACCESS_DENIED for ERROR_ACCESS_DENIED, and as CR_FAILURE for any other error.
 */
#ifndef TARNWICK_WIN32_CFGMGR32_H
#define TARNWICK_WIN32_CFGMGR32_H

#include "windef.h"
#include "winerror.h"

#ifndef CMAPI
#define CMAPI TARNWICK_WIN32_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD CONFIGRET;
typedef DWORD DEVINST;
typedef DWORD* PDEVINST;
typedef CHAR* DEVINSTID_A;

/* As on Windows, the length of a device instance id is defined here (not in setupapi.h). */
#define MAX_DEVICE_ID_LEN 200

#define CR_SUCCESS 0x00000000U
#define CR_OUT_OF_MEMORY 0x00000002U
#define CR_INVALID_POINTER 0x00000003U
#define CR_INVALID_FLAG 0x00000004U
#define CR_INVALID_DEVNODE 0x00000005U
#define CR_NO_SUCH_DEVNODE 0x0000000DU
#define CR_FAILURE 0x00000013U
#define CR_REGISTRY_ERROR 0x0000001DU
#define CR_INVALID_DEVICE_ID 0x0000001EU
#define CR_INVALID_DATA 0x0000001FU
#define CR_REMOTE_COMM_FAILURE 0x00000030U
#define CR_MACHINE_UNAVAILABLE 0x00000031U
#define CR_NO_CM_SERVICES 0x00000032U
#define CR_ACCESS_DENIED 0x00000033U
#define CR_CALL_NOT_IMPLEMENTED 0x00000034U

#define CM_LOCATE_DEVNODE_NORMAL 0x00000000U
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001U
#define CM_REENUMERATE_NORMAL 0x00000000U
#define CM_REENUMERATE_SYNCHRONOUS 0x00000001U

/* pDeviceID null or empty locates the root of the device tree. */
CMAPI CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID,
                                          ULONG ulFlags);
/* Only the root can be re-enumerated; the scan always completes before the call returns. */
CMAPI CONFIGRET WINAPI CM_Reenumerate_DevNode(DEVINST dnDevInst, ULONG ulFlags);

#ifdef __cplusplus
}
#endif

#endif
