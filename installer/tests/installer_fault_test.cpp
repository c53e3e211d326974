// Every registry, file, device and process call of an installation and of a removal failing
// once: no crash, nothing touched outside the sandbox, and the exit code and the message say
// what failed.
#include <sys/stat.h>

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "InstallerTestSupport.h"

namespace tarnwick::installer::testing {
namespace {

constexpr DWORD kInjected = ERROR_DISK_FULL;
const std::string kInjectedText = "There is not enough space on the disk.";

// Texts that say what failed without the system's text of the error.
const char* const kOwnMessages[] = {
    "Error accessing registry to query architecture.",
    "Error accessing registry key to query architecture.",
    "Unable to determine or make system adjustments.",
    // A removal whose (uncounted) registry clean-up failed leaves the key behind:
    "Driver is already installed",
    "Error opening input file for 64-bit program.",
    "Error opening output file from 64-bit program.",
    "spawning 64-bit program.",
    // The configuration manager reports a CONFIGRET, not the injected error: the scan's message
    // carries the error that stands for CR_FAILURE, or for CR_REGISTRY_ERROR when its own reads
    // and writes of the device tree fail (see AFailedScanSaysWhy).
    "Failed to scan the device node: A device attached to the system is not functioning.",
    "Failed to scan the device node: The registry is corrupted.",
};

// Names, sizes and contents of every file below folder.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path().string());
    }
    return files;
}

