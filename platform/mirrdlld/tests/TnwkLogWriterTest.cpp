// The writer thread: what reaches the output, when, and that nothing queued is lost on the way
// down (flush, panic line, exit, crash, fork); deferred texts; the caller's interest cell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../LogOutput.h"
#include "LogTestSupport.h"

namespace {

using tnwklog_test::Capture;
using tnwklog_test::TestFilter;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t countOf(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + fragment.size())) {
        ++n;
    }
    return n;
}

class TempLog {
  public:
    explicit TempLog(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() /
                (stem + "." + std::to_string(::getpid()) + ".log")) {
        std::filesystem::remove(path_);
    }
    ~TempLog() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::string output() const { return "file:" + path_.string(); }
    std::string text() const { return readFile(path_); }

  private:
    std::filesystem::path path_;
};

class TnwkLogWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        TnwkLogClearRules();
        ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    }
    void TearDown() override {
        TnwkLogSetOutput("none");
        TnwkLogClearRules();
    }
};

// A render that counts its calls and writes "rendered <n>" from an int.
std::atomic<int> g_renders{0};
unsigned long renderNumber(const void* data, char* buffer, unsigned long size) {
    ++g_renders;
    int n = 0;
    std::memcpy(&n, data, sizeof n);
    const int written = std::snprintf(buffer, size, "rendered %d", n);
    return written < 0 ? 0 : static_cast<unsigned long>(written);
}

TEST_F(TnwkLogWriter, DeferredTextIsMadeOnlyWhenItIsWritten) {
    TestFilter f("Deferred", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    int value = 7;
    g_renders = 0;

    // Nothing reads the lines: nothing is copied or made.
    EXPECT_EQ(TnwkLogLogDeferred(f.key(), 1, &renderNumber, &value, sizeof value, "d.cpp", 1), 0);
    TnwkLogFlush();
    EXPECT_EQ(g_renders, 0);

    // To a file: the data was copied when logged, the text made by the writer.
    TempLog log("tnwklog_deferred");
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    EXPECT_EQ(TnwkLogLogDeferred(f.key(), 1, &renderNumber, &value, sizeof value, "d.cpp", 2), 0);
    value = 8;  // changed after the call: the line keeps what was logged
    TnwkLogFlush();
    EXPECT_EQ(g_renders, 1);
    EXPECT_NE(log.text().find("[Deferred] 1(FILTER_ERROR) d.cpp:2 rendered 7\n"), std::string::npos)
        << log.text();

    // Observed: the observer gets the text at once; the file gets the same line.
    {
        Capture cap;
        EXPECT_EQ(TnwkLogLogDeferred(f.key(), 1, &renderNumber, &value, sizeof value, "d.cpp", 3),
                  0);
        const auto seen = cap.of("Deferred");
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0].text, "rendered 8");
    }
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    EXPECT_NE(log.text().find("d.cpp:3 rendered 8\n"), std::string::npos);

    // A level the filter does not want is not made either.
    g_renders = 0;
    EXPECT_EQ(TnwkLogLogDeferred(f.key(), 3, &renderNumber, &value, sizeof value, "d.cpp", 4), 0);
    EXPECT_EQ(g_renders, 0);
}

