// The process's access token and its privileges, restart requests and the operating-system
// version (see processthreadsapi.h, securitybaseapi.h, winuser.h and sysinfoapi.h).
#include <tarnwick_system.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

#include "Objects.h"
#include "RegistryTables.h"
#include "Runtime.h"

using namespace tarnwick::win32;

namespace {

// One row per known privilege: its name, the low part of its LUID, and whether the token holds it.
// Only held privileges can be enabled.
struct Privilege {
    const char* name;
    DWORD luid;
    bool held;  // the token holds it (enabled or not)
};

// The LUID low parts double as bit positions in g_enabled, so each must stay below 64.
const Privilege kPrivileges[] = {
    {SE_LOAD_DRIVER_NAME, 10, true},      {SE_SYSTEMTIME_NAME, 12, false},
    {SE_BACKUP_NAME, 17, true},           {SE_RESTORE_NAME, 18, true},
    {SE_SHUTDOWN_NAME, 19, true},         {SE_DEBUG_NAME, 20, false},
    {SE_REMOTE_SHUTDOWN_NAME, 24, false},
};

// Enabled privileges of the process's token, one bit per LUID.
std::atomic<std::uint64_t> g_enabled{0};

// A LUID with a non-zero high part never matches. Otherwise the first row with the same low part
// is returned, or null if there is none.
const Privilege* privilegeByLuid(const LUID& luid) {
    if (luid.HighPart != 0) return nullptr;
    for (const auto& privilege : kPrivileges) {
        if (privilege.luid == luid.LowPart) return &privilege;
    }
    return nullptr;
}

// The mask bit for a LUID low part; for 19 it is 1 << 19 = 0x80000.
std::uint64_t bit(DWORD luid) {
    return std::uint64_t{1} << luid;
}

// The defaults of GetVersionExA when the store has no values.
constexpr DWORD kDefaultMajor = 5;
constexpr DWORD kDefaultMinor = 1;
constexpr DWORD kDefaultBuild = 2600;
constexpr const char* kDefaultServicePack = "Service Pack 3";

// Reads decimal digits from pos and leaves pos on the first non-digit. Returns false when there is
// no digit or the number exceeds 0xffffffff; on overflow, value is left unchanged. Example: "6.1"
// from pos 0 gives 6, with pos 1.
bool parseNumber(const std::string& text, std::size_t& pos, DWORD& value) {
    std::size_t start = pos;
    unsigned long long number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number = number * 10 + static_cast<unsigned>(text[pos] - '0');
        if (number > 0xffffffffULL) return false;
        ++pos;
    }
    value = static_cast<DWORD>(number);
    return pos > start;
}

