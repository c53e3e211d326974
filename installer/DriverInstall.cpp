// Installation of the Plug and Play driver: the driver's parameters, the INF package, the device
// node for a machine without boards, the device rescan, and the exchange with the 64-bit
// installer of AMD64 systems.

// Windows' device-setup headers need <windows.h> before them.
#include <windows.h>

#include <cfgmgr32.h>
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Driver.h"
#include "HardwareIds.h"

namespace tarnwick::installer {

namespace {

// 300000 ms is five minutes, the wait for CMP_WaitNoPendingInstallEvents after the rescan.
constexpr DWORD kWaitForInstallsMs = 300000;
// readFile reads one byte past this size to tell a full-sized answer from a larger one.
constexpr std::size_t kMaxAnswerSize = 4096;
constexpr std::size_t kMaxAnswerLine = 1024;

// Writes the 4 bytes of value as REG_DWORD and returns the registry's error code, not a last
// error.
LONG setDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LONG setBinary(HKEY key, const char* name, const BYTE* data, DWORD size) {
    return RegSetValueExA(key, name, 0, REG_BINARY, data, size);
}

// error receives RegOpenKeyExA's result, so a caller can tell a missing key (ERROR_FILE_NOT_FOUND)
// from one it cannot read.
bool keyExists(const char* path, LONG& error) {
    HKEY key = nullptr;
    error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The full path of the INF file; false (with the error) when it cannot be had within MAX_PATH.
bool fullInfPath(const std::string& infPath, std::string& full, DWORD& error) {
    char buffer[MAX_PATH];
    DWORD length = GetFullPathNameA(infPath.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0) {
        error = GetLastError();
        return false;
    }
    // When the buffer is too small, GetFullPathNameA returns the size it needs, terminator
    // included, so a length of MAX_PATH or more means the path did not fit.
    if (length >= sizeof buffer) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    full = buffer;
    return true;
}

// Folds only ASCII A to Z; every other character must match exactly.
bool sameTextNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Whether a setup class described (or, without a description, named) "Tarnwick Hardware" exists.
bool boardsClassExists() {
    DWORD count = 0;
    std::vector<GUID> classes;
    // The first call, with an empty list, asks for the count. The list can grow between calls, so
    // the query is repeated up to four times with the latest count. Any failure other than a short
    // buffer answers false.
    for (int attempt = 0; attempt < 4; ++attempt) {
        classes.resize(count);
        if (SetupDiBuildClassInfoList(0, classes.empty() ? nullptr : classes.data(),
                                      static_cast<DWORD>(classes.size()), &count)) {
            classes.resize(count);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    }
    for (const GUID& guid : classes) {
        char text[LINE_LEN];
        std::string name;
        // A class whose description is missing or empty is compared by its name.
        if (SetupDiGetClassDescriptionA(&guid, text, sizeof text, nullptr) && text[0] != '\0') {
            name = text;
        } else if (SetupDiClassNameFromGuidA(&guid, text, sizeof text, nullptr)) {
            name = text;
        }
        if (sameTextNoCase(name, kBoardsClassDescription)) return true;
    }
    return false;
}

// error holds GetLastError from the step that failed; reboot is set only together with ok.
struct NodeResult {
    bool ok = false;
    bool reboot = false;
    DWORD error = 0;
};

// Creates and registers a root device node with hardwareId and installs the INF's driver on it.
// A node that cannot get its driver is removed again; the list is destroyed on every path.
NodeResult createDeviceNode(const std::string& hardwareId, const std::string& infPath) {
    NodeResult result;
    std::string full;
    if (!fullInfPath(infPath, full, result.error)) return result;
    GUID classGuid{};
    char className[MAX_CLASS_NAME_LEN];
    // The INF's class GUID and name are needed because the info list and the new element are
    // created in that class.
    if (!SetupDiGetINFClassA(full.c_str(), &classGuid, className, sizeof className, nullptr)) {
        result.error = GetLastError();
        return result;
    }
    HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        return result;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // REG_MULTI_SZ needs the id followed by two terminators, and the size passed counts both, so
    // an id "X" is written as three bytes.
    std::string ids = hardwareId + '\0' + '\0';
    bool registered = false;
    // DICD_GENERATE_ID has setup make a unique instance id. DIF_REGISTERDEVICE turns the element
    // into a root device node, which UpdateDriverForPlugAndPlayDevicesA then finds by its hardware
    // id.
    if (!SetupDiCreateDeviceInfoA(set, className, &classGuid, nullptr, nullptr, DICD_GENERATE_ID,
                                  &device) ||
        !SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(ids.data()),
                                           static_cast<DWORD>(ids.size())) ||
        !SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
        result.error = GetLastError();
    } else {
        registered = true;
        BOOL reboot = FALSE;
        if (UpdateDriverForPlugAndPlayDevicesA(nullptr, hardwareId.c_str(), full.c_str(), 0,
                                               &reboot)) {
            result.ok = true;
            result.reboot = reboot != FALSE;
        } else {
            result.error = GetLastError();
        }
    }
    // Only a registered element exists as a device node, so only then is there something to
    // remove.
    if (registered && !result.ok) SetupDiCallClassInstaller(DIF_REMOVE, set, &device);
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

// True only on Windows 2000 (version 5.0) with service pack 3 or 4 when the KB822831 key is
// absent. An unreadable version answers false.
bool needsHotfix() {
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) return false;
    if (version.dwMajorVersion != 5 || version.dwMinorVersion != 0) return false;
    if (version.wServicePackMajor != 3 && version.wServicePackMajor != 4) return false;
    LONG error = ERROR_SUCCESS;
    return !keyExists(kHotfixKey, error);
}

// ------------------------------------------------------------------------------------------
// The command file of the 64-bit installer

std::string environment(const char* name) {
    char buffer[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // GetEnvironmentVariableA returns 0 when the variable is unset and the needed size when it is
    // too long. Both give the empty text, so the caller falls back to the next choice.
    if (length == 0 || length >= sizeof buffer) return {};
    return std::string(buffer, length);
}

bool writeFile(const std::string& path, const std::string& content) {
    // TRUNCATE_EXISTING opens only an existing file, such as the one GetTempFileNameA has just
    // created, and empties it. Nothing else may share it while it is written.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Succeeds only when every byte was written.
    BOOL ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    return ok != FALSE;
}

enum class Read { Ok, CannotOpen, TooLarge };

// Reads at most limit bytes.
Read readFile(const std::string& path, std::size_t limit, std::string& content) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Read::CannotOpen;
    // Asking for limit + 1 bytes in one ReadFile call shows an oversized file: with 4096 as the
    // limit, 4097 bytes read means TooLarge.
    content.assign(limit + 1, '\0');
    DWORD got = 0;
    BOOL ok = ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    CloseHandle(file);
    if (!ok) return Read::CannotOpen;
    content.resize(got);
    return got <= limit ? Read::Ok : Read::TooLarge;
}

// Reads the 64-bit installer's answer strictly: whole numbers, one character, whole lines.
class AnswerReader {
  public:
    explicit AnswerReader(std::string text) : text_(std::move(text)) {}

    // Skips blanks and line breaks, then reads an optional minus and decimal digits; the token
    // must end at a blank or at the end of a line. A malformed token puts the position back.
    // Example: " -5\n" gives -5, "12x" fails, and a magnitude beyond 32 bits fails at once.
    bool number(long long low, long long high, long long& value) {
        skipBlanks(true);
        std::size_t start = pos_;
        bool negative = pos_ < text_.size() && text_[pos_] == '-';
        if (negative) ++pos_;
        std::size_t digits = pos_;
        long long result = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            result = result * 10 + (text_[pos_] - '0');
            if (result > 0xFFFFFFFFLL) return false;
            ++pos_;
        }
        if (pos_ == digits || !endOfToken()) {
            pos_ = start;
            return false;
        }
        value = negative ? -result : result;
        return value >= low && value <= high;
    }

    // Takes exactly one character, which must stand alone: "I " passes, "IX" does not.
    bool character(char& c) {
        skipBlanks(true);
        if (pos_ >= text_.size()) return false;
        c = text_[pos_++];
        return endOfToken();
    }

    // The next whole line after the current one (which must hold nothing more).
    bool nextLine(std::string& line) {
        // Line breaks are not skipped here, so only blanks may remain on the current line before
        // its break.
        skipBlanks(false);
        if (pos_ >= text_.size() || text_[pos_] != '\n') return false;
        ++pos_;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The position stays on the line's break, which the following number skips.
        pos_ = end;
        return !line.empty() && line.size() <= kMaxAnswerLine;
    }

  private:
    void skipBlanks(bool lineBreaks) {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || (lineBreaks && c == '\n')) {
                ++pos_;
            } else {
                break;
            }
        }
    }
    bool endOfToken() const {
        if (pos_ >= text_.size()) return true;
        char c = text_[pos_];
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// Reads the answer into outcome; returns the message of a malformed answer, or empty.
std::string readAnswer(const std::string& path, char command, Outcome& outcome) {
    std::string content;
    switch (readFile(path, kMaxAnswerSize, content)) {
        case Read::CannotOpen:
            return "Error opening output file from 64-bit program.";
        case Read::TooLarge:
            return "Error reading value from 64-bit program.";
        case Read::Ok:
            break;
    }
    // The answer holds, token by token: the io specifier 1, the echoed command letter, the restart
    // flag, the operation on a line of its own, the error code, the message on its own line, and
    // the result. A ":" stands for an empty operation or message.
    AnswerReader answer(content);
    long long io = 0;
    if (!answer.number(1, 1, io)) return "Error reading io specifier from 64-bit program.";
    char echoed = 0;
    if (!answer.character(echoed) || echoed != command) {
        return "Error reading command from 64-bit program.";
    }
    const std::string valueError = "Error reading value from 64-bit program.";
    long long restart = 0, code = 0, result = 0;
    std::string operation, message;
    // Numbers may be signed or unsigned 32-bit values; a code of -5 is stored as the DWORD
    // FFFFFFFB. outcome is changed only after every field has been read.
    if (!answer.number(-2147483648LL, 4294967295LL, restart) || !answer.nextLine(operation) ||
        !answer.number(-2147483648LL, 4294967295LL, code) || !answer.nextLine(message) ||
        !answer.number(-2147483648LL, 4294967295LL, result)) {
        return valueError;
    }
    outcome.restart = restart != 0;
    outcome.operation = operation == ":" ? std::string() : operation;
    outcome.code = static_cast<DWORD>(code);
    outcome.message = message == ":" ? std::string() : message;
    outcome.result = result != 0 ? 1 : 0;
    return {};
}

// The Win32 error that a configuration manager's result stands for. Those functions answer a
// CONFIGRET and do not set the thread's last error; Windows' own translation is missing on the
// older systems the installer supports.
DWORD ConfigRetError(CONFIGRET result) {
    switch (result) {
        case CR_SUCCESS:
            return ERROR_SUCCESS;
        case CR_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        case CR_INVALID_POINTER:
            return ERROR_INVALID_USER_BUFFER;
        case CR_INVALID_FLAG:
            return ERROR_INVALID_FLAGS;
        case CR_INVALID_DEVNODE:
        case CR_NO_SUCH_DEVNODE:
            return ERROR_NO_SUCH_DEVINST;
        case CR_INVALID_DEVICE_ID:
        case CR_INVALID_DATA:
            return ERROR_INVALID_DATA;
        case CR_REGISTRY_ERROR:
            return ERROR_REGISTRY_CORRUPT;
        case CR_ACCESS_DENIED:
            return ERROR_ACCESS_DENIED;
        case CR_CALL_NOT_IMPLEMENTED:
            return ERROR_CALL_NOT_IMPLEMENTED;
        case CR_NO_CM_SERVICES:
        case CR_REMOTE_COMM_FAILURE:
        case CR_MACHINE_UNAVAILABLE:
            return ERROR_SERVICE_NOT_ACTIVE;
        default:  // CR_FAILURE and what has no closer match
            return ERROR_GEN_FAILURE;
    }
}

// Why a configuration manager's call failed: the last error when the call left one (it may have
// failed in a call of its own that sets it), else the error its result stands for.
DWORD ConfigManagerError(CONFIGRET result) {
    // This relies on the caller clearing the last error before the configuration manager calls, as
    // InstallPnpDriver does; otherwise an earlier, unrelated error would be reported.
    const DWORD last = GetLastError();
    return last != ERROR_SUCCESS ? last : ConfigRetError(result);
}

}  // namespace

// Returns false only when PROCESSOR_ARCHITECTURE in the machine environment is x86, which leaves
// the work to this process. Every other path, failures included, returns true with the result in
// outcome.
bool RunX64Installer(char command, const std::string& infPath, bool autoStart, Outcome& outcome) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        outcome.failWith("Error accessing registry to query architecture.");
        return true;
    }
    char architecture[64] = {};
    // One byte is held back, so the text can be terminated even when the value fills the buffer.
    DWORD size = sizeof architecture - 1;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, "PROCESSOR_ARCHITECTURE", nullptr, &type,
                               reinterpret_cast<BYTE*>(architecture), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        outcome.failWith("Error accessing registry key to query architecture.");
        return true;
    }
    // size may count a terminator stored with the value; the clamp keeps the index inside the
    // buffer.
    architecture[size < sizeof architecture ? size : sizeof architecture - 1] = '\0';
    if (std::strcmp(architecture, "x86") == 0) return false;
    if (std::strcmp(architecture, "AMD64") != 0) {
        outcome.failWith("Unsupported processor architecture.");
        return true;
    }
    if (command != 'I' && command != 'R') {
        outcome.failWith("Invalid command for 64-bit program.");
        return true;
    }

    // The command file: a new file of a unique name, created exclusively, in TEMP (else TMP,
    // else the root folder), passed to the program by its path and deleted on every path.
    std::string folder = environment("TEMP");
    if (folder.empty()) folder = environment("TMP");
    if (folder.empty()) folder = "\\";
    char path[MAX_PATH];
    // With a unique number of 0, GetTempFileNameA creates the empty file itself, under a name
    // starting with ins. That is what lets the TRUNCATE_EXISTING open in writeFile succeed.
    if (GetTempFileNameA(folder.c_str(), "ins", 0, path) == 0) {
        outcome.failWith("Error opening input file for 64-bit program.");
        return true;
    }
    std::string commandFile = path;
    // Each line ends in CRLF. The file holds 0 and the command letter; then, for I, the INF path,
    // the autoStart flag as 1 or 0, and a 1, or for R just a 1. Example for R: "0\r\nR\r\n1\r\n".
    std::string content = std::string("0\r\n") + command + "\r\n";
    if (command == 'I') {
        content += infPath + "\r\n" + (autoStart ? "1" : "0") + "\r\n1\r\n";
    } else {
        content += "1\r\n";
    }
    if (!writeFile(commandFile, content)) {
        DeleteFileA(commandFile.c_str());
        outcome.failWith("Error opening input file for 64-bit program.");
        return true;
    }

    // The program gets the command file's path after -6. Its answer is read back from that same
    // file once it has exited.
    std::string commandLine = "\"installx64.exe\" -6 \"" + commandFile + "\"";
    // CreateProcessA may write into its command line, so it gets a writable, terminated copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    char text[128];
    // installx64.exe is passed as the application name, which CreateProcessA does not search for:
    // it is taken relative to the current directory.
    if (!CreateProcessA("installx64.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::snprintf(text, sizeof text, "Error %d spawning 64-bit program.",
                      static_cast<int>(GetLastError()));
        DeleteFileA(commandFile.c_str());
        outcome.failWith(text);
        return true;
    }
    DWORD exitCode = 0;
    bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                  GetExitCodeProcess(process.hProcess, &exitCode);
    // Taken before the handles are closed, so the error reported is the failing call's.
    DWORD waitError = GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A non-zero exit code counts as failure, and the answer is then not read.
    if (!waited || exitCode != 0) {
        if (!waited) {
            std::snprintf(text, sizeof text, "Error %d spawning 64-bit program.",
                          static_cast<int>(waitError));
        } else {
            std::snprintf(text, sizeof text, "Exit code %d spawning 64-bit program.",
                          static_cast<int>(exitCode));
        }
        DeleteFileA(commandFile.c_str());
        outcome.failWith(text);
        return true;
    }
    std::string malformed = readAnswer(commandFile, command, outcome);
    DeleteFileA(commandFile.c_str());
    // A malformed answer replaces whatever readAnswer left with a plain failure: no restart and no
    // operation.
    if (!malformed.empty()) {
        outcome.result = 1;
        outcome.restart = false;
        outcome.operation.clear();
        outcome.message = malformed;
    }
    return true;
}

