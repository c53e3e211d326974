// What installation and removal of the Mirren driver share: names and places, the driver's
// parameters, the run settings and the outcome of an operation.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "Console.h"

namespace tarnwick::installer {

// Names and places (HKEY_LOCAL_MACHINE; files under %SystemRoot%).
inline constexpr const char* kDriverService = "mirren";
inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\mirren";
inline constexpr const char* kParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\mirren\\Parameters";
inline constexpr const char* kEventLogKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\mirren";
inline constexpr const char* kHostService = "mirrservice";
inline constexpr const char* kInfPath = "..\\pnp\\corvane.inf";
inline constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
inline constexpr const char* kCoInstallerKey =
    "SOFTWARE\\Tarnwick Technology\\DeviceCoInstaller\\tnwkBdevco";
inline constexpr const char* kBoardsClassDescription = "Tarnwick Hardware";
inline constexpr const char* kDriverDescMarker = "corvane";
inline constexpr const char* kHotfixKey =
    "SOFTWARE\\Microsoft\\Updates\\Windows 2000\\SP5\\KB822831";
inline constexpr const char* kMemoryKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
inline constexpr const char* kEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

inline constexpr std::size_t kMaxReservations = 32;

struct ModuleReservation {
    DWORD modId = 0;   // the module's serial number
    DWORD modNum = 0;  // the module number reserved for it
};

// The driver's parameters, written under its "Parameters" key. The ISA fields are fixed.
struct DriverParameters {
    DWORD maxPciModules = 16;
    DWORD phyBufSize = 32768;
    DWORD appBufSize = 10240;
    DWORD machineId = 1;
    DWORD doReset = 1;
    DWORD histEnable = 0;
    DWORD dhSize = 1024000;
    DWORD numHistsPhy = 0;
    DWORD numHistsApl = 0;
    DWORD histPhyAdminOnly = 1;
    // Advanced parameters: 0 unless configured.
    DWORD numI2OFrames = 0;
    DWORD fcInterval = 0;
    DWORD memDrvAllocMin = 0;
    DWORD memDrvAllocQuanta = 0;
    DWORD reservedModuleCount = 0;
    std::array<ModuleReservation, kMaxReservations> reservations{};
    DWORD test1 = 0;
    DWORD test2 = 0;
    DWORD test3 = 0;
};

// Process-wide settings of one run, from the command line or the dialogue.
struct RunSettings {
    bool removal = false;
    bool scripted = false;
    bool autoStart = false;  // create a device node even without a board
    bool doAdj = false;      // adjust "SystemPages"
    DWORD alreadyOpt = 0;    // with an earlier adjustment: 1 skip, 2 replace, 3 add
    DWORD megInSystem = 0;
    DWORD doReboot = 0;  // scripted runs: restart at the end without asking
};

// What an operation reports: result 0 for success; an operation name with its error code and a
// message to print; whether a restart is needed; the memory result of the adjustment (0 nothing,
// 1 performed, 2 earlier adjustment found) or restoration (0 nothing, 1 restored,
// 2 recalculated, 3 left alone).
struct Outcome {
    int result = 0;
    int memoryResult = 0;
    bool restart = false;
    std::string operation;
    DWORD code = 0;
    std::string message;

    void fail(const std::string& name, DWORD error) {
        result = 1;
        operation = name;
        code = error;
    }
    void failWith(const std::string& text) {
        result = 1;
        message = text;
    }
};

// %SystemRoot%: the environment variable, or "\winnt" when it is unset or empty.
std::string SystemRoot();

// Memory adjustment and restart.
void AdjustSystemPages(DWORD maxPciModules, DWORD alreadyOpt, DWORD megInSystem, Outcome& outcome);
void RestoreSystemPages(Outcome& outcome);
void RestartSystem(Console& console);

// Installation.
void WriteDriverParameters(const DriverParameters& parameters, Outcome& outcome);
// Returns whether the 64-bit installer took the command ('I' or 'R'); outcome then holds its
// answer. Only on AMD64 systems does it.
bool RunX64Installer(char command, const std::string& infPath, bool autoStart, Outcome& outcome);
void InstallPnpDriver(const DriverParameters& parameters, const RunSettings& settings,
                      const std::string& infPath, Outcome& outcome);

// Removal passes.
void RemovePnpDriver(Console& console, Outcome& outcome);
void RemoveClassicDriver(Console& console, Outcome& outcome);

}  // namespace tarnwick::installer
