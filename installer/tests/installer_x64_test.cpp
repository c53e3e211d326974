// On AMD64 systems install hands the device-setup steps to the 64-bit installer through a command
// file; here a stand-in program answers (fake_installx64.cpp).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "InstallerTestSupport.h"

namespace tarnwick::installer::testing {
namespace {

// Each test starts from InstallerTest's sandbox with AMD64 as the processor architecture and a
// C:\TEMP folder for the command file. The program from FAKE_INSTALLX64_PATH is placed as
// bin/installx64.exe and logs the command file it receives to log_.
class X64Test : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        std::string package = usePackage();
        // overwrite_existing replaces any installx64.exe the package already holds, so every run
        // talks to the copied program.
        std::filesystem::copy_file(FAKE_INSTALLX64_PATH, package + "/bin/installx64.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        // AMD64 sends install and removal through the 64-bit program; another value, such as IA64
        // below, gives "Unsupported processor architecture."
        setText(kEnvironmentKey, "PROCESSOR_ARCHITECTURE", "AMD64");
        // The command file is created under TEMP, so this folder must exist; the "command file
        // folder missing" case shows the error when it does not.
        std::filesystem::create_directories(sandbox() + "/C/TEMP");
        ::setenv("TEMP", "C:\\TEMP", 1);
        // The program learns this path from TARNWICK_FAKE_X64_LOG, and commandFile() reads it
        // back.
        log_ = dir().file("command-file");
        ::setenv("TARNWICK_FAKE_X64_LOG", log_.c_str(), 1);
    }

    // The command file exactly as the program received it, CRLF line ends included.
    std::string commandFile() const { return readFile(log_); }
    // Command files left behind anywhere in the sandbox.
    static std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& file : sandboxFiles()) {
            // Any .tmp file counts, whatever its name, because the command file gets a new name on
            // each run.
            if (file.ends_with(".tmp")) out.push_back(file);
        }
        return out;
    }

  private:
    std::string log_;
};

TEST_F(X64Test, InstallationWithAutoStartIsTheSixtyFourBitInstallersWork) {
    Transcript t = run(scripted("y", "n", "0", "0", "0"));
    EXPECT_EQ(t.out, kHeader + kDefaultSummary + kInstalling + kInstalled);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.code, 0);
    // The lines are 0, I, the INF path, 1 and 1. In the restart test the first answer is "n" and
    // the fourth line becomes 0, so that line follows the first scripted answer.
    EXPECT_EQ(commandFile(), "0\r\nI\r\n..\\pnp\\corvane.inf\r\n1\r\n1\r\n");
    EXPECT_TRUE(leftovers().empty());
    // The parameters are this program's work on every system.
    EXPECT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 16u);
    // The device-setup steps were not done here.
    EXPECT_TRUE(devices().empty());
    EXPECT_FALSE(onDriveC("WINNT/inf/oem0.inf"));
}

