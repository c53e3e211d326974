// install as built for Windows, against the real Win32 API: its dialogue run in this process
// with a script of answers (the registry it writes is a private HKEY_LOCAL_MACHINE, see
// tarnwick_store.h), and install.exe run as a program through its console streams. Device setup,
// service control and the INF folder are Wine's own (not redirected): the cases run one at a time
// (RESOURCE_LOCK in the CMakeLists.txt) and each leaves the system as it found it.
//
// Where Wine's device setup differs from Windows', the cases say so (kOnWine): Wine cannot locate
// or re-enumerate the device tree (CM_Locate_DevNode), so an installation there ends at its last
// step, the scan, with an error after everything else was done; it cannot remove a device node
// through SetupDiSetClassInstallParams and DIF_REMOVE; and it names the INF's copy in its INF
// folder after the INF, where Windows names it oemN.inf (which the removal looks for).
#include <windows.h>

#include <cfgmgr32.h>
#include <gtest/gtest.h>
#include <setupapi.h>
#include <tarnwick_store.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HardwareIds.h"
#include "Installer.h"
#include "InstallerCommon.h"

namespace tarnwick::installer::testing {
namespace {

namespace fs = std::filesystem;

const bool kOnWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
const std::string kScanFailure = "Failed to scan the device node: ";

// The folder of this program, where the build puts install.exe and a copy of the package.
fs::path ProgramFolder() {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(std::string(path, length)).parent_path();
}

// Windows' text for an error, as install prints it (one line, without its line end).
std::string SystemText(DWORD code) {
    char text[512] = "";
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    return std::string(text, length);
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Windows' text streams end lines with CR LF; the expected texts end them with LF.
std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The copies of the package's INF in Windows' INF folder (oemN.inf; under Wine, named as the INF).
std::vector<fs::path> StagedCopiesOf(const std::string& packageInf) {
    char windows[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, MAX_PATH);
    std::vector<fs::path> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(windows) / "inf", ec)) {
        if (entry.path().extension() == ".inf" && ReadWhole(entry.path()) == packageInf) {
            copies.push_back(entry.path());
        }
    }
    return copies;
}

bool ServiceExists(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return false;
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// The instance ids of the devices (present or not) that carry the hardware id.
std::vector<std::string> DevicesWithId(const char* hardwareId) {
    std::vector<std::string> found;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char ids[1024] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                               reinterpret_cast<BYTE*>(ids), sizeof ids - 2,
                                               nullptr)) {
            continue;
        }
        for (const char* id = ids; *id != '\0'; id += std::strlen(id) + 1) {
            if (_stricmp(id, hardwareId) != 0) continue;
            char instance[MAX_DEVICE_ID_LEN + 1] = "";
            SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr);
            found.push_back(instance);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Removes the device nodes with the hardware id the way Wine can (SetupDiRemoveDevice).
void RemoveDevicesWithId(const char* hardwareId) {
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char ids[1024] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                              reinterpret_cast<BYTE*>(ids), sizeof ids - 2,
                                              nullptr) &&
            _stricmp(ids, hardwareId) == 0) {
            EXPECT_TRUE(SetupDiRemoveDevice(set, &device)) << GetLastError();
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

class InstallerOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        package_ = fs::temp_directory_path() /
                   ("tarnwick_install_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(package_);
        fs::copy(ProgramFolder() / "installer-package", package_, fs::copy_options::recursive);
        fs::copy_file(ProgramFolder() / "install.exe", package_ / "bin" / "install.exe");
        packageInf_ = ReadWhole(package_ / "pnp" / "corvane.inf");
        ASSERT_FALSE(packageInf_.empty());
        savedFolder_ = fs::current_path();
        fs::current_path(package_ / "bin");
        ASSERT_EQ(TarnwickStore_Open(nullptr), static_cast<DWORD>(ERROR_SUCCESS));
        // What every Windows has: the processor architecture in the system's environment.
        setText(kEnvironmentKey, "PROCESSOR_ARCHITECTURE", "x86");
        ASSERT_TRUE(StagedCopiesOf(packageInf_).empty()) << "left by an earlier run";
        ASSERT_FALSE(ServiceExists("mirren")) << "left by an earlier run";
    }

    void TearDown() override {
        // The removal takes back what reached Windows' own parts (devices, service, INF copies).
        const Transcript removal = run({"-r"});
        EXPECT_EQ(removal.code, 0) << removal.err;
        if (kOnWine) {
            // Wine's copy is not an oemN.inf, which is what the removal deletes.
            for (const fs::path& copy : StagedCopiesOf(packageInf_)) {
                fs::remove(copy);
                fs::remove(fs::path(copy).replace_extension(".pnf"));
            }
        }
        EXPECT_TRUE(StagedCopiesOf(packageInf_).empty());
        EXPECT_FALSE(ServiceExists("mirren"));
        TarnwickStore_Close();
        fs::current_path(savedFolder_);
        std::error_code ec;
        fs::remove_all(package_, ec);
    }

    // install.exe as a program of its own, its console streams through pipes: the answers go to
    // its standard input, which then ends. It sees Windows' registry, not this process's private
    // one.
    Transcript runProgram(const std::string& arguments, const std::string& answers) const {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
        EXPECT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
        EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
        EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
        for (HANDLE ours : {inWrite, outRead, errRead})
            SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inRead;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        PROCESS_INFORMATION process{};
        std::string line = "install.exe " + arguments;
        const std::string program = (package_ / "bin" / "install.exe").string();
        Transcript t;
        const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process);
        EXPECT_TRUE(started) << GetLastError();
        CloseHandle(inRead);
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (started) {
            DWORD written = 0;
            WriteFile(inWrite, answers.data(), static_cast<DWORD>(answers.size()), &written,
                      nullptr);
        }
        CloseHandle(inWrite);
        // The answers are short and the pipes' buffers hold the whole output.
        auto drain = [](HANDLE pipe) {
            std::string text;
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
                text.append(buffer, n);
            return text;
        };
        t.out = WithoutCarriageReturns(drain(outRead));
        t.err = WithoutCarriageReturns(drain(errRead));
        CloseHandle(outRead);
        CloseHandle(errRead);
        if (started) {
            EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            t.code = static_cast<int>(code);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        return t;
    }

    std::vector<fs::path> stagedCopies() const { return StagedCopiesOf(packageInf_); }

    // An installation whose output up to the Plug and Play part is `before`, and `after` once it
    // succeeded. Under Wine it ends at the device tree's scan, the last step.
    static void ExpectInstalled(const Transcript& t, const std::string& before,
                                const std::string& after = kInstalled) {
        if (kOnWine) {
            EXPECT_EQ(t.out.substr(0, t.out.find(kInstalling)), before);
            // Wine's configuration manager answers CR_FAILURE and sets no last error: the
            // message carries the error that result stands for, not the text of a success.
            EXPECT_EQ(t.err, kScanFailure + SystemText(ERROR_GEN_FAILURE) + "\n" + kInstallError);
            EXPECT_EQ(t.code, 1);
            return;
        }
        EXPECT_EQ(t.out, before + kInstalling + after);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.code, 0);
    }

    static std::string defaultDialogue() {
        return kHeader + kPass1Steps + kDefaultPrompts + kDefaultSummary + kLoadPrompt +
               kMemoryQuestion;
    }

    fs::path package_;
    std::string packageInf_;
    fs::path savedFolder_;
};

