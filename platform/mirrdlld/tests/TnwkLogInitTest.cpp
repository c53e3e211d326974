// Initialisation reads the environment once per process, so each case runs in a fresh child
// process (a death test that must exit with 0); the child prints what went wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogTestSupport.h"

namespace {

// Messages the library passes to the error callback in the child process. A null message is kept
// as "(null)", so the count of errors still matches the number of calls.
std::vector<std::string> g_errors;
void recordError(int, int, const char* message, const char*, int) {
    g_errors.emplace_back(message != nullptr ? message : "(null)");
}

// Counts setting-callback calls in the child. environmentAppliedAtInit expects exactly one call
// for each level that initialisation switched.
int g_callbacks = 0;
void countCallback(int, int, void*) {
    ++g_callbacks;
}

// Ends the child process with code 0 when the failure text is empty, and otherwise with code 1
// after printing the text. stderr is flushed by hand because _Exit runs no stdio cleanup. The
// parent's EXPECT_EXIT accepts only code 0.
[[noreturn]] void finish(const std::string& failure) {
    if (!failure.empty()) {
        std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

// Returns the failing condition's own text from the enclosing function, so a case function returns
// an empty string only when every check passed. It can only be used in functions returning
// std::string.
#define CHILD_CHECK(cond)                               \
    do {                                                \
        if (!(cond)) {                                  \
            return std::string("check failed: " #cond); \
        }                                               \
    } while (0)

std::string environmentAppliedAtInit(const std::string& path) {
    // A filter that exists before initialisation is switched by it, with its callback called.
    tnwklog_test::TestFilter early("Early", "TIM Events", &countCallback, nullptr);
    CHILD_CHECK(TnwkLogFilterAppendSetting(early.key(), 3, "FILTER_INFO", 0) == 0);
    CHILD_CHECK(TnwkLogInitialized() == 0);

    // Both variables are set just before TnwkLogInit, which is where they are read.
    // "ShimPALMgr=-2" switches level 2 off for any filter of that name.
    setenv("TNWKLOG_OUTPUT", ("file:" + path).c_str(), 1);
    setenv("TNWKLOG_SETTINGS", "TIM Events=3,7-8;ShimPALMgr=-2", 1);
    CHILD_CHECK(TnwkLogInit("init_test", &recordError, 0, 1) == 0);
    CHILD_CHECK(TnwkLogInitialized() == 1);
    CHILD_CHECK(g_errors.empty());
    // The early filter appended FILTER_INFO with default 0, so reading 1 here shows the "TIM
    // Events=3" rule reached a filter that existed before initialisation.
    CHILD_CHECK(TnwkLogIsInterested(early.key(), 3) == 1);
    CHILD_CHECK(g_callbacks == 3);  // levels 3, 7 and 8 changed

    // Filters created after initialisation follow the same rules.
    tnwklog_test::TestFilter later("Trace Object", "TIM Events");
    tnwklog_test::TestFilter pump("Trace Object", "TIM_MANAGER");
    CHILD_CHECK(tnwklog_test::appendHalSettings(later.key()));
    CHILD_CHECK(tnwklog_test::appendHalSettings(pump.key()));
    // The ShimPALMgr rule reaches pump only through this rename, so level 2 then reads 0 while
    // level 1 still reads 1.
    CHILD_CHECK(TnwkLogSetFilterName(pump.key(), "ShimPALMgr") == 0);
    CHILD_CHECK(TnwkLogIsInterested(later.key(), 7) == 1);
    CHILD_CHECK(TnwkLogIsInterested(later.key(), 9) == 0);
    CHILD_CHECK(TnwkLogIsInterested(pump.key(), 2) == 0);
    CHILD_CHECK(TnwkLogIsInterested(pump.key(), 1) == 1);

    // A second initialisation changes nothing, the output included.
    setenv("TNWKLOG_OUTPUT", "none", 1);
    setenv("TNWKLOG_SETTINGS", "*=9", 1);
    // This call returns 0, yet level 9 stays off and the message still lands in the first file, so
    // neither variable was read a second time.
    CHILD_CHECK(TnwkLogInit("other", nullptr, 0, 0) == 0);
    CHILD_CHECK(TnwkLogIsInterested(later.key(), 9) == 0);
    CHILD_CHECK(TnwkLogLogMsg(later.key(), 7, "to the file", "i.cpp", 5) == 0);
    TnwkLogFlush();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    CHILD_CHECK(text.str().find("to the file") != std::string::npos);
    return "";
}

// Both variables are bad here: "bogus" is not an output, and "broken" lacks an '='. The case
// expects one error for each, output first, and the library still counted as initialised.
std::string badEnvironmentIsReported() {
    setenv("TNWKLOG_OUTPUT", "bogus", 1);
    setenv("TNWKLOG_SETTINGS", "TIM Events=3;broken", 1);
    CHILD_CHECK(TnwkLogInit("init_test", &recordError, 0, 1) == 0);
    CHILD_CHECK(TnwkLogInitialized() == 1);
    CHILD_CHECK(g_errors.size() == 2);
    CHILD_CHECK(g_errors[0].find("TNWKLOG_OUTPUT") != std::string::npos);
    CHILD_CHECK(g_errors[1].find("TNWKLOG_SETTINGS") != std::string::npos);
    // Nothing of the bad text was applied.
    tnwklog_test::TestFilter f("Trace Object", "TIM Events");
    // "TIM Events=3" was the good part of the refused text, so level 3 keeping its default 0 shows
    // a settings text is applied whole or not at all.
    CHILD_CHECK(TnwkLogFilterAppendSetting(f.key(), 3, "FILTER_INFO", 0) == 0);
    CHILD_CHECK(TnwkLogIsInterested(f.key(), 3) == 0);
    return "";
}

std::string disabledAtInit() {
    unsetenv("TNWKLOG_OUTPUT");
    unsetenv("TNWKLOG_SETTINGS");
    CHILD_CHECK(TnwkLogInit("init_test", &recordError, 0, 0) == 0);
    // With the output "none", even a level whose setting defaults to 1 reads as not wanted. LogMsg
    // still returns 0, and the capture receives nothing.
    CHILD_CHECK(TnwkLogSetOutput("none") == 0);
    tnwklog_test::Capture cap;
    tnwklog_test::TestFilter f("Silent", "G");
    CHILD_CHECK(TnwkLogFilterAppendSetting(f.key(), 0, "FILTER_PANIC", 1) == 0);
    CHILD_CHECK(TnwkLogIsInterested(f.key(), 0) == 0);
    CHILD_CHECK(TnwkLogLogMsg(f.key(), 0, "silent", "i.cpp", 1) == 0);
    CHILD_CHECK(cap.seen().empty());
    return "";
}

class TnwkLogInitTest : public ::testing::Test {
  protected:
    // The "threadsafe" style re-runs the test binary for each death test instead of forking the
    // current process, so every child starts with an uninitialised library.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TnwkLogInitTest, EnvironmentIsAppliedOnceAtInitialisation) {
    // The process id in the name keeps parallel runs apart. The file is removed first, so the
    // search for "to the file" cannot match an earlier run's text.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tnwklog_init." + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    EXPECT_EXIT(finish(environmentAppliedAtInit(path.string())), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(path);
}

TEST_F(TnwkLogInitTest, BadEnvironmentIsReportedAndIgnored) {
    EXPECT_EXIT(finish(badEnvironmentIsReported()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TnwkLogInitTest, DisabledLibraryWantsNothing) {
    EXPECT_EXIT(finish(disabledAtInit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