TEST_F(TnwkLogWriter, DeferredMessagesRefuseBadInput) {
    TestFilter f("DeferredBad", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    TempLog log("tnwklog_deferred_bad");
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    int unknown = 0;
    const int value = 1;
    const std::vector<char> huge(TNWKLOG_MAX_RENDER_DATA + 1);
    struct Case {
        const char* what;
        const void* key;
        int level;
        TnwkLogRender render;
        const void* data;
        unsigned long size;
    } const cases[] = {
        {"unknown key", &unknown, 1, &renderNumber, &value, sizeof value},
        {"null key", nullptr, 1, &renderNumber, &value, sizeof value},
        {"level 32", f.key(), 32, &renderNumber, &value, sizeof value},
        {"negative level", f.key(), -1, &renderNumber, &value, sizeof value},
        {"no render", f.key(), 1, nullptr, &value, sizeof value},
        {"null data with a size", f.key(), 1, &renderNumber, nullptr, 4},
        {"too much data", f.key(), 1, &renderNumber, huge.data(), huge.size()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TnwkLogLogDeferred(c.key, c.level, c.render, c.data, c.size, "b.cpp", 1), -1)
            << c.what;
    }
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(TnwkLogWriter, PanicLineIsWrittenBeforeTheCallReturns) {
    TestFilter f("PanicNow", "G");
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    TempLog log("tnwklog_panic");
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "queued first", "p.cpp", 1), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 0, "the end is near", "p.cpp", 2), 0);
    const std::string text = log.text();  // no flush
    EXPECT_NE(text.find("queued first"), std::string::npos) << text;
    EXPECT_NE(text.find("the end is near"), std::string::npos) << text;
    EXPECT_LT(text.find("queued first"), text.find("the end is near"));
}

// More than the queue holds, in big messages: the logging thread waits for room, nothing is cut
// or dropped.
TEST_F(TnwkLogWriter, BigMessagesWaitForRoomAndAllArrive) {
    TestFilter f("Big", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    TempLog log("tnwklog_big");
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    constexpr int kMessages = 120;
    const std::string body(100000, 'b');
    for (int i = 0; i < kMessages; ++i) {
        const std::string text = "big " + std::to_string(i) + " " + body;
        ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, text.c_str(), "b.cpp", i), 0);
    }
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    std::istringstream in(log.text());
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        ASSERT_NE(
            line.find("b.cpp:" + std::to_string(n) + " big " + std::to_string(n) + " " + body),
            std::string::npos)
            << "line " << n;
    }
    EXPECT_EQ(n, kMessages);
}

// What was queued reaches the file however the process ends: exit without a flush, abort, a
// fault. The writer is started by the child itself (this program run again), which logs, then
// ends; the parent reads the file.
class TnwkLogEnding : public TnwkLogWriter {
  protected:
    static constexpr int kLines = 2000;