// Creates the service key and its Parameters subkey if needed, then writes the values in order.
// The first value that fails stops the writing and leaves the earlier ones in place. On failure
// outcome gets result 1 and the registry's own error code.
void WriteDriverParameters(const DriverParameters& p, Outcome& outcome) {
    HKEY service = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &service, nullptr);
    if (rc != ERROR_SUCCESS) {
        outcome.result = 1;
        outcome.code = static_cast<DWORD>(rc);
        return;
    }
    HKEY parameters = nullptr;
    rc = RegCreateKeyExA(service, "Parameters", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &parameters, nullptr);
    RegCloseKey(service);
    if (rc != ERROR_SUCCESS) {
        outcome.result = 1;
        outcome.code = static_cast<DWORD>(rc);
        return;
    }
    // The reservation table as the driver reads it: 32 little-endian (mod_id, mod_num) pairs.
    BYTE table[kMaxReservations * 8] = {};
    // All 32 slots are written whatever reservedModuleCount says; the count goes separately into
    // VELL_NUM_RESERVED_MODULES. Example: modId 0x1234 fills bytes 34 12 00 00 of its slot.
    for (std::size_t i = 0; i < kMaxReservations; ++i) {
        for (int b = 0; b < 4; ++b) {
            table[i * 8 + static_cast<std::size_t>(b)] =
                static_cast<BYTE>(p.reservations[i].modId >> (8 * b));
            table[i * 8 + 4 + static_cast<std::size_t>(b)] =
                static_cast<BYTE>(p.reservations[i].modNum >> (8 * b));
        }
    }
    const struct {
        const char* name;
        DWORD value;
        const BYTE* binary;
        DWORD binarySize;
    } values[] = {
        {"VELL_NUM_ISA_ADDRS", 0, nullptr, 0},
        {"VELL_ISA_ADDRS", 0, table, 0},  // empty binary
        {"VELL_ISA_HW_INT", 0xFFFFFFFFU, nullptr, 0},
        {"PHYBUFSIZE", p.phyBufSize, nullptr, 0},
        {"APPBUFSIZE", p.appBufSize, nullptr, 0},
        {"MACHINE_ID", p.machineId, nullptr, 0},
        {"VELL_HISTORY_ENABLE", p.histEnable, nullptr, 0},
        {"VELL_HISTORY_SIZE", p.dhSize, nullptr, 0},
        {"VELL_NUM_HISTS_PHY", p.numHistsPhy, nullptr, 0},
        {"VELL_NUM_HISTS_APL", p.numHistsApl, nullptr, 0},
        {"VELL_HIST_PHY_ADMIN_ONLY", p.histPhyAdminOnly, nullptr, 0},
        {"DO_INITIAL_RESET", p.doReset, nullptr, 0},
        {"VELL_NUM_RESERVED_MODULES", p.reservedModuleCount, nullptr, 0},
        {"VELL_RESERVED_MODULES", 0, table, sizeof table},
        {"VELL_MAX_PCI_HW_MODULES", p.maxPciModules, nullptr, 0},
        {"VELL_DRIVER_FC_INTERVAL", p.fcInterval, nullptr, 0},
        {"NUM_I2O_FRAMES_PER_MODULE", p.numI2OFrames, nullptr, 0},
        {"MEM_DRV_ALLOC_MIN", p.memDrvAllocMin, nullptr, 0},
        {"MEM_DRV_ALLOC_QUANTA", p.memDrvAllocQuanta, nullptr, 0},
        {"VELL_TEST1", p.test1, nullptr, 0},
        {"VELL_TEST2", p.test2, nullptr, 0},
        {"VELL_TEST3", p.test3, nullptr, 0},
    };
    for (const auto& v : values) {
        // A non-null binary pointer selects REG_BINARY. VELL_ISA_ADDRS points at the table with
        // size 0, so it is written as an empty binary value.
        rc = v.binary != nullptr ? setBinary(parameters, v.name, v.binary, v.binarySize)
                                 : setDword(parameters, v.name, v.value);
        if (rc != ERROR_SUCCESS) {
            outcome.result = 1;
            outcome.code = static_cast<DWORD>(rc);
            break;
        }
    }
    RegCloseKey(parameters);
}

