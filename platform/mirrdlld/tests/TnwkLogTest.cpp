/*
 * Tests of the logging library's C interface and of its internal output helpers. A global
 * environment clears both environment variables and initialises the library once for the whole
 * process, with recordError as the error callback. The TnwkLog fixture then clears rules and
 * switches the output to "none" before and after each test, so all tests share one library state
 * but start without rules. Messages are checked through Capture observers, files through TempFile
 * and readFile, and reported errors through takeErrors. The TnwkLogSettingsText and
 * TnwkLogOutputFormat suites call the parser, syslogPriority, formatLine, the escape scan and
 * LineWriter directly, without the fixture.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../LogOutput.h"
#include "../LogSettings.h"
#include "LogTestSupport.h"

namespace {

using tnwklog_test::Capture;
using tnwklog_test::Seen;
using tnwklog_test::TestFilter;

// What the library reported through its error callback.
std::mutex g_errorsMu;
// Guarded by g_errorsMu. Each entry reads as "message @file:line".
std::vector<std::string> g_errors;

// Null message and file pointers become "(null)" and "?". Tests then search the joined text for
// causes such as "full" or "/dev/full".
void recordError(int, int, const char* message, const char* file, int line) {
    std::lock_guard<std::mutex> lock(g_errorsMu);
    g_errors.push_back(std::string(message ? message : "(null)") + " @" + (file ? file : "?") +
                       ":" + std::to_string(line));
}

// Takes and empties the list in one step under the lock, so each error is seen by one caller only.
// The fixture's SetUp calls it to drop errors left over from earlier tests.
std::vector<std::string> takeErrors() {
    std::lock_guard<std::mutex> lock(g_errorsMu);
    return std::exchange(g_errors, {});
}

// Runs once before any test, whereas the fixture runs around each one.
class InitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The suite must not depend on the developer's own settings.
        unsetenv("TNWKLOG_SETTINGS");
        unsetenv("TNWKLOG_OUTPUT");
        ASSERT_EQ(TnwkLogInit("mirrdlld_test", &recordError, 0, 1), 0);
    }
};
// gtest takes ownership of the environment. Assigning the result to a namespace-scope constant
// makes the registration happen during static initialisation, before main runs the tests.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new InitEnvironment);

class TnwkLog : public ::testing::Test {
  protected:
    // Rules outlive a test in this single process, so clearing them first keeps one test's
    // settings text from reaching filters created by another. takeErrors afterwards discards
    // anything the reset reported.
    void SetUp() override {
        TnwkLogClearRules();
        ASSERT_EQ(TnwkLogSetOutput("none"), 0);
        takeErrors();
    }
    // Switching to "none" here means a file output set by the test is dropped before its TempFile
    // destructor removes the file.
    void TearDown() override {
        TnwkLogClearRules();
        TnwkLogSetOutput("none");
    }
};

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file under the system's temporary directory, removed at the end of the test.
class TempFile {
  public:
    // Any leftover file is removed first, so content checks see only this test's lines.
    explicit TempFile(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() /
                (stem + "." + std::to_string(::getpid()) + ".log")) {
        std::filesystem::remove(path_);
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }
    // The "file:" prefix is the form TnwkLogSetOutput accepts for a path.
    std::string output() const { return "file:" + path_.string(); }

  private:
    std::filesystem::path path_;
};

// The filter is created as "Trace Object" and renamed afterwards. Level 7 is off by default, then
// switched on by the new name, then off again.
TEST_F(TnwkLog, FilteredOutLevelLogsNothingAndSwitchedOnLevelDoes) {
    Capture cap;
    TestFilter f("Trace Object", "TIM Events");
    ASSERT_TRUE(f.added());
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    ASSERT_EQ(TnwkLogSetFilterName(f.key(), "req_PAL_PPLAY"), 0);

    EXPECT_EQ(TnwkLogIsInterested(f.key(), 7), 0);
    EXPECT_EQ(TnwkLogLogMsg(f.key(), 7, "CProcess_req_PAL_PPLAY::CreateTalEvent", "play.cpp", 10),
              0);
    EXPECT_TRUE(cap.of("req_PAL_PPLAY").empty());

    // The return value is the number of filters whose setting changed. Here it is 1 because only
    // this filter has the name.
    EXPECT_EQ(TnwkLogSetSetting("req_PAL_PPLAY", 7, 1), 1);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 7), 1);
    EXPECT_EQ(TnwkLogLogMsg(f.key(), 7, "entered", "play.cpp", 11), 0);

    const auto seen = cap.of("req_PAL_PPLAY");
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].group, "TIM Events");
    EXPECT_EQ(seen[0].level, 7);
    EXPECT_EQ(seen[0].text, "entered");
    EXPECT_EQ(seen[0].file, "play.cpp");
    EXPECT_EQ(seen[0].line, 11);
    // The record carries the thread id of the caller of LogMsg.
    EXPECT_EQ(seen[0].threadId, static_cast<unsigned long>(::gettid()));

    EXPECT_EQ(TnwkLogSetSetting("req_PAL_PPLAY", 7, 0), 1);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 7), 0);
    EXPECT_EQ(TnwkLogLogMsg(f.key(), 7, "again", "play.cpp", 12), 0);
    // After the switch back, the capture still holds only the earlier message.
    EXPECT_EQ(cap.of("req_PAL_PPLAY").size(), 1U);
}

TEST_F(TnwkLog, SettingsStartAtTheirDefaults) {
    TestFilter f("Defaults", "TIM_MANAGER");
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    // The return value is compared directly with defaultValue, so the HAL defaults are expected to
    // be 0 or 1.
    for (const auto& d : tnwklog_test::halSettings()) {
        EXPECT_EQ(TnwkLogIsInterested(f.key(), d.level), d.defaultValue) << d.name;
    }
    // Levels without a setting, and levels out of range, are not wanted.
    for (int level : {5, 6, 11, 31, -1, 32, 1000}) {
        EXPECT_EQ(TnwkLogIsInterested(f.key(), level), 0) << level;
    }
    // The pump adds 5 and 6, both on; redefining a setting takes its new default.
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 5, "FILTER_EVENT_SENT", 1), 0);
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 6, "FILTER_EVENT_RECEIVED", 1), 0);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 5), 1);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 6), 1);
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 3, "FILTER_INFO", 1), 0);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 3), 1);
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 0, "FILTER_PANIC", 0), 0);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 0), 0);
}

TEST_F(TnwkLog, DisabledFilterWantsNothing) {
    // Created with 0 as the fifth argument. Even after the HAL settings are appended, the filter
    // answers 0 for levels 0 and 1.
    TestFilter f("Disabled", "G", nullptr, nullptr, 0);
    ASSERT_TRUE(f.added());
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 0), 0);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 1), 0);
}

// Records each setting callback as (setting, value, context), so tests can check the order of the
// calls and the context pointer handed back.
struct CallbackLog {
    std::vector<std::tuple<int, int, void*>> calls;
    static void onSetting(int setting, int value, void* context) {
        static_cast<CallbackLog*>(context)->calls.emplace_back(setting, value, context);
    }
};

TEST_F(TnwkLog, RunTimeSwitchCallsTheSettingCallbackOncePerChange) {
    CallbackLog log;
    TestFilter f("HalSystemMgr", "TIM_MANAGER", &CallbackLog::onSetting, &log);
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    EXPECT_TRUE(log.calls.empty()) << "defaults are not switches";

    // The switch by filter name changes one filter and calls back once, with level 9 and value 1.
    EXPECT_EQ(TnwkLogSetSetting("HalSystemMgr", 9, 1), 1);
    ASSERT_EQ(log.calls.size(), 1U);
    EXPECT_EQ(log.calls[0], std::make_tuple(9, 1, static_cast<void*>(&log)));

    // Switching to the value it already has changes nothing and calls nothing.
    EXPECT_EQ(TnwkLogSetSetting("HalSystemMgr", 9, 1), 0);
    EXPECT_EQ(log.calls.size(), 1U);

    // Switching by group name reaches the same filter and calls back with the value 0.
    EXPECT_EQ(TnwkLogSetSetting("TIM_MANAGER", 9, 0), 1);
    ASSERT_EQ(log.calls.size(), 2U);
    EXPECT_EQ(log.calls[1], std::make_tuple(9, 0, static_cast<void*>(&log)));

    // A text switching several levels calls once for each level that changed.
    ASSERT_EQ(TnwkLogApplySettings("HalSystemMgr=7-8,1"), 0);
    ASSERT_EQ(log.calls.size(), 4U);
    EXPECT_EQ(std::get<0>(log.calls[2]), 7);
    EXPECT_EQ(std::get<0>(log.calls[3]), 8);
}

// The callback logs through the library while a switch is still in progress. The test expects that
// call to return 0 and its message to reach the capture, rather than hang or fail.
TEST_F(TnwkLog, CallbackMayCallBackIntoTheLibrary) {
    struct Ctx {
        const void* key;
        // -2 distinguishes "callback never ran" from LogMsg's own results of 0 and -1.
        int logged = -2;
    };
    // A capture-less lambda converts to the plain function pointer the callback parameter needs,
    // so the context reaches it through this static instead.
    static Ctx* current = nullptr;
    TestFilter f("Reentrant", "G", [](int, int, void*) {
        current->logged = TnwkLogLogMsg(current->key, 9, "status dump", __FILE__, __LINE__);
    });
    Ctx ctx{f.key()};
    current = &ctx;
    Capture cap;
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 9, "FILTER_STATUS", 0), 0);
    ASSERT_EQ(TnwkLogSetSetting("Reentrant", 9, 1), 1);
    EXPECT_EQ(ctx.logged, 0);
    EXPECT_EQ(cap.of("Reentrant").size(), 1U);
    current = nullptr;
}

TEST_F(TnwkLog, RulesByGroupApplyToFiltersAddedLater) {
    // With no filter yet in the group, both calls return 0, but the rules are kept for filters
    // added later.
    EXPECT_EQ(TnwkLogSetSetting("Later Group", 7, 1), 0);  // no filter changed yet
    EXPECT_EQ(TnwkLogSetSetting("Later Group", 1, 0), 0);

    CallbackLog log;
    TestFilter f("Trace Object", "Later Group", &CallbackLog::onSetting, &log);
    TestFilter other("Trace Object", "Other Group");
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    ASSERT_TRUE(tnwklog_test::appendHalSettings(other.key()));

    // The rule overrides the defaults given after the filter was added.
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 7), 1);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 1), 0);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 2), 1);
    EXPECT_EQ(TnwkLogIsInterested(other.key(), 7), 0);
    EXPECT_EQ(TnwkLogIsInterested(other.key(), 1), 1);
    EXPECT_TRUE(log.calls.empty()) << "rules met on creation are not run-time switches";
}

TEST_F(TnwkLog, RulesByNameApplyWhenTheFilterIsRenamed) {
    // The HAL creates every filter as "Trace Object" and names it afterwards.
    ASSERT_EQ(TnwkLogApplySettings("ShimPALMgr=7,8"), 0);
    TestFilter f("Trace Object", "TIM_MANAGER");
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 7), 0);
    ASSERT_EQ(TnwkLogSetFilterName(f.key(), "ShimPALMgr"), 0);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 7), 1);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 8), 1);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 9), 0);
}

TEST_F(TnwkLog, LaterRulesWinAndClearedRulesReachNoNewFilter) {
    TestFilter a("Order A", "Order Group");
    // Within one text, rules are applied in order and the later one wins, whether it names the
    // group or the filter. Group on then name off gives 0; the reverse order gives 1.
    ASSERT_EQ(TnwkLogApplySettings("Order Group=7;Order A=-7"), 0);
    EXPECT_EQ(TnwkLogIsInterested(a.key(), 7), 0);
    ASSERT_EQ(TnwkLogApplySettings("Order A=-7;Order Group=7"), 0);
    EXPECT_EQ(TnwkLogIsInterested(a.key(), 7), 1);

    // "*" matches any name or group, including a filter created afterwards in an unrelated group.
    ASSERT_EQ(TnwkLogApplySettings("*=10"), 0);
    TestFilter b("Order B", "Elsewhere");
    EXPECT_EQ(TnwkLogIsInterested(b.key(), 10), 1);

    // Clearing affects only filters added from now on: c gets neither the group rule nor the "*"
    // rule, while a keeps the value the rules gave it.
    TnwkLogClearRules();
    TestFilter c("Order C", "Order Group");
    EXPECT_EQ(TnwkLogIsInterested(c.key(), 7), 0);
    EXPECT_EQ(TnwkLogIsInterested(c.key(), 10), 0);
    EXPECT_EQ(TnwkLogIsInterested(a.key(), 7), 1) << "existing filters keep their values";
}

// One settings text and the rules it must parse into, in their order.
struct ParseCase {
    const char* text;
    std::vector<tnwklog::Rule> rules;
};

TEST(TnwkLogSettingsText, GoodTextsGiveTheirRulesInOrder) {
    using R = tnwklog::Rule;
    // Each level becomes one rule, and a range yields one rule per level. A leading '-' switches a
    // whole item off, so "-7-8" turns off both 7 and 8. Blanks around names, '=' and numbers are
    // ignored, empty parts between ';' are skipped, and "05" reads as 5.
    const std::vector<ParseCase> cases = {
        {"", {}},
        {" ; ;", {}},
        {"ShimPALMgr=7,8", {R{"ShimPALMgr", 7, true}, R{"ShimPALMgr", 8, true}}},
        {"TIM Events=3", {R{"TIM Events", 3, true}}},
        {"ShimPALMgr=7,8;TIM Events=3",
         {R{"ShimPALMgr", 7, true}, R{"ShimPALMgr", 8, true}, R{"TIM Events", 3, true}}},
        {" *  = 0 , 31 ;", {R{"*", 0, true}, R{"*", 31, true}}},
        {"A=7-9", {R{"A", 7, true}, R{"A", 8, true}, R{"A", 9, true}}},
        {"A=-7-8,-2,4-4", {R{"A", 7, false}, R{"A", 8, false}, R{"A", 2, false}, R{"A", 4, true}}},
        {"A=05", {R{"A", 5, true}}},
    };
    for (const auto& c : cases) {
        std::vector<tnwklog::Rule> rules;
        std::string error;
        EXPECT_TRUE(tnwklog::parseSettings(c.text, rules, error)) << c.text << ": " << error;
        EXPECT_EQ(rules, c.rules) << c.text;
    }
}

TEST_F(TnwkLog, BadSettingsTextsAreRefusedAndChangeNothing) {
    // Every text must fail as a whole. The list covers a missing name or '=', levels beyond 31,
    // reversed or open ranges, empty items, '+' and doubled '-', hex and decimals, a name without
    // '=' after ';', and a bad part after a good one.
    const char* const bad[] = {
        "A",     "A=",    "=7",    " =7",   "A=32",   "A=-1-",       "A=7-",    "A=-",
        "A=x",   "A=7x",  "A=1.5", "A=8-7", "A=7,,8", "A=7,",        "A=+7",    "A=100",
        "A=0x7", "A=7;B", "A=7 8", "A=--7", "A=7=8",  "Good=7;Bad=", "A=-7--8", "A=999999999999",
    };
    // The probe is named "A" in group "Good", so wrongly applying any good prefix, such as "A=7"
    // or "Good=7", would switch its level 7 on.
    TestFilter probe("A", "Good");
    for (const char* text : bad) {
        std::vector<tnwklog::Rule> rules;
        std::string error;
        EXPECT_FALSE(tnwklog::parseSettings(text, rules, error)) << text;
        // On failure the parser leaves rules empty rather than holding a partial list, and it
        // fills in error.
        EXPECT_TRUE(rules.empty()) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(TnwkLogApplySettings(text), -1) << text;
        EXPECT_EQ(TnwkLogIsInterested(probe.key(), 7), 0) << text << " changed a setting";
    }
}

TEST_F(TnwkLog, RemovedFilterIsNoLongerKnown) {
    Capture cap;
    // A static object gives a key address that stays valid after removal, so the same key can be
    // registered again below.
    alignas(8) static char keyObject = 0;
    const void* key = &keyObject;
    {
        TNWKLOG_FILTER t = TnwkLogFilterNew("Removed", "G", 1, 0, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TnwkLogAddFilter(key, t), 0);
        TnwkLogFilterDelete(t);  // the registered copy does not need the template
    }
    ASSERT_EQ(TnwkLogFilterAppendSetting(key, 1, "FILTER_ERROR", 1), 0);
    ASSERT_EQ(TnwkLogIsInterested(key, 1), 1);
    ASSERT_EQ(TnwkLogRemoveFilter(key), 0);

    EXPECT_EQ(TnwkLogIsInterested(key, 1), 0);
    // For a removed key, IsInterested answers 0 but LogMsg returns -1.
    EXPECT_EQ(TnwkLogLogMsg(key, 1, "after removal", "f.cpp", 1), -1);
    EXPECT_EQ(TnwkLogRemoveFilter(key), -1);
    EXPECT_EQ(TnwkLogSetFilterName(key, "x"), -1);
    EXPECT_EQ(TnwkLogFilterAppendSetting(key, 1, "FILTER_ERROR", 1), -1);
    EXPECT_TRUE(cap.of("Removed").empty());

    // The key can be used again and starts afresh.
    TNWKLOG_FILTER t = TnwkLogFilterNew("Again", "G", 1, 0, nullptr, nullptr);
    ASSERT_EQ(TnwkLogAddFilter(key, t), 0);
    TnwkLogFilterDelete(t);
    // The FILTER_ERROR setting appended as 1 to the removed filter does not carry over: the new
    // filter on the same key has no setting for level 1.
    EXPECT_EQ(TnwkLogIsInterested(key, 1), 0);
    EXPECT_EQ(TnwkLogRemoveFilter(key), 0);
}

TEST_F(TnwkLog, AddingUnderAnExistingKeyReplacesTheFilter) {
    Capture cap;
    TestFilter f("First", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    TNWKLOG_FILTER t = TnwkLogFilterNew("Second", "G", 1, 0, nullptr, nullptr);
    ASSERT_EQ(TnwkLogAddFilter(f.key(), t), 0);
    TnwkLogFilterDelete(t);
    EXPECT_EQ(TnwkLogIsInterested(f.key(), 1), 0) << "settings belong to the replaced filter";
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "x", "f.cpp", 1), 0);
    EXPECT_TRUE(cap.of("First").empty());
    // Logged under the same key, the message appears only under the replacing filter's name.
    EXPECT_EQ(cap.of("Second").size(), 1U);
}

TEST_F(TnwkLog, FileOutputWritesOneLinePerMessageInTheLineFormat) {
    TempFile file("tnwklog_format");
    { std::ofstream(file.path()) << "kept\n"; }
    ASSERT_EQ(TnwkLogSetOutput(file.output().c_str()), 0);
    TestFilter f("Trace Object", "TIM_MANAGER");
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    ASSERT_EQ(TnwkLogSetFilterName(f.key(), "ShimPALMgr"), 0);
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 5, "FILTER_EVENT_SENT", 1), 0);
    // Level 12 has no appended setting, yet the switch by name still changes it and returns 1.
    ASSERT_EQ(TnwkLogSetSetting("ShimPALMgr", 12, 1), 1);

    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "Unsupported event req_PAL_X", "/src/hal/Pump.cpp", 42), 0);
    // A null file prints as "?" before the line number, and control characters in the text are
    // escaped.
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 12, "two\nlines\tand\x01", nullptr, 7), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 5, "100%s %n %d", "p.cpp", 1), 0);
    // Switching to "none" before reading the file gets the queued lines written out first.
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);

    std::vector<std::string> lines;
    std::istringstream in(readFile(file.path()));
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    // The kept line plus three messages. An unescaped newline in the second message would have
    // produced five lines.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "kept") << "the file is appended to";
    const std::string tid = std::to_string(::gettid());
    // Date and time to the millisecond, followed by the UTC offset as a sign, hours and minutes.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + " " + tid +
                                                      R"( \[ShimPALMgr\] 1\(FILTER_ERROR\) )"
                                                      R"(/src/hal/Pump\.cpp:42 )"
                                                      R"(Unsupported event req_PAL_X)")))
        << lines[1];
    // No setting name for level 12; no file; control characters escaped.
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex(stamp + " " + tid + R"( \[ShimPALMgr\] 12 \?:7 two\\nlines\\tand\\x01)")))
        << lines[2];
    // Text is data, never a format.
    EXPECT_TRUE(lines[3].ends_with("5(FILTER_EVENT_SENT) p.cpp:1 100%s %n %d")) << lines[3];
}

TEST_F(TnwkLog, OutputSwitchRefusesBadChoicesAndKeepsTheOldOne) {
    TempFile file("tnwklog_keep");
    ASSERT_EQ(TnwkLogSetOutput(file.output().c_str()), 0);
    for (const char* bad :
         {"", "bogus", "file:", "FILE:/tmp/x", "stderr ", "file:/nonexistent-dir-tnwklog/x.log"}) {
        EXPECT_EQ(TnwkLogSetOutput(bad), -1) << bad;
    }
    EXPECT_EQ(TnwkLogSetOutput(nullptr), -1);
    TestFilter f("Keep", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "still here", "k.cpp", 3), 0);
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    // After the refusals, the file chosen before still receives messages.
    EXPECT_NE(readFile(file.path()).find("still here"), std::string::npos);

    // Every good choice is accepted.
    for (const char* good : {"stderr", "syslog", "none"}) {
        EXPECT_EQ(TnwkLogSetOutput(good), 0) << good;
    }
}

TEST_F(TnwkLog, WriteFailureIsReportedThroughTheErrorCallback) {
    // On Linux, /dev/full opens normally but every write to it fails. The failure therefore comes
    // from writing the line, not from switching the output.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Capture cap;
    TestFilter f("Full", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    ASSERT_EQ(TnwkLogSetOutput("file:/dev/full"), 0);
    // Queued: the failure shows when the line is written, here when the output is switched.
    EXPECT_EQ(TnwkLogLogMsg(f.key(), 1, "lost", "f.cpp", 1), 0);
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    const auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 1U);
    // The reported error names the path of the output that failed.
    EXPECT_NE(errors[0].find("/dev/full"), std::string::npos) << errors[0];
    // Observers still see the message.
    EXPECT_EQ(cap.of("Full").size(), 1U);
}

TEST_F(TnwkLog, UnknownKeysAndNullPointersAreErrors) {
    Capture cap;
    int unknown = 0;
    EXPECT_EQ(TnwkLogIsInterested(&unknown, 0), 0);
    EXPECT_EQ(TnwkLogIsInterested(nullptr, 0), 0);
    EXPECT_EQ(TnwkLogLogMsg(&unknown, 0, "nobody", "f.cpp", 1), -1);
    EXPECT_EQ(TnwkLogLogMsg(nullptr, 0, "nobody", "f.cpp", 1), -1);
    EXPECT_EQ(TnwkLogSetFilterName(&unknown, "x"), -1);
    EXPECT_EQ(TnwkLogFilterAppendSetting(&unknown, 1, "FILTER_ERROR", 1), -1);
    EXPECT_EQ(TnwkLogRemoveFilter(&unknown), -1);
    EXPECT_EQ(TnwkLogRemoveFilter(nullptr), -1);

    EXPECT_EQ(TnwkLogFilterNew(nullptr, "G", 1, 0, nullptr, nullptr), nullptr);
    TnwkLogFilterDelete(nullptr);
    TNWKLOG_FILTER t = TnwkLogFilterNew("Nulls", nullptr, 1, 0, nullptr, nullptr);
    ASSERT_NE(t, nullptr) << "a null group is the empty group";
    EXPECT_EQ(TnwkLogAddFilter(nullptr, t), -1);
    // A null key or a null template is refused; the same key with a real template then succeeds.
    EXPECT_EQ(TnwkLogAddFilter(&unknown, nullptr), -1);
    ASSERT_EQ(TnwkLogAddFilter(&unknown, t), 0);
    TnwkLogFilterDelete(t);

    EXPECT_EQ(TnwkLogSetFilterName(&unknown, nullptr), -1);
    EXPECT_EQ(TnwkLogFilterAppendSetting(&unknown, 1, nullptr, 1), -1);
    // Levels outside 0..31 are refused with -1 by AppendSetting, LogMsg and SetSetting alike.
    EXPECT_EQ(TnwkLogFilterAppendSetting(&unknown, 32, "X", 1), -1);
    EXPECT_EQ(TnwkLogFilterAppendSetting(&unknown, -1, "X", 1), -1);
    ASSERT_EQ(TnwkLogFilterAppendSetting(&unknown, 1, "FILTER_ERROR", 1), 0);
    EXPECT_EQ(TnwkLogLogMsg(&unknown, 1, nullptr, "f.cpp", 1), -1);
    EXPECT_EQ(TnwkLogLogMsg(&unknown, 32, "x", "f.cpp", 1), -1);
    EXPECT_EQ(TnwkLogLogMsg(&unknown, -1, "x", "f.cpp", 1), -1);
    // A null file is allowed for LogMsg and appears in the observed record as an empty file.
    EXPECT_EQ(TnwkLogLogMsg(&unknown, 1, "no file", nullptr, 0), 0);

    const auto seen = cap.of("Nulls");
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].text, "no file");
    EXPECT_EQ(seen[0].group, "");
    EXPECT_EQ(seen[0].file, "");

    EXPECT_EQ(TnwkLogSetSetting(nullptr, 1, 1), -1);
    // An empty name is refused, just like a null one.
    EXPECT_EQ(TnwkLogSetSetting("", 1, 1), -1);
    EXPECT_EQ(TnwkLogSetSetting("Nulls", 32, 1), -1);
    EXPECT_EQ(TnwkLogSetSetting("Nulls", -1, 1), -1);
    EXPECT_EQ(TnwkLogApplySettings(nullptr), -1);
    EXPECT_EQ(TnwkLogAddObserver(nullptr, nullptr), -1);
    // Removing an observer id that was never returned must have no effect.
    TnwkLogRemoveObserver(-1);
    TnwkLogRemoveObserver(1 << 30);
    EXPECT_EQ(TnwkLogRemoveFilter(&unknown), 0);
}

TEST_F(TnwkLog, FilterTableRefusesFiltersBeyondItsCapacity) {
    // Asks for one filter more than the capacity; each char's address serves as a distinct key.
    std::vector<char> keys(TNWKLOG_MAX_FILTERS + 1);
    TNWKLOG_FILTER t = TnwkLogFilterNew("Bulk", "Bulk", 1, 0, nullptr, nullptr);
    std::size_t added = 0;
    while (added < keys.size() && TnwkLogAddFilter(&keys[added], t) == 0) {
        ++added;
    }
    // Filters of other tests may still be registered in this process, none beyond the limit.
    EXPECT_LE(added, static_cast<std::size_t>(TNWKLOG_MAX_FILTERS));
    // The lower bound leaves room for up to 64 filters still held by other tests. The loop stops
    // at the first refusal, which gives the single "full" error.
    EXPECT_GT(added, static_cast<std::size_t>(TNWKLOG_MAX_FILTERS) - 64);
    const auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find("full"), std::string::npos) << errors[0];

    // Every registered filter still answers; freeing one makes room for the refused one.
    ASSERT_EQ(TnwkLogSetSetting("Bulk", 3, 1), static_cast<int>(added));
    for (std::size_t i = 0; i < added; ++i) {
        ASSERT_EQ(TnwkLogIsInterested(&keys[i], 3), 1) << i;
    }
    ASSERT_EQ(TnwkLogRemoveFilter(&keys[0]), 0);
    // keys[added] is the key whose add was refused, and it now fits in the slot freed by keys[0].
    EXPECT_EQ(TnwkLogAddFilter(&keys[added], t), 0);
    EXPECT_EQ(TnwkLogIsInterested(&keys[added], 3), 1);
    EXPECT_EQ(TnwkLogIsInterested(&keys[0], 3), 0);
    for (std::size_t i = 1; i <= added; ++i) {
        ASSERT_EQ(TnwkLogRemoveFilter(&keys[i]), 0) << i;
    }
    TnwkLogFilterDelete(t);
}

TEST_F(TnwkLog, RemovedObserverSeesNoMoreAndMayRemoveItself) {
    TestFilter f("Observed", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);

    struct SelfRemoving {
        int id = -1;
        int calls = 0;
        static void observe(const TnwkLogRecord*, void* context) {
            auto* self = static_cast<SelfRemoving*>(context);
            ++self->calls;
            // The observer removes itself during its own call. The second message then reaches
            // only the capture, which is why calls stays at 1.
            TnwkLogRemoveObserver(self->id);
        }
    } self;
    self.id = TnwkLogAddObserver(&SelfRemoving::observe, &self);
    ASSERT_GT(self.id, 0);

    // Held in an optional so the capture can be removed part-way through the test with reset.
    std::optional<Capture> cap(std::in_place);
    ASSERT_NE(cap->id(), self.id);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "one", "o.cpp", 1), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "two", "o.cpp", 2), 0);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(cap->of("Observed").size(), 2U);
    cap.reset();
    EXPECT_EQ(TnwkLogLogMsg(f.key(), 1, "three", "o.cpp", 3), 0);  // nobody observing: no crash
}

TEST(TnwkLogOutputFormat, SyslogPriorityFollowsTheLevel) {
    // Levels 0 to 4 map onto CRIT, ERR, WARNING, INFO and NOTICE, so 3 comes before 4 in syslog's
    // terms. Every level from 5 up maps to LOG_DEBUG.
    const std::vector<std::pair<int, int>> cases = {
        {0, LOG_CRIT},   {1, LOG_ERR},   {2, LOG_WARNING}, {3, LOG_INFO},
        {4, LOG_NOTICE}, {5, LOG_DEBUG}, {10, LOG_DEBUG},  {31, LOG_DEBUG},
    };
    for (const auto& [level, priority] : cases) {
        EXPECT_EQ(tnwklog::syslogPriority(level), priority) << level;
    }
}

TEST(TnwkLogOutputFormat, TimeStampCarriesMillisecondsAndOffset) {
    // TZ is saved so the zone changes made here do not leak into later tests.
    const char* oldTz = std::getenv("TZ");
    const std::optional<std::string> savedTz =
        oldTz != nullptr ? std::optional<std::string>(oldTz) : std::nullopt;
    setenv("TZ", "UTC0", 1);
    tzset();
    // 86400 * 365 seconds covers the whole of 1970, and 3661 seconds is 01:01:01. 7000000 ns gives
    // the .007.
    const timespec when{86400 * 365 + 3661, 7000000};  // 1971-01-01T01:01:01.007
    // Receives the offset where the text after the time stamp and its following blank begins.
    std::size_t body = 0;
    const std::string line =
        tnwklog::formatLine(when, 42, "F", 3, "FILTER_INFO", "a.cpp", 9, "t", &body);
    const std::string west = [&] {
        setenv("TZ", "XST5", 1);  // five hours west of UTC, no summer time
        tzset();
        // An empty setting name prints the level alone, with no parentheses.
        return tnwklog::formatLine(when, 42, "F", 3, "", "a.cpp", 9, "t");
    }();
    if (savedTz) {
        setenv("TZ", savedTz->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // 01:01:01 UTC minus five hours is 20:01:01 on the day before.
    EXPECT_EQ(west, "1970-12-31T20:01:01.007-05:00 42 [F] 3 a.cpp:9 t\n");
    EXPECT_EQ(line, "1971-01-01T01:01:01.007+00:00 42 [F] 3(FILTER_INFO) a.cpp:9 t\n");
    EXPECT_EQ(line.substr(body), "42 [F] 3(FILTER_INFO) a.cpp:9 t\n");
}

// The escape scan reads many bytes at a time: a byte to escape must be found wherever it lies
// (in a whole block, in the last part of the text, in a text shorter than a block), and bytes that
// look alike (0x20, 0x7e, 0x80, 0xff) must pass.
TEST(TnwkLogOutputFormat, EscapeScanFindsEveryControlCharacterWhereverItLies) {
    // A reference escaper that works one byte at a time. \n, \r and \t print by name; other bytes
    // below 0x20, and 0x7f, print as \x with two lowercase hex digits; all other bytes are kept,
    // including those from 0x80 up.
    const auto reference = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u == '\n') {
                out += "\\n";
            } else if (u == '\r') {
                out += "\\r";
            } else if (u == '\t') {
                out += "\\t";
            } else if (u < 0x20 || u == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            } else {
                out.push_back(c);
            }
        }
        return out;
    };
    const std::string fillers[] = {"a", std::string("\x20\x7e\x80\xff", 4)};
    const char escaped[] = {'\0', '\x01', '\t', '\n', '\x1f', '\x7f'};
    for (const std::string& filler : fillers) {
        // Every size up to 50 and every position of the escaped byte are tried, for both fillers.
        for (std::size_t size = 0; size <= 50; ++size) {
            std::string plain;
            while (plain.size() < size) plain += filler;
            plain.resize(size);
            // plainLength is the length of the leading run that needs no escaping: the whole size
            // for plain text, and otherwise the index of the first byte to escape.
            EXPECT_EQ(tnwklog::plainLength(plain), size) << size;
            for (std::size_t at = 0; at < size; ++at) {
                for (const char c : escaped) {
                    std::string text = plain;
                    text[at] = c;
                    EXPECT_EQ(tnwklog::plainLength(text), at) << size << " " << at << " " << int(c);
                    std::string out;
                    tnwklog::appendEscaped(out, text);
                    EXPECT_EQ(out, reference(text)) << size << " " << at << " " << int(c);
                }
            }
        }
    }
}

// The line writer remembers what repeats from line to line (the time stamp's text, the part
// between the time stamp and the text for the last few places): each line must still read as
// formatLine makes it afresh, whatever changed from the line before, also when a filter's names
// are replaced by new ones (maybe at the address of the freed old ones).
TEST(TnwkLogOutputFormat, LineWriterReadsAsAFreshLineWhateverChanged) {
    // Builds a Names with a name and one setting name at a given level. prepare() is called again
    // after each change, as it is for the pump's second setting.
    const auto makeNames = [](const char* name, int level, const char* setting) {
        auto names = std::make_unique<tnwklog::Names>();
        names->name = name;
        names->settings[static_cast<std::size_t>(level)] = setting;
        names->prepare();
        return names;
    };
    auto pump = makeNames("ShimPALMgr", 6, "FILTER_EVENT_RECEIVED");
    pump->settings[5] = "FILTER_EVENT_SENT";
    pump->prepare();
    // The tab in the name and the newline in fileB check that the writer and formatLine treat such
    // bytes the same way outside the message text too.
    auto other = makeNames("TIM\tEvents", 3, "");
    const std::string fileA = "../../hal/ShimPalMgr.cpp";
    const std::string fileACopy = fileA;  // the same text in another buffer
    const std::string fileB = "x\ny.cpp";

    struct Step {
        timespec when;
        unsigned long thread;
        const tnwklog::Names* names;
        int level;
        std::string_view file;
        int line;
        std::string_view text;
    };
    // sameMs is still within millisecond 123; nextMs changes only the millisecond; nextSecond
    // changes the second as well.
    const timespec t0{1700000000, 123000000};
    const timespec sameMs{1700000000, 123900000};
    const timespec nextMs{1700000000, 124000000};
    const timespec nextSecond{1700000001, 124000000};
    // Each step changes one thing from the step before it. The places for threads 300 and 301 come
    // between two uses of the first place, so by its last use the writer has to rebuild it.
    std::vector<Step> steps = {
        {t0, 100, pump.get(), 6, fileA, 128, "req_PAL_PPAUSE(0, 0)"},
        {sameMs, 100, pump.get(), 6, fileACopy, 128, "again"},
        {nextMs, 200, pump.get(), 6, fileA, 128, "another thread"},
        {nextMs, 200, pump.get(), 5, fileA, 128, "another level"},
        {nextSecond, 200, pump.get(), 5, fileA, 129, "another line"},
        {nextSecond, 200, pump.get(), 5, fileB, 129, "another file"},
        {nextSecond, 200, pump.get(), 5, "", 129, "no file"},
        {nextSecond, 200, other.get(), 5, fileB, 129, "other names"},
        {t0, 100, pump.get(), 6, fileA, 128, "the first place again"},
        {t0, 300, pump.get(), 7, fileA, 1, "a fifth place"},
        {t0, 301, pump.get(), 7, fileA, 1, "a sixth place"},
        {t0, 100, pump.get(), 6, fileA, 128, "the first place, forgotten meanwhile"},
    };

    // All steps append to one buffer, so each check compares only what its own step added after
    // start.
    tnwklog::LineWriter writer;
    tnwklog::LineBuffer buffer;
    const auto check = [&](const Step& step) {
        const std::size_t start = buffer.size();
        const std::size_t body = writer.begin(buffer, step.when, step.thread, *step.names,
                                              step.level, step.file, step.line);
        writer.text(buffer, step.text);
        const std::string written(buffer.view().substr(start));
        std::size_t freshBody = 0;
        const std::string fresh =
            tnwklog::formatLine(step.when, step.thread, step.names->name, step.level,
                                step.names->settings[static_cast<std::size_t>(step.level)],
                                step.file, step.line, step.text, &freshBody);
        EXPECT_EQ(written, fresh) << step.text;
        // The body offset returned by begin must match the one formatLine reports.
        EXPECT_EQ(body, freshBody) << step.text;
    };
    for (const Step& step : steps) check(step);

    // The pump's names replaced: freed first, so that the new ones may take their address.
    pump.reset();
    auto renamed = makeNames("Renamed", 6, "FILTER_EVENT_RECEIVED");
    // The line must read "Renamed" even if the new Names occupies the address of the freed ones.
    check({t0, 100, renamed.get(), 6, fileA, 128, "renamed"});
}

}  // namespace