// A REG_SZ value as text (without its NUL), or nothing when missing or of another type.
std::optional<std::string> stringValue(RegistryTables& tables, std::int64_t key, const char* name) {
    auto value = tables.value(key, name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    std::string text(value->data.begin(), value->data.end());
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

extern "C" {

// A simulated failure from nextCallFault is taken before any argument check. Only the
// current-process pseudo handle is accepted. GENERIC_ALL or MAXIMUM_ALLOWED add TOKEN_ALL_ACCESS,
// and all other requested bits are kept as given.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (TokenHandle == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    if (ProcessHandle != GetCurrentProcess()) return failWith(ERROR_ACCESS_DENIED);
    DWORD access = DesiredAccess;
    if ((access & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) access |= TOKEN_ALL_ACCESS;
    *TokenHandle = Objects::instance().add(TokenObject{access});
    return TRUE;
}

// Names are compared without regard to case. Only the local system, a null or empty name, is
// supported, and the LUID returned always has high part 0.
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    if (lpName == nullptr || lpLuid == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    if (lpSystemName != nullptr && *lpSystemName != '\0') {
        return failWith(ERROR_CALL_NOT_IMPLEMENTED);
    }
    for (const auto& privilege : kPrivileges) {
        if (strcasecmp(privilege.name, lpName) == 0) {
            lpLuid->LowPart = privilege.luid;
            lpLuid->HighPart = 0;
            return TRUE;
        }
    }
    return failWith(ERROR_NO_SUCH_PRIVILEGE);
}

// Applies NewState to the process-wide enabled mask. TOKEN_ADJUST_PRIVILEGES is required, and
// TOKEN_QUERY as well when the previous state is requested.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                           PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                           PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    if (DWORD fault = nextCallFault(); fault != ERROR_SUCCESS) return failWith(fault);
    DWORD access = 0;
    if (!Objects::instance().with<TokenObject>(
            TokenHandle, [&](TokenObject& token) { access = token.access; })) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    if ((access & TOKEN_ADJUST_PRIVILEGES) == 0) return failWith(ERROR_ACCESS_DENIED);
    if (PreviousState != nullptr && (access & TOKEN_QUERY) == 0) {
        return failWith(ERROR_ACCESS_DENIED);
    }
    if (!DisableAllPrivileges && NewState == nullptr) return failWith(ERROR_INVALID_PARAMETER);

    // before is kept so the privileges whose bit changed can be listed in PreviousState.
    std::uint64_t before = g_enabled.load();
    std::uint64_t after = before;
    bool notAll = false;
    // DisableAllPrivileges clears every bit, and NewState is not read.
    if (DisableAllPrivileges) {
        after = 0;
    } else {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
            const Privilege* privilege = privilegeByLuid(entry.Luid);
            // An unknown or not-held privilege is skipped and only marks the call as partial; the
            // other entries still apply.
            if (privilege == nullptr || !privilege->held) {
                notAll = true;
                continue;
            }
            // Only SE_PRIVILEGE_ENABLED without SE_PRIVILEGE_REMOVED enables; any other attributes
            // disable.
            if ((entry.Attributes & SE_PRIVILEGE_ENABLED) != 0 &&
                (entry.Attributes & SE_PRIVILEGE_REMOVED) == 0) {
                after |= bit(privilege->luid);
            } else {
                after &= ~bit(privilege->luid);
            }
        }
    }
    if (PreviousState != nullptr) {
        // PreviousState lists, in table order, only the privileges whose bit differs between
        // before and after.
        DWORD changed = 0;
        for (const auto& privilege : kPrivileges) {
            if (((before ^ after) & bit(privilege.luid)) != 0) ++changed;
        }
        // Room for at least one entry is required even when nothing changed. With two changes, for
        // example, the size is offsetof(TOKEN_PRIVILEGES, Privileges) plus 2 *
        // sizeof(LUID_AND_ATTRIBUTES).
        DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                          sizeof(LUID_AND_ATTRIBUTES) * (changed ? changed : 1));
        if (ReturnLength != nullptr) *ReturnLength = needed;
        // This return comes before g_enabled.store, so a too-small buffer leaves every privilege
        // as it was.
        if (BufferLength < needed) return failWith(ERROR_INSUFFICIENT_BUFFER);
        PreviousState->PrivilegeCount = 0;
        for (const auto& privilege : kPrivileges) {
            if (((before ^ after) & bit(privilege.luid)) == 0) continue;
            LUID_AND_ATTRIBUTES& slot = PreviousState->Privileges[PreviousState->PrivilegeCount++];
            slot.Luid.LowPart = privilege.luid;
            slot.Luid.HighPart = 0;
            // Each entry records the state before the call, so passing PreviousState back as
            // NewState restores it.
            slot.Attributes = (before & bit(privilege.luid)) != 0 ? SE_PRIVILEGE_ENABLED : 0;
        }
    }
    g_enabled.store(after);
    // Returns TRUE even when entries were skipped; a caller detects the partial result from
    // ERROR_NOT_ALL_ASSIGNED in the last error.
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

// Nothing is shut down. A valid request is recorded as a row of the restarts table, holding the
// time, flags, reason, process id and program name.
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    constexpr UINT kKnown =
        EWX_LOGOFF | EWX_SHUTDOWN | EWX_REBOOT | EWX_FORCE | EWX_POWEROFF | EWX_FORCEIFHUNG;
    // Logoff alone needs no privilege. Shutdown, reboot and power-off need SE_SHUTDOWN_NAME
    // enabled, which is checked through its LUID bit 19.
    const bool endsSession = (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) != 0;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        if ((uFlags & ~kKnown) != 0) return ERROR_INVALID_PARAMETER;
        if (endsSession && (g_enabled.load() & bit(19)) == 0) return ERROR_PRIVILEGE_NOT_HELD;
        return store.write([&]() -> LONG {
            Statement s = store.prepare(
                "INSERT INTO restarts(time, flags, reason, pid, program) VALUES (?, ?, ?, ?, ?)");
            // Seconds since the system clock's epoch.
            auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
            // program_invocation_short_name is glibc's name for the running program.
            s.bind(1, static_cast<std::int64_t>(now))
                .bind(2, static_cast<std::int64_t>(uFlags))
                .bind(3, static_cast<std::int64_t>(dwReason))
                .bind(4, static_cast<std::int64_t>(GetCurrentProcessId()))
                .bind(5, std::string_view(program_invocation_short_name))
                .run();
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    return TRUE;
}

// Starts from the defaults and overrides each one from the CurrentVersion key under
// HKEY_LOCAL_MACHINE when its value is present and well formed.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    DWORD major = kDefaultMajor, minor = kDefaultMinor, build = kDefaultBuild;
    std::string servicePack = kDefaultServicePack;
    DWORD size = 0;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        if (lpVersionInformation == nullptr) return ERROR_INVALID_PARAMETER;
        size = lpVersionInformation->dwOSVersionInfoSize;
        // dwOSVersionInfoSize must equal the plain or the extended structure size exactly; the
        // extended fields are filled only for the latter.
        if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        return store.read([&]() -> LONG {
            RegistryTables tables(store);
            auto key = tables.find(store.machineRoot(),
                                   {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion"});
            // A missing key keeps all the defaults and is not an error.
            if (!key) return ERROR_SUCCESS;
            if (auto text = stringValue(tables, *key, "CurrentVersion")) {
                std::size_t pos = 0;
                DWORD a = 0, b = 0;
                // CurrentVersion must be exactly digits, a dot and digits. "6.1" gives 6 and 1,
                // while "6.1.0" or "6" leave both defaults.
                if (parseNumber(*text, pos, a) && pos < text->size() && (*text)[pos] == '.' &&
                    parseNumber(*text, ++pos, b) && pos == text->size()) {
                    major = a;
                    minor = b;
                }
            }
            if (auto text = stringValue(tables, *key, "CurrentBuildNumber")) {
                std::size_t pos = 0;
                DWORD number = 0;
                // CurrentBuildNumber replaces the default build only when it is all digits.
                if (parseNumber(*text, pos, number) && pos == text->size()) build = number;
            }
            // CSDVersion is taken as it is, so an empty value gives an empty service-pack string.
            if (auto text = stringValue(tables, *key, "CSDVersion")) servicePack = *text;
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return failWith(static_cast<DWORD>(rc));
    lpVersionInformation->dwMajorVersion = major;
    lpVersionInformation->dwMinorVersion = minor;
    lpVersionInformation->dwBuildNumber = build;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // The text is truncated to fit szCSDVersion along with its NUL.
    std::size_t length =
        std::min(servicePack.size(), sizeof lpVersionInformation->szCSDVersion - 1);
    std::memcpy(lpVersionInformation->szCSDVersion, servicePack.data(), length);
    lpVersionInformation->szCSDVersion[length] = '\0';
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        DWORD spMajor = 0, spMinor = 0;
        const std::string prefix = "Service Pack ";
        // The service-pack numbers come from text of the form "Service Pack N" or "Service Pack
        // N.M". "Service Pack 3" gives 3 and 0, and any other text gives 0 and 0. The results are
        // cut to 16 bits.
        if (servicePack.compare(0, prefix.size(), prefix) == 0) {
            std::size_t pos = prefix.size();
            if (parseNumber(servicePack, pos, spMajor) && pos < servicePack.size() &&
                servicePack[pos] == '.') {
                parseNumber(servicePack, ++pos, spMinor);
            }
        }
        ex->wServicePackMajor = static_cast<WORD>(spMajor & 0xffffU);
        ex->wServicePackMinor = static_cast<WORD>(spMinor & 0xffffU);
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

// Reads every restart row in id order first and calls callback for each only after withStore has
// returned. A callback that returns false stops the walk.
DWORD TarnwickRestart_Enum(TarnwickRestartCallback callback, void* context) {
    if (callback == nullptr) return ERROR_INVALID_PARAMETER;
    struct Row {
        TarnwickRestart request{};
        std::string program;
    };
    std::vector<Row> rows;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            Statement s = store.prepare(
                "SELECT id, time, flags, reason, pid, program FROM restarts ORDER BY id");
            while (s.step()) {
                Row row;
                row.request.number = static_cast<unsigned long long>(s.integer(0));
                row.request.time = s.integer(1);
                row.request.flags = static_cast<DWORD>(s.integer(2));
                row.request.reason = static_cast<DWORD>(s.integer(3));
                row.request.processId = static_cast<DWORD>(s.integer(4));
                row.program = s.text(5);
                rows.push_back(std::move(row));
            }
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    for (auto& row : rows) {
        // program points into rows, which is complete by now, so no later push_back can move the
        // string. The pointer is valid only during this call.
        row.request.program = row.program.c_str();
        if (!callback(&row.request, context)) break;
    }
    return ERROR_SUCCESS;
}

// Empties the restarts table in one write unit and returns the resulting code.
DWORD TarnwickRestart_Clear(void) {
    return static_cast<DWORD>(withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            store.exec("DELETE FROM restarts");
            return ERROR_SUCCESS;
        });
    }));
}

}  // extern "C"
