// Every registry, file, device and process call of an installation and of a removal failing
// once: no crash, nothing touched outside the sandbox, and the exit code and the message say
// what failed.
#include <sys/stat.h>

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

}  // namespace
}  // namespace tarnwick::installer::testing
