// Device installation of the Win32 subset (see setupapi.h, newdev.h and cfgmgr32.h): device
// information sets over the store's device records, setup classes in the registry, OEM INF
// staging and the installation of a driver package on devices.
//
// The work goes through the subset's public registry, service and file functions, so each of
// their steps is a failure point for simulated failures, as the steps of the real functions are.
#include <cfgmgr32.h>
#include <dirent.h>
#include <fcntl.h>
#include <newdev.h>
#include <setupapi.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceTable.h"
#include "DriverPackage.h"
#include "InfFile.h"
#include "Objects.h"
#include "RegistryTables.h"
#include "Runtime.h"
#include "Sandbox.h"

using namespace tarnwick::win32;
namespace inf = tarnwick::win32::inf;

namespace {

// Class keys live below HKEY_LOCAL_MACHINE at this path plus "\\" and the GUID text; a driver key
// adds a further "\\NNNN".
const std::string kClassRoot = "SYSTEM\\CurrentControlSet\\Control\\Class";
// A service's event-log key is this path plus "\\" and the service name.
const std::string kEventLogRoot = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System";

// Functions that return HDEVINFO report failure as INVALID_HANDLE_VALUE, with the code left in the
// last error.
HDEVINFO failSet(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// The required size includes the NUL and is reported even on failure. A null buffer, or a size not
// larger than the text length, fails with ERROR_INSUFFICIENT_BUFFER already set, so callers just
// return FALSE. Example: "Net" with size 3 sets 4 and fails; with size 4 it copies 4 bytes.
bool copyText(const std::string& text, PSTR buffer, DWORD size, PDWORD required) {
    if (required != nullptr) *required = static_cast<DWORD>(text.size() + 1);
    if (buffer == nullptr || size <= text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Text that does not parse gives a value-initialized GUID instead of whatever a partial parse left
// behind.
GUID guidOf(const std::string& text) {
    GUID guid{};
    if (!inf::parseGuid(text, guid)) guid = GUID{};
    return guid;
}

// ------------------------------------------------------------------------------------------
// Device information sets

DWORD checkData(PSP_DEVINFO_DATA data) {
    if (data == nullptr) return ERROR_INVALID_PARAMETER;
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return ERROR_INVALID_USER_BUFFER;
    return ERROR_SUCCESS;
}

// Reserved holds index + 1, so a zeroed SP_DEVINFO_DATA never names an element; elementOf undoes
// the offset.
void fillData(const DeviceElement& element, std::size_t index, PSP_DEVINFO_DATA data) {
    data->ClassGuid = guidOf(element.classGuid);
    data->DevInst = element.devInst;
    data->Reserved = index + 1;
}

// A copy of the element that data names in set.
DWORD elementOf(HDEVINFO set, PSP_DEVINFO_DATA data, DeviceElement& out, std::size_t& index) {
    // Reserved 3 names elements[2]; 0, or a value past the size, gives ERROR_INVALID_PARAMETER. A
    // removed element still fills out and index but yields ERROR_NO_SUCH_DEVINST. Changes made to
    // out reach the set only through storeElement.
    if (DWORD rc = checkData(data); rc != ERROR_SUCCESS) return rc;
    DWORD error = ERROR_SUCCESS;
    bool found = Objects::instance().with<DeviceSetObject>(set, [&](DeviceSetObject& s) {
        if (data->Reserved == 0 || data->Reserved > s.elements.size()) {
            error = ERROR_INVALID_PARAMETER;
            return;
        }
        index = data->Reserved - 1;
        out = s.elements[index];
        if (out.removed) error = ERROR_NO_SUCH_DEVINST;
    });
    if (!found) return ERROR_INVALID_HANDLE;
    return error;
}

// Writes a changed copy back into the set. A destroyed set or an index past its size is ignored.
void storeElement(HDEVINFO set, std::size_t index, const DeviceElement& element) {
    Objects::instance().with<DeviceSetObject>(set, [&](DeviceSetObject& s) {
        if (index < s.elements.size()) s.elements[index] = element;
    });
}

// Copies the record's fields. devInst is derived from the record id, and removed keeps its
// default.
DeviceElement elementFromRecord(const DeviceRecord& d) {
    DeviceElement e;
    e.id = d.id;
    e.instanceId = d.instanceId;
    e.hardwareIds = d.hardwareIds;
    e.compatibleIds = d.compatibleIds;
    e.classGuid = d.classGuid;
    e.className = d.className;
    e.description = d.description;
    e.devInst = devInstOf(d.id);
    return e;
}

// ------------------------------------------------------------------------------------------
// Registry helpers over the public functions

LONG openKey(HKEY base, const std::string& path, REGSAM access, HKEY& out) {
    return RegOpenKeyExA(base, path.c_str(), 0, access, &out);
}

// Creates or opens the key with full access; the disposition is not requested.
LONG createKey(HKEY base, const std::string& path, HKEY& out) {
    return RegCreateKeyExA(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &out, nullptr);
}

// The size includes the terminating NUL, which REG_SZ data carries.
LONG setText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// A REG_SZ value of key, read through the store (no failure point: a lookup of the subset's
// own bookkeeping).
std::optional<std::string> readText(SystemStore& store, const std::vector<std::string>& path,
                                    const char* name) {
    RegistryTables tables(store);
    auto key = tables.find(store.machineRoot(), path);
    if (!key) return std::nullopt;
    // A null name reads the default value, addressed as "". Callers run this inside a store read.
    auto value = tables.value(*key, name == nullptr ? "" : name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    std::string text(value->data.begin(), value->data.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// The component form of kClassRoot plus the GUID, as RegistryTables::find takes it.
std::vector<std::string> classPath(const std::string& guid) {
    return {"SYSTEM", "CurrentControlSet", "Control", "Class", guid};
}

// For each entry, opens or creates its key (below HKEY_LOCAL_MACHINE when machineRoot is set,
// otherwise below hkr) and sets the value unless keyOnly. The key is closed before rc is checked,
// so no handle is left open after a failure. The first failure stops the loop, and entries already
// written stay.
LONG applyRegs(HKEY hkr, const std::vector<inf::RegEntry>& entries) {
    for (const auto& entry : entries) {
        HKEY key = nullptr;
        LONG rc = createKey(entry.machineRoot ? HKEY_LOCAL_MACHINE : hkr, entry.subkey, key);
        if (rc != ERROR_SUCCESS) return rc;
        if (!entry.keyOnly) {
            rc = RegSetValueExA(key, entry.name.c_str(), 0, entry.type, entry.data.data(),
                                static_cast<DWORD>(entry.data.size()));
        }
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

// ------------------------------------------------------------------------------------------
// INF files

// Reads a file of this machine's drives, at most limit bytes (more: ERROR_GENERAL_SYNTAX).
DWORD readWhole(const char* windowsPath, std::size_t limit, std::string& text, WindowsPath* where) {
    HostPath path;
    if (DWORD rc = resolvePath(windowsPath, path); rc != ERROR_SUCCESS) return rc;
    if (!path.exists) return ERROR_FILE_NOT_FOUND;
    // Links and folders are refused before opening. Sandboxed paths also open with O_NOFOLLOW, so
    // the open itself never follows a final symbolic link.
    if (path.isLink) return ERROR_CANT_ACCESS_FILE;
    if (path.isDirectory) return ERROR_ACCESS_DENIED;
    int fd = ::open(path.host.c_str(), O_RDONLY | O_CLOEXEC | (path.sandboxed ? O_NOFOLLOW : 0));
    if (fd < 0) return errorFromErrno(errno);
    text.clear();
    char buffer[65536];
    DWORD error = ERROR_SUCCESS;
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            error = errorFromErrno(errno);
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Reading stops once the text exceeds limit; text keeps what was read and the result is
        // ERROR_GENERAL_SYNTAX.
        if (text.size() > limit) {
            error = ERROR_GENERAL_SYNTAX;
            break;
        }
    }
    ::close(fd);
    // where is filled whenever the file was opened, even if a read then failed.
    if (where != nullptr) *where = path.windows;
    return error;
}

// An INF parsed together with where it was read from; folder is the default source of its files.
struct LoadedInf {
    inf::InfFile file;
    std::string path;    // full Windows path
    std::string folder;  // its folder
};

// Reads at most inf::kMaxFileSize bytes and parses them; a parse error returns the InfError's own
// code. Example: "C:\\drv\\a.inf" gives the folder "C:\\drv".
DWORD loadInf(const char* windowsPath, LoadedInf& out) {
    std::string text;
    WindowsPath where;
    if (DWORD rc = readWhole(windowsPath, inf::kMaxFileSize, text, &where); rc != ERROR_SUCCESS) {
        return rc;
    }
    try {
        out.file = inf::InfFile::parse(text);
    } catch (const inf::InfError& e) {
        return e.code();
    }
    out.path = where.text();
    WindowsPath folder = where;
    if (!folder.parts.empty()) folder.parts.pop_back();
    out.folder = folder.text();
    return ERROR_SUCCESS;
}

std::string infFolder() {
    return windowsDirectory() + "\\inf";
}

// Avoids a doubled separator: "C:\\" with "a.inf" gives "C:\\a.inf", and "C:\\drv" with "a.inf"
// gives "C:\\drv\\a.inf".
std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

// Creates folder and the folders above it that are missing.
DWORD makeFolders(const std::string& folder) {
    WindowsPath path;
    if (DWORD rc = parseWindowsPath(folder.c_str(), path); rc != ERROR_SUCCESS) return rc;
    WindowsPath partial;
    partial.drive = path.drive;
    // Walks the path one component at a time, for example C:\\Windows and then C:\\Windows\\inf,
    // skipping folders that already exist.
    for (const auto& part : path.parts) {
        partial.parts.push_back(part);
        std::string text = partial.text();
        HostPath existing;
        if (resolvePath(partial, existing) == ERROR_SUCCESS && existing.exists &&
            existing.isDirectory) {
            continue;
        }
        // ERROR_ALREADY_EXISTS is tolerated, so a folder that appears between the check and the
        // create does not fail the walk. Any other error stops it.
        if (!CreateDirectoryA(text.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return GetLastError();
        }
    }
    return ERROR_SUCCESS;
}

// Maps the INF directory id to a folder: 10 is the Windows folder, 11 is System32, 17 is inf, and
// every other id is System32\\drivers.
std::string folderOfDirid(DWORD dirid) {
    std::string windows = windowsDirectory();
    switch (dirid) {
        case 10:
            return windows;
        case 11:
            return windows + "\\System32";
        case 17:
            return windows + "\\inf";
        default:
            return windows + "\\System32\\drivers";
    }
}

// The source folder recorded in an OEM INF's precompiled companion, or empty.
std::string recordedSource(const std::string& oemInfPath) {
    // The last four characters, the ".inf", are replaced with ".pnf".
    std::string pnf = oemInfPath.substr(0, oemInfPath.size() - 4) + ".pnf";
    std::string text;
    if (readWhole(pnf.c_str(), 65536, text, nullptr) != ERROR_SUCCESS) return {};
    const std::string key = "Source=";
    // The key is searched for after a newline, matching the layout SetupCopyOEMInfA writes, where
    // each key follows "\r\n". The value runs up to the next CR or LF.
    std::size_t at = text.find("\n" + key);
    if (at == std::string::npos) return {};
    at += 1 + key.size();
    std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The OEM INF files of the inf folder (full Windows paths), in name order.
std::vector<std::string> oemInfFiles() {
    std::vector<std::string> out;
    HostPath folder;
    std::string folderText = infFolder();
    if (resolvePath(folderText.c_str(), folder) != ERROR_SUCCESS || !folder.exists) return out;
    // The directory listing itself is the subset's bookkeeping, not a failure point.
    if (DIR* d = ::opendir(folder.host.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            std::string name = entry->d_name;
            // Each directory entry name is matched against the oem*.inf pattern.
            if (wildcardMatch("oem*.inf", name)) out.push_back(joinPath(folderText, name));
        }
        ::closedir(d);
    }
    // Sorted by a case-insensitive comparison of the full paths, so oem10.inf comes before
    // oem2.inf.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return out;
}

// Stages an INF as an OEM INF; returns its file name ("oemN.inf").
DWORD stageInf(const std::string& infPath, const std::string& sourceFolder, std::string& oemName) {
    char destination[MAX_PATH];
    PSTR component = nullptr;
    if (!SetupCopyOEMInfA(infPath.c_str(), sourceFolder.c_str(), SPOST_PATH, 0, destination,
                          sizeof destination, nullptr, &component)) {
        return GetLastError();
    }
    // The staged name is the component pointer into destination, or the whole destination when no
    // component was returned.
    oemName = component != nullptr ? component : destination;
    return ERROR_SUCCESS;
}

// ------------------------------------------------------------------------------------------
// Installing a driver on a device

DWORD installClass(const inf::ClassPlan& cls) {
    HKEY existing = nullptr;
    LONG rc = openKey(HKEY_LOCAL_MACHINE, kClassRoot + "\\" + cls.guidText, KEY_READ, existing);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(existing);
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(rc);
    HKEY key = nullptr;
    rc = createKey(HKEY_LOCAL_MACHINE, kClassRoot + "\\" + cls.guidText, key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = setText(key, "Class", cls.name);
    if (rc == ERROR_SUCCESS) rc = applyRegs(key, cls.regs);
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

// Each file's target folder comes from its dirid plus an optional subfolder. Folders are created
// as needed and copies overwrite existing files. The first failure stops the loop, and earlier
// copies remain.
DWORD copyFiles(const inf::DriverPlan& plan, const std::string& sourceFolder) {
    for (const auto& file : plan.files) {
        std::string folder = folderOfDirid(file.dirid);
        if (!file.subfolder.empty()) folder += "\\" + file.subfolder;
        if (DWORD rc = makeFolders(folder); rc != ERROR_SUCCESS) return rc;
        std::string source = joinPath(sourceFolder, file.source);
        std::string target = joinPath(folder, file.destination);
        if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) return GetLastError();
    }
    return ERROR_SUCCESS;
}

// Creates the service through the service manager. An existing service counts as success and still
// gets its event-log entries.
DWORD installService(const inf::ServicePlan& service, bool& reboot) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return GetLastError();
    SC_HANDLE handle =
        CreateServiceA(manager, service.name.c_str(), service.displayName.c_str(),
                       SERVICE_ALL_ACCESS, service.type, service.start, service.errorControl,
                       service.binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    DWORD error = handle == nullptr ? GetLastError() : ERROR_SUCCESS;
    // Both handles are closed before the error is acted on.
    if (handle != nullptr) CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    if (error == ERROR_SERVICE_MARKED_FOR_DELETE) {
        // The old instance is still going away: the new one can only come after a restart.
        reboot = true;
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS && error != ERROR_SERVICE_EXISTS) return error;
    if (service.eventLog) {
        HKEY key = nullptr;
        LONG rc = createKey(HKEY_LOCAL_MACHINE, kEventLogRoot + "\\" + service.name, key);
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
        rc = applyRegs(key, service.eventLogRegs);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    }
    return ERROR_SUCCESS;
}

// Starts the service; one that is already running counts as success.
DWORD startService(const std::string& name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return GetLastError();
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
    DWORD error = ERROR_SUCCESS;
    if (service == nullptr) {
        error = GetLastError();
    } else {
        if (!StartServiceA(service, 0, nullptr) &&
            GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
            error = GetLastError();
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return error;
}

// Writes a new driver key below the class key for the device; returns its name "NNNN".
// Runs work(store) under the process lock like withStore, but is no failure point: for the
// subset's own lookups, which the real functions make without a call that could fail.
template <class Work>
LONG bookkeeping(Work&& work) {
    Runtime& runtime = Runtime::instance();
    std::lock_guard<std::recursive_mutex> lock(runtime.mutex());
    // Store errors return their own code, and any other exception becomes ERROR_NOT_ENOUGH_MEMORY,
    // so no exception crosses into the C functions. The mutex is recursive, so callers already
    // holding it can use this.
    try {
        SystemStore& store = runtime.store();
        return store.read([&]() -> LONG { return work(store); });
    } catch (const StoreError& e) {
        return static_cast<LONG>(e.code());
    } catch (const std::exception&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Writes a new driver key below the class key for the device; returns its name "NNNN". A key
// that cannot be completed is deleted again.
DWORD writeDriverKey(const inf::ClassPlan& cls, const inf::DriverPlan& plan,
                     const std::string& oemName, std::string& keyName) {
    // Picks the first free four-digit name under the class key: with 0000 and 0001 taken, the new
    // key is 0002. A class key that does not exist yet gives 0000. The name is chosen in a read,
    // and the key is created afterwards through RegCreateKeyExA.
    LONG rc = bookkeeping([&](SystemStore& store) -> LONG {
        RegistryTables tables(store);
        auto classKey = tables.find(store.machineRoot(), classPath(cls.guidText));
        for (int n = 0; n < 10000; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "%04d", n);
            if (!classKey || !tables.child(*classKey, name)) {
                keyName = name;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_NOT_ENOUGH_MEMORY;
    });
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    const std::string path = kClassRoot + "\\" + cls.guidText + "\\" + keyName;
    HKEY key = nullptr;
    rc = createKey(HKEY_LOCAL_MACHINE, path, key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // Text refers to strings in plan and to oemName, both of which outlive the array.
    struct Text {
        const char* name;
        const std::string& value;
    };
    const Text values[] = {{"DriverDesc", plan.description},      {"InfPath", oemName},
                           {"InfSection", plan.installSection},   {"ProviderName", plan.provider},
                           {"MatchingDeviceId", plan.matchingId}, {"DriverDate", plan.driverDate},
                           {"DriverVersion", plan.driverVersion}};
    // Values are written in array order; the first failure skips the rest and the registry
    // entries.
    for (const auto& v : values) {
        rc = setText(key, v.name, v.value);
        if (rc != ERROR_SUCCESS) break;
    }
    if (rc == ERROR_SUCCESS) rc = applyRegs(key, plan.driverRegs);
    RegCloseKey(key);
    // A key left incomplete is deleted with its tree. The error from the write is returned, not
    // the delete's.
    if (rc != ERROR_SUCCESS) RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    return static_cast<DWORD>(rc);
}

// driver is relative to kClassRoot, as "GUID\\NNNN". Empty means the device has no driver key, and
// a key already gone counts as deleted.
DWORD deleteDriverKey(const std::string& driver) {
    if (driver.empty()) return ERROR_SUCCESS;
    LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kClassRoot + "\\" + driver).c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
}

// The parsed INF, which is borrowed, and the folder its files are copied from.
struct Package {
    const LoadedInf* inf;
    std::string sourceFolder;  // where the files are copied from
};

// Installs plan on one device. The class plan, OEM staging, class key, file copies and service
// come first. Then the device's old driver key is replaced by a new one and its record updated,
// and the service is started last. Staging comes before writeDriverKey because the staged name is
// stored there as InfPath.
DWORD installOnDevice(const Package& package, std::int64_t deviceId, const inf::DriverPlan& plan,
                      bool& reboot) {
    inf::ClassPlan cls;
    if (inf::PlanResult r = inf::planClass(package.inf->file, cls); !r.ok()) return r.error;
    std::string oemName;
    if (DWORD rc = stageInf(package.inf->path, package.sourceFolder, oemName);
        rc != ERROR_SUCCESS) {
        return rc;
    }
    if (DWORD rc = installClass(cls); rc != ERROR_SUCCESS) return rc;
    if (DWORD rc = copyFiles(plan, package.sourceFolder); rc != ERROR_SUCCESS) return rc;
    bool serviceReboot = false;
    if (plan.hasService) {
        if (DWORD rc = installService(plan.service, serviceReboot); rc != ERROR_SUCCESS) return rc;
    }
    std::optional<DeviceRecord> device;
    // The device is read for its current driver key and its present flag before any key is
    // deleted.
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            device = loadDevice(store, deviceId);
            return device ? ERROR_SUCCESS : static_cast<LONG>(ERROR_NO_SUCH_DEVINST);
        });
    });
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // The old driver key is deleted before the new one is written, so the device never has two and
    // its number can be reused.
    if (DWORD error = deleteDriverKey(device->driver); error != ERROR_SUCCESS) return error;
    std::string keyName;
    if (DWORD error = writeDriverKey(cls, plan, oemName, keyName); error != ERROR_SUCCESS) {
        return error;
    }
    const std::string driverKey = cls.guidText + "\\" + keyName;
    rc = withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            // Reloaded inside the write unit, because the record may have changed since the read
            // above.
            auto current = loadDevice(store, deviceId);
            if (!current) return static_cast<LONG>(ERROR_NO_SUCH_DEVINST);
            current->classGuid = cls.guidText;
            current->className = cls.name;
            current->description = plan.description;
            current->driver = driverKey;
            current->service = plan.hasService ? plan.service.name : std::string();
            updateDevice(store, *current);
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) {
        deleteDriverKey(driverKey);  // no key that no device uses
        return static_cast<DWORD>(rc);
    }
    // With a reboot pending the service is not started; otherwise it starts only on a present
    // device, using the present flag read before the update.
    if (serviceReboot) {
        reboot = true;
    } else if (plan.hasService && device->present) {
        if (DWORD error = startService(plan.service.name); error != ERROR_SUCCESS) return error;
    }
    return ERROR_SUCCESS;
}

// True for instance ids that begin with "ROOT\\" in any case and have more after it:
// "ROOT\\NET\\0000" qualifies, "PCI\\VEN" does not.
bool isRootEnumerated(const DeviceRecord& device) {
    return device.instanceId.size() > 5 && equalNoCase(device.instanceId.substr(0, 5), "ROOT\\");
}

// In one write unit, deletes or detaches the device record and removes its software key.
DWORD removeDevice(const DeviceElement& element) {
    std::string driver;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            auto device = loadDevice(store, element.id);
            if (!device) return static_cast<LONG>(ERROR_NO_SUCH_DEVINST);
            driver = device->driver;
            if (isRootEnumerated(*device)) {
                deleteDevice(store, device->id);
            } else {
                // A board stays plugged in: it leaves the device tree without its driver and
                // comes back, as new hardware, with the next scan.
                device->present = false;
                device->classGuid.clear();
                device->className.clear();
                device->description.clear();
                device->driver.clear();
                device->service.clear();
                updateDevice(store, *device);
            }
            if (!driver.empty()) {
                // The device's software key goes with it.
                RegistryTables tables(store);
                // The key path is the class root plus the driver value split at its first
                // backslash. "GUID\\0003" gives Class, GUID, 0003. classPath("") ends in an empty
                // component, which is removed first.
                std::vector<std::string> path = classPath("");
                path.pop_back();
                std::size_t slash = driver.find('\\');
                path.push_back(driver.substr(0, slash));
                if (slash != std::string::npos) path.push_back(driver.substr(slash + 1));
                // Deleted directly in the tables within the same unit, so the record and the key
                // change together.
                if (auto key = tables.find(store.machineRoot(), path))
                    tables.deleteTree(*key, false);
            }
            return ERROR_SUCCESS;
        });
    });
    return static_cast<DWORD>(rc);
}

// The rule for DICD_GENERATE_ID names: 1 to MAX_CLASS_NAME_LEN characters, each an ASCII letter, a
// digit, '_' or '-'.
bool classNameValid(const std::string& name) {
    if (name.empty() || name.size() > MAX_CLASS_NAME_LEN) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The configuration manager's result for an injected failure (see cfgmgr32.h).
CONFIGRET configRetFor(DWORD error) {
    switch (error) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return CR_OUT_OF_MEMORY;
        case ERROR_ACCESS_DENIED:
            return CR_ACCESS_DENIED;
        default:
            return CR_FAILURE;
    }
}

}  // namespace

extern "C" DWORD WINAPI CMP_WaitNoPendingInstallEvents(DWORD dwTimeout);

extern "C" {

// Builds a set from the store's device records, filtered by class (unless DIGCF_ALLCLASSES), by
// presence with DIGCF_PRESENT, and by enumerator. Device-interface sets are refused.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                              DWORD Flags) {
    (void)hwndParent;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failSet(fault);
    if ((Flags & DIGCF_DEVICEINTERFACE) != 0) return failSet(ERROR_INVALID_FLAGS);
    if (ClassGuid == nullptr && (Flags & DIGCF_ALLCLASSES) == 0) {
        return failSet(ERROR_INVALID_PARAMETER);
    }
    std::string wantedClass =
        (Flags & DIGCF_ALLCLASSES) == 0 ? inf::guidText(*ClassGuid) : std::string();
    // The enumerator is matched case-insensitively as a prefix ending in a backslash: "ROOT"
    // matches "ROOT\\NET\\0000" but not "ROOTX\\A".
    std::string prefix = Enumerator != nullptr && *Enumerator != '\0'
                             ? std::string(Enumerator) + "\\"
                             : std::string();
    // classGuid stays empty for DIGCF_ALLCLASSES, so SetupDiCreateDeviceInfoA then accepts any
    // class in this set.
    DeviceSetObject set;
    set.classGuid = wantedClass;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            for (const auto& device : loadDevices(store)) {
                if (!wantedClass.empty() && !equalNoCase(device.classGuid, wantedClass)) continue;
                if ((Flags & DIGCF_PRESENT) != 0 && !device.present) continue;
                if (!prefix.empty() &&
                    (device.instanceId.size() < prefix.size() ||
                     !equalNoCase(device.instanceId.substr(0, prefix.size()), prefix))) {
                    continue;
                }
                set.elements.push_back(elementFromRecord(device));
            }
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failSet(static_cast<DWORD>(rc));
    // The set holds copies. Later store changes reach it only through calls that reload a record.
    return Objects::instance().add(std::move(set));
}

// Creates an empty set. A class given here restricts the class of the elements later created in
// it.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent) {
    (void)hwndParent;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failSet(fault);
    DeviceSetObject set;
    if (ClassGuid != nullptr) set.classGuid = inf::guidText(*ClassGuid);
    return Objects::instance().add(std::move(set));
}

// No failure point here; a handle that is not a device set fails.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    if (!Objects::instance().takeIf<DeviceSetObject>(DeviceInfoSet)) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

// MemberIndex is a position in the set, and the returned data's Reserved encodes it for later
// calls.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                           PSP_DEVINFO_DATA DeviceInfoData) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (DWORD rc = checkData(DeviceInfoData); rc != ERROR_SUCCESS) return failWith(rc);
    DWORD error = ERROR_SUCCESS;
    bool found = Objects::instance().with<DeviceSetObject>(DeviceInfoSet, [&](DeviceSetObject& s) {
        if (MemberIndex >= s.elements.size()) {
            error = ERROR_NO_MORE_ITEMS;
            return;
        }
        fillData(s.elements[MemberIndex], MemberIndex, DeviceInfoData);
    });
    if (!found) return failWith(ERROR_INVALID_HANDLE);
    if (error != ERROR_SUCCESS) return failWith(error);
    return TRUE;
}

// Answers from the set's copy of the element.
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize,
                                 PDWORD RequiredSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    DeviceElement element;
    std::size_t index = 0;
    if (DWORD rc = elementOf(DeviceInfoSet, DeviceInfoData, element, index); rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    return copyText(element.instanceId, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize)
               ? TRUE
               : FALSE;
}

// Builds the property's data, reports its type and size, and copies it only if the buffer is large
// enough.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    DeviceElement element;
    std::size_t index = 0;
    if (DWORD rc = elementOf(DeviceInfoSet, DeviceInfoData, element, index); rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    std::string driver, service;
    // Unregistered elements (id 0) answer from the set's copy, and their driver and service are
    // empty.
    if (element.id != 0) {
        // A registered device answers from its record, as Windows answers from the registry.
        std::optional<DeviceRecord> record;
        LONG rc = withStore([&](SystemStore& store) -> LONG {
            return store.read([&]() -> LONG {
                record = loadDevice(store, element.id);
                return ERROR_SUCCESS;
            });
        });
        if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
        if (!record) return failWith(ERROR_NO_SUCH_DEVINST);
        element = elementFromRecord(*record);
        driver = record->driver;
        service = record->service;
    }
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    // Empty strings count as absent; present ones include their NUL, so "Net" gives 4 bytes.
    auto text = [&](const std::string& value) {
        if (value.empty()) return false;
        data.assign(value.begin(), value.end());
        data.push_back(0);
        return true;
    };
    bool has = false;
    switch (Property) {
        case SPDRP_HARDWAREID:
        case SPDRP_COMPATIBLEIDS: {
            const auto& ids =
                Property == SPDRP_HARDWAREID ? element.hardwareIds : element.compatibleIds;
            type = REG_MULTI_SZ;
            has = !ids.empty();
            if (has) data = toMultiSz(ids);
            break;
        }
        case SPDRP_DEVICEDESC:
            has = text(element.description);
            break;
        case SPDRP_SERVICE:
            has = text(service);
            break;
        case SPDRP_CLASS:
            has = text(element.className);
            break;
        case SPDRP_CLASSGUID:
            has = text(element.classGuid);
            break;
        case SPDRP_DRIVER:
            has = text(driver);
            break;
        default:
            return failWith(ERROR_INVALID_REG_PROPERTY);
    }
    // An absent property fails with ERROR_INVALID_DATA before the type or size is written.
    if (!has) return failWith(ERROR_INVALID_DATA);
    if (PropertyRegDataType != nullptr) *PropertyRegDataType = type;
    // The size is reported before the buffer check, so a null buffer acts as a size query that
    // fails with ERROR_INSUFFICIENT_BUFFER.
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(data.size());
    if (PropertyBuffer == nullptr || PropertyBufferSize < data.size()) {
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(PropertyBuffer, data.data(), data.size());
    return TRUE;
}

// Only hardware ids, compatible ids and the description can be set. The set's element changes, and
// for a registered device the stored record changes too.
BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, const BYTE* PropertyBuffer,
                                       DWORD PropertyBufferSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    DeviceElement element;
    std::size_t index = 0;
    if (DWORD rc = elementOf(DeviceInfoSet, DeviceInfoData, element, index); rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    if (PropertyBuffer == nullptr && PropertyBufferSize != 0) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    switch (Property) {
        case SPDRP_HARDWAREID:
        case SPDRP_COMPATIBLEIDS: {
            std::vector<std::string> ids;
            // The buffer must be a valid multi-string and each id a valid device id; otherwise
            // nothing changes.
            if (!fromMultiSz(PropertyBuffer, PropertyBufferSize, ids)) {
                return failWith(ERROR_INVALID_DATA);
            }
            for (const auto& id : ids) {
                if (!validDeviceId(id)) return failWith(ERROR_INVALID_DATA);
            }
            (Property == SPDRP_HARDWAREID ? element.hardwareIds : element.compatibleIds) = ids;
            break;
        }
        case SPDRP_DEVICEDESC: {
            const char* text = reinterpret_cast<const char*>(PropertyBuffer);
            // The description is read up to its first NUL or the buffer size, whichever comes
            // first. A null buffer with size 0 clears it.
            std::size_t length = PropertyBuffer == nullptr ? 0 : strnlen(text, PropertyBufferSize);
            element.description.assign(text == nullptr ? "" : text, length);
            break;
        }
        default:
            return failWith(ERROR_INVALID_REG_PROPERTY);
    }
    // All three fields are written to the record from the element, so the record also takes the
    // set's copies of the two fields not being set.
    if (element.id != 0) {
        LONG rc = withStore([&](SystemStore& store) -> LONG {
            return store.write([&]() -> LONG {
                auto record = loadDevice(store, element.id);
                if (!record) return static_cast<LONG>(ERROR_NO_SUCH_DEVINST);
                record->hardwareIds = element.hardwareIds;
                record->compatibleIds = element.compatibleIds;
                record->description = element.description;
                updateDevice(store, *record);
                return ERROR_SUCCESS;
            });
        });
        if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    }
    // The set's copy is updated only after the record write has succeeded.
    storeElement(DeviceInfoSet, index, element);
    return TRUE;
}

// Adds an unregistered element (id 0) to the set. With DICD_GENERATE_ID, DeviceName is a
// class-style name and the instance id becomes ROOT\\NAME\\NNNN; otherwise DeviceName is the full
// instance id.
BOOL SetupDiCreateDeviceInfoA(HDEVINFO DeviceInfoSet, PCSTR DeviceName, const GUID* ClassGuid,
                              PCSTR DeviceDescription, HWND hwndParent, DWORD CreationFlags,
                              PSP_DEVINFO_DATA DeviceInfoData) {
    (void)hwndParent;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    if (DeviceName == nullptr || *DeviceName == '\0') return failWith(ERROR_INVALID_DEVINST_NAME);
    if (ClassGuid == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    if ((CreationFlags & ~(DICD_GENERATE_ID | DICD_INHERIT_CLASSDRVS)) != 0) {
        return failWith(ERROR_INVALID_FLAGS);
    }
    std::string classGuid = inf::guidText(*ClassGuid);
    std::string setClass;
    // Ids of this set's unregistered elements count as taken, since they are not in the store yet.
    std::vector<std::string> pending;  // instance ids of the set's unregistered elements
    if (!Objects::instance().with<DeviceSetObject>(DeviceInfoSet, [&](DeviceSetObject& s) {
            setClass = s.classGuid;
            for (const auto& e : s.elements) {
                if (e.id == 0 && !e.removed) pending.push_back(e.instanceId);
            }
        })) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    // A set that has a class accepts only elements of that class.
    if (!setClass.empty() && !equalNoCase(setClass, classGuid)) {
        return failWith(ERROR_CLASS_MISMATCH);
    }
    const bool generate = (CreationFlags & DICD_GENERATE_ID) != 0;
    std::string name = DeviceName;
    if (generate ? !classNameValid(name) : !validDeviceId(name)) {
        return failWith(ERROR_INVALID_DEVINST_NAME);
    }
    DeviceElement element;
    element.classGuid = classGuid;
    element.description = DeviceDescription != nullptr ? DeviceDescription : "";
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            auto taken = [&](const std::string& id) {
                if (findDevice(store, id)) return true;
                for (const auto& p : pending) {
                    if (equalNoCase(p, id)) return true;
                }
                return false;
            };
            if (generate) {
                // The first free number is used: with ROOT\\X\\0000 taken, the next id is
                // ROOT\\X\\0001. foldName's result forms the middle part.
                std::string base = "ROOT\\" + foldName(name) + "\\";
                for (int n = 0; n < 10000 && element.instanceId.empty(); ++n) {
                    char number[16];
                    std::snprintf(number, sizeof number, "%04d", n);
                    if (!taken(base + number)) element.instanceId = base + number;
                }
                if (element.instanceId.empty())
                    return static_cast<LONG>(ERROR_DEVINST_ALREADY_EXISTS);
            } else {
                if (taken(name)) return static_cast<LONG>(ERROR_DEVINST_ALREADY_EXISTS);
                element.instanceId = name;
            }
            // The class name comes from the class key's Class value and is empty when that class
            // has no key.
            element.className = readText(store, classPath(classGuid), "Class").value_or("");
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    std::size_t index = 0;
    Objects::instance().with<DeviceSetObject>(DeviceInfoSet, [&](DeviceSetObject& s) {
        index = s.elements.size();
        // An unregistered element gets the high bit plus its index as devInst; registration
        // replaces this with devInstOf(id).
        element.devInst = 0x80000000U | static_cast<DWORD>(index);
        s.elements.push_back(element);
    });
    if (DeviceInfoData != nullptr) fillData(element, index, DeviceInfoData);
    return TRUE;
}

// Only validates: the handle, the element when one is given, the header size and, for DIF_REMOVE,
// the parameter size. Null parameters succeed.
BOOL SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams,
                                   DWORD ClassInstallParamsSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (DeviceInfoData != nullptr) {
        DeviceElement element;
        std::size_t index = 0;
        if (DWORD rc = elementOf(DeviceInfoSet, DeviceInfoData, element, index);
            rc != ERROR_SUCCESS) {
            return failWith(rc);
        }
    } else if (!Objects::instance().with<DeviceSetObject>(DeviceInfoSet, [](DeviceSetObject&) {})) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    if (ClassInstallParams == nullptr) return TRUE;
    if (ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    if (ClassInstallParams->InstallFunction == DIF_REMOVE &&
        ClassInstallParamsSize < sizeof(SP_REMOVEDEVICE_PARAMS)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    // Every removal removes the device for good, whatever its scope: the parameters are only
    // checked.
    return TRUE;
}

// Only registered elements can be removed. The element is then marked removed in the set, so later
// calls with the same data get ERROR_NO_SUCH_DEVINST from elementOf.
BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    DeviceElement element;
    std::size_t index = 0;
    if (DWORD rc = elementOf(DeviceInfoSet, DeviceInfoData, element, index); rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    if (element.id == 0) return failWith(ERROR_DEVINFO_NOT_REGISTERED);
    if (DWORD rc = removeDevice(element); rc != ERROR_SUCCESS) return failWith(rc);
    element.removed = true;
    storeElement(DeviceInfoSet, index, element);
    return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                               PSP_DEVINFO_DATA DeviceInfoData) {
    // DIF_REMOVE is handed over before this function's own failure point, so only
    // SetupDiRemoveDevice consults nextCallFault for it.
    if (InstallFunction == DIF_REMOVE) return SetupDiRemoveDevice(DeviceInfoSet, DeviceInfoData);
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    // Functions other than DIF_REGISTERDEVICE and DIF_REMOVE only check the handle and succeed.
    if (InstallFunction != DIF_REGISTERDEVICE) {
        if (!Objects::instance().with<DeviceSetObject>(DeviceInfoSet, [](DeviceSetObject&) {})) {
            return failWith(ERROR_INVALID_HANDLE);
        }
        return TRUE;
    }
    DeviceElement element;
    std::size_t index = 0;
    if (DWORD rc = elementOf(DeviceInfoSet, DeviceInfoData, element, index); rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    // An element that is already registered succeeds without change.
    if (element.id != 0) return TRUE;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            // The instance id is checked in the same write unit that inserts it, which catches an
            // id registered since the element was created.
            if (findDevice(store, element.instanceId)) {
                return static_cast<LONG>(ERROR_DEVINST_ALREADY_EXISTS);
            }
            DeviceRecord record;
            record.instanceId = element.instanceId;
            record.hardwareIds = element.hardwareIds;
            record.compatibleIds = element.compatibleIds;
            record.classGuid = element.classGuid;
            record.className = element.className;
            record.description = element.description;
            // A newly registered device is present from the start.
            record.present = true;
            element.id = insertDevice(store, record);
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    // From here, the set's element and the caller's data name the stored record.
    element.devInst = devInstOf(element.id);
    storeElement(DeviceInfoSet, index, element);
    fillData(element, index, DeviceInfoData);
    return TRUE;
}

// Lists class GUIDs from the names of the class root's subkeys, in fold order; names that do not
// parse as GUIDs are skipped.
BOOL SetupDiBuildClassInfoList(DWORD Flags, LPGUID ClassGuidList, DWORD ClassGuidListSize,
                               PDWORD RequiredSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if ((Flags & ~(DIBCI_NOINSTALLCLASS | DIBCI_NODISPLAYCLASS)) != 0) {
        return failWith(ERROR_INVALID_FLAGS);
    }
    std::vector<GUID> classes;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            RegistryTables tables(store);
            auto root = tables.find(store.machineRoot(),
                                    {"SYSTEM", "CurrentControlSet", "Control", "Class"});
            if (!root) return ERROR_SUCCESS;
            Statement s = store.prepare("SELECT id, name FROM keys WHERE parent = ? ORDER BY fold");
            s.bind(1, *root);
            while (s.step()) {
                GUID guid{};
                if (!inf::parseGuid(s.text(1), guid)) continue;
                // With DIBCI_NOINSTALLCLASS, a class key holding a NoInstallClass value of any
                // type is left out. DIBCI_NODISPLAYCLASS is accepted but filters nothing.
                if ((Flags & DIBCI_NOINSTALLCLASS) != 0 &&
                    tables.value(s.integer(0), "NoInstallClass")) {
                    continue;
                }
                classes.push_back(guid);
            }
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(classes.size());
    // RequiredSize counts GUIDs, not bytes. A null list is accepted only when there are no
    // classes.
    if (classes.size() > ClassGuidListSize || (ClassGuidList == nullptr && !classes.empty())) {
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(classes.begin(), classes.end(), ClassGuidList);
    return TRUE;
}

// The description is the class key's default value; a missing or empty one gives
// ERROR_INVALID_CLASS.
BOOL SetupDiGetClassDescriptionA(const GUID* ClassGuid, PSTR ClassDescription,
                                 DWORD ClassDescriptionSize, PDWORD RequiredSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (ClassGuid == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    std::optional<std::string> description;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            description = readText(store, classPath(inf::guidText(*ClassGuid)), nullptr);
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    if (!description || description->empty()) return failWith(ERROR_INVALID_CLASS);
    return copyText(*description, ClassDescription, ClassDescriptionSize, RequiredSize) ? TRUE
                                                                                        : FALSE;
}

// The name is the class key's Class value; a missing or empty one gives ERROR_INVALID_CLASS.
BOOL SetupDiClassNameFromGuidA(const GUID* ClassGuid, PSTR ClassName, DWORD ClassNameSize,
                               PDWORD RequiredSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (ClassGuid == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    std::optional<std::string> name;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            name = readText(store, classPath(inf::guidText(*ClassGuid)), "Class");
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    if (!name || name->empty()) return failWith(ERROR_INVALID_CLASS);
    return copyText(*name, ClassName, ClassNameSize, RequiredSize) ? TRUE : FALSE;
}

// Reads the INF's class without touching the store. The name is copied before the GUID is written,
// so a short buffer leaves ClassGuid unchanged.
BOOL SetupDiGetINFClassA(PCSTR InfName, LPGUID ClassGuid, PSTR ClassName, DWORD ClassNameSize,
                         PDWORD RequiredSize) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (InfName == nullptr || ClassGuid == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    LoadedInf loaded;
    if (DWORD rc = loadInf(InfName, loaded); rc != ERROR_SUCCESS) return failWith(rc);
    inf::ClassPlan cls;
    if (inf::PlanResult r = inf::planClass(loaded.file, cls); !r.ok()) return failWith(r.error);
    if (!copyText(cls.name, ClassName, ClassNameSize, RequiredSize)) return FALSE;
    *ClassGuid = cls.guid;
    return TRUE;
}

// Stages an INF in the inf folder as oemN.inf, with a .pnf companion that records its source. An
// INF whose bytes equal an existing OEM INF reuses that name without copying.
BOOL SetupCopyOEMInfA(PCSTR SourceInfFileName, PCSTR OEMSourceMediaLocation,
                      DWORD OEMSourceMediaType, DWORD CopyStyle, PSTR DestinationInfFileName,
                      DWORD DestinationInfFileNameSize, PDWORD RequiredSize,
                      PSTR* DestinationInfFileNameComponent) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (SourceInfFileName == nullptr || OEMSourceMediaType > SPOST_URL) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    std::string content;
    WindowsPath where;
    if (DWORD rc = readWhole(SourceInfFileName, inf::kMaxFileSize, content, &where);
        rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    try {
        inf::InfFile file = inf::InfFile::parse(content);
        // A file without a Version section is refused with ERROR_WRONG_INF_STYLE.
        if (file.section("Version") == nullptr) return failWith(ERROR_WRONG_INF_STYLE);
    } catch (const inf::InfError& e) {
        return failWith(e.code());
    }
    std::string folder = infFolder();
    if (DWORD rc = makeFolders(folder); rc != ERROR_SUCCESS) return failWith(rc);
    std::string name;
    bool reuse = false;
    // Compared byte for byte against each OEM INF; files that cannot be read are skipped.
    for (const auto& existing : oemInfFiles()) {
        std::string other;
        if (readWhole(existing.c_str(), inf::kMaxFileSize, other, nullptr) == ERROR_SUCCESS &&
            other == content) {
            name = existing.substr(existing.find_last_of('\\') + 1);
            reuse = true;
            break;
        }
    }
    // With SP_COPY_NOOVERWRITE, an identical staged INF is an error rather than being reused.
    if (reuse && (CopyStyle & SP_COPY_NOOVERWRITE) != 0) return failWith(ERROR_FILE_EXISTS);
    if (!reuse) {
        // Takes the first number for which neither oemN.inf nor oemN.pnf exists: with oem0 and
        // oem1 present, the name is oem2.inf.
        for (int n = 0; n < 100000 && name.empty(); ++n) {
            std::string candidate = "oem" + std::to_string(n) + ".inf";
            std::string pnf = "oem" + std::to_string(n) + ".pnf";
            HostPath inf, companion;
            if (resolvePath(joinPath(folder, candidate).c_str(), inf) == ERROR_SUCCESS &&
                resolvePath(joinPath(folder, pnf).c_str(), companion) == ERROR_SUCCESS &&
                !inf.exists && !companion.exists) {
                name = candidate;
            }
        }
    }
    std::string destination = joinPath(folder, name);
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(destination.size() + 1);
    // The size is checked before anything is written, so a short buffer leaves the inf folder
    // unchanged. A null buffer skips the check.
    if (DestinationInfFileName != nullptr && DestinationInfFileNameSize <= destination.size()) {
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    if (!reuse) {
        // Where the package's files are: the location given (a file names its folder), else
        // the INF's own folder.
        WindowsPath infFolderPath = where;
        infFolderPath.parts.pop_back();
        std::string source = infFolderPath.text();
        if (OEMSourceMediaLocation != nullptr && *OEMSourceMediaLocation != '\0' &&
            OEMSourceMediaType == SPOST_PATH) {
            HostPath location;
            if (resolvePath(OEMSourceMediaLocation, location) == ERROR_SUCCESS) {
                WindowsPath folderOf = location.windows;
                // With SPOST_PATH, a location naming an existing file contributes that file's
                // folder; a folder, or a path that does not exist, is used as it is. Other media
                // types keep the given text.
                if (location.exists && !location.isDirectory && !folderOf.parts.empty()) {
                    folderOf.parts.pop_back();
                }
                source = folderOf.text();
            }
        } else if (OEMSourceMediaLocation != nullptr && *OEMSourceMediaLocation != '\0') {
            source = OEMSourceMediaLocation;
        }
        // TRUE refuses to replace an existing file; on failure the call returns with CopyFileA's
        // last error.
        if (!CopyFileA(where.text().c_str(), destination.c_str(), TRUE)) return FALSE;
        std::string pnfPath = destination.substr(0, destination.size() - 4) + ".pnf";
        // The same layout recordedSource reads back: each key on its own line after "\r\n".
        std::string pnf = "[Precompiled INF]\r\nOriginalName=" + where.parts.back() +
                          "\r\nSourceMediaType=" + std::to_string(OEMSourceMediaType) +
                          "\r\nSource=" + source + "\r\n";
        HANDLE file = CreateFileA(pnfPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, pnf.data(), static_cast<DWORD>(pnf.size()), &written, nullptr);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (!ok) {
            // No OEM INF without its companion.
            HostPath half;
            if (resolvePath(destination.c_str(), half) == ERROR_SUCCESS)
                ::unlink(half.host.c_str());
            if (resolvePath(pnfPath.c_str(), half) == ERROR_SUCCESS) ::unlink(half.host.c_str());
            return failWith(error);
        }
    }
    // The component pointer points into the caller's buffer, just after the last backslash.
    if (DestinationInfFileName != nullptr) {
        std::memcpy(DestinationInfFileName, destination.c_str(), destination.size() + 1);
        if (DestinationInfFileNameComponent != nullptr) {
            *DestinationInfFileNameComponent =
                DestinationInfFileName + destination.find_last_of('\\') + 1;
        }
    }
    // Success clears the last error.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Installs an INF's driver on every present device that matches HardwareId.
BOOL UpdateDriverForPlugAndPlayDevicesA(HWND hwndParent, LPCSTR HardwareId, LPCSTR FullInfPath,
                                        DWORD InstallFlags, PBOOL bRebootRequired) {
    (void)hwndParent;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (bRebootRequired != nullptr) *bRebootRequired = FALSE;
    if (HardwareId == nullptr || *HardwareId == '\0' || FullInfPath == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if ((InstallFlags & ~INSTALLFLAG_BITS) != 0) return failWith(ERROR_INVALID_FLAGS);
    std::string path = FullInfPath;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // FullInfPath must begin with a drive letter, a colon and a separator: "C:\\drv\\a.inf"
    // passes, "drv\\a.inf" does not.
    if (path.size() < 3 || !letter(path[0]) || path[1] != ':' ||
        (path[2] != '\\' && path[2] != '/')) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    LoadedInf loaded;
    if (DWORD rc = loadInf(FullInfPath, loaded); rc != ERROR_SUCCESS) return failWith(rc);
    std::vector<std::int64_t> devices;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            for (const auto& device : loadDevices(store)) {
                if (device.present && device.matches(HardwareId)) devices.push_back(device.id);
            }
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    // If no present device matches, the call fails before the INF is planned.
    if (devices.empty()) return failWith(ERROR_NO_SUCH_DEVINST);
    inf::DriverPlan plan;
    // One plan, built for HardwareId, is used for every matching device.
    if (inf::PlanResult r = inf::planDriver(loaded.file, {HardwareId}, plan); !r.ok()) {
        return failWith(r.error);
    }
    Package package{&loaded, loaded.folder};
    bool reboot = false;
    // The first failing device stops the loop, and devices already done keep their new driver.
    for (std::int64_t id : devices) {
        if (DWORD error = installOnDevice(package, id, plan, reboot); error != ERROR_SUCCESS) {
            return failWith(error);
        }
    }
    // The reboot flag was reset to FALSE at the start and is set here only on success.
    if (bRebootRequired != nullptr) *bRebootRequired = reboot ? TRUE : FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// A null or empty id gives the root devnode. Absent devices are found only with
// CM_LOCATE_DEVNODE_PHANTOM, and store errors become CR_REGISTRY_ERROR.
CONFIGRET CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return configRetFor(fault);
    if (pdnDevInst == nullptr) return CR_INVALID_POINTER;
    if ((ulFlags & ~CM_LOCATE_DEVNODE_PHANTOM) != 0) return CR_INVALID_FLAG;
    if (pDeviceID == nullptr || *pDeviceID == '\0') {
        *pdnDevInst = kRootDevInst;
        return CR_SUCCESS;
    }
    std::optional<DeviceRecord> device;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            device = findDevice(store, pDeviceID);
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
    if (!device || (!device->present && (ulFlags & CM_LOCATE_DEVNODE_PHANTOM) == 0)) {
        return CR_NO_SUCH_DEVNODE;
    }
    *pdnDevInst = devInstOf(device->id);
    return CR_SUCCESS;
}

// For any devnode other than the root, reenumeration only checks that it exists.
CONFIGRET CM_Reenumerate_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return configRetFor(fault);
    if ((ulFlags & ~CM_REENUMERATE_SYNCHRONOUS) != 0) return CR_INVALID_FLAG;
    std::vector<DeviceRecord> devices;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            devices = loadDevices(store);
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
    if (dnDevInst != kRootDevInst) {
        for (const auto& device : devices) {
            if (devInstOf(device.id) == dnDevInst) return CR_SUCCESS;
        }
        return CR_INVALID_DEVNODE;
    }
    // Boards taken out of the tree come back; then new hardware gets drivers from the OEM INFs.
    bool returned = false;
    // The in-memory copies are marked present as well, so the driver pass below includes the
    // boards that came back.
    for (auto& device : devices) {
        if (!device.present && !isRootEnumerated(device)) {
            device.present = true;
            returned = true;
        }
    }
    if (returned) {
        rc = withStore([&](SystemStore& store) -> LONG {
            return store.write([&]() -> LONG {
                // Each device is reloaded and rechecked in the write unit; only one that is still
                // absent and not root-enumerated is changed.
                for (const auto& device : devices) {
                    auto current = loadDevice(store, device.id);
                    if (current && !current->present && !isRootEnumerated(*current)) {
                        current->present = true;
                        updateDevice(store, *current);
                    }
                }
                return ERROR_SUCCESS;
            });
        });
        if (rc != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
    }
    std::vector<LoadedInf> infs;
    bool listed = false;
    for (const auto& device : devices) {
        // Only present devices without a driver key get one. The OEM INFs are loaded once, at the
        // first such device.
        if (!device.present || !device.driver.empty()) continue;
        if (!listed) {
            for (const auto& path : oemInfFiles()) {
                LoadedInf loaded;
                if (loadInf(path.c_str(), loaded) == ERROR_SUCCESS)
                    infs.push_back(std::move(loaded));
            }
            listed = true;
        }
        for (const auto& loaded : infs) {
            inf::DriverPlan plan;
            // The first INF with a matching plan is used, with its files taken from the Source
            // recorded in its .pnf, or else from its folder. The loop stops after that INF even
            // when installation failed.
            if (!inf::planDriver(loaded.file, device.allIds(), plan).ok()) continue;
            std::string source = recordedSource(loaded.path);
            Package package{&loaded, source.empty() ? loaded.folder : source};
            bool reboot = false;
            // A device whose driver cannot be installed stays without one, as on Windows.
            installOnDevice(package, device.id, plan, reboot);
            break;
        }
    }
    return CR_SUCCESS;
}

// The timeout is not used; only a simulated failure gives WAIT_FAILED.
DWORD WINAPI CMP_WaitNoPendingInstallEvents(DWORD dwTimeout) {
    (void)dwTimeout;
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) {
        SetLastError(fault);
        return WAIT_FAILED;
    }
    // Installations here finish before the call that starts them returns.
    return WAIT_OBJECT_0;
}

}  // extern "C"