class FaultTest : public InstallerTest {
  protected:
    // A fresh store and sandbox for one run, in their own folder.
    void freshMachine(unsigned long n) {
        TarnwickFault_Clear();
        std::string folder = dir().file("run" + std::to_string(n));
        std::filesystem::create_directories(folder);
        std::string store = folder + "/system.db";
        ::setenv("TARNWICK_SYSTEM_DB", store.c_str(), 1);
        ASSERT_EQ(TarnwickStore_Open(store.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
        GetFileAttributesA("C:\\");
        board_ = plugBoard(kHardwareIds[1]);
    }

    // Runs prepare() unfaulted, then run() once for every failure point, until a run meets
    // none. Returns how many runs met one.
    unsigned long loop(const std::string& name, const std::function<void()>& prepare,
                       const std::function<Transcript()> runIt, const std::string& lastLine,
                       bool installs) {
        const auto package = snapshot(INSTALLER_PACKAGE_DIR);
        unsigned long n = 1;
        for (;; ++n) {
            freshMachine(n);
            prepare();
            TarnwickFault_Arm(n, 1, kInjected);
            Transcript t = runIt();
            unsigned long failed = TarnwickFault_Failed();
            TarnwickFault_Clear();
            if (failed == 0) {
                EXPECT_EQ(t.code, 0) << name << ": the run without a failure failed: " << t.err;
                break;
            }
            SCOPED_TRACE(name + ", call " + std::to_string(n) + " failing:\n" + t.out + t.err);
            EXPECT_TRUE(t.code == 0 || t.code == 1);
            if (t.code == 1) {
                EXPECT_TRUE(t.err.ends_with(lastLine) || t.err.ends_with(kRemovalError) ||
                            t.err.ends_with(kInstallError));
                std::string unwrapped = t.err;  // system texts may be broken over lines
                for (char& c : unwrapped) c = c == '\n' ? ' ' : c;
                bool says = unwrapped.find(kInjectedText) != std::string::npos;
                for (const char* message : kOwnMessages) {
                    says = says || unwrapped.find(message) != std::string::npos;
                }
                EXPECT_TRUE(says) << "the message does not say what failed";
            }
            // An installation never leaves "SystemPages" changed without the values that undo
            // the change.
            std::optional<DWORD> pages = dword(kMemoryKey, "SystemPages");
            if (installs && pages && *pages != pagesBefore_) {
                EXPECT_EQ(dword(kParameters, "NEW_SYSPAGES"), pages);
                EXPECT_EQ(dword(kParameters, "OLD_SYSPAGES"), pagesBefore_);
            }
            TarnwickStore_Close();
            if (HasFailure()) break;
        }
        EXPECT_EQ(snapshot(INSTALLER_PACKAGE_DIR), package);
        return n - 1;
    }

    std::string board_;
    DWORD pagesBefore_ = 0;  // "SystemPages" of a fresh machine
};

TEST_F(FaultTest, Installation) {
    unsigned long points = loop(
        "installation", [] {}, [] { return run(scripted("y", "y", "2", "64", "1", "4")); },
        kInstallError, true);
    EXPECT_GT(points, 100u);
    RecordProperty("failure_points", static_cast<int>(points));
}

TEST_F(FaultTest, Removal) {
    unsigned long points = loop(
        "removal", [] { ASSERT_EQ(run(scripted("y", "y", "2", "64", "0", "4")).code, 0); },
        [] {
            return run({"-c", "1", "-r"});
        },
        kRemovalError, false);
    EXPECT_GT(points, 50u);
    RecordProperty("failure_points", static_cast<int>(points));
}

TEST_F(FaultTest, InstallationOnAmd64) {
    std::string package = usePackage();
    std::filesystem::copy_file(FAKE_INSTALLX64_PATH, package + "/bin/installx64.exe");
    unsigned long points = loop(
        "installation on AMD64",
        [] { setText(kEnvironmentKey, "PROCESSOR_ARCHITECTURE", "AMD64"); },
        [] { return run(scripted("y", "y", "2", "64", "1", "4")); }, kInstallError, true);
    EXPECT_GT(points, 20u);
    RecordProperty("failure_points", static_cast<int>(points));
}

// The device tree's scan fails in the configuration manager, which answers a CONFIGRET and leaves
// the last error alone: the message names the error the result stands for, never a success.
TEST_F(FaultTest, AFailedScanSaysWhy) {
    const std::string scan = "Failed to scan the device node: ";
    unsigned long machines = 0;
    // One installation with the nth call failing with error: the message, lines joined.
    const auto install = [&](unsigned long n, DWORD error) {
        freshMachine(++machines);
        TarnwickFault_Arm(n, 1, error);
        Transcript t = run(scripted("y", "y", "2", "64", "1", "4"));
        TarnwickFault_Clear();
        TarnwickStore_Close();
        for (char& c : t.err) c = c == '\n' ? ' ' : c;
        return t;
    };

    // The calls that fail the scan: counted down from the end of an installation to the first
    // failure of an earlier step. The lowest two are the configuration manager's own (the root
    // located, then re-enumerated); the others are its reads and writes of the device tree.
    freshMachine(++machines);
    TarnwickFault_Arm(ULONG_MAX, 1, kInjected);
    ASSERT_EQ(run(scripted("y", "y", "2", "64", "1", "4")).code, 0);
    const unsigned long calls = TarnwickFault_Calls();
    TarnwickFault_Clear();
    TarnwickStore_Close();
    std::vector<std::pair<unsigned long, std::string>> failing;  // from the last call down
    for (unsigned long n = calls; n > 0; --n) {
        const Transcript t = install(n, kInjected);
        if (t.err.starts_with(scan)) {
            EXPECT_EQ(t.code, 1);
            failing.emplace_back(n, t.err);
        } else if (t.code != 0 && !failing.empty()) {
            break;
        }
    }
    ASSERT_GE(failing.size(), 2u);
    const unsigned long locate = failing.back().first;
    ASSERT_EQ(failing[failing.size() - 2].first, locate + 1);
    for (std::size_t i = 0; i + 2 < failing.size(); ++i) {
        EXPECT_TRUE(failing[i].second.starts_with(scan + "The registry is corrupted."))
            << failing[i].second;
    }

    struct Case {
        DWORD injected;    // what the configuration manager is made to fail with
        const char* text;  // the system's text of the error the installer reports
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_NOT_ENOUGH_MEMORY,
         "Not enough memory resources are available to process this command."},
        {ERROR_DISK_FULL, "A device attached to the system is not functioning."},  // CR_FAILURE
    };
    for (const Case& c : cases) {
        for (unsigned long n : {locate, locate + 1}) {
            const Transcript t = install(n, c.injected);
            EXPECT_EQ(t.err,
                      scan + c.text + " " + kInstallError.substr(0, kInstallError.size() - 1) + " ")
                << "call " << n;
            EXPECT_EQ(t.code, 1);
        }
    }
}

}  // namespace
}  // namespace tarnwick::installer::testing