    void SetUp() override {
        TnwkLogWriter::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child finds the file through the parent's process id.
        if (std::getenv("TNWKLOG_TEST_PARENT") == nullptr) {
            setenv("TNWKLOG_TEST_PARENT", std::to_string(::getpid()).c_str(), 1);
        }
        path_ = std::filesystem::temp_directory_path() /
                (std::string("tnwklog_end_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                 std::getenv("TNWKLOG_TEST_PARENT") + ".log");
    }
    void TearDown() override {
        std::filesystem::remove(path_);
        TnwkLogWriter::TearDown();
    }

    // The child's part: half the lines as text, half deferred, then the end.
    void LogThenEnd(void (*end)()) const {
        TestFilter f("Ending", "G");
        TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1);
        TnwkLogSetOutput(("file:" + path_.string()).c_str());
        int value = 0;
        for (int i = 0; i < kLines; ++i) {
            const std::string text = "line " + std::to_string(i);
            if (i % 2 == 0) {
                TnwkLogLogMsg(f.key(), 1, text.c_str(), "e.cpp", i);
            } else {
                value = i;
                TnwkLogLogDeferred(f.key(), 1, &renderNumber, &value, sizeof value, "e.cpp", i);
            }
        }
        end();
    }

    void ExpectEveryLine() const {
        const std::string written = readFile(path_);
        for (int i = 0; i < kLines; ++i) {
            const std::string expected = "e.cpp:" + std::to_string(i) +
                                         (i % 2 == 0 ? " line " : " rendered ") +
                                         std::to_string(i) + "\n";
            ASSERT_NE(written.find(expected), std::string::npos) << expected;
        }
    }

    std::filesystem::path path_;
};

TEST_F(TnwkLogEnding, ExitWithoutFlush) {
    EXPECT_EXIT(LogThenEnd([] { std::exit(0); }), ::testing::ExitedWithCode(0), "");
    ExpectEveryLine();
}

TEST_F(TnwkLogEnding, Abort) {
    EXPECT_DEATH(LogThenEnd([] { std::abort(); }), "");
    ExpectEveryLine();
}

TEST_F(TnwkLogEnding, Fault) {
    EXPECT_DEATH(LogThenEnd([] { raise(SIGSEGV); }), "");
    ExpectEveryLine();
}

// A child made by fork() has no writer thread of its own and must not write its parent's queue
// again: its own lines are written, each line once.
TEST_F(TnwkLogWriter, ForkedChildWritesItsOwnLinesOnly) {
    TestFilter f("Forked", "G");
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    TempLog log("tnwklog_fork");
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    ASSERT_EQ(TnwkLogLogMsg(f.key(), 1, "before the fork", "f.cpp", 1), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TnwkLogLogMsg(f.key(), 1, "from the child", "f.cpp", 2);
        TnwkLogFlush();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    const std::string text = log.text();
    EXPECT_EQ(countOf(text, "before the fork"), 1U) << text;
    EXPECT_EQ(countOf(text, "from the child"), 1U) << text;
}

TEST_F(TnwkLogWriter, BoundCellFollowsSettingsOutputAndObservers) {
    TestFilter f("Cell", "G");
    ASSERT_TRUE(tnwklog_test::appendHalSettings(f.key()));
    unsigned int cell = 0x5a5a5a5a;
    int unknown = 0;
    EXPECT_EQ(TnwkLogBindInterest(&unknown, &cell), -1);
    EXPECT_EQ(cell, 0x5a5a5a5aU);

    constexpr unsigned int kDefaults = 0b10111;  // levels 0, 1, 2 and 4
    ASSERT_EQ(TnwkLogBindInterest(f.key(), &cell), 0);
    EXPECT_EQ(cell, 0U) << "output none, no observer: nothing would be written";
    TempLog log("tnwklog_cell");
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    EXPECT_EQ(cell, kDefaults);
    ASSERT_EQ(TnwkLogSetSetting("Cell", 7, 1), 1);
    EXPECT_EQ(cell, kDefaults | (1U << 7));
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 5, "FILTER_EVENT_SENT", 1), 0);
    EXPECT_EQ(cell, kDefaults | (1U << 7) | (1U << 5));
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    EXPECT_EQ(cell, 0U);
    {
        Capture cap;
        EXPECT_EQ(cell, kDefaults | (1U << 7) | (1U << 5));
    }
    EXPECT_EQ(cell, 0U);

    // Another cell takes over; the old one is let go with nothing wanted.
    ASSERT_EQ(TnwkLogSetOutput(log.output().c_str()), 0);
    unsigned int second = 0;
    ASSERT_EQ(TnwkLogBindInterest(f.key(), &second), 0);
    EXPECT_EQ(cell, 0U);
    EXPECT_EQ(second, kDefaults | (1U << 7) | (1U << 5));
    // Removing the filter lets go of the cell the same way.
    TnwkLogRemoveFilter(f.key());
    EXPECT_EQ(second, 0U);
}

