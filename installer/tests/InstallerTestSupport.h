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
#include "StoreTestSupport.h"

namespace tarnwick::installer::testing {

using tarnwick::testing::readFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

// The dialogue's texts, as the program prints them.
inline const std::string kHeader = "Installing Tarnwick Mirren Device Driver Version 5.4.0\n";
inline const std::string kPass1Steps =
    "Removing the mirren service...\n"
    "Removing the Corvane PnP components...\n"
    "Removing registry entries...\n";
inline const std::string kDefaultPrompts =
    "Maximum number of PCI/cPCI hardware modules (default 16): "
    "Physical buffer size (default 32768): "
    "Application buffer size (default 10240): "
    "Machine ID, in hex (default 1): "
    "Do initial reset (default 1): "
    "History enable (default 0): "
    "Configure advanced parameters (n)? ";
inline const std::string kDefaultSummary =
    "Configuring Mirren driver:\n"
    "    Phys buf size 32768\n"
    "    App buf size 10240\n"
    "    Machine ID 1\n"
    "        History disabled\n";
inline const std::string kLoadPrompt = "Load driver with no devices present? (y or n, default n): ";
inline const std::string kMemoryQuestion =
    "\nWhen using Mirren PCI hardware modules, a system memory adjustment\n"
    "may be required in order to properly access the modules.\n"
    "For a small number of modules this is often not required,\n"
    "but many factors, including other devices that are or will\n"
    "be in the system, affect this. After this adjustment is\n"
    "made, the system must be rebooted.\n"
    "Do you wish to perform this adjustment? (default n): ";
inline const std::string kMegabytesPrompt = "Enter the number of MB of memory in the system[32]? ";
inline const std::string kChoicePrompt =
    "A memory adjustment may have already been performed by\n"
    "another program. If this is the case,\n"
    "do you wish to (1) skip adjusting,\n"
    "               (2) replace adjustment, or\n"
    "               (3) add to the adjustment\n"
    "? ";
inline const std::string kInstalling = "Installing Plug and Play driver.\n";
inline const std::string kInstalled = "The Plug and Play driver was successfully installed.\n";
inline const std::string kRebootLines =
    "You must reboot the system for the memory\n"
    "configuration changes to take effect.\n";
inline const std::string kRestartPrompt =
    "A reboot is recommended. Do you wish to reboot now [n]? ";
inline const std::string kRestartNeeded =
    "For the memory adjustments to take effect, the system must be rebooted.\n";
inline const std::string kInstallError =
    "An error occurred during driver installation/configuration.\n";
inline const std::string kRemovalError = "An error occurred during driver removal.\n";
inline const std::string kUsage =
    "Usage: install [-r] [-d working_directory] [-c config_options]\n"
    "config_options for installation:\n"
    "  reserved reserved reserved\n"
    "  max_pci_modules phybufsize appbufsize reserved\n"
    "  machine_id do_reset hist_enable dhsize num_hists_phy num_hists_apl\n"
    "  hist_phy_admin_only num_I2O_frames fc_interval\n"
    "  mem_drv_alloc_min mem_drv_alloc_quanta reserved test1 test2 test3\n"
    "  (module_id mod_num) ... auto_start do_adj already_opt\n"
    "  meg_in_system reserved do_reboot\n"
    "config_options for removal:\n"
    "  do_reboot\n";

inline const std::string kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\mirren";
inline const std::string kParameters = kServiceKey + "\\Parameters";
inline const std::string kMemoryKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
inline const std::string kEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline const std::string kClassA =
    std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kSharedClassGuid;
inline const std::string kClassB =
    std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kBoardsClassGuid;

// n newlines: n empty answers.
inline std::string empties(int n) {
    return std::string(static_cast<std::size_t>(n), '\n');
}

// A scripted installation's options: all parameters given, no reservations.
inline std::vector<std::string> scripted(const std::string& autoStart, const std::string& doAdj,
                                         const std::string& alreadyOpt,
                                         const std::string& megabytes, const std::string& doReboot,
                                         const std::string& maxPci = "16") {
    return {"-c", "0",       "0", "0", maxPci,    "32768", "10240",    "0",       "1",   "1",
            "0",  "1024000", "0", "0", "1",       "16",    "250",      "152",     "128", "0",
            "0",  "0",       "0", "0", autoStart, doAdj,   alreadyOpt, megabytes, "0",   doReboot};
}

struct Transcript {
    int code = -1;
    std::string out;
    std::string err;
};

struct Device {
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::string className;
    std::string driver;
    std::string service;
    bool present = false;
};

class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        for (const char* name :
             {"SystemRoot", "TEMP", "TMP", "TARNWICK_FAKE_X64", "TARNWICK_FAKE_X64_LOG"}) {
            if (const char* value = std::getenv(name)) savedEnv_[name] = value;
            ::unsetenv(name);
        }
        storePath_ = dir_.file("system.db");
        ::setenv("TARNWICK_SYSTEM_DB", storePath_.c_str(), 1);
        ASSERT_EQ(TarnwickStore_Open(storePath_.c_str()), static_cast<DWORD>(ERROR_SUCCESS))
            << TarnwickStore_LastErrorText();
        ASSERT_EQ(::chdir(packageBin().c_str()), 0);
        TarnwickSleep_SetVirtual(TRUE);
        // Drive C: and the Windows folders exist from the first look at them, as on Windows.
        GetFileAttributesA("C:\\");
    }

    void TearDown() override {
        TarnwickFault_Clear();
        TarnwickSleep_SetVirtual(FALSE);
        TarnwickStore_Close();
        EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        for (const char* name :
             {"SystemRoot", "TEMP", "TMP", "TARNWICK_FAKE_X64", "TARNWICK_FAKE_X64_LOG"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : savedEnv_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    static std::string packageBin() { return std::string(INSTALLER_PACKAGE_DIR) + "/bin"; }

    // Works from a copy of the driver package (in the test's folder), with another INF when one
    // is given, and returns the copy's folder.
    std::string usePackage(const std::string& inf = "") {
        namespace fs = std::filesystem;
        std::string copy = dir_.file("package");
        fs::create_directories(copy);
        fs::copy(INSTALLER_PACKAGE_DIR, copy,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (!inf.empty()) writeFile(copy + "/pnp/corvane.inf", inf);
        EXPECT_EQ(::chdir((copy + "/bin").c_str()), 0);
        return copy;
    }

    // Runs install in this process with answers as its standard input.
    static Transcript run(const std::vector<std::string>& args, const std::string& answers = "") {
        std::istringstream in(answers);
        std::ostringstream out, err;
        Transcript t;
        t.code = RunInstaller(args, in, out, err);
        t.out = out.str();
        t.err = err.str();
        return t;
    }

    const std::string& storePath() const { return storePath_; }
    const TempDir& dir() const { return dir_; }

    static std::string sandbox() {
        char buffer[PATH_MAX];
        DWORD n = TarnwickSystem_GetSandboxPath(buffer, sizeof buffer);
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
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!it->is_directory() || it->is_symlink()) {
                files.push_back(std::filesystem::relative(it->path(), root).string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::optional<DWORD> dword(const std::string& key, const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        DWORD value = 0, size = sizeof value, type = 0;
        LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
        return value;
    }
    static std::optional<std::vector<BYTE>> binary(const std::string& key, const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size()), type = 0;
        LONG rc = RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS) return std::nullopt;
        data.resize(size);
        return data;
    }
    static std::optional<std::string> text(const std::string& key, const char* name) {
        auto data = binary(key, name);
        if (!data) return std::nullopt;
        std::string s(data->begin(), data->end());
        if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
        return s;
    }
    static bool keyExists(const std::string& key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(k);
        return true;
    }
    static void setDword(const std::string& key, const char* name, DWORD value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void setText(const std::string& key, const char* name, const std::string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }

    // Plugs in a board with the hardware id and returns its instance id.
    static std::string plugBoard(const char* hardwareId) {
        std::string ids = std::string(hardwareId) + '\0' + '\0';
        char instance[256];
        EXPECT_EQ(
            TarnwickDevice_Add(nullptr, ids.c_str(), nullptr, TRUE, instance, sizeof instance),
            static_cast<DWORD>(ERROR_SUCCESS));
        return instance;
    }
    static std::vector<Device> devices() {
        std::vector<Device> out;
        TarnwickDevice_Enum(
            [](const TarnwickDevice* d, void* context) -> BOOL {
                Device device;
                device.instanceId = d->instanceId;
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
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr) return std::nullopt;
        SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
        std::optional<DWORD> state;
        if (service != nullptr) {
            SERVICE_STATUS status{};
            if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
        return state;
    }
    static void createService(const char* name, DWORD state) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service =
            CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\x.exe", nullptr,
                           nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        ASSERT_EQ(TarnwickStore_SetServiceState(name, state), static_cast<DWORD>(ERROR_SUCCESS));
    }

    static std::vector<DWORD> restartFlags() {
        std::vector<DWORD> flags;
        TarnwickRestart_Enum(
            [](const TarnwickRestart* r, void* context) -> BOOL {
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
