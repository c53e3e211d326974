// Processes and modules of the Win32 subset: programs started directly with Windows' command
// line rules (no command interpreter, no search path), waited for, their exit codes.
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::StoreTest;
using tarnwick::testing::writeFile;
namespace fs = std::filesystem;

class ProcessTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        // The program sits in a folder of this machine (drive Z:), as a package would.
        folder_ = dir().file("bin");
        fs::create_directories(folder_);
        // The copy is named echo.exe so that every test can start it by that relative name, which
        // resolves against the folder made the current directory on the next line.
        fs::copy_file(ARGS_ECHO_PATH, folder_ + "/echo.exe");
        ASSERT_EQ(::chdir(folder_.c_str()), 0);
        // The program writes what it received to this file, found through ARGS_ECHO_OUT, and
        // received() reads it back after each run.
        out_ = dir().file("args.txt");
        ::setenv("ARGS_ECHO_OUT", out_.c_str(), 1);
    }
    // Every variable a test may set is unset, so no setting leaks into a later test's program; an
    // armed fault is cleared before the directory is restored so the chdir cannot be hit by it.
    void TearDown() override {
        for (const char* name :
             {"ARGS_ECHO_OUT", "ARGS_ECHO_EXIT", "ARGS_ECHO_SLEEP_MS", "ARGS_ECHO_SIGNAL"}) {
            ::unsetenv(name);
        }
        TarnwickFault_Clear();
        EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        StoreTest::TearDown();
    }

    // Starts the program; returns the process information or fails the test.
    static bool start(const char* application, const std::string& commandLine,
                      PROCESS_INFORMATION& process, const char* directory = nullptr) {
        // CreateProcessA takes a non-const char*, so a writable, NUL-terminated copy of the
        // command line is handed over instead of the string's own data.
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back('\0');
        // Only cb, the structure's size, is set; every other startup field stays zero.
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // Handles are not inherited, no creation flags are given, the environment is the caller's
        // (which carries the ARGS_ECHO_ variables) and a null directory starts the child in the
        // current one.
        return CreateProcessA(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              directory, &startup, &process) != FALSE;
    }
    // Waits without limit, reads the exit code and closes both handles; after it the handles in
    // process are closed and any further use fails, as the end of
    // ExitCodesWaitsAndWorkingDirectory checks.
    static DWORD finish(PROCESS_INFORMATION& process) {
        EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        EXPECT_TRUE(CloseHandle(process.hThread));
        EXPECT_TRUE(CloseHandle(process.hProcess));
        return code;
    }
    // The arguments the program received (without its name and the working-directory line).
    std::vector<std::string> received() const {
        std::vector<std::string> lines;
        std::string text = readFile(out_);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // The first line, the program's name, is dropped, and so is a last line starting with
        // "cwd="; a file "echo.exe\none\ncwd=/x\n" gives {"one"}.
        if (!lines.empty()) lines.erase(lines.begin());
        if (!lines.empty() && lines.back().rfind("cwd=", 0) == 0) lines.pop_back();
        return lines;
    }

    std::string savedCwd_, folder_, out_;
};

