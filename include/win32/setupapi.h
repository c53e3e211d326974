/*
 * Device installation of the Win32 subset, over the system store.
 *
 * - Devices are records of the store: instance id (unique without regard to case), hardware ids
 *   and compatible ids (REG_MULTI_SZ lists), setup class (GUID and name), description, driver
 *   key ("{class GUID}\NNNN", a subkey of the class key), service, and whether the device is
 *   present (in the device tree). Boards are "plugged in" with `tarnwickctl dev add` (or
 *   TarnwickDevice_Add in tarnwick_system.h) and taken out with `tarnwickctl dev remove`; a device
 * node created with SetupDiCreateDeviceInfoA and registered (DIF_REGISTERDEVICE) is a present,
 * root-enumerated device ("ROOT\<CLASS NAME>\NNNN").
 * - Setup classes are registry keys "SYSTEM\CurrentControlSet\Control\Class\{GUID}" whose default
 *   value is the class description and whose "Class" value is the class name.
 * - A device information set is a snapshot of devices taken by SetupDiGetClassDevsA, plus the
 *   elements created in it; it lives until SetupDiDestroyDeviceInfoList.
 * - DIF_REMOVE (or SetupDiRemoveDevice) removes a device from the device tree with its driver key,
 *   whatever removal scope SetupDiSetClassInstallParamsA gave: a root-enumerated device node
 *   ("ROOT\...") is deleted; a board stays plugged in, leaves the tree without its driver, class
 *   and service (it is no longer present) and comes back as new hardware with the next scan
 *   (CM_Reenumerate_DevNode of the root).
 * - The INF files read are a plain subset of the INF format (sections, "key = field, field",
 *   quotes, ';' comments, line continuation with '\', %strings% from [Strings]); a file of more
 *   than 1 MiB, a NUL byte, a line of more than 4096 characters or a line outside any section is
 *   refused with ERROR_GENERAL_SYNTAX or the more precise code below.
 * - Installing a driver on a device (UpdateDriverForPlugAndPlayDevicesA, a rescan) finds the
 *   model line of the INF's [Manufacturer] models whose hardware id matches one of the device's
 *   ids, stages the INF as an OEM INF (SetupCopyOEMInfA), creates the class key from
 *   [ClassInstall32] when the class is new, copies the files of the install section's CopyFiles
 *   (and of its ".CoInstallers" section) from the INF's folder to their DestinationDirs (10: the
 *   Windows directory, 11: System32, 12: System32\drivers, 17: inf), creates the service of its
 *   ".Services" section (with an event-log source when the AddService line names one), writes
 *   the driver key (DriverDesc, InfPath, InfSection, ProviderName, MatchingDeviceId, DriverDate,
 *   DriverVersion and the ".CoInstallers" AddReg) and, for a present device, starts the service.
 *   A restart is needed when the service is marked for deletion (its old instance has not
 *   stopped yet).
 */
#ifndef TARNWICK_WIN32_SETUPAPI_H
#define TARNWICK_WIN32_SETUPAPI_H

#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

#ifndef WINSETUPAPI
#define WINSETUPAPI TARNWICK_WIN32_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Errors of the device installation functions. */
#define APPLICATION_ERROR_MASK 0x20000000U
#define ERROR_SEVERITY_ERROR 0xC0000000U
#define ERROR_EXPECTED_SECTION_NAME (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0U)
#define ERROR_BAD_SECTION_NAME_LINE (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 1U)
#define ERROR_SECTION_NAME_TOO_LONG (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 2U)
#define ERROR_GENERAL_SYNTAX (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 3U)
#define ERROR_WRONG_INF_STYLE (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x100U)
#define ERROR_SECTION_NOT_FOUND (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x101U)
#define ERROR_LINE_NOT_FOUND (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x102U)
#define ERROR_NO_ASSOCIATED_CLASS (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x200U)
#define ERROR_CLASS_MISMATCH (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x201U)
#define ERROR_DUPLICATE_FOUND (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x202U)
#define ERROR_NO_DRIVER_SELECTED (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x203U)
#define ERROR_KEY_DOES_NOT_EXIST (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x204U)
#define ERROR_INVALID_DEVINST_NAME (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x205U)
#define ERROR_INVALID_CLASS (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x206U)
#define ERROR_DEVINST_ALREADY_EXISTS (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x207U)
#define ERROR_DEVINFO_NOT_REGISTERED (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x208U)
#define ERROR_INVALID_REG_PROPERTY (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x209U)
#define ERROR_NO_INF (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x20AU)
#define ERROR_NO_SUCH_DEVINST (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x20BU)
#define ERROR_NO_CLASSINSTALL_PARAMS (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x215U)
#define ERROR_BAD_SERVICE_INSTALLSECT (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x217U)