TEST_F(InstallerOnWindows, FirstInstallWritesTheParametersAndStagesTheInfThenRemovalTakesAllBack) {
    ExpectInstalled(run({}, empties(9)), defaultDialogue());

    const std::map<std::string, DWORD> expected = {
        {"VELL_NUM_ISA_ADDRS", 0},
        {"VELL_ISA_HW_INT", 0xFFFFFFFF},
        {"PHYBUFSIZE", 32768},
        {"APPBUFSIZE", 10240},
        {"MACHINE_ID", 1},
        {"VELL_HISTORY_ENABLE", 0},
        {"VELL_HISTORY_SIZE", 1024000},
        {"VELL_HIST_PHY_ADMIN_ONLY", 1},
        {"DO_INITIAL_RESET", 1},
        {"VELL_NUM_RESERVED_MODULES", 0},
        {"VELL_MAX_PCI_HW_MODULES", 16},
        {"VELL_TEST3", 0},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(dword(kParameters, name.c_str()), value) << name;
    }
    EXPECT_EQ(binary(kParameters, "VELL_ISA_ADDRS"), std::vector<BYTE>{});
    EXPECT_EQ(binary(kParameters, "VELL_RESERVED_MODULES"), std::vector<BYTE>(256, 0));
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), std::nullopt);
    EXPECT_EQ(dword("SOFTWARE\\Tarnwick Technology\\DeviceCoInstaller\\tnwkBdevco",
                    "displayCoinstallerPage"),
              0u);
    // No board: the package waits in Windows' INF folder, nothing else of it is installed.
    EXPECT_EQ(stagedCopies().size(), 1u);
    EXPECT_FALSE(ServiceExists("mirren"));

    const Transcript removal = run({"-r"});
    EXPECT_EQ(removal.out, "Removing driver...\n" + kPass1Steps + "Driver removal completed.\n");
    EXPECT_EQ(removal.err, "");
    EXPECT_EQ(removal.code, 0);
    EXPECT_FALSE(keyExists(kServiceKey));
    if (!kOnWine) {
        EXPECT_TRUE(stagedCopies().empty());
    }
}