TEST_F(X64Test, RemovalSendsTheRemovalCommand) {
    Transcript t = run({"-r"});
    EXPECT_EQ(t.out, "Removing driver...\nDriver removal completed.\n");
    EXPECT_EQ(t.code, 0);
    // Removal sends three lines, 0, R and 1, with no INF path.
    EXPECT_EQ(commandFile(), "0\r\nR\r\n1\r\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(X64Test, ARestartTheSixtyFourBitInstallerAsksForIsOffered) {
    ::setenv("TARNWICK_FAKE_X64_INSTALL", "restart", 1);
    Transcript t = run(scripted("n", "n", "0", "0", "1"));
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(commandFile(), "0\r\nI\r\n..\\pnp\\corvane.inf\r\n0\r\n1\r\n");
    // Exactly one exit request is recorded, and it is EWX_REBOOT.
    EXPECT_EQ(restartFlags(), std::vector<DWORD>{EWX_REBOOT});
}

TEST_F(X64Test, AFailedInstallationIsReportedWithItsOperationAndMessage) {
    ::setenv("TARNWICK_FAKE_X64_INSTALL", "fail", 1);
    Transcript t = run(scripted("y", "n", "0", "0", "0"));
    // The error holds the failed operation with the system message, then the program's own
    // message, then the general kInstallError line.
    EXPECT_EQ(t.err,
              "Failed to install the device node: Access is denied.\n"
              "The 64-bit side gave up.\n" +
                  kInstallError);
    EXPECT_EQ(t.code, 1);
    EXPECT_TRUE(leftovers().empty());
}

// Every broken exchange: the message, exit code 1, and no command file left behind.
TEST_F(X64Test, EveryBrokenExchangeIsReportedAndLeavesNoCommandFile) {
    struct Case {
        const char* name;
        const char* mode;
        std::string message;
    };
    // Each TARNWICK_FAKE_X64 mode breaks one part of the answer file. The last three modes all
    // fail while the value is read, so they share one message.
    const Case cases[] = {
        {"nonzero exit code", "exit3", "Exit code 3 spawning 64-bit program."},
        {"answer file removed", "none", "Error opening output file from 64-bit program."},
        {"wrong io specifier", "badio", "Error reading io specifier from 64-bit program."},
        {"other command echoed", "badcmd", "Error reading command from 64-bit program."},
        {"answer cut short", "short", "Error reading value from 64-bit program."},
        {"answer too long", "huge", "Error reading value from 64-bit program."},
        {"a number with more after it", "loose", "Error reading value from 64-bit program."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("TARNWICK_FAKE_X64", c.mode, 1);
        Transcript t = run({"-r"});
        EXPECT_EQ(t.out, "Removing driver...\n");
        // The specific message comes first, followed by the general removal error.
        EXPECT_EQ(t.err, c.message + "\n" + kRemovalError);
        EXPECT_EQ(t.code, 1);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(X64Test, ProblemsBeforeTheProgramRuns) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Each arrange step changes the sandbox just before one removal run. Every case expects exit
    // code 1, its own message and no leftover command file.
    const Case cases[] = {
        {"program missing", [] { std::filesystem::remove("installx64.exe"); },
         "Error 2 spawning 64-bit program."},
        {"command file folder read-only (this machine's drive)",
         [] { ::setenv("TEMP", "Z:\\tmp", 1); }, "Error opening input file for 64-bit program."},
        {"command file folder missing", [] { ::setenv("TEMP", "C:\\NoSuchFolder", 1); },
         "Error opening input file for 64-bit program."},
        {"another architecture", [] { setText(kEnvironmentKey, "PROCESSOR_ARCHITECTURE", "IA64"); },
         "Unsupported processor architecture."},
        {"architecture value missing",
         [] {
             HKEY key = nullptr;
             // Removing only the value and removing the whole key (the next case) give two
             // different messages.
             RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey.c_str(), 0, KEY_ALL_ACCESS, &key);
             RegDeleteValueA(key, "PROCESSOR_ARCHITECTURE");
             RegCloseKey(key);
         },
         "Error accessing registry key to query architecture."},
        {"environment key missing",
         [] { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kEnvironmentKey.c_str()); },
         "Error accessing registry to query architecture."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Transcript t = run({"-r"});
        EXPECT_EQ(t.err, c.message + "\n" + kRemovalError);
        EXPECT_EQ(t.code, 1);
        EXPECT_TRUE(leftovers().empty());
    }
}

// With TEMP unset, TMP is used, and a path through ".." is accepted. The second run has neither
// variable, and the command file goes to the root of the drive.
TEST_F(X64Test, WithoutTempTheCommandFileGoesToTheRootAndIsRemoved) {
    ::unsetenv("TEMP");
    ::setenv("TMP", "C:\\TEMP\\..\\TEMP", 1);
    EXPECT_EQ(run({"-r"}).code, 0);
    EXPECT_EQ(commandFile(), "0\r\nR\r\n1\r\n");
    ::unsetenv("TMP");
    // Without TEMP or TMP the same three-line command still reaches the program, and the file is
    // removed afterwards.
    EXPECT_EQ(run({"-r"}).code, 0);
    EXPECT_EQ(commandFile(), "0\r\nR\r\n1\r\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(X64Test, AnExistingFileOfTheOldFixedNameIsNeitherUsedNorRemoved) {
    // The command file is created exclusively under a new name: a file an attacker (or an old
    // run) left as "instlib.tmp" is not read as the answer, nor changed.
    writeFile(sandbox() + "/C/TEMP/instlib.tmp", "1\nR\n0\n:\n0\n:\n0\n");
    ::setenv("TARNWICK_FAKE_X64", "badio", 1);
    // "badio" makes the program's real answer unreadable, so exit code 1 shows that the old file's
    // well-formed contents were not taken as the answer.
    Transcript t = run({"-r"});
    EXPECT_EQ(t.code, 1);
    // The old file keeps its exact bytes, so the run neither reused nor deleted it.
    EXPECT_EQ(readFile(sandbox() + "/C/TEMP/instlib.tmp"), "1\nR\n0\n:\n0\n:\n0\n");
}

}  // namespace
}  // namespace tarnwick::installer::testing
