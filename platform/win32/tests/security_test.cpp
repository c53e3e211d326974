// The process token's privileges, restart requests (recorded, never performed) and the
// operating-system version read from the store.
#include <tarnwick_system.h>
#include <windows.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::StoreTest;

class SecurityTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The token's state belongs to the process: start every test with nothing enabled.
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        // A TRUE second argument disables every privilege and ignores the new-state argument, so
        // passing no list is allowed; each test then enables exactly what it needs.
        ASSERT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
        CloseHandle(token);
    }

    // Enables one named privilege on the process token and returns the result of the lookup and
    // adjust, or FALSE when the token cannot be opened with access, which defaults to adjust plus
    // query; a caller passes TOKEN_QUERY alone to see the adjust refused.
    static BOOL enable(const char* name, DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), access, &token)) return FALSE;
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        BOOL ok = LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid) &&
                  AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        // CloseHandle may set the last error, so the error of the lookup or adjust is saved and
        // restored; tests read it even after success, where ERROR_NOT_ALL_ASSIGNED is the only
        // sign that nothing was enabled.
        DWORD error = GetLastError();
        CloseHandle(token);
        SetLastError(error);
        return ok;
    }

    // Owned copy of one recorded restart request: flags and reason as given to ExitWindowsEx, the
    // caller's process id and program name, and a number the tests expect to grow in call order.
    struct Request {
        unsigned long long number;
        DWORD flags, reason, processId;
        std::string program;
    };
    // Collects the recorded requests into a vector passed as the callback's context; the callback
    // copies each record, turning program into a std::string, and returns TRUE for each one.
    static std::vector<Request> restarts() {
        std::vector<Request> out;
        TarnwickRestart_Enum(
            [](const TarnwickRestart* r, void* context) -> BOOL {
                static_cast<std::vector<Request>*>(context)->push_back(
                    {r->number, r->flags, r->reason, r->processId, r->program});
                return TRUE;
            },
            &out);
        return out;
    }
};

TEST_F(SecurityTest, ARestartNeedsTheShutdownPrivilegeAndIsOnlyRecorded) {
    // SetUp left every privilege disabled, so the request is refused and nothing is recorded.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_TRUE(restarts().empty());

    ASSERT_TRUE(enable(SE_SHUTDOWN_NAME));
    // Success with ERROR_SUCCESS, rather than ERROR_NOT_ALL_ASSIGNED, shows the token holds the
    // shutdown privilege and it is now enabled.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_SOFTWARE));
    ASSERT_TRUE(ExitWindowsEx(EWX_POWEROFF | EWX_FORCE, 0));
    // An unknown flag value is rejected without being recorded, which is why three calls leave two
    // records.
    EXPECT_FALSE(ExitWindowsEx(0x1000, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::vector<Request> made = restarts();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].flags, EWX_REBOOT);
    EXPECT_EQ(made[0].reason, SHTDN_REASON_MAJOR_SOFTWARE);
    EXPECT_EQ(made[0].processId, GetCurrentProcessId());
    EXPECT_EQ(made[0].program, program_invocation_short_name);
    EXPECT_LT(made[0].number, made[1].number);
    EXPECT_EQ(made[1].flags, EWX_POWEROFF | EWX_FORCE);
    EXPECT_EQ(TarnwickRestart_Clear(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(restarts().empty());
}

TEST_F(SecurityTest, PrivilegesTheTokenDoesNotHoldAreNotAllAssigned) {
    // Succeeds, as on Windows, but says that not everything was assigned.
    EXPECT_TRUE(enable(SE_DEBUG_NAME));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    // An unknown name fails in the lookup, so the adjust is never attempted and enable returns
    // FALSE with the lookup's error.
    EXPECT_FALSE(enable("SeNoSuchPrivilege"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    // Without the right to adjust: access denied.
    EXPECT_FALSE(enable(SE_SHUTDOWN_NAME, TOKEN_QUERY));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The refused adjust left the shutdown privilege disabled, so a restart is still refused.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    // Lookups ignore case and name only this machine's privileges.
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "seshutdownprivilege", &luid));
    // The lower-case spelling is found and gives the LowPart the test expects for the shutdown
    // privilege.
    EXPECT_EQ(luid.LowPart, 19u);
    // A system name other than null is rejected, even for a known privilege.
    EXPECT_FALSE(LookupPrivilegeValueA("\\\\other", SE_SHUTDOWN_NAME, &luid));
}

TEST_F(SecurityTest, PreviousStateReportsWhatChanged) {
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES request{};
    request.PrivilegeCount = 1;
    request.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_BACKUP_NAME, &request.Privileges[0].Luid));
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    // A four-byte buffer cannot hold one TOKEN_PRIVILEGES entry, so the call fails and length
    // reports the size needed, which for one entry equals sizeof previous.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &request, 4, &previous, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, sizeof previous);
    // With room, the previous state lists only the privilege the request changed.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &request, sizeof previous, &previous, &length));
    ASSERT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 17u);
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);  // it was disabled
    EXPECT_TRUE(CloseHandle(token));
    // A handle value that names no process cannot give a token.
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));
}

TEST_F(SecurityTest, TheVersionComesFromTheStore) {
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // With nothing written to the store yet, the defaults come back: 5.1, build 2600, Service Pack
    // 3.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwMinorVersion, 1u);
    EXPECT_EQ(version.dwBuildNumber, 2600u);
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_STREQ(version.szCSDVersion, "Service Pack 3");
    EXPECT_EQ(version.wServicePackMajor, 3);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Writes a REG_SZ value including its terminating NUL; the result of the write is not checked.
    auto set = [&](const char* name, const std::string& value) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    };
    set("CurrentVersion", "5.0");
    set("CurrentBuildNumber", "2195");
    set("CSDVersion", "Service Pack 4.1");
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));
    // "5.0" splits into major 5 and minor 0, and "Service Pack 4.1" gives service pack major 4 and
    // minor 1.
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwMinorVersion, 0u);
    EXPECT_EQ(version.dwBuildNumber, 2195u);
    EXPECT_EQ(version.wServicePackMajor, 4);
    EXPECT_EQ(version.wServicePackMinor, 1);
    // Malformed values fall back to the defaults.
    set("CurrentVersion", "five");
    set("CSDVersion", std::string(300, 'S'));
    // The smaller OSVERSIONINFOA is accepted as well; it has no service-pack fields.
    OSVERSIONINFOA plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    ASSERT_TRUE(GetVersionExA(&plain));
    EXPECT_EQ(plain.dwMajorVersion, 5u);
    EXPECT_EQ(plain.dwMinorVersion, 1u);
    // The 300-character CSDVersion is cut to 127 characters, leaving room for the terminator in
    // the 128-character szCSDVersion.
    EXPECT_EQ(std::string(plain.szCSDVersion), std::string(127, 'S'));
    RegCloseKey(key);

    // 12 bytes is smaller than either accepted structure size, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER.
    plain.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
