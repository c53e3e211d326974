// Removal of the driver: pass 1 undoes a Plug and Play installation (devices, service, INF files,
// co-installers, registry entries), pass 2 an older classic one (service and its own folder).

// Windows' device-setup headers need <windows.h> before them.
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Driver.h"
#include "HardwareIds.h"

namespace tarnwick::installer {

namespace {

// Caps each oem*.inf that is read whole into memory; a larger file is skipped, not deleted.
constexpr std::size_t kMaxOemInfSize = 4 * 1024 * 1024;
constexpr const char* kHostServiceRunning =
    "Cannot uninstall the driver without stopping the Mirren host service.\n"
    "Stop the Mirren host service and try again.\n\n"
    "To stop the Mirren host service type \"net stop mirrservice\"\n";

// Lowers ASCII letters only, independent of the C locale; every other byte passes through
// unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerText(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           lowerText(text.substr(text.size() - suffix.size())) == lowerText(suffix);
}

// A file name with its ".inf" ending replaced by ".pnf".
std::string pnfName(const std::string& infName) {
    // Expects a name ending in the four characters ".inf". Callers pass only names checked by
    // bareInfName or endsWithNoCase, e.g. "oem12.inf" gives "oem12.pnf".
    return infName.substr(0, infName.size() - 4) + ".pnf";
}

// An "InfPath" is used only when it is a bare "*.inf" file name of the INF folder: no folder, no
// drive, no "..", no wildcard, so that no registry value can point the removal elsewhere.
bool bareInfName(const std::string& name) {
    // Longer than four characters, so that something precedes ".inf".
    if (name.size() <= 4 || name.size() >= MAX_PATH || !endsWithNoCase(name, ".inf")) return false;
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|') {
            return false;
        }
    }
    return true;
}

// A REG_SZ value as text, read with bounds (an unterminated value is cut at its size).
bool readText(HKEY key, const char* name, std::string& text) {
    // A value over 1024 bytes fails the query and is treated as absent. size counts the stored
    // bytes, so the text is cut at its first NUL.
    char buffer[1024];
    DWORD type = 0;
    DWORD size = sizeof buffer;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    // REG_EXPAND_SZ is accepted as stored, without expanding variables.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    text.assign(buffer, size);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return true;
}

// Matches a driver key whose "DriverDesc", lowered, contains kDriverDescMarker; a key or
// description that cannot be read is no match.
bool isBoardsDriverKey(HKEY classKey, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(classKey, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    std::string description;
    bool match = readText(key, "DriverDesc", description) &&
                 lowerText(description).find(kDriverDescMarker) != std::string::npos;
    RegCloseKey(key);
    return match;
}

std::string infNameOf(HKEY base, const char* driverKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(base, driverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::string name;
    bool ok = readText(key, "InfPath", name);
    RegCloseKey(key);
    // Empty when the key or "InfPath" cannot be read or the name fails bareInfName, so callers
    // never delete by an unchecked name.
    return ok && bareInfName(name) ? name : std::string();
}

// A, A', B, B': the INF names of class A's first boards' driver key and class B's "0000".
struct InfNames {
    std::string a, aPnf, b, bPnf;
};

// Only the first matching subkey of class A counts. Enumeration stops at the first error, which
// includes reaching the end of the list.
InfNames findInfNames() {
    InfNames names;
    HKEY classA = nullptr;
    std::string pathA = std::string(kClassKey) + kSharedClassGuid;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pathA.c_str(), 0, KEY_READ, &classA) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(classA, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            if (isBoardsDriverKey(classA, name)) {
                names.a = infNameOf(classA, name);
                break;
            }
        }
        RegCloseKey(classA);
    }
    std::string pathB = std::string(kClassKey) + kBoardsClassGuid;
    // Class B is looked up only at its "0000" subkey, with no description check.
    names.b = infNameOf(HKEY_LOCAL_MACHINE, (pathB + "\\0000").c_str());
    if (!names.a.empty()) names.aPnf = pnfName(names.a);
    if (!names.b.empty()) names.bPnf = pnfName(names.b);
    return names;
}

// Any state but stopped counts as running, pending states included; a manager or service that
// cannot be opened counts as not running.
bool hostServiceRunning() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return false;
    SC_HANDLE service = OpenServiceA(manager, kHostService, SERVICE_QUERY_STATUS);
    bool running = false;
    if (service != nullptr) {
        SERVICE_STATUS status{};
        running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return running;
}