// The time stamp text is kept per second: a reused stamp must read as a fresh one, also across a
// change of the local time offset.
TEST(TnwkLogTimeStamp, ReusedStampMatchesAFreshOne) {
    const char* oldTz = std::getenv("TZ");
    const std::optional<std::string> savedTz =
        oldTz != nullptr ? std::optional<std::string>(oldTz) : std::nullopt;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 2024-03-31T01:00:00Z: local time jumps from 02:00 (+01:00) to 03:00 (+02:00).
    const time_t change = 1711846800;
    const timespec times[] = {{change - 2, 999000000}, {change - 1, 0},
                              {change - 1, 500000000}, {change, 0},
                              {change, 250000000},     {change + 1, 1000000},
                              {change + 3600, 0},      {change + 3600, 7000000}};
    tnwklog::TimeStamp reused;
    std::vector<std::string> seen;
    for (const timespec& t : times) {
        char a[tnwklog::TimeStamp::kMaxSize];
        char b[tnwklog::TimeStamp::kMaxSize];
        tnwklog::TimeStamp fresh;
        const std::string r(a, reused.format(t, a));
        const std::string f(b, fresh.format(t, b));
        EXPECT_EQ(r, f) << t.tv_sec << "." << t.tv_nsec;
        seen.push_back(r);
    }
    if (savedTz) {
        setenv("TZ", savedTz->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(seen[1], "2024-03-31T01:59:59.000+01:00");
    EXPECT_EQ(seen[3], "2024-03-31T03:00:00.000+02:00");
    EXPECT_EQ(seen[4], "2024-03-31T03:00:00.250+02:00");
}

// Sets TZ for a scope.
class ZoneForScope {
  public:
    explicit ZoneForScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForScope() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// What the C library makes of a time: strftime of localtime, milliseconds, the offset.
std::string LibraryStamp(const timespec& t) {
    std::tm tm{};
    localtime_r(&t.tv_sec, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const long minutes = tm.tm_gmtoff / 60;
    const long abs = minutes < 0 ? -minutes : minutes;
    char rest[96];
    std::snprintf(rest, sizeof rest, ".%03ld%c%02ld:%02ld", t.tv_nsec / 1000000L,
                  minutes < 0 ? '-' : '+', abs / 60, abs % 60);
    return std::string(date) + rest;
}

// The stamp asks the C library for the offset once a minute and makes each second's date itself:
// it must read as the library's own local time, second after second, in zones east and west of
// UTC, with half hours, across changes of offset, leap days and the years around 1970.
TEST(TnwkLogTimeStamp, ReadsAsTheLibrarysLocalTime) {
    const struct {
        const char* zone;
        time_t from;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 90},      // 2024-03-31, +01:00 to +02:00
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 - 90},      // 2024-10-27, +02:00 to +01:00
        {"EST5EDT,M3.2.0,M11.1.0", 1710054000 - 90},          // 2024-03-10, -05:00 to -04:00
        {"IST-5:30", 1709251200 - 90},                        // 2024-03-01 in +05:30, after Feb 29
        {"NPT-5:45", 946684800 - 90},                         // 2000-01-01 in +05:45
        {"UTC0", 0 - 90},                                     // 1970-01-01, and before it
        {"ACST-9:30ACDT,M10.1.0,M4.1.0/3", 1712419200 - 90},  // 2024-04-07 in +10:30/+09:30
    };
    for (const auto& c : cases) {
        ZoneForScope zone(c.zone);
        tnwklog::TimeStamp reused;
        for (time_t t = c.from; t < c.from + 3 * 3600; t += 7) {
            const timespec when{t, 123000000};
            char text[tnwklog::TimeStamp::kMaxSize];
            const std::string made(text, reused.format(when, text));
            ASSERT_EQ(made, LibraryStamp(when)) << c.zone << " at " << t;
        }
    }
}

// Once told to keep its offset, the stamp no longer asks the C library: later times are written
// with the last offset known (the same instant, in that offset), and a stamp that never knew one
// writes UTC.
TEST(TnwkLogTimeStamp, AKeptOffsetStaysAcrossAChange) {
    ZoneForScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t change = 1711846800;  // 2024-03-31T01:00:00Z
    char text[tnwklog::TimeStamp::kMaxSize];
    tnwklog::TimeStamp stamp;
    EXPECT_EQ(std::string(text, stamp.format({change - 60, 0}, text)),
              "2024-03-31T01:59:00.000+01:00");
    stamp.keepOffset();
    EXPECT_EQ(std::string(text, stamp.format({change + 60, 0}, text)),
              "2024-03-31T02:01:00.000+01:00");

    tnwklog::TimeStamp never;
    never.keepOffset();
    EXPECT_EQ(std::string(text, never.format({change + 60, 5000000}, text)),
              "2024-03-31T01:01:00.005+00:00");
}

}  // namespace