typedef PVOID HDEVINFO;
typedef UINT DI_FUNCTION;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize; /* sizeof(SP_DEVINFO_DATA), set by the caller */
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_CLASSINSTALL_HEADER {
    DWORD cbSize; /* sizeof(SP_CLASSINSTALL_HEADER) */
    DI_FUNCTION InstallFunction;
} SP_CLASSINSTALL_HEADER, *PSP_CLASSINSTALL_HEADER;

typedef struct _SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD Scope;
    DWORD HwProfile;
} SP_REMOVEDEVICE_PARAMS, *PSP_REMOVEDEVICE_PARAMS;

#define DI_REMOVEDEVICE_GLOBAL 0x00000001U
#define DI_REMOVEDEVICE_CONFIGSPECIFIC 0x00000002U

/* Installation functions of SetupDiCallClassInstaller; DIF_REMOVE and DIF_REGISTERDEVICE do
 * their work, the others succeed without doing anything. */
#define DIF_SELECTDEVICE 0x00000001U
#define DIF_INSTALLDEVICE 0x00000002U
#define DIF_REMOVE 0x00000005U
#define DIF_REGISTERDEVICE 0x00000019U

/* SetupDiGetClassDevsA. */
#define DIGCF_DEFAULT 0x00000001U
#define DIGCF_PRESENT 0x00000002U
#define DIGCF_ALLCLASSES 0x00000004U
#define DIGCF_PROFILE 0x00000008U
#define DIGCF_DEVICEINTERFACE 0x00000010U

/* SetupDiCreateDeviceInfoA. */
#define DICD_GENERATE_ID 0x00000001U
#define DICD_INHERIT_CLASSDRVS 0x00000002U

/* SetupDiBuildClassInfoList. */
#define DIBCI_NOINSTALLCLASS 0x00000001U
#define DIBCI_NODISPLAYCLASS 0x00000002U

/* Device properties. */
#define SPDRP_DEVICEDESC 0x00000000U
#define SPDRP_HARDWAREID 0x00000001U
#define SPDRP_COMPATIBLEIDS 0x00000002U
#define SPDRP_SERVICE 0x00000004U
#define SPDRP_CLASS 0x00000007U
#define SPDRP_CLASSGUID 0x00000008U
#define SPDRP_DRIVER 0x00000009U

/* SetupCopyOEMInfA. */
#define SPOST_NONE 0U
#define SPOST_PATH 1U
#define SPOST_URL 2U
#define SP_COPY_DELETESOURCE 0x0000001U
#define SP_COPY_REPLACEONLY 0x0000002U
#define SP_COPY_NOOVERWRITE 0x0000008U
#define SP_COPY_OEMINF_CATALOG_ONLY 0x0040000U

#define LINE_LEN 256
#define MAX_CLASS_NAME_LEN 32

/* ClassGuid null needs DIGCF_ALLCLASSES; Enumerator (optional) keeps the devices whose instance
 * id begins with it and a backslash; DIGCF_PRESENT keeps the present ones; DIGCF_DEVICEINTERFACE
 * gives ERROR_INVALID_FLAGS. INVALID_HANDLE_VALUE on failure. */
WINSETUPAPI HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator,
                                                 HWND hwndParent, DWORD Flags);
/* An empty set, for devices of ClassGuid (optional) to be created in. */
WINSETUPAPI HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent);
WINSETUPAPI BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
/* ERROR_NO_MORE_ITEMS past the last element. */
WINSETUPAPI BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                              PSP_DEVINFO_DATA DeviceInfoData);
WINSETUPAPI BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVINFO_DATA DeviceInfoData,
                                                    PSTR DeviceInstanceId,
                                                    DWORD DeviceInstanceIdSize,
                                                    PDWORD RequiredSize);
/* The SPDRP_ properties above. A property the device does not have gives ERROR_INVALID_DATA; a
 * buffer too small ERROR_INSUFFICIENT_BUFFER with *RequiredSize set. */