bool idsMatch(const std::vector<char>& ids, const char* wanted) {
    // Walks a REG_MULTI_SZ list string by string, comparing case-insensitively, and stops at the
    // empty string that ends it.
    for (std::size_t pos = 0; pos < ids.size() && ids[pos] != '\0';) {
        std::string id(&ids[pos]);
        if (lowerText(id) == lowerText(wanted)) return true;
        pos += id.size() + 1;
    }
    return false;
}

// The device's hardware or compatible id list (REG_MULTI_SZ, always NUL-terminated here); a
// device without such a list has an empty one. False (with the last error) when it cannot be read.
bool deviceIds(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::vector<char>& ids) {
    // Passing two bytes less than the buffer keeps at least two trailing NULs, so the list is
    // double-terminated even if the stored data is not.
    ids.assign(1024, '\0');
    DWORD needed = 0;
    if (SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                          reinterpret_cast<BYTE*>(ids.data()),
                                          static_cast<DWORD>(ids.size() - 2), &needed)) {
        return true;
    }
    DWORD error = GetLastError();
    // ERROR_INVALID_DATA is what a device without the property gives; it becomes an empty list of
    // two NULs.
    if (error == ERROR_INVALID_DATA) {
        ids.assign(2, '\0');
        return true;
    }
    // Lists over 65536 bytes are refused rather than allocated; the retry again leaves the last
    // two bytes zero.
    if (error != ERROR_INSUFFICIENT_BUFFER || needed > 65536) return false;
    ids.assign(needed + 2, '\0');
    return SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                             reinterpret_cast<BYTE*>(ids.data()), needed,
                                             nullptr) != FALSE;
}

// Removes the present devices with id. Returns false (with the last error) when one could not
// be removed; the device list is destroyed on every path.
bool removeDevicesWithId(Console& console, const char* id) {
    // Covers all classes but present devices only, so a device that is not currently present is
    // not removed here.
    HDEVINFO set =
        SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    DWORD error = ERROR_SUCCESS;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Enumeration ends when SetupDiEnumDeviceInfo fails; the check after the loop accepts only
    // ERROR_NO_MORE_ITEMS as that end.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        std::vector<char> hardware, compatible;
        if (!deviceIds(set, device, SPDRP_HARDWAREID, hardware) ||
            !deviceIds(set, device, SPDRP_COMPATIBLEIDS, compatible)) {
            error = GetLastError();
            ok = false;
            break;
        }
        if (!idsMatch(hardware, id) && !idsMatch(compatible, id)) continue;
        // "?" is printed when the instance id cannot be read, since the call's result is not
        // checked.
        char instance[MAX_DEVICE_ID_LEN + 1] = "?";
        SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr);
        SP_REMOVEDEVICE_PARAMS removal{};
        removal.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        removal.ClassInstallHeader.InstallFunction = DIF_REMOVE;
        // Global scope removes the device from every hardware profile, so HwProfile is not used.
        removal.Scope = DI_REMOVEDEVICE_GLOBAL;
        removal.HwProfile = 0;
        char line[MAX_DEVICE_ID_LEN + 80];
        if (SetupDiSetClassInstallParamsA(set, &device, &removal.ClassInstallHeader,
                                          sizeof removal) &&
            SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
            std::snprintf(line, sizeof line, "Removed Device: %-60s\n", instance);
            console.out() << line;
        } else {
            error = GetLastError();
            std::snprintf(line, sizeof line, "%-60s: %s\n", instance, "removal failure");
            console.out() << line;
            ok = false;
            // The first failed removal ends the walk; later devices with this id stay.
            break;
        }
    }
    if (ok && GetLastError() != ERROR_NO_MORE_ITEMS) {
        error = GetLastError();
        ok = false;
    }
    SetupDiDestroyDeviceInfoList(set);
    // Set after the list is destroyed, so the caller's GetLastError sees the saved error rather
    // than that of the destroy call.
    if (!ok) SetLastError(error);
    return ok;
}