// The steps run in order: refuse an existing service key, write the parameters, adjust memory if
// asked, and on AMD64 hand over to the 64-bit installer. Otherwise the INF is installed here, a
// node is created when autoStart is set, and the devices are rescanned. The first failing step
// returns with outcome set.
void InstallPnpDriver(const DriverParameters& parameters, const RunSettings& settings,
                      const std::string& infPath, Outcome& outcome) {
    outcome = Outcome{};
    LONG error = ERROR_SUCCESS;
    if (keyExists(kServiceKey, error)) {
        outcome.failWith("Driver is already installed");
        return;
    }
    // Only a missing key lets the installation go on; any other error, such as denied access,
    // stops it.
    if (error != ERROR_FILE_NOT_FOUND) {
        outcome.fail("Failed to check for an installed driver", static_cast<DWORD>(error));
        return;
    }

    Outcome written;
    WriteDriverParameters(parameters, written);
    if (written.result != 0) {
        // The service key is deleted again after a failed write; left in place, the check above
        // would refuse the next installation.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kServiceKey);
        outcome.fail("Failed to write the driver parameters", written.code);
        return;
    }

    // The adjustment writes into outcome itself, so its restart and memory result carry through
    // the steps below.
    if (settings.doAdj && parameters.maxPciModules > 0) {
        AdjustSystemPages(parameters.maxPciModules, settings.alreadyOpt, settings.megInSystem,
                          outcome);
        if (outcome.result != 0) return;
    }

    Outcome x64;
    if (RunX64Installer('I', infPath, settings.autoStart, x64)) {
        outcome.result = x64.result;
        // The restart is OR-ed so that a restart asked for by the memory adjustment is kept, and
        // memoryResult stays as the adjustment set it.
        outcome.restart = outcome.restart || x64.restart;
        outcome.operation = x64.operation;
        outcome.code = x64.code;
        outcome.message = x64.message;
        return;
    }

    std::string full;
    DWORD pathError = 0;
    if (!fullInfPath(infPath, full, pathError)) {
        outcome.fail("Failed to locate the INF", pathError);
        return;
    }
    // Boards are updated only when their setup class exists. A hardware id with no matching device
    // gives ERROR_NO_SUCH_DEVINST and is skipped; any other error stops the installation and names
    // that id.
    if (boardsClassExists()) {
        for (const char* id : kHardwareIds) {
            BOOL reboot = FALSE;
            if (UpdateDriverForPlugAndPlayDevicesA(nullptr, id, full.c_str(), 0, &reboot)) {
                if (reboot) outcome.restart = true;
                continue;
            }
            DWORD updateError = GetLastError();
            if (updateError == ERROR_NO_SUCH_DEVINST) continue;  // no such board present
            outcome.fail("UpdateDriverForPlugAndPlayDevices", updateError);
            outcome.message =
                std::string("An error occurred while updating the driver for device: \n") + id;
            return;
        }
    }
    // Staged in both cases: the removal that precedes every installation takes the boards out of
    // the device tree, so they come back with the rescan below and must find the INF there.
    if (!SetupCopyOEMInfA(full.c_str(), full.c_str(), SPOST_PATH, 0, nullptr, 0, nullptr,
                          nullptr)) {
        outcome.fail("Failed to install/register the INF file", GetLastError());
        return;
    }

    // The co-installer's settings; a failure here only costs its property page.
    HKEY coInstaller = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCoInstallerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &coInstaller, nullptr) == ERROR_SUCCESS) {
        setDword(coInstaller, "displayCoinstallerPage", 0);
        RegCloseKey(coInstaller);
    }

    if (settings.autoStart) {
        // The node made without a board gets only the first hardware id.
        NodeResult node = createDeviceNode(kHardwareIds[0], infPath);
        if (!node.ok) {
            outcome.fail(needsHotfix()
                             ? "Failed to install the device node. You have to install Windows "
                               "2000 Hotfix - KB822831. Refer to "
                               "<http://support.microsoft.com/?kbid=822831>"
                             : "Failed to install the device node",
                         node.error);
            return;
        }
        if (node.reboot) outcome.restart = true;
    }

    DEVINST root = 0;
    // Cleared so that ConfigManagerError can tell whether the calls below set a last error.
    SetLastError(ERROR_SUCCESS);
    // A null device id locates the root device node, and the re-enumeration below runs from there
    // synchronously.
    CONFIGRET scanned = CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL);
    if (scanned == CR_SUCCESS) scanned = CM_Reenumerate_DevNode(root, CM_REENUMERATE_SYNCHRONOUS);
    if (scanned != CR_SUCCESS) {
        outcome.fail("Failed to scan the device node", ConfigManagerError(scanned));
        return;
    }
    // CMP_WaitNoPendingInstallEvents is looked up at run time and called only when found; the
    // wait's result is not used.
    if (HMODULE setupapi = LoadLibraryA("setupapi.dll")) {
        using WaitFunction = DWORD(WINAPI*)(DWORD);
        if (FARPROC found = GetProcAddress(setupapi, "CMP_WaitNoPendingInstallEvents")) {
            auto wait = reinterpret_cast<WaitFunction>(reinterpret_cast<void (*)(void)>(found));
            wait(kWaitForInstallsMs);
        }
        FreeLibrary(setupapi);
    }
}

}  // namespace tarnwick::installer