WINSETUPAPI BOOL WINAPI
SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                  DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                  DWORD PropertyBufferSize, PDWORD RequiredSize);
/* SPDRP_HARDWAREID and SPDRP_COMPATIBLEIDS (REG_MULTI_SZ lists), SPDRP_DEVICEDESC. */
WINSETUPAPI BOOL WINAPI SetupDiSetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                                          PSP_DEVINFO_DATA DeviceInfoData,
                                                          DWORD Property,
                                                          const BYTE* PropertyBuffer,
                                                          DWORD PropertyBufferSize);
/* With DICD_GENERATE_ID, DeviceName is a class name (letters, digits, '_' or '-') and the
 * instance id becomes "ROOT\<NAME IN CAPITALS>\NNNN" with the first free number; otherwise it
 * is the whole instance id, which must not exist yet (ERROR_DEVINST_ALREADY_EXISTS). The
 * element exists only in the set until DIF_REGISTERDEVICE. */
WINSETUPAPI BOOL WINAPI SetupDiCreateDeviceInfoA(HDEVINFO DeviceInfoSet, PCSTR DeviceName,
                                                 const GUID* ClassGuid, PCSTR DeviceDescription,
                                                 HWND hwndParent, DWORD CreationFlags,
                                                 PSP_DEVINFO_DATA DeviceInfoData);
WINSETUPAPI BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet,
                                                      PSP_DEVINFO_DATA DeviceInfoData,
                                                      PSP_CLASSINSTALL_HEADER ClassInstallParams,
                                                      DWORD ClassInstallParamsSize);
WINSETUPAPI BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION InstallFunction,
                                                  HDEVINFO DeviceInfoSet,
                                                  PSP_DEVINFO_DATA DeviceInfoData);
/* ERROR_DEVINFO_NOT_REGISTERED for an element not registered yet. */
WINSETUPAPI BOOL WINAPI SetupDiRemoveDevice(HDEVINFO DeviceInfoSet,
                                            PSP_DEVINFO_DATA DeviceInfoData);

/* The GUIDs of every setup class key; ERROR_INSUFFICIENT_BUFFER with *RequiredSize when the list
 * does not fit. DIBCI_NOINSTALLCLASS leaves out classes with a "NoInstallClass" value. */
WINSETUPAPI BOOL WINAPI SetupDiBuildClassInfoList(DWORD Flags, LPGUID ClassGuidList,
                                                  DWORD ClassGuidListSize, PDWORD RequiredSize);
/* The class key's default value; ERROR_INVALID_CLASS when the class or its description is
 * missing or not a string. */
WINSETUPAPI BOOL WINAPI SetupDiGetClassDescriptionA(const GUID* ClassGuid, PSTR ClassDescription,
                                                    DWORD ClassDescriptionSize,
                                                    PDWORD RequiredSize);
/* The class key's "Class" value; ERROR_INVALID_CLASS when missing. */
WINSETUPAPI BOOL WINAPI SetupDiClassNameFromGuidA(const GUID* ClassGuid, PSTR ClassName,
                                                  DWORD ClassNameSize, PDWORD RequiredSize);
/* "Class" and "ClassGuid" of the INF's [Version] section (ERROR_NO_ASSOCIATED_CLASS when either
 * is missing or the GUID is malformed). */
WINSETUPAPI BOOL WINAPI SetupDiGetINFClassA(PCSTR InfName, LPGUID ClassGuid, PSTR ClassName,
                                            DWORD ClassNameSize, PDWORD RequiredSize);
/* Copies a valid INF into the Windows directory's "inf" folder as "oemN.inf" (the lowest free N)
 * with its precompiled companion "oemN.pnf", which records OEMSourceMediaLocation. An OEM INF of
 * the same content is reused (SP_COPY_NOOVERWRITE: ERROR_FILE_EXISTS instead). The destination
 * name (full path) goes to DestinationInfFileName when given, with the usual size convention;
 * *DestinationInfFileNameComponent points at its file name. */
WINSETUPAPI BOOL WINAPI SetupCopyOEMInfA(PCSTR SourceInfFileName, PCSTR OEMSourceMediaLocation,
                                         DWORD OEMSourceMediaType, DWORD CopyStyle,
                                         PSTR DestinationInfFileName,
                                         DWORD DestinationInfFileNameSize, PDWORD RequiredSize,
                                         PSTR* DestinationInfFileNameComponent);

#ifdef __cplusplus
}
#endif

#endif
