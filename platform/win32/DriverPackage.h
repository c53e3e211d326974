// What installing a driver package means, computed from its INF file without touching anything:
// the setup class, and for a device's ids the model, files, registry entries and service.
//
// The INF conventions followed (of Windows' driver packages):
// - [Version]: Class, ClassGuid ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"), Provider,
//   DriverVer ("mm/dd/yyyy,version").
// - [ClassInstall32] (".NTx86", ".NT" variants preferred): AddReg for the class key.
// - [Manufacturer]: "name = models-section[, decoration...]"; the models section (".NTx86",
//   ".NT" variants preferred) holds "description = install-section, hardware-id[, compatible...]".
// - The install section (".NTx86", ".NT" variants preferred): CopyFiles, AddReg (on the driver
//   key); "<install>.Services": "AddService = name, flags, service-section
//   [, event-log-section]"; "<install>.CoInstallers": CopyFiles, AddReg (on the driver key).
// - CopyFiles: section names (lines "destination-name[, source-name]") or "@file". Names are
//   plain file names (no folders, no ".."). [DestinationDirs]: "section = dirid[, subfolder]" or
//   "DefaultDestDir = dirid"; dirids 10 (Windows directory), 11 (System32), 12 (drivers),
//   17 (inf).
// - AddReg lines: "root, subkey, value-name, flags, value..." with root HKR (the key being
//   installed) or HKLM; flags 0 (REG_SZ), 0x10000 (REG_MULTI_SZ), 0x20000 (REG_EXPAND_SZ),
//   0x10001 (REG_DWORD), 1 (REG_BINARY, hexadecimal bytes); a line without value name and value
//   sets the key's default value when it has a value, else only creates the key.
// - Service section: ServiceType, StartType, ErrorControl (numbers, decimal or 0x-hex),
//   ServiceBinary (with %10%, %11%, %12% for the folders above), DisplayName.
// Anything malformed gives the setupapi.h error code and a reason.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "InfFile.h"

namespace tarnwick::win32::inf {

struct FileCopy {
    std::string source;       // file name in the INF's folder
    std::string destination;  // file name in the destination folder
    DWORD dirid = 12;
    std::string subfolder;  // below the dirid's folder, '\' separated, may be empty
};

struct RegEntry {
    bool machineRoot = false;  // HKLM instead of HKR
    std::string subkey;
    std::string name;
    bool keyOnly = false;  // create the key, set nothing
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

struct ServicePlan {
    std::string name;
    DWORD flags = 0;
    DWORD type = SERVICE_KERNEL_DRIVER;
    DWORD start = 3;
    DWORD errorControl = 1;
    std::string binary;  // as written to ImagePath
    std::string displayName;
    bool eventLog = false;
    std::vector<RegEntry> eventLogRegs;  // HKR: the event-log source's key
};

struct ClassPlan {
    GUID guid{};
    std::string guidText;  // "{...}" as written in the INF
    std::string name;
    std::vector<RegEntry> regs;  // HKR: the class key
};

struct DriverPlan {
    std::string description;
    std::string installSection;
    std::string matchingId;  // the id that matched, in lower case
    std::string provider;
    std::string driverDate;
    std::string driverVersion;
    std::vector<FileCopy> files;
    std::vector<RegEntry> driverRegs;  // HKR: the driver key
    bool hasService = false;
    ServicePlan service;
};

struct PlanResult {
    DWORD error = ERROR_SUCCESS;
    std::string reason;
    bool ok() const { return error == ERROR_SUCCESS; }
};

// The class of [Version] (ERROR_NO_ASSOCIATED_CLASS when Class or ClassGuid is missing or bad).
PlanResult planClass(const InfFile& file, ClassPlan& out);

// The driver for a device with these ids (hardware ids first, then compatible ids; compared
// without regard to case): the first id, in that order, that a model line lists wins.
// ERROR_NO_DRIVER_SELECTED when no model lists any of them.
PlanResult planDriver(const InfFile& file, const std::vector<std::string>& deviceIds,
                      DriverPlan& out);

// Whether any model of the INF lists id (without regard to case).
bool listsId(const InfFile& file, const std::string& id);

bool parseGuid(const std::string& text, GUID& out);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string guidText(const GUID& guid);

}  // namespace tarnwick::win32::inf
