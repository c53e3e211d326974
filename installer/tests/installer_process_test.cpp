// The built program, run as an administrator runs it: answers from a pipe, in a temporary store
// and sandbox. An installation and its removal leave the machine as it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "InstallerTestSupport.h"

// Passed to posix_spawn, so the child gets TARNWICK_SYSTEM_DB as SetUp set it.
extern char** environ;

namespace tarnwick::installer::testing {
namespace {

// Runs build/bin/install in folder with args, writing answers into its standard input through a
// pipe; output and errors are collected in files.
Transcript runProgram(const std::vector<std::string>& args, const std::string& answers,
                      const std::string& folder, const TempDir& io) {
    int pipeFds[2];
    // Returns an empty Transcript when the pipe cannot be made.
    if (::pipe(pipeFds) != 0) return {};
    const std::string outPath = io.file("out"), errPath = io.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // The child closes its copy of the write end, so it sees end of input once the parent closes
    // its own.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Both files are truncated on each run, so a Transcript holds only that run's output.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> argStrings = {INSTALL_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char* entries point into argStrings, which must live until posix_spawn returns.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, INSTALL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    Transcript t;
    if (rc != 0) {
        ::close(pipeFds[1]);
        return t;
    }
    // The program may stop reading early: a broken pipe is not the test's failure.
    struct sigaction ignore {};
    struct sigaction previous {};
    // Ignoring SIGPIPE makes write return an error instead of killing the test process. The
    // previous handler is restored after the writes.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    std::size_t written = 0;
    while (written < answers.size()) {
        ssize_t n = ::write(pipeFds[1], answers.data() + written, answers.size() - written);
        // Loops over short writes. It stops at the first error, for example when the program exits
        // before reading all answers.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 10 ms, and kills the program after 120 seconds. The second waitpid reaps it so
    // no zombie is left.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "install did not finish";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A run ended by a signal, such as the SIGKILL above, gives code -1.
    t.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    t.out = readFile(outPath);
    t.err = readFile(errPath);
    return t;
}

class ProcessTest : public InstallerTest {
  protected:
    Transcript program(const std::vector<std::string>& args, const std::string& answers) {
        // Runs from the shared package folder. Output files in io_ are overwritten on each call.
        return runProgram(args, answers, packageBin(), io_);
    }

    // The answers of an interactive installation with a device node and a memory adjustment
    // that replaces any earlier one, declining the restart.
    static std::string installAnswers() {
        // The seven answers from empties(7) come first. The last "n" declines the restart.
        return empties(7) + "y\n" + "y\n" + "512\n" + "2\n" + "n\n";
    }

    // Nothing of the driver is left: no service, key, device node, driver or INF file.
    void expectNothingLeft(const std::string& board) {
        EXPECT_EQ(serviceState("mirren"), std::nullopt);
        EXPECT_FALSE(keyExists(kServiceKey));
        EXPECT_FALSE(keyExists(kClassA + "\\0000"));
        EXPECT_FALSE(keyExists(kClassA + "\\0001"));
        EXPECT_TRUE(sandboxFiles().empty());
        std::vector<Device> left = devices();
        // The plugged board is the only device left, with its driver and service cleared.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].instanceId, board);
        EXPECT_EQ(left[0].driver, "");
        EXPECT_EQ(left[0].service, "");
    }

    TempDir io_;
};

TEST_F(ProcessTest, InstallThenRemoveLeavesTheMachineAsItWas) {
    std::string board = plugBoard(kHardwareIds[4]);
    // A value set before the installation, so the removal's restore can be checked against it.
    setDword(kMemoryKey, "SystemPages", 50000);

    Transcript installed = program({}, installAnswers());
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_EQ(installed.err, "");
    EXPECT_TRUE(installed.out.ends_with(kInstalled +
                                        "Previous adjustment detected, adjustment replaced.\n" +
                                        kRebootLines + kRestartPrompt));
    EXPECT_EQ(serviceState("mirren"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(devices().size(), 2u);
    // 512 × 256 + 16384 + 16 × 1024 = 131072 + 16384 + 16384 = 163840.
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 512u * 256 + 16384 + 16 * 1024);
    EXPECT_TRUE(onDriveC("WINNT/System32/drivers/mirren.sys"));

    Transcript removed = program({"-r"}, "n\n");
    // Pads each id to 60 characters, as the removal prints them.
    auto padded = [](const std::string& id) { return id + std::string(60 - id.size(), ' '); };
    EXPECT_EQ(removed.out,
              "Removing driver...\n"
              "Removed Device: " +
                  padded("ROOT\\TARNWICKHARDWARE\\0000") + "\n" + "Removed Device: " +
                  padded(board) + "\n" + kPass1Steps + "Original memory values restored.\n" +
                  kRestartNeeded + "Driver removal completed.\n" + kRestartPrompt);
    EXPECT_EQ(removed.err, "");
    EXPECT_EQ(removed.code, 0);
    expectNothingLeft(board);
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 50000u);
    // The restart was declined with "n", so no restart record is left.
    EXPECT_TRUE(restartFlags().empty());
}

TEST_F(ProcessTest, AnotherProgramsAdjustmentInBetweenIsKept) {
    std::string board = plugBoard(kHardwareIds[4]);
    ASSERT_EQ(program({}, installAnswers()).code, 0);
    const DWORD ours = 512u * 256 + 16384 + 16 * 1024;
    setDword(kMemoryKey, "SystemPages", ours + 5000);  // another program's share

    // "y" accepts the restart, which leaves the one EWX_REBOOT record checked below.
    Transcript removed = program({"-r"}, "y\n");
    EXPECT_NE(removed.out.find("Memory values readjusted.\n"
                               "Another program had adjusted the same memory parameters,\n"
                               "so values were recalculated rather than restored.\n" +
                               kRestartNeeded),
              std::string::npos);
    EXPECT_EQ(removed.code, 0);
    expectNothingLeft(board);
    // Only this installation's share (16 modules) is taken back.
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), ours + 5000 - 16u * 1024);
    EXPECT_EQ(restartFlags(), std::vector<DWORD>{EWX_REBOOT});
}

}  // namespace
}  // namespace tarnwick::installer::testing
