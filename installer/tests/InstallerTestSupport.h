// What the tests of install share: a temporary store and sandbox per test, the program run with
// a script of answers, the texts of its dialogue, and readers for what it left in the store and
// the sandbox.
#pragma once

#include <gtest/gtest.h>
#include <setupapi.h>
#include <tarnwick_store.h>
#include <tarnwick_system.h>
#include <unistd.h>
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HardwareIds.h"
#include "Installer.h"
#include "InstallerCommon.h"
#include "StoreTestSupport.h"

namespace tarnwick::installer::testing {

using tarnwick::testing::readFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

// One device record as TarnwickDevice_Enum reports it, copied into owned strings. The hardware id
// list is split into its entries, and the BOOL is turned into a bool.
struct Device {
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::string className;
    std::string driver;
    std::string service;
    bool present = false;
};

// Gives each test its own store and working folder. SetUp saves the working folder and the listed
// environment variables, points TARNWICK_SYSTEM_DB at a new store in dir_, opens it and moves into
// the package's bin folder. TearDown undoes these steps.
class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        // ASSERT in SetUp ends the test before it runs, so TearDown never chdirs to an empty
        // savedCwd_.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        for (const char* name :
             {"SystemRoot", "TEMP", "TMP", "TARNWICK_FAKE_X64", "TARNWICK_FAKE_X64_LOG"}) {
            // Only variables that are set are saved. TearDown restores just those, so a variable
            // the host had unset stays unset after the test.
            if (const char* value = std::getenv(name)) savedEnv_[name] = value;
            ::unsetenv(name);
        }
        // The store lives in dir_, so no two tests share one.
        storePath_ = dir_.file("system.db");
        ::setenv("TARNWICK_SYSTEM_DB", storePath_.c_str(), 1);
        // On failure, the store's own error text is printed next to the code.
        ASSERT_EQ(TarnwickStore_Open(storePath_.c_str()), static_cast<DWORD>(ERROR_SUCCESS))
            << TarnwickStore_LastErrorText();
        ASSERT_EQ(::chdir(packageBin().c_str()), 0);
        // Switched back off in TearDown, so no test inherits virtual sleep.
        TarnwickSleep_SetVirtual(TRUE);
        // Drive C: and the Windows folders exist from the first look at them, as on Windows.
        GetFileAttributesA("C:\\");
    }

    void TearDown() override {
        // Cleared first, so no armed fault hits the calls that follow in TearDown.
        TarnwickFault_Clear();
        TarnwickSleep_SetVirtual(FALSE);
        TarnwickStore_Close();
        EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        for (const char* name :
             {"SystemRoot", "TEMP", "TMP", "TARNWICK_FAKE_X64", "TARNWICK_FAKE_X64_LOG"}) {
            ::unsetenv(name);
        }
        // Runs after the unset loop: the host's values come back, and anything a test set in
        // between is gone.
        for (const auto& [name, value] : savedEnv_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    static std::string packageBin() { return std::string(INSTALLER_PACKAGE_DIR) + "/bin"; }

    // Works from a copy of the driver package (in the test's folder), with another INF when one
    // is given, and returns the copy's folder.
    std::string usePackage(const std::string& inf = "") {
        namespace fs = std::filesystem;
        // The copy goes under dir_ and is rewritten on every call, because overwrite_existing lets
        // a second call copy over the first.
        std::string copy = dir_.file("package");
        fs::create_directories(copy);
        fs::copy(INSTALLER_PACKAGE_DIR, copy,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The INF is written after the copy, so it replaces the package's own.
        if (!inf.empty()) writeFile(copy + "/pnp/corvane.inf", inf);
        // EXPECT rather than ASSERT, because an ASSERT cannot stop a function that returns a
        // value.
        EXPECT_EQ(::chdir((copy + "/bin").c_str()), 0);
        return copy;
    }

    const std::string& storePath() const { return storePath_; }
    const TempDir& dir() const { return dir_; }

    static std::string sandbox() {
        char buffer[PATH_MAX];
        DWORD n = TarnwickSystem_GetSandboxPath(buffer, sizeof buffer);
        // Gives an empty string when nothing was written or when the path did not fit. For
        // example, n == PATH_MAX counts as not fitting.
        return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
    }
    // A file of drive C: by its path below the drive ("WINNT/inf/oem0.inf").
    static bool onDriveC(const std::string& relative) {
        return std::filesystem::exists(sandbox() + "/C/" + relative);
    }
    // Every file and link of the sandbox, as paths below it ("C/WINNT/inf/oem0.inf").
    static std::vector<std::string> sandboxFiles() {
        std::vector<std::string> files;
        std::error_code ec;
        std::string root = sandbox();
        // Errors do not throw here. The walk stops at the first one and keeps what it found so
        // far.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // Directories are left out, but a link is listed even when it points to a directory.
            if (!it->is_directory() || it->is_symlink()) {
                files.push_back(std::filesystem::relative(it->path(), root).string());
            }
        }
        // Sorted so tests can compare against a fixed list whatever order the walk takes.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Plugs in a board with the hardware id and returns its instance id.
    static std::string plugBoard(const char* hardwareId) {
        // Builds a list of one id ended by an empty entry: "id", then NUL, then NUL. c_str() adds
        // one more NUL.
        std::string ids = std::string(hardwareId) + '\0' + '\0';
        char instance[256];
        EXPECT_EQ(
            TarnwickDevice_Add(nullptr, ids.c_str(), nullptr, TRUE, instance, sizeof instance),
            static_cast<DWORD>(ERROR_SUCCESS));
        // Copies the instance buffer up to its first NUL.
        return instance;
    }
    static std::vector<Device> devices() {
        std::vector<Device> out;
        TarnwickDevice_Enum(
            [](const TarnwickDevice* d, void* context) -> BOOL {
                Device device;
                device.instanceId = d->instanceId;
                // Steps past each id and its NUL until it reaches an empty entry. A list that
                // starts with NUL gives no ids.
                for (const char* id = d->hardwareIds; *id != '\0'; id += std::strlen(id) + 1) {
                    device.hardwareIds.push_back(id);
                }
                device.className = d->className;
                device.driver = d->driver;
                device.service = d->service;
                device.present = d->present != FALSE;
                static_cast<std::vector<Device>*>(context)->push_back(device);
                return TRUE;
            },
            &out);
        return out;
    }

    // The service's state, or nothing when there is no such service.
    static std::optional<DWORD> serviceState(const char* name) {
        // Needs only the connect right. When the manager cannot be opened, the answer is the same
        // as for a missing service.
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr) return std::nullopt;
        SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
        std::optional<DWORD> state;
        if (service != nullptr) {
            SERVICE_STATUS status{};
            // A service that opens but fails the query also gives nothing.
            if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
        return state;
    }
    static void createService(const char* name, DWORD state) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        // These ASSERTs leave only this function, not the calling test.
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service =
            CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\x.exe", nullptr,
                           nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        // The state is written straight into the store after the service is made.
        ASSERT_EQ(TarnwickStore_SetServiceState(name, state), static_cast<DWORD>(ERROR_SUCCESS));
    }

    static std::vector<DWORD> restartFlags() {
        std::vector<DWORD> flags;
        TarnwickRestart_Enum(
            [](const TarnwickRestart* r, void* context) -> BOOL {
                // Keeps each record's flags in the order the enumeration gives them.
                static_cast<std::vector<DWORD>*>(context)->push_back(r->flags);
                return TRUE;
            },
            &flags);
        return flags;
    }

  private:
    TempDir dir_;
    std::string storePath_;
    std::string savedCwd_;
    std::map<std::string, std::string> savedEnv_;
};

}  // namespace tarnwick::installer::testing