// Stops and deletes the driver service, then its event-log key; waits at most 5 s for the stop
// and 10 s for the service to go.
void removeDriverService(SC_HANDLE manager, Outcome& outcome) {
    SC_HANDLE service =
        OpenServiceA(manager, kDriverService, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    // A service that does not exist is not an error; the event-log key is still deleted below.
    if (service == nullptr) {
        DWORD error = GetLastError();
        if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
            outcome.fail("OpenService - driver", error);
            return;
        }
    } else {
        SERVICE_STATUS status{};
        // The stop request's result is ignored. The loop then polls once a second, at most five
        // times, while the service is running or stopping.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        for (int wait = 0; wait < 5; ++wait) {
            if (!QueryServiceStatus(service, &status)) break;
            if (status.dwCurrentState != SERVICE_STOP_PENDING &&
                status.dwCurrentState != SERVICE_RUNNING) {
                break;
            }
            Sleep(1000);
        }
        // A service that went away meanwhile (one marked for deletion goes when it stops) is
        // as good as deleted.
        if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            outcome.fail("DeleteService", GetLastError());
        }
        CloseServiceHandle(service);
        Sleep(1000);
        // Waits about a second per try, up to ten tries, until the service can no longer be
        // opened.
        for (int wait = 0; wait < 10; ++wait) {
            SC_HANDLE still = OpenServiceA(manager, kDriverService, SERVICE_QUERY_STATUS);
            if (still == nullptr) break;
            CloseServiceHandle(still);
            Sleep(1000);
        }
    }
    LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kEventLogKey);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        // Only the first error's operation and code are kept, but result becomes 1 either way.
        if (outcome.operation.empty()) {
            outcome.operation = "DeleteKey - EventLog";
            outcome.code = static_cast<DWORD>(rc);
        }
        outcome.result = 1;
    }
}

// A path under %SystemRoot%, or nothing when it would not fit in MAX_PATH (never a cut path).
bool systemPath(const std::string& relative, std::string& path) {
    // Joins the relative path to SystemRoot, e.g. C:\Windows and inf\oem3.inf give
    // C:\Windows\inf\oem3.inf.
    path = SystemRoot() + "\\" + relative;
    return path.size() < MAX_PATH;
}

void deleteFile(const std::string& path) {
    // Clears read-only and similar attributes so that DeleteFileA can succeed; both results are
    // ignored.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

bool readWholeFile(const std::string& path, std::string& content) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // Files of 4 GiB or more (high not 0) or over kMaxOemInfSize are not read.
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= kMaxOemInfSize;
    if (ok) {
        content.assign(size, '\0');
        DWORD got = 0;
        ok = ReadFile(file, content.data(), size, &got, nullptr) && got == size;
    }
    CloseHandle(file);
    return ok;
}

// Searches case-sensitively for any of kHardwareIds anywhere in the file's bytes.
bool mentionsBoards(const std::string& content) {
    for (const char* id : kHardwareIds) {
        if (content.find(id) != std::string::npos) return true;
    }
    return false;
}

void removeInfFiles(const InfNames& names) {
    std::string path;
    // The names found in the registry go first. After them comes every oem*.inf that mentions one
    // of the boards' ids, together with its .pnf.
    for (const std::string* name : {&names.b, &names.bPnf, &names.a, &names.aPnf}) {
        if (!name->empty() && systemPath("inf\\" + *name, path)) deleteFile(path);
    }
    std::string pattern;
    if (!systemPath("inf\\oem*.inf", pattern)) return;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        std::string name = found.cFileName;
        std::string content;
        // The wildcard is matched against short names as well, so the ".inf" ending is checked
        // again on the returned name.
        if (!endsWithNoCase(name, ".inf") || !systemPath("inf\\" + name, path) ||
            !readWholeFile(path, content) || !mentionsBoards(content)) {
            continue;
        }
        deleteFile(path);
        if (systemPath("inf\\" + pnfName(name), path)) deleteFile(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

void removeDriverFiles() {
    std::string path;
    // Fixed paths under SystemRoot; a missing file is simply not deleted.
    for (const char* file : {"System32\\tnwkBdevpp.dll", "System32\\tnwkBdevco.dll",
                             "System32\\drivers\\mirren.sys"}) {
        if (systemPath(file, path)) deleteFile(path);
    }
}

void removeRegistryEntries() {
    HKEY classA = nullptr;
    std::string pathA = std::string(kClassKey) + kSharedClassGuid;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pathA.c_str(), 0, KEY_ALL_ACCESS, &classA) ==
        ERROR_SUCCESS) {
        DWORD index = 0;
        while (true) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(classA, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            // A deleted key shifts the ones after it down; a key that stays, or that cannot be
            // deleted, is stepped over.
            if (!isBoardsDriverKey(classA, name) || RegDeleteTreeA(classA, name) != ERROR_SUCCESS) {
                ++index;
            }
        }
        RegCloseKey(classA);
    }
    std::string pathB = std::string(kClassKey) + kBoardsClassGuid;
    // Both trees go whole, with results ignored. The service key holds the Parameters bookkeeping,
    // which RestoreSystemPages has already used by then.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pathB.c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kServiceKey);
}