TEST_F(InstallerOnWindows, InstallOverAnExistingDriverAsksFirst) {
    run(scripted("n", "n", "0", "0", "0", "8"));
    ASSERT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 8u);
    const std::string existing =
        kHeader + "Tarnwick Mirren driver has been installed (or partially installed)\n" +
        "Do you want to overwrite the existing installation?\n";
    const std::string overwrite = "Overwrite? (y or n, default y): ";

    const Transcript no = run({}, "maybe\nn\n");
    EXPECT_EQ(no.out, existing + overwrite + overwrite);
    EXPECT_EQ(no.code, 0);
    EXPECT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 8u);

    ExpectInstalled(run({}, "\n" + empties(9)), existing + overwrite + kPass1Steps +
                                                    kDefaultPrompts + kDefaultSummary +
                                                    kLoadPrompt + kMemoryQuestion);
    EXPECT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 16u);
    if (!kOnWine) {
        EXPECT_EQ(stagedCopies().size(), 1u) << "the earlier copy is removed first";
    }
}

TEST_F(InstallerOnWindows, MemoryAdjustmentIsWrittenAndRestoredOnRemoval) {
    setDword(kMemoryKey, "SystemPages", 0);
    // Four modules, 512 MB: the restart question is answered no.
    const Transcript t = run({}, "4\n" + empties(6) + "\ny\n512\n1\nn\n");
    if (!kOnWine) {
        EXPECT_EQ(t.code, 0) << t.err;
        EXPECT_TRUE(t.out.ends_with(kInstalling + kInstalled + "Memory adjustment performed.\n" +
                                    kRebootLines + kRestartPrompt))
            << t.out;
    }
    EXPECT_NE(t.out.find(kMemoryQuestion + kMegabytesPrompt + kChoicePrompt), std::string::npos);
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 151552u);
    EXPECT_EQ(dword(kParameters, "OLD_SYSPAGES"), 0u);
    EXPECT_EQ(dword(kParameters, "NEW_SYSPAGES"), 151552u);

    const Transcript removal = run({"-r"}, "n\n");
    EXPECT_EQ(removal.out, "Removing driver...\n" + kPass1Steps +
                               "Original memory values restored.\n" + kRestartNeeded +
                               "Driver removal completed.\n" + kRestartPrompt);
    EXPECT_EQ(removal.code, 0);
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 0u);
}

// Without a board, a device node with the first hardware id is made and gets the driver through
// Windows' device setup, which creates the service (Wine cannot start it: there is no driver to
// load). The removal takes the node and the service back; under Wine the test removes the node.
TEST_F(InstallerOnWindows, LoadingWithoutDevicesCreatesADeviceNodeThatRemovalTakesBack) {
    const Transcript t = run(scripted("y", "n", "0", "0", "0"));
    if (!kOnWine) {
        EXPECT_EQ(t.code, 0) << t.out << t.err;
    }
    EXPECT_EQ(DevicesWithId(kHardwareIds[0]).size(), 1u) << t.out << t.err;
    EXPECT_TRUE(ServiceExists("mirren"));

    if (kOnWine) RemoveDevicesWithId(kHardwareIds[0]);
    const Transcript removal = run({"-r"});
    EXPECT_EQ(removal.code, 0) << removal.out << removal.err;
    EXPECT_TRUE(DevicesWithId(kHardwareIds[0]).empty());
    EXPECT_FALSE(ServiceExists("mirren"));
}

// install.exe through its console: usage errors, the end of the input, a removal of nothing.
TEST_F(InstallerOnWindows, TheProgramThroughItsConsole) {
    const std::string endOfInput =
        "End of input: the question was not answered, so the program stops here.\n";
    const struct {
        const char* name;
        std::string arguments;
        std::string answers;
        Transcript expected;
    } cases[] = {
        {"unknown option", "-x", "", {1, "", kUsage}},
        {"a -c without values",
         "-c 1",
         "",
         {1, "", "Incorrect number of configuration parameters.\n" + kUsage}},
        {"input ends at the first question",
         "",
         "",
         {1, kHeader + kPass1Steps + "Maximum number of PCI/cPCI hardware modules (default 16): \n",
          endOfInput}},
        {"removal of nothing",
         "-r",
         "",
         {0, "Removing driver...\n" + kPass1Steps + "Driver removal completed.\n", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Transcript t = runProgram(c.arguments, c.answers);
        EXPECT_EQ(t.out, c.expected.out);
        EXPECT_EQ(t.err, c.expected.err);
        EXPECT_EQ(t.code, c.expected.code);
    }
}

}  // namespace
}  // namespace tarnwick::installer::testing
