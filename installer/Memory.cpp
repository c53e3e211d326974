// The system memory adjustment ("SystemPages" and its bookkeeping values under the driver's
// Parameters key), its restoration, and the restart.
#include <windows.h>

#include <cstdint>

#include "Driver.h"

namespace tarnwick::installer {

namespace {

// Used when the Memory Management key cannot be opened or its "SystemPages" value cannot be read
// as a DWORD.
constexpr const char* kUnable = "Unable to determine or make system adjustments.";
constexpr const char* kSystemPages = "SystemPages";
constexpr const char* kOldPages = "OLD_SYSPAGES";
constexpr const char* kNewPages = "NEW_SYSPAGES";
constexpr const char* kNumPci = "SYSP_NUM_PCI";

LONG setDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// A value that exists with another type or size than REG_DWORD (not a registry error code).
constexpr LONG kWrongType = -1;

// Reads a REG_DWORD. Returns ERROR_SUCCESS, the registry's error, or kWrongType.
LONG getDword(HKEY key, const char* name, DWORD& value) {
    DWORD type = 0;
    // Sized for exactly one DWORD, so a longer value fails with ERROR_MORE_DATA and is reported as
    // kWrongType.
    BYTE data[sizeof(DWORD)] = {};
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    if (rc == ERROR_MORE_DATA) return kWrongType;
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_DWORD || size != sizeof(DWORD)) return kWrongType;
    // The bytes are joined little-endian by hand, so the buffer's alignment does not matter: 00 40
    // 00 00 gives 16384.
    value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
            static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
    return ERROR_SUCCESS;
}

// Keys closed when the holder goes.
class Key {
  public:
    // Copying is deleted so that one handle is never closed twice; each holder in this file is
    // opened once.
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    LONG open(HKEY base, const char* path, REGSAM access) {
        return RegOpenKeyExA(base, path, 0, access, &key_);
    }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

}  // namespace

// Nothing is changed when "SystemPages" is missing or not a DWORD. On the paths that complete,
// memoryResult ends as 1 after a write, or as 2 whenever "SystemPages" was nonzero before. restart
// is set only when the new value and all three bookkeeping values were written.
void AdjustSystemPages(DWORD maxPciModules, DWORD alreadyOpt, DWORD megInSystem, Outcome& outcome) {
    Key memory;
    if (LONG rc = memory.open(HKEY_LOCAL_MACHINE, kMemoryKey, KEY_ALL_ACCESS);
        rc != ERROR_SUCCESS) {
        outcome.fail("OpenKey - Memory manager", static_cast<DWORD>(rc));
        outcome.message = kUnable;
        return;
    }
    DWORD old = 0;
    if (getDword(memory.get(), kSystemPages, old) != ERROR_SUCCESS) {
        outcome.failWith(kUnable);
        return;
    }
    // A zero value is always adjusted; a nonzero one is kept only when alreadyOpt is 1.
    if (old == 0 || alreadyOpt != 1) {
        Key service, parameters;
        if (LONG rc = service.open(HKEY_LOCAL_MACHINE, kServiceKey, KEY_ALL_ACCESS);
            rc != ERROR_SUCCESS) {
            outcome.fail("OpenKey - mirren", static_cast<DWORD>(rc));
            return;
        }
        if (LONG rc = parameters.open(service.get(), "Parameters", KEY_ALL_ACCESS);
            rc != ERROR_SUCCESS) {
            outcome.fail("OpenKey - Parameters", static_cast<DWORD>(rc));
            return;
        }
        // In 64 bits, so that a value beyond what the setting can hold is refused, not wrapped.
        std::uint64_t base =
            old != 0 && alreadyOpt == 3 ? old : std::uint64_t{megInSystem} * 256 + 16384;
        // Worked: megInSystem 32 and 16 modules give 32*256+16384 = 24576, then 24576+16*1024 =
        // 40960; alreadyOpt 3 on an existing 50000 gives 50000+16384 = 66384.
        std::uint64_t wanted = base + std::uint64_t{maxPciModules} * 1024;
        if (wanted > 0xFFFFFFFFULL) {
            outcome.failWith(
                "The memory adjustment is too large: SystemPages cannot exceed 4294967295.");
            return;
        }
        const DWORD updated = static_cast<DWORD>(wanted);
        if (LONG rc = setDword(memory.get(), kSystemPages, updated); rc != ERROR_SUCCESS) {
            outcome.fail("SetValue", static_cast<DWORD>(rc));
            return;
        }
        // These are written in this order into Parameters for RestoreSystemPages. On a failure,
        // SystemPages goes back to old and only the entries already counted in written are
        // deleted.
        const struct {
            const char* name;
            DWORD value;
        } bookkeeping[] = {{kOldPages, old}, {kNewPages, updated}, {kNumPci, maxPciModules}};
        std::size_t written = 0;
        for (const auto& entry : bookkeeping) {
            if (LONG rc = setDword(parameters.get(), entry.name, entry.value);
                rc != ERROR_SUCCESS) {
                outcome.fail("SetValue", static_cast<DWORD>(rc));
                // "SystemPages" is never left changed without the values that undo the change.
                setDword(memory.get(), kSystemPages, old);
                for (std::size_t i = 0; i < written; ++i) {
                    RegDeleteValueA(parameters.get(), bookkeeping[i].name);
                }
                return;
            }
            ++written;
        }
        outcome.memoryResult = 1;
        outcome.restart = true;
    }
    // Also reached when alreadyOpt 1 skipped the adjustment, so 2 only says that a nonzero value
    // existed before.
    if (old != 0) outcome.memoryResult = 2;
}

// When either key cannot be opened the outcome stays untouched, so a system that was never
// adjusted passes silently.
void RestoreSystemPages(Outcome& outcome) {
    Key parameters, memory;
    if (parameters.open(HKEY_LOCAL_MACHINE, kParametersKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return;
    }
    if (memory.open(HKEY_LOCAL_MACHINE, kMemoryKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    DWORD old = 0, recorded = 0, modules = 0, current = 0;
    const struct {
        HKEY key;
        const char* name;
        DWORD* value;
    } reads[] = {{parameters.get(), kOldPages, &old},
                 {parameters.get(), kNewPages, &recorded},
                 {parameters.get(), kNumPci, &modules},
                 {memory.get(), kSystemPages, &current}};
    // A wrong type fails with a message; a missing value only sets result 1 and changes nothing.
    for (const auto& read : reads) {
        LONG rc = getDword(read.key, read.name, *read.value);
        if (rc == kWrongType) {
            outcome.failWith("Query value got invalid type");
            return;
        }
        if (rc != ERROR_SUCCESS) {
            outcome.result = 1;
            return;
        }
    }
    DWORD restored = 0;
    int memoryResult = 0;
    // Equal means nothing else changed SystemPages, so old comes back exactly (memoryResult 1).
    // Larger means something added to it later, so only this driver's share comes off: recorded
    // 40960, current 45000 and 16 modules give 45000-16384 = 28616 (memoryResult 2). Smaller gives
    // memoryResult 3 and leaves SystemPages and the bookkeeping as they are, with no restart.
    if (current == recorded) {
        restored = old;
        memoryResult = 1;
    } else if (current > recorded) {
        // Computed in 64 bits so that a large module count cannot wrap before the comparison.
        std::uint64_t share = std::uint64_t{modules} * 1024;
        if (share > current) {
            outcome.failWith(
                "Memory values not modified: the recorded adjustment is larger than SystemPages.");
            return;
        }
        restored = static_cast<DWORD>(current - share);
        memoryResult = 2;
    } else {
        outcome.memoryResult = 3;
        return;
    }
    if (LONG rc = setDword(memory.get(), kSystemPages, restored); rc != ERROR_SUCCESS) {
        outcome.fail("SetValue", static_cast<DWORD>(rc));
        return;
    }
    // The bookkeeping is used up: without it a second restoration (the next pass, a later
    // removal) cannot subtract the share again.
    if (LONG rc = RegDeleteValueA(parameters.get(), kNewPages); rc != ERROR_SUCCESS) {
        // Keeps SystemPages matching the NEW_SYSPAGES value that is still there.
        setDword(memory.get(), kSystemPages, current);
        outcome.fail("DeleteValue", static_cast<DWORD>(rc));
        return;
    }
    // Their results are ignored: with NEW_SYSPAGES gone, the next restoration already stops at its
    // missing read.
    RegDeleteValueA(parameters.get(), kOldPages);
    RegDeleteValueA(parameters.get(), kNumPci);
    outcome.memoryResult = memoryResult;
    outcome.restart = true;
}

void RestartSystem(Console& console) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        PrintSystemError(console, "OpenProcessToken", 0);
        return;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        PrintSystemError(console, "LookupPrivilegeValue", 0);
        CloseHandle(token);
        return;
    }
    BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges can succeed without granting the privilege, reporting
    // ERROR_NOT_ALL_ASSIGNED only through the last error. That error is therefore taken at once,
    // before CloseHandle runs.
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!adjusted || error == ERROR_NOT_ALL_ASSIGNED) {
        PrintSystemError(console, "AdjustTokenPrivileges", error);
        return;
    }
    if (!ExitWindowsEx(EWX_REBOOT, 0)) PrintSystemError(console, "Shutting down", 0);
}

}  // namespace tarnwick::installer