TEST_F(ProcessTest, CommandLinesSplitByWindowsRules) {
    struct Case {
        std::string commandLine;
        std::vector<std::string> args;
    };
    // Two quoted forms follow. In a\\\"b, three backslashes before a quote give one backslash and
    // a literal quote. In c\\"d e", two backslashes before a quote give one backslash and the
    // quote opens a quoted span, so the result is c\d e. Backslashes not before a quote stay as
    // they are, a doubled quote inside quotes gives one literal quote, and "" alone gives an empty
    // argument.
    const Case cases[] = {
        {"echo.exe -6 C:\\TEMP\\ins1.tmp", {"-6", "C:\\TEMP\\ins1.tmp"}},
        {"\"echo.exe\" -6 \"C:\\Program Files\\x.tmp\"", {"-6", "C:\\Program Files\\x.tmp"}},
        {"echo.exe a\\\\\\\"b c\\\\\"d e\"", {"a\\\"b", "c\\d e"}},
        {"echo.exe a\\b\\ \"\"\"\" \"\"", {"a\\b\\", "\"", ""}},
        {"echo.exe $(touch x) ; `id` | >out", {"$(touch", "x)", ";", "`id`", "|", ">out"}},
        {"echo.exe   spaced\targs  ", {"spaced", "args"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        PROCESS_INFORMATION process{};
        // The application name and the command line are given separately; the name is looked up
        // only in the current directory, and the error code is printed if the start fails.
        ASSERT_TRUE(start("echo.exe", c.commandLine, process)) << GetLastError();
        EXPECT_EQ(finish(process), 0u);
        // A trace names the command line of a failing case, since all cases share one test.
        EXPECT_EQ(received(), c.args);
    }
    // Nothing went through a command interpreter.
    EXPECT_FALSE(fs::exists(folder_ + "/x"));
    EXPECT_FALSE(fs::exists(folder_ + "/out"));
}

TEST_F(ProcessTest, TheProgramIsFoundInTheCurrentDirectoryOnly) {
    PROCESS_INFORMATION process{};
    // The name from the command line gets ".exe" when it has no extension.
    ASSERT_TRUE(start(nullptr, "echo one", process));
    // Exit code 0 here means the program was found as echo.exe in the current directory.
    EXPECT_EQ(finish(process), 0u);
    EXPECT_EQ(received(), std::vector<std::string>{"one"});

    struct Case {
        const char* application;
        const char* commandLine;
        DWORD error;
    };
    // A file with a program's name but no program in it, and without execute permission, must be
    // refused with ERROR_ACCESS_DENIED rather than run.
    writeFile(folder_ + "/data.exe", "not a program\n");
    ::chmod((folder_ + "/data.exe").c_str(), 0644);
    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND, a missing folder gives
    // ERROR_PATH_NOT_FOUND, and giving neither an application nor a command line is an invalid
    // parameter.
    const Case cases[] = {
        {nullptr, "sh -c true", ERROR_FILE_NOT_FOUND},  // no search path
        {"missing.exe", "missing.exe", ERROR_FILE_NOT_FOUND},
        {"C:\\missing\\x.exe", "x", ERROR_PATH_NOT_FOUND},
        {"data.exe", "data.exe", ERROR_ACCESS_DENIED},
        {nullptr, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine == nullptr ? "(none)" : c.commandLine);
        STARTUPINFOA startup{};
        PROCESS_INFORMATION info{};
        // The writable copy is passed only when the case has a command line; otherwise nullptr
        // goes through unchanged.
        std::string line = c.commandLine == nullptr ? "" : c.commandLine;
        EXPECT_FALSE(CreateProcessA(c.application, c.commandLine == nullptr ? nullptr : line.data(),
                                    nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(ProcessTest, ExitCodesWaitsAndWorkingDirectory) {
    ::setenv("ARGS_ECHO_EXIT", "7", 1);
    PROCESS_INFORMATION process{};
    // The child is started with the Windows path C:\WINNT as its working directory and asked to
    // exit with 7.
    ASSERT_TRUE(start("echo.exe", "echo.exe", process, "C:\\WINNT"));
    EXPECT_EQ(finish(process), 7u);
    std::string text = readFile(out_);
    // The test expects C:\WINNT to reach the child as the host folder system.db.drives/C/WINNT
    // inside the test directory, read from the program's cwd= line.
    EXPECT_NE(text.find("cwd=" + dir().file("system.db.drives/C/WINNT")), std::string::npos);

    ::setenv("ARGS_ECHO_EXIT", "0", 1);
    ::setenv("ARGS_ECHO_SLEEP_MS", "400", 1);
    ASSERT_TRUE(start("echo.exe", "echo.exe", process));
    // The program is asked to sleep 400 ms, so a 10 ms wait times out, and until finish() waits it
    // out the exit code reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(finish(process), 0u);

    ::unsetenv("ARGS_ECHO_SLEEP_MS");
    ::setenv("ARGS_ECHO_SIGNAL", std::to_string(SIGABRT).c_str(), 1);
    ASSERT_TRUE(start("echo.exe", "echo.exe", process));
    // A child that raises a signal is expected to exit with 0xC0000000 plus the signal's number.
    EXPECT_EQ(finish(process), 0xC0000000u + static_cast<DWORD>(SIGABRT));

    // finish() closed the process handle, so waiting on it again fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_FAILED);  // closed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ProcessTest, ModulesOfTheSubset) {
    HMODULE setupapi = LoadLibraryA("SETUPAPI.DLL");
    ASSERT_NE(setupapi, nullptr);
    FARPROC wait = GetProcAddress(setupapi, "CMP_WaitNoPendingInstallEvents");
    ASSERT_NE(wait, nullptr);
    using WaitFunction = DWORD(WINAPI*)(DWORD);
    // The FARPROC goes through void (*)(void) before the cast to the real signature; this is the
    // usual form that avoids a warning about casting between incompatible function types.
    auto call = reinterpret_cast<WaitFunction>(reinterpret_cast<void (*)(void)>(wait));
    // A wait of up to 300000 ms is expected to return WAIT_OBJECT_0.
    EXPECT_EQ(call(300000), WAIT_OBJECT_0);
    EXPECT_EQ(GetProcAddress(setupapi, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(setupapi));
    // The one load was released by the first FreeLibrary, so a second call on the same module
    // fails.
    EXPECT_FALSE(FreeLibrary(setupapi));
    // A full path without an extension still loads the module, since ".dll" is added to a name
    // that has no extension.
    EXPECT_NE(LoadLibraryA("C:\\WINNT\\System32\\newdev"), nullptr);
    // A module outside the subset is not found, and no file is searched for it.
    EXPECT_EQ(LoadLibraryA("evil.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ProcessTest, SimulatedFailures) {
    PROCESS_INFORMATION process{};
    // With the fault armed, the next start fails with the armed code, and no output file appears,
    // which shows the program never ran.
    TarnwickFault_Arm(1, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(start("echo.exe", "echo.exe", process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(fs::exists(out_));  // nothing was started
    TarnwickFault_Clear();
    ASSERT_TRUE(start("echo.exe", "echo.exe", process));
    // Each fault is armed again before a single call, so the wait and then the exit-code query
    // each fail on their own with the process still running.
    TarnwickFault_Arm(1, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_FAILED);
    TarnwickFault_Arm(1, 1, ERROR_NOT_ENOUGH_MEMORY);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(process.hProcess, &code));
    // Even with a wider fault armed, closing a handle succeeds.
    TarnwickFault_Arm(1, 100, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(CloseHandle(process.hThread));  // releasing never fails
    TarnwickFault_Clear();
    // After the faults are cleared, the same process handle still works, so the failed calls
    // neither closed it nor lost the exit code.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(CloseHandle(process.hProcess));
}

}  // namespace
