// The logging library's writer at the end of a Windows process. Windows ends every other thread
// (the writer among them) before it tells the libraries that the process ends, so what was
// queued must be written by the thread that ends the process, and a library that asks for a
// flush as it goes away must not wait for a writer that is gone. Each case runs in a child
// process (this program run again), which logs, then ends; the parent reads the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "mirrdlld/TnwkLog.h"
#include "mirrdlld/TnwkLogControl.h"

namespace {

// Fewer bytes than make the writer write before its gathering time is over: what vanishes with
// it, a batch it was writing, is lost by design.
constexpr int kLines = 500;

unsigned long RenderNumber(const void* data, char* buffer, unsigned long size) {
    int value = 0;
    std::memcpy(&value, data, sizeof value);
    const int n = std::snprintf(buffer, size, "rendered %d", value);
    return n > 0 ? static_cast<unsigned long>(n) : 0;
}

// In text mode: the library writes its lines as a Windows text file (CR LF).
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder of this program, where the DLLs are built.
std::string ProgramFolder() {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

struct Ending {
    const char* name;
    // Loaded before the lines are logged: a library that flushes the queue as it goes away.
    const char* library;
    // Runs in the child once its lines are queued; ends the process.
    void (*end)();
    bool crashes;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

const Ending kEndings[] = {
    // main's end without a flush.
    {"Exit", nullptr, [] { std::exit(0); }, false},
    // The HAL flushes the library's queue as it goes away (its lines are rendered by its own
    // code): at the process's end that is after the writer is gone.
    {"ExitWithALibraryFlushingAsItGoes", "mt_tarnwick_hal.dll", [] { std::exit(0); }, false},
    // An exception nobody handles: the crash waits for the writer. (Wine starts its debugger
    // first, which gives the writer time anyway.)
    {"UnhandledException", nullptr,
     [] { RaiseException(0xE0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, true},
};

class TraceEnding : public ::testing::TestWithParam<Ending> {
  protected:
    void SetUp() override {
        // The child finds the file through the parent's process id.
        if (std::getenv("TNWKLOG_TEST_PARENT") == nullptr) {
            _putenv_s("TNWKLOG_TEST_PARENT", std::to_string(GetCurrentProcessId()).c_str());
        }
        path_ = std::filesystem::temp_directory_path() /
                (std::string("tnwklog_end_") + GetParam().name + "." +
                 std::getenv("TNWKLOG_TEST_PARENT") + ".log");
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // The child's part: half the lines as text, half deferred, then the end.
    void LogThenEnd() const {
        if (GetParam().library != nullptr &&
            LoadLibraryA((ProgramFolder() + GetParam().library).c_str()) == nullptr) {
            std::_Exit(3);
        }
        static const char kFilter = 0;
        TNWKLOG_FILTER f = TnwkLogFilterNew("Ending", "G", 1, 0, nullptr, nullptr);
        if (f == nullptr || TnwkLogAddFilter(&kFilter, f) != 0) std::_Exit(2);
        TnwkLogFilterDelete(f);
        TnwkLogFilterAppendSetting(&kFilter, 1, "FILTER_ERROR", 1);
        if (TnwkLogSetOutput(("file:" + path_.string()).c_str()) != 0) std::_Exit(2);
        static int values[kLines];
        for (int i = 0; i < kLines; ++i) {
            const std::string text = "line " + std::to_string(i);
            if (i % 2 == 0) {
                TnwkLogLogMsg(&kFilter, 1, text.c_str(), "e.cpp", i);
            } else {
                values[i] = i;
                TnwkLogLogDeferred(&kFilter, 1, &RenderNumber, &values[i], sizeof values[i],
                                   "e.cpp", i);
            }
        }
        GetParam().end();
    }

    void ExpectEveryLine() const {
        const std::string written = ReadFile(path_);
        for (int i = 0; i < kLines; ++i) {
            const std::string expected = "e.cpp:" + std::to_string(i) +
                                         (i % 2 == 0 ? " line " : " rendered ") +
                                         std::to_string(i) + "\n";
            ASSERT_NE(written.find(expected), std::string::npos) << expected;
        }
        // Written as a Windows text file throughout, also by the thread that ended the process.
        std::ifstream raw(path_, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(raw)),
                                std::istreambuf_iterator<char>());
        for (std::size_t at = bytes.find('\n'); at != std::string::npos;
             at = bytes.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a line ends without CR at " << at;
        }
    }

    std::filesystem::path path_;
};

TEST_P(TraceEnding, EveryQueuedLineIsWritten) {
    if (GetParam().crashes) {
        EXPECT_DEATH(LogThenEnd(), "");
    } else {
        EXPECT_EXIT(LogThenEnd(), ::testing::ExitedWithCode(0), "");
    }
    ExpectEveryLine();
}

INSTANTIATE_TEST_SUITE_P(Endings, TraceEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