// Removes the folder and everything in it directly: links inside are removed themselves, never
// followed; failures are skipped over.
void removeFolderTree(const std::string& root) {
    // A root that is missing or not a folder is left alone; a root that is itself a link is
    // removed as a link only.
    DWORD attributes = GetFileAttributesA(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryA(root.c_str());
        return;
    }
    // Each folder is visited twice: first its entries are deleted and its subfolders pushed, then,
    // once every pushed subfolder has left the stack, it is removed while empty. For a root with
    // subfolder A: [root] lists root, [root, A] lists A, then A is removed, then root.
    std::vector<std::pair<std::string, bool>> pending{{root, false}};  // folder, listed
    while (!pending.empty()) {
        if (pending.back().second) {
            RemoveDirectoryA(pending.back().first.c_str());
            pending.pop_back();
            continue;
        }
        pending.back().second = true;
        std::string folder = pending.back().first;
        std::string pattern = folder + "\\*";
        // A pattern too long to search still leaves the folder marked, so the next round only
        // tries to remove it, which fails if it is not empty.
        if (pattern.size() >= MAX_PATH) continue;
        WIN32_FIND_DATAA found{};
        HANDLE search = FindFirstFileA(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = folder + "\\" + name;
            // Children whose path would reach MAX_PATH are skipped, and they keep their folder
            // from being removed.
            if (child.size() >= MAX_PATH) continue;
            DWORD kind = found.dwFileAttributes;
            if ((kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    RemoveDirectoryA(child.c_str());
                } else {
                    DeleteFileA(child.c_str());
                }
            } else if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                pending.emplace_back(child, false);
            } else {
                deleteFile(child);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
}

}  // namespace

// When the buffer is too small, GetEnvironmentVariableA returns the needed size, terminator
// included, so the second call gets exactly that. \winnt is used when the variable is unset or
// empty, or when it grew between the calls.
std::string SystemRoot() {
    char buffer[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SystemRoot", buffer, sizeof buffer);
    if (length == 0) return "\\winnt";  // unset, or set to nothing
    if (length < sizeof buffer) return std::string(buffer, length);
    std::vector<char> large(length);
    DWORD again = GetEnvironmentVariableA("SystemRoot", large.data(), length);
    if (again == 0 || again >= length) return "\\winnt";
    return std::string(large.data(), again);
}

void RemovePnpDriver(Console& console, Outcome& outcome) {
    outcome = Outcome{};
    // When RunX64Installer returns true, the pass ends with the outcome it set; otherwise the
    // outcome is cleared and the removal runs here.
    if (RunX64Installer('R', kInfPath, false, outcome)) return;
    outcome = Outcome{};
    if (hostServiceRunning()) {
        outcome.failWith(kHostServiceRunning);
        return;
    }
    // Read before anything is deleted, since removeRegistryEntries later removes the keys these
    // names come from.
    InfNames names = findInfNames();
    // Runs while the Parameters bookkeeping still exists. Its message and operation stay in the
    // outcome, but its result is replaced at the end.
    RestoreSystemPages(outcome);
    int result = 0;  // only device removals count for this pass
    for (const char* id : kHardwareIds) {
        if (removeDevicesWithId(console, id)) continue;
        // Keeps an earlier operation, possibly one from the restoration, and records this one only
        // when none is set.
        if (outcome.operation.empty()) {
            outcome.operation = "An error occurred while uninstalling one of the devices";
            outcome.code = GetLastError();
        }
        result = 1;
        console.out() << "An error occurred while uninstalling device: " << id << "\n";
    }

    console.out() << "Removing the mirren service...\n";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager != nullptr) {
        Outcome service;  // does not count for this pass
        removeDriverService(manager, service);
        CloseServiceHandle(manager);
    }

    console.out() << "Removing the Corvane PnP components...\n";
    removeInfFiles(names);
    removeDriverFiles();

    console.out() << "Removing registry entries...\n";
    removeRegistryEntries();
    // result reflects device removals only; the service, file and registry steps never change it.
    outcome.result = result;
}

// Does the restoration, then the service with its event-log key, then the folder, with no device,
// INF or class-key cleanup. The restoration's message and restart flag stay in the outcome.
void RemoveClassicDriver(Console& console, Outcome& outcome) {
    (void)console;
    outcome = Outcome{};
    if (hostServiceRunning()) {
        outcome.failWith(kHostServiceRunning);
        return;
    }
    RestoreSystemPages(outcome);
    outcome.result = 0;  // the restoration's result does not decide the pass
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        if (outcome.operation.empty()) {
            outcome.operation = "OpenSCManager";
            outcome.code = GetLastError();
        }
        outcome.result = 1;
    } else {
        removeDriverService(manager, outcome);
        CloseServiceHandle(manager);
    }
    std::string folder;
    // The folder is named after kDriverService under SystemRoot; a path reaching MAX_PATH removes
    // nothing.
    if (systemPath(kDriverService, folder)) removeFolderTree(folder);
}

}  // namespace tarnwick::installer
