// CTraceObject: filters and settings, level filtering, panic and logging-error files, event dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Defines.h"
#include "HalTestPeer.h"
#include "TestSupport.h"
#include "TraceObject.h"
#include "mirrdlld/TnwkLog.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"

using haltest::LogCapture;
using haltest::TempDir;
using MTCore::Core_TransInfo;
using MTCore::MT_HandleUtils;

namespace {

class TestTraceObject : public CTraceObject {
  public:
    // The group text "HAL Tests" is what every captured line of these objects carries in its group
    // field, as LinesCarryFilterNameGroupAndSourceLocation checks; the filter name is what
    // TnwkLogSetSetting calls in the tests address.
    explicit TestTraceObject(const char* name) : CTraceObject(0, "HAL Tests") {
        // The name goes in as an argument to "%s", so a name containing '%' is taken literally
        // rather than read as a conversion.
        SetFilterName("%s", name);
    }
    // Replaces the base class's status dump with a counter, so a test can see whether and how
    // often a settings change asked for a dump.
    void DumpStatus() override { ++dumpStatusCalls; }
    int dumpStatusCalls = 0;
};

// Starts from zero and sets one field at a time, so every field not passed stays zero; for example
// MakeHandle(eMT_HANDLE_LINE, 1, 2, 5, 0) prints as B[01], S[02], LN R[005] in ExactLayout.
uint32_t MakeHandle(uint32_t type, uint32_t board, uint32_t span, uint32_t line, uint32_t media) {
    uint32_t h = 0;
    MT_HandleUtils::MThutl_SetHandleType(h, type);
    MT_HandleUtils::MThutl_SetBoardID(h, board);
    MT_HandleUtils::MThutl_SetSpanID(h, span);
    MT_HandleUtils::MThutl_SetFullId(h, line);
    MT_HandleUtils::MThutl_SetMediaResourceType(h, media);
    return h;
}

std::string HandleText(uint32_t handle) {
    char buffer[128];
    CTraceObject::FormatHandle(buffer, sizeof buffer, handle);
    return buffer;
}

// Checks that DumpEvent returns exactly the length of the text it wrote, without the terminator,
// so callers can trust the count as well as the string.
std::string Dump(const Core_TransInfo* event) {
    std::vector<char> buffer(hal::kTraceBufferSize);
    const size_t n = CTraceObject::DumpEvent(buffer.data(), buffer.size(), event);
    EXPECT_EQ(n, std::strlen(buffer.data()));
    return buffer.data();
}

// Text of a handle as the dump must print it.
std::string ExpectedHandle(uint32_t handle, const char* type) {
    // Builds the handle text independently of FormatHandle: the handle cast to int in nine
    // zero-padded digits, board and span in two digits, the type name, then the span line id in
    // three digits.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "(%09d:B[%02d], S[%02d], %s R[%03d])",
                  static_cast<int>(handle),
                  static_cast<int>(MT_HandleUtils::MThutl_GetBoardID(handle)),
                  static_cast<int>(MT_HandleUtils::MThutl_GetSpanID(handle)), type,
                  static_cast<int>(MT_HandleUtils::MThutl_GetSpanLineID(handle)));
    return buffer;
}

// Each test gets its own fresh temporary directory as the log directory, so panic and
// logging-error files start absent and cannot leak between tests.
class TraceObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With output "none" and no observer, nothing reads trace lines until a test adds a
        // LogCapture or sets an output.
        TnwkLogSetOutput("none");
        // An empty path means mkdtemp failed; stopping here keeps the files from being written
        // into the working directory.
        ASSERT_FALSE(m_logDir.Path().empty());
        HalTestPeer::SetLogDirectory(m_logDir.Path().c_str());
    }
    void TearDown() override {
        // Drops the settings that tests changed with TnwkLogSetSetting, so a level switched on
        // here is off again for the next test.
        TnwkLogClearRules();
        // Restores the directory the library would use normally, built from the root variable; an
        // unset variable gives the bare separator followed by "dat".
        HalTestPeer::SetLogDirectory(
            CTraceObject::BuildLogDirectory(std::getenv(hal::kLogRootVariable)).c_str());
    }
    std::string PanicFile() const { return m_logDir.Path() + "/" + hal::kPanicFileName; }
    std::string ErrorFile() const { return m_logDir.Path() + "/" + hal::kLoggingErrorFileName; }

    TempDir m_logDir;
};

// ---- Filter, settings and level filtering ----------------------------------------------------

TEST_F(TraceObjectTest, DefaultSettingsWantErrorsButNotFunctionTraces) {
    // Only the observer's presence matters: without one, and with output "none", no level would be
    // wanted at all.
    LogCapture capture;  // something reads the lines
    TestTraceObject object("DefaultsObject");
    // Under the default settings only levels 0, 1, 2 and 4 are wanted; everything from 5 to 10,
    // and 3, is not.
    struct {
        int level;
        bool wanted;
    } const cases[] = {{0, true},  {1, true},  {2, true},  {3, false}, {4, true},  {5, false},
                       {6, false}, {7, false}, {8, false}, {9, false}, {10, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(object.IsInterested(c.level), c.wanted) << "level " << c.level;
    }
}

// With the output "none" and nobody observing, no line would be read: nothing is wanted and nothing
// is formatted, whatever the settings; a panic line still reaches the panic file. An observer or
// an output makes the settings count again at once, for objects that exist already.
TEST_F(TraceObjectTest, NothingIsWantedWhenNothingReadsTheLines) {
    // Every evaluated HAL_TRACE argument list calls Count once, so evaluated shows how many lines
    // were actually formatted.
    struct Probe : TestTraceObject {
        Probe() : TestTraceObject("QuietProbe") {}
        int evaluated = 0;
        int Count() { return ++evaluated; }
        void Run() {
            HAL_TRACE(TRACE_ERROR, "error %d", Count());
            HAL_TRACE(TRACE_PANIC, "panic %d", Count());
        }
    } probe;
    // Nothing observes and nothing is written, so every level up to TRACE_STATE_CHANGE reports
    // unwanted.
    for (int level = 0; level <= TRACE_STATE_CHANGE; ++level) {
        EXPECT_FALSE(probe.IsInterested(level)) << "level " << level;
    }
    probe.Run();
    // The error argument is never evaluated; the panic line is, and reads "panic 1" because it is
    // the first Count call.
    EXPECT_EQ(probe.evaluated, 1) << "only the panic line is formatted";
    EXPECT_NE(haltest::ReadFile(PanicFile()).find("panic 1"), std::string::npos);

    {
        // Adding an observer takes effect for the existing probe at once; on this run the error
        // line evaluates Count as 2 and the panic line as 3.
        LogCapture capture;
        EXPECT_TRUE(probe.IsInterested(TRACE_ERROR));
        EXPECT_FALSE(probe.IsInterested(TRACE_INFO));
        probe.Run();
        EXPECT_EQ(capture.Count(TRACE_ERROR, "error 2"), 1u);
    }
    // Destroying the capture removes its observer, so the probe falls back to wanting nothing.
    EXPECT_FALSE(probe.IsInterested(TRACE_ERROR));

    const std::string output = m_logDir.Path() + "/output.log";
    // A file output counts as a reader just as an observer does; the call returns 0 on success.
    ASSERT_EQ(TnwkLogSetOutput(("file:" + output).c_str()), 0);
    EXPECT_TRUE(probe.IsInterested(TRACE_ERROR));
    probe.Run();
    // Switching the output back to "none" writes out what was queued, so the file can be read
    // right after.
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    // The written line carries the filter name in brackets followed by "1(FILTER_ERROR)".
    EXPECT_NE(haltest::ReadFile(output).find("[QuietProbe] 1(FILTER_ERROR)"), std::string::npos);
    EXPECT_FALSE(probe.IsInterested(TRACE_ERROR));
}

TEST_F(TraceObjectTest, LinesCarryFilterNameGroupAndSourceLocation) {
    LogCapture capture;
    TestTraceObject object("LocatedObject");
    // Trace is called directly, so the file and line passed here, not this test's own location,
    // must come back in the record.
    object.Trace("some/file.cpp", 42, TRACE_ERROR, "value %d of %s", 7, "seven");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].filter, "LocatedObject");
    EXPECT_EQ(lines[0].group, "HAL Tests");
    EXPECT_EQ(lines[0].level, TRACE_ERROR);
    EXPECT_EQ(lines[0].text, "value 7 of seven");
    EXPECT_EQ(lines[0].file, "some/file.cpp");
    EXPECT_EQ(lines[0].line, 42);
}

// HAL_TRACE asks whether the level is wanted before evaluating its arguments: of the three lines
// only the warning is written, so evaluated ends at 1.
TEST_F(TraceObjectTest, UnwantedLevelIsNotWrittenAndItsArgumentsAreNotEvaluated) {
    LogCapture capture;
    struct Probe : TestTraceObject {
        Probe() : TestTraceObject("ProbeObject") {}
        int evaluated = 0;
        int Count() { return ++evaluated; }
        void Run() {
            HAL_TRACE(TRACE_INFO, "info %d", Count());
            HAL_TRACE(TRACE_FUNCTION_ENTER, "enter %d", Count());
            HAL_TRACE(TRACE_WARNING, "warning %d", Count());
        }
    } probe;
    probe.Run();
    EXPECT_EQ(probe.evaluated, 1);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].text, "warning 1");

    // Switched on at run time, the level is written.
    TnwkLogSetSetting("ProbeObject", TRACE_INFO, 1);
    // The setting change is seen by the existing object without recreating it.
    probe.Trace(__FILE__, __LINE__, TRACE_INFO, "now wanted");
    EXPECT_EQ(capture.Count(TRACE_INFO, "now wanted"), 1u);
}

// HAL_FUNCTION_TRACE writes an entry line at once and an exit line when its scope ends;
// HAL_FUNCTION_RESULT makes the exit text carry the result in parentheses.
TEST_F(TraceObjectTest, FunctionTraceWritesEntryAndExitWithResult) {
    LogCapture capture;
    struct Traced : TestTraceObject {
        Traced() : TestTraceObject("TracedObject") {}
        int Work() {
            HAL_FUNCTION_TRACE("Traced::Work");
            HAL_FUNCTION_RESULT(12);
            return 12;
        }
        void Plain() { HAL_FUNCTION_TRACE("Traced::Plain"); }
    } traced;
    traced.Work();
    // Entry and exit levels are unwanted by default, so neither Work call writes anything.
    EXPECT_TRUE(capture.Lines().empty()) << "entry and exit levels are off by default";

    TnwkLogSetSetting("TracedObject", TRACE_FUNCTION_ENTER, 1);
    TnwkLogSetSetting("TracedObject", TRACE_FUNCTION_EXIT, 1);
    traced.Work();
    traced.Plain();
    const auto lines = capture.Lines();
    // Work gives two lines and Plain two more; Plain has no result, so its exit text is the bare
    // name.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, TRACE_FUNCTION_ENTER);
    EXPECT_EQ(lines[0].text, "Traced::Work");
    EXPECT_EQ(lines[1].level, TRACE_FUNCTION_EXIT);
    EXPECT_EQ(lines[1].text, "Traced::Work(12)");
    EXPECT_EQ(lines[2].text, "Traced::Plain");
    EXPECT_EQ(lines[3].level, TRACE_FUNCTION_EXIT);
    EXPECT_EQ(lines[3].text, "Traced::Plain");
}

// Switching TRACE_STATUS on calls DumpStatus once; another setting, or switching it off again,
// does not call it.
TEST_F(TraceObjectTest, StatusSettingSwitchedOnCallsDumpStatus) {
    TestTraceObject object("StatusObject");
    TnwkLogSetSetting("StatusObject", TRACE_STATE_CHANGE, 1);
    EXPECT_EQ(object.dumpStatusCalls, 0);
    TnwkLogSetSetting("StatusObject", TRACE_STATUS, 1);
    EXPECT_EQ(object.dumpStatusCalls, 1);
    TnwkLogSetSetting("StatusObject", TRACE_STATUS, 0);
    EXPECT_EQ(object.dumpStatusCalls, 1);
}

// A text three times the buffer size is cut to kTraceBufferSize - 1 characters, one byte being
// kept for the terminator.
TEST_F(TraceObjectTest, LongLineIsCutToTheBuffer) {
    LogCapture capture;
    TestTraceObject object("LongLineObject");
    const std::string longText(3 * hal::kTraceBufferSize, 'x');
    object.Trace(__FILE__, __LINE__, TRACE_ERROR, "%s", longText.c_str());
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].text.size(), hal::kTraceBufferSize - 1);
}

// ---- Lines made later from a copy of their arguments -----------------------------------------

// The text of a captured line, and what snprintf makes of the same format and arguments.
template <class... Args>
std::string Deferred(const char* format, const Args&... args) {
    // Capture holds the format and copies of the arguments; the fold over && stops at the first
    // argument Add refuses and fails the expectation.
    hal::trace::Capture capture(format, sizeof...(Args));
    EXPECT_TRUE((capture.Add(args) && ...)) << format;
    // The '#' fill makes any byte RenderCaptured failed to write stand out when the result is
    // compared.
    std::vector<char> text(hal::kTraceBufferSize, '#');
    const auto n = hal::trace::RenderCaptured(capture.Data(), text.data(), text.size());
    EXPECT_EQ(n, std::strlen(text.data())) << format;
    return text.data();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... Args>
std::string Printed(const char* format, const Args&... args) {
    std::vector<char> text(hal::kTraceBufferSize);
    std::snprintf(text.data(), text.size(), format, args...);
    return text.data();
}
#pragma GCC diagnostic pop

// __VA_OPT__ drops the comma when no arguments follow, so a format without conversions works too.
#define EXPECT_AS_PRINTF(format, ...)                      \
    EXPECT_EQ(Deferred(format __VA_OPT__(, ) __VA_ARGS__), \
              Printed(format __VA_OPT__(, ) __VA_ARGS__))

// Covers int extremes, an unsigned value under %d, hex and octal flags, width and sign flags, hh
// and h narrowing 300 and 70000, length modifiers, null %s, pointers, %% and texts longer than the
// buffer.
TEST(TraceDeferredText, IsWhatPrintfMakesOfTheSameArguments) {
    int object = 0;
    const std::string longText(2 * hal::kTraceBufferSize, 'y');
    const char* const noText = nullptr;
    EXPECT_AS_PRINTF("plain text, no conversion");
    EXPECT_AS_PRINTF("%d %d %i", 0, -2147483647 - 1, 2147483647);
    EXPECT_AS_PRINTF("%d as unsigned", 4000000000u);
    EXPECT_AS_PRINTF("%x %X %08x %#x %o", 0xbeefu, 0xbeefu, 0x2au, 255u, 8u);
    EXPECT_AS_PRINTF("%x of a negative", -1);
    EXPECT_AS_PRINTF("[%5d|%-5d|%+d|% d|%05d]", 42, 42, 42, 42, -42);
    EXPECT_AS_PRINTF("%hhd %hd %hu", 300, 70000, 70000);
    EXPECT_AS_PRINTF("%ld %lu %lld %llu %zu", -5L, 5UL, -6LL, 6ULL, sizeof(int));
    EXPECT_AS_PRINTF("%c%c%c", 'a', 'b', 'c');
    EXPECT_AS_PRINTF("%s|%10s|%-10s|%.3s|", "text", "right", "left", "cut here");
    // Whatever this platform's snprintf prints for a null string, the deferred rendering has to
    // print the same.
    EXPECT_AS_PRINTF("%s and %.2s", noText, noText);
    EXPECT_AS_PRINTF("%p %p %p", static_cast<const void*>(&object), static_cast<void*>(nullptr),
                     "a text's address");
    EXPECT_AS_PRINTF("100%% of %d", 3);
    EXPECT_AS_PRINTF("TAL event %x dropped: its request %p is not in flight", 0x106007u,
                     static_cast<const void*>(&object));
    EXPECT_AS_PRINTF("%s", longText.c_str());
    // Both renderings must cut the long text at the same place, after the number has been printed.
    EXPECT_AS_PRINTF("%d %s", 7, longText.c_str());
}

// CanDefer accepts only formats whose conversions Capture can copy; floating point, '*' width or
// precision, positional arguments, %n, wide strings, long double, a trailing lone '%' and an
// absurdly long width are all refused.
TEST(TraceDeferredText, FormatsWithConversionsItCannotRepeatAreMadeAtOnce) {
    struct {
        const char* format;
        bool deferred;
    } const cases[] = {
        {"no conversion", true},
        {"%d %x %s %p %%", true},
        {"%08lx %-3s %.2s", true},
        {"%f", false},
        {"%*d", false},
        {"%.*s", false},
        {"%1$d", false},
        {"%n", false},
        {"%ls", false},
        {"%Lf", false},
        {"ends in %", false},
        {"%0000000000000000000000000d", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hal::trace::CanDefer(c.format), c.deferred) << c.format;
    }
}

// A line queued for the writer carries copies: the caller's text may change right after.
TEST_F(TraceObjectTest, QueuedLineKeepsTheTextAsItWasWhenTraced) {
    // The line is queued with copies of its arguments, so changing the caller's array right after
    // tracing must not change the written text.
    struct Tracer : TestTraceObject {
        Tracer() : TestTraceObject("LaterObject") {}
        void Run(const char* text, int n) { HAL_TRACE(TRACE_ERROR, "%s number %d", text, n); }
    } tracer;
    const std::string output = m_logDir.Path() + "/later.log";
    ASSERT_EQ(TnwkLogSetOutput(("file:" + output).c_str()), 0);
    // "before" and "after!" are both six characters, so the strcpy stays within this seven-byte
    // array.
    char text[] = "before";
    tracer.Run(text, 1);
    std::strcpy(text, "after!");
    tracer.Run(text, 2);
    // Setting the output to "none" flushes the queue before the file is read.
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);  // writes what was queued
    const std::string written = haltest::ReadFile(output);
    EXPECT_NE(written.find("[LaterObject] 1(FILTER_ERROR) "), std::string::npos) << written;
    EXPECT_NE(written.find(" before number 1\n"), std::string::npos) << written;
    EXPECT_NE(written.find(" after! number 2\n"), std::string::npos) << written;
}

// ---- Panic and logging-error files -----------------------------------------------------------

TEST_F(TraceObjectTest, PanicLineGoesToThePanicFileEvenWhenTheFilterDoesNotWantLevelZero) {
    // The panic setting is switched off, so the observer sees nothing, yet the line must still
    // reach the panic file.
    LogCapture capture;
    TestTraceObject object("PanicObject");
    TnwkLogSetSetting("PanicObject", TRACE_PANIC, 0);
    object.Trace("src/Panic.cpp", 77, TRACE_PANIC, "disaster %d", 3);
    EXPECT_TRUE(capture.Lines().empty());

    const std::string content = haltest::ReadFile(PanicFile());
    EXPECT_NE(content.find("\tFILTER_PANIC\tsrc/Panic.cpp Line 77\tdisaster 3\n"),
              std::string::npos)
        << content;
    // Starts with the timestamp, a date.
    ASSERT_GE(content.size(), 4u);
    // The timestamp opens the line, so the first character is a digit.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(content[0]))) << content;
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);

    // Wanted, the line reaches both; lines are appended.
    TnwkLogSetSetting("PanicObject", TRACE_PANIC, 1);
    // Once wanted, a panic line reaches both the observer and the file; the file keeps the first
    // line and gains a second.
    object.Trace("src/Panic.cpp", 78, TRACE_PANIC, "again");
    EXPECT_EQ(capture.Count(TRACE_PANIC, "again"), 1u);
    const std::string after = haltest::ReadFile(PanicFile());
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
    EXPECT_NE(after.find("Line 78\tagain\n"), std::string::npos);
}

// The directory is fresh, so the file's absence shows that an error-level trace never creates the
// panic file.
TEST_F(TraceObjectTest, OtherLevelsNeverReachThePanicFile) {
    TestTraceObject object("QuietObject");
    object.Trace(__FILE__, __LINE__, TRACE_ERROR, "an error");
    EXPECT_FALSE(std::filesystem::exists(PanicFile()));
}

TEST_F(TraceObjectTest, LoggingErrorsGoToTheLoggingErrorFile) {
    // The two numeric arguments do not appear in the expected text; the message, file and line do,
    // after the "LOGGING_ERROR" tag.
    CTraceObject::LoggingErrorCallback(1, 2, "cannot write", "lib/Log.cpp", 9);
    const std::string content = haltest::ReadFile(ErrorFile());
    EXPECT_NE(content.find("\tLOGGING_ERROR\tlib/Log.cpp Line 9\tcannot write\n"),
              std::string::npos)
        << content;
    // Missing texts do not crash the callback.
    CTraceObject::LoggingErrorCallback(0, 0, nullptr, nullptr, 0);
    // A null message or file is written as "(null)" instead of being dereferenced.
    EXPECT_NE(haltest::ReadFile(ErrorFile()).find("(null)"), std::string::npos);
}

// The whole file, newline included, is kTraceBufferSize - 1 characters, so the text is cut to
// leave room for the newline and remains a single line.
TEST_F(TraceObjectTest, OverlongPanicLineIsCutButStaysOneLine) {
    TestTraceObject object("CutObject");
    const std::string longText(2 * hal::kTraceBufferSize, 'y');
    object.Trace(__FILE__, __LINE__, TRACE_PANIC, "%s", longText.c_str());
    const std::string content = haltest::ReadFile(PanicFile());
    EXPECT_EQ(content.size(), hal::kTraceBufferSize - 1);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
}

// Missing intermediate directories are not created, and the trace call returns without a file
// being written.
TEST_F(TraceObjectTest, MissingDirectoryIsSkippedSilently) {
    const std::string missing = m_logDir.Path() + "/does/not/exist";
    HalTestPeer::SetLogDirectory(missing.c_str());
    TestTraceObject object("MissingDirObject");
    object.Trace(__FILE__, __LINE__, TRACE_PANIC, "nowhere to go");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The directory and the files in it are joined with the platform's own path separator.
TEST(TraceLogDirectory, IsRaviPathFollowedByDat) {
#ifdef _WIN32
    // A null or empty root leaves the separator followed by "dat"; a root gets the separator and
    // "dat" appended.
    EXPECT_EQ(CTraceObject::BuildLogDirectory(nullptr), "\\dat");
    EXPECT_EQ(CTraceObject::BuildLogDirectory(""), "\\dat");
    EXPECT_EQ(CTraceObject::BuildLogDirectory("C:\\ravi"), "C:\\ravi\\dat");
#else
    EXPECT_EQ(CTraceObject::BuildLogDirectory(nullptr), "/dat");
    EXPECT_EQ(CTraceObject::BuildLogDirectory(""), "/dat");
    EXPECT_EQ(CTraceObject::BuildLogDirectory("/opt/ravi"), "/opt/ravi/dat");
#endif
}

// No fixture runs for this test, so it saves the current directory itself and restores it at the
// end.
TEST(TraceLogDirectory, PathsLongerThan259CharactersAreRefused) {
    const std::string saved = CTraceObject::LogDirectory();
    char path[hal::kPathBufferSize];
    // "<dir>/<file>" of exactly 259 characters fits; one more does not.
    const std::string file = "f.txt";
    // 253 characters of directory, one separator and the five-character file name give exactly
    // 259.
    const std::string fits(259 - 1 - file.size(), 'd');
    HalTestPeer::SetLogDirectory(fits.c_str());
    ASSERT_TRUE(CTraceObject::LogFilePath(path, sizeof path, file.c_str()));
    EXPECT_EQ(std::strlen(path), 259u);
    EXPECT_EQ(path, fits + hal::kPathSeparator + file);

    const std::string tooLong = fits + "d";
    HalTestPeer::SetLogDirectory(tooLong.c_str());
    // One character more is refused, and the output buffer is left holding an empty string.
    EXPECT_FALSE(CTraceObject::LogFilePath(path, sizeof path, file.c_str()));
    EXPECT_STREQ(path, "");

    const std::string huge(1000, 'h');
    HalTestPeer::SetLogDirectory(huge.c_str());
    EXPECT_FALSE(CTraceObject::LogFilePath(path, sizeof path, file.c_str()));

    // Restores the directory saved at the start, so later tests see the usual one.
    HalTestPeer::SetLogDirectory(saved.c_str());
}

// ---- Handle text and media names ---------------------------------------------------------------

TEST(TraceHandleText, NamesEachHandleKind) {
    // Only the handle type and the media bits vary; the table pairs each combination with the name
    // the text must carry, and mixed or zero media bits of a resource read as "VS".
    struct Case {
        uint32_t type;
        uint32_t media;
        const char* text;
    };
    const Case cases[] = {
        {MTCore::eMT_HANDLE_BOARD, 0, "BD"},
        {MTCore::eMT_HANDLE_SPAN, 0, "SP"},
        {MTCore::eMT_HANDLE_LINE, 0, "LN"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x801, "RX"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x802, "TX"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x8000, "PL"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x4000, "RC"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x2000, "SD"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x1000, "SG"},
        {MTCore::eMT_HANDLE_RESOURCE, 0x8800, "VS"},  // player with voice stream
        {MTCore::eMT_HANDLE_RESOURCE, 0x4800, "VS"},
        {MTCore::eMT_HANDLE_RESOURCE, 0, "VS"},
    };
    for (const Case& c : cases) {
        const uint32_t h = MakeHandle(c.type, 3, 2, 17, c.media);
        EXPECT_EQ(HandleText(h), ExpectedHandle(h, c.text)) << std::hex << c.type << "/" << c.media;
    }
}

// The expected text here is written out field by field rather than through ExpectedHandle; a zero
// handle reads as board "BD" with every number zero.
TEST(TraceHandleText, ExactLayout) {
    const uint32_t h = MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 2, 5, 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "(%09u:B[01], S[02], LN R[005])", h);
    EXPECT_EQ(HandleText(h), expected);
    EXPECT_EQ(HandleText(0), "(000000000:B[00], S[00], BD R[000])");
}

// A type outside the known ones is named with its decimal value: 0x40000000 prints as 1073741824.
TEST(TraceHandleText, UnknownHandleTypeIsNamedWithItsValue) {
    const uint32_t h = MakeHandle(0x40000000u, 1, 1, 1, 0);
    EXPECT_EQ(HandleText(h), ExpectedHandle(h, "Unknown Handle type 1073741824"));
}

TEST(TraceMediaType, NamesAndUndefined) {
    const char* const names[] = {"eNI_UNKNOWN",  "eNI_DISCARDED", "eNI_CADENCE",     "eNI_FAX",
                                 "eNI_FAX_CNG",  "eNI_FAX_CED",   "eNI_IN_PROGRESS", "eNI_PVD",
                                 "eNI_MEDIA_NA", "eNI_PAMD"};
    // MediaTypeName counts from 1, so names[i] belongs to i + 1; 0, 11 and -1 are out of range and
    // give "Undefined".
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(CTraceObject::MediaTypeName(i + 1), names[i]);
    }
    EXPECT_STREQ(CTraceObject::MediaTypeName(0), "Undefined");
    EXPECT_STREQ(CTraceObject::MediaTypeName(11), "Undefined");
    EXPECT_STREQ(CTraceObject::MediaTypeName(-1), "Undefined");
}

// ---- Event dump --------------------------------------------------------------------------------

// The header part of a dump: "%s(%s, %s)" then the handle text.
std::string Header(const Core_TransInfo& e, const char* type = "BD") {
    // Zero codes are expected as "0"; any other code is expected as the OEM error string.
    std::string text = MTCore::oem_ReturnEvtIdString(e.eventId);
    text += "(";
    text += e.resultCode == 0 ? "0" : MTCore::oem_ReturnErrorString(e.resultCode);
    text += ", ";
    text += e.detailCode == 0 ? "0" : MTCore::oem_ReturnErrorString(e.detailCode);
    text += ")";
    return text + ExpectedHandle(e.handle, type);
}

TEST(TraceEventDump, NoObject) {
    EXPECT_EQ(Dump(nullptr), "No Core_TransInfo event");
}

TEST(TraceEventDump, HeaderPrintsZeroCodesAsZeroAndNamesOthers) {
    Core_TransInfo stop(MTCore::ids::req_PAL_STOPPAL);
    // An event made from its id alone has zero codes and a zero handle, so the header reads "(0,
    // 0)" followed by the board-type handle text.
    EXPECT_EQ(Dump(&stop), "req_PAL_STOPPAL(0, 0)(000000000:B[00], S[00], BD R[000])");

    Core_TransInfo answer(MTCore::ids::cmp_PAL_STOPPAL);
    answer.resultCode = hal::kUnsupportedResultCode;
    answer.detailCode = hal::kUnsupportedDetailCode;
    answer.handle = MakeHandle(MTCore::eMT_HANDLE_SPAN, 2, 1, 0, 0);
    EXPECT_EQ(Dump(&answer), Header(answer, "SP"));
    EXPECT_NE(Dump(&answer).find("MT_ERR_UNSUPPORTED_EVENT"), std::string::npos);
}

// A thread remembers the last few headers it made: objects that differ in one field only, more of
// them than it remembers, taken in turns and again, must each read as made afresh.
TEST(TraceEventDump, RememberedHeadersReadAsMadeAfresh) {
    // Each case differs from its neighbour in one field, the last two in the handle only; three
    // rounds revisit them all after others were made in between.
    const uint32_t line = MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 2, 3, 0);
    struct Case {
        uint32_t id;
        int32_t result;
        int32_t detail;
        uint32_t handle;
        const char* type;
    };
    const Case cases[] = {
        {MTCore::ids::req_PAL_PPAUSE, 0, 0, 0, "BD"},
        {MTCore::ids::cmp_PAL_PPAUSE, 0, 0, 0, "BD"},
        {MTCore::ids::cmp_PAL_PPAUSE, hal::kUnsupportedResultCode, 0, 0, "BD"},
        {MTCore::ids::cmp_PAL_PPAUSE, 0, hal::kUnsupportedDetailCode, 0, "BD"},
        {MTCore::ids::cmp_PAL_PPAUSE, 0, 0, line, "LN"},
        {MTCore::ids::cmp_PAL_PPAUSE, 0, 0, line + 1, "LN"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            Core_TransInfo event(c.id);
            event.resultCode = c.result;
            event.detailCode = c.detail;
            event.handle = c.handle;
            EXPECT_EQ(Dump(&event), Header(event, c.type)) << round << " " << c.id;
        }
    }
}

TEST(TraceEventDump, PayloadTexts) {
    struct Case {
        std::string name;
        std::unique_ptr<Core_TransInfo> event;
        std::string payload;
    };
    std::vector<Case> cases;
    // Each Case takes ownership of its event through unique_ptr, so events created with new are
    // deleted when cases goes.
    auto add = [&](std::string name, Core_TransInfo* e, std::string payload) {
        cases.push_back({std::move(name), std::unique_ptr<Core_TransInfo>(e), std::move(payload)});
    };

    auto* gsend = new MTCore::Ev_req_PAL_GSEND;
    gsend->eventId = MTCore::ids::req_PAL_GSEND;
    gsend->signalString = "12#";
    add("gsend", gsend, "[12#]");

    auto* ddetect = new MTCore::Ev_req_PAL_DDETECT;
    ddetect->eventId = MTCore::ids::req_PAL_DDETECT;
    // Patterns are printed in the order given, each as "Pattern<id><text> " with a trailing space.
    ddetect->patterns = {{2, "1*"}, {1, "#"}};
    add("ddetect", ddetect, "Pattern2<1*> Pattern1<#> ");

    auto* ddetectDone = new MTCore::Ev_cmp_PAL_DDETECT;
    ddetectDone->eventId = MTCore::ids::cmp_PAL_DDETECT;
    ddetectDone->patternId = 3;
    ddetectDone->pattern = "55";
    add("ddetect completion", ddetectDone, "Pattern3<55> ");

    auto* hw = new MTCore::Ev_cmp_PAL_GETHWINFO;
    hw->eventId = MTCore::ids::cmp_PAL_GETHWINFO;
    hw->noOfBoards = 2;
    MTCore::Pal_Ev_HwInfoElem board;
    board.logicalID = 1;
    board.boardDescription = "Quad E1";
    board.noOfSpans = 2;
    // Only two span pairs appear in the expected text, each followed by its line count, though
    // three span types are given.
    board.spanTypes = {{1, 2}, {3, 4}, {5, 6}};  // one more span type than line counts
    board.lines = {30, 31};
    board.noOfVoiceResources = 60;
    board.serialNo = "SN1";
    board.boardEnabled = true;
    board.hostBusFormat = "PCI";
    board.bdTechnologyName = "TECH";
    board.tdmBusMediaType = "H100";
    board.tdmBusTechnologyName = "BUS";
    board.pcdFileName = "pcd";
    board.boardRevision = "B";
    board.boardNetType = "E1";
    hw->hwInfoList.push_back(board);
    MTCore::Pal_Ev_HwInfoElem second;
    // A board with defaults otherwise prints empty texts, zero counts, FALSE and no span pairs.
    second.logicalID = -1;
    hw->hwInfoList.push_back(second);
    add("hardware info", hw,
        ": noOfBoards(2) info:"
        "logicalID(1) boardDescription(Quad E1) noOfSpans(2) (1, 2)lines(30) (3, 4)lines(31)"
        " noOfVoiceResources(60) serialNo(SN1) boardEnabled(TRUE) hostBusFormat(PCI)"
        " bdTechnologyName(TECH) tdmBusMediaType(H100) tdmBusTechnologyName(BUS)"
        " pcdFileName(pcd) boardRevision(B) boardNetType(E1)"
        "logicalID(-1) boardDescription() noOfSpans(0) noOfVoiceResources(0) serialNo()"
        " boardEnabled(FALSE) hostBusFormat() bdTechnologyName() tdmBusMediaType()"
        " tdmBusTechnologyName() pcdFileName() boardRevision() boardNetType()");

    auto* handles = new MTCore::Ev_cmp_PAL_REQHNDLS;
    handles->eventId = MTCore::ids::cmp_PAL_REQHNDLS;
    const uint32_t line = MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 1, 4, 0);
    const uint32_t player = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 9, 0x8000);
    // The handles follow ": handles " back to back, each as its full handle text.
    handles->handles = {line, player};
    add("handles", handles,
        ": handles " + ExpectedHandle(line, "LN") + ExpectedHandle(player, "PL"));

    auto* record = new MTCore::Ev_cmp_PAL_RRECORD;
    record->eventId = MTCore::ids::cmp_PAL_RRECORD;
    record->term = 2;
    record->bytes = 8000;
    record->silLen = -1;
    add("record", record, "term 2 bytes 8000 silLen -1");

    auto* play = new MTCore::Ev_cmp_PAL_PPLAY;
    play->eventId = MTCore::ids::cmp_PAL_PPLAY;
    play->bargeIn = 1;
    play->bytes = 4000;
    play->time = 500;
    add("play", play, "bargeIn 1 bytes 4000 time 500");

    // phoneNumber shows the dialed number rather than eCP_PHONE_NUMBER when both are set; Analysis
    // 9 is expected as 0x1 and makecall_events 0 as 0x0.
    MTCore::CallParameterSet callParams;
    callParams.setText(MTCore::eCP_ANI, "5551000");
    callParams.setText(MTCore::eCP_DIALED_NUMBER, "5552003");
    callParams.setText(MTCore::eCP_PHONE_NUMBER, "5552002");
    callParams.setInt(MTCore::eCP_ANALYSIS, 9);
    callParams.setInt(MTCore::eCP_MAKECALL_EVENTS, 0);
    auto* makeCall = new MTCore::Ev_req_PAL_MAKECALL;
    makeCall->eventId = MTCore::ids::req_PAL_MAKECALL;
    makeCall->callParams = &callParams;
    makeCall->CR = 0x1f;
    add("make call", makeCall,
        "phoneNumber<5552003>, ANI<5551000>, Analysis<0x1>, makecall_events<0x0>, CR<0x1f>");

    // Without a dialed number, phoneNumber falls back to eCP_PHONE_NUMBER; makecall_events 0x40 is
    // expected as 0x1.
    MTCore::CallParameterSet eventsOnly;
    eventsOnly.setText(MTCore::eCP_PHONE_NUMBER, "42");
    eventsOnly.setInt(MTCore::eCP_MAKECALL_EVENTS, 0x40);
    auto* makeCall2 = new MTCore::Ev_req_PAL_MAKECALL;
    makeCall2->eventId = MTCore::ids::req_PAL_MAKECALL;
    makeCall2->callParams = &eventsOnly;
    add("make call, number only", makeCall2,
        "phoneNumber<42>, ANI<>, Analysis<0x0>, makecall_events<0x1>, CR<0x0>");

    // With no parameter set attached, every parameter field prints empty or 0x0 and only CR
    // carries a value.
    auto* makeCallBare = new MTCore::Ev_req_PAL_MAKECALL;
    makeCallBare->eventId = MTCore::ids::req_PAL_MAKECALL;
    makeCallBare->CR = 7;
    add("make call without parameters", makeCallBare,
        "phoneNumber<>, ANI<>, Analysis<0x0>, makecall_events<0x0>, CR<0x7>");

    auto* made = new MTCore::Ev_cmp_PAL_MAKECALL;
    made->eventId = MTCore::ids::cmp_PAL_MAKECALL;
    made->cpInfo = 3;
    made->reason = -2;
    made->CR = 0xab;
    // reason is expected in decimal, -2, while CR is in hex.
    add("make call completion", made, "cpInfo<3>, reason<-2>, CR<0xab>");

    auto* drop = new MTCore::Ev_req_PAL_DROPCALL;
    drop->eventId = MTCore::ids::req_PAL_DROPCALL;
    drop->terminationCode = 4;
    drop->CR = 0x10;
    add("drop", drop, "terminationCode<0x4>, CR<0x10>");

    auto* dropped = new MTCore::Ev_cmp_PAL_DROPCALL;
    dropped->eventId = MTCore::ids::cmp_PAL_DROPCALL;
    dropped->CR = 0x11;
    add("drop completion", dropped, "CR<0x11>");

    auto* disconnect = new MTCore::Ev_ntf_PAL_DISCONNECT;
    disconnect->eventId = MTCore::ids::ntf_PAL_DISCONNECT;
    disconnect->reason = 1;
    disconnect->CR = 0x12;
    add("disconnect", disconnect, "reason<0x1>, CR<0x12>");

    auto* offered = new MTCore::Ev_ntf_PAL_CALLOFFERED;
    offered->eventId = MTCore::ids::ntf_PAL_CALLOFFERED;
    // The caller id is set but the expected payload holds only the CR.
    offered->callerId = "not printed";
    offered->CR = 0x13;
    add("call offered", offered, "CR<0x13>");

    auto* media = new MTCore::Ev_ntf_PAL_MEDIADETECT;
    media->eventId = MTCore::ids::ntf_PAL_MEDIADETECT;
    media->mediaType = 1;
    // mediaType is printed through MediaTypeName, so 1 reads as eNI_UNKNOWN and 11 as Undefined.
    add("media detect", media, "mediaType<eNI_UNKNOWN>");

    auto* mediaOther = new MTCore::Ev_ntf_PAL_MEDIADETECT;
    mediaOther->eventId = MTCore::ids::ntf_PAL_MEDIADETECT;
    mediaOther->mediaType = 11;
    add("media detect undefined", mediaOther, "mediaType<Undefined>");

    auto* startPal = new MTCore::Ev_req_PAL_STARTPAL;
    startPal->eventId = MTCore::ids::req_PAL_STARTPAL;
    startPal->startString = "not printed";
    // This event kind has a text field, yet nothing is printed after the header.
    add("kind without a dump payload", startPal, "");

    // A known id on an object without its payload prints no payload.
    add("bare object with a payload id", new Core_TransInfo(MTCore::ids::cmp_PAL_REQHNDLS), "");

    for (const Case& c : cases) {
        EXPECT_EQ(Dump(c.event.get()), Header(*c.event) + c.payload) << c.name;
    }
}

// ---- Buffer accounting -------------------------------------------------------------------------

// Dumps into a buffer with a guard zone behind it and checks the zone stays untouched.
std::string GuardedDump(const Core_TransInfo* event, size_t size) {
    // DumpEvent is told only the declared size; the 64 guard bytes behind it must keep their 0x5a
    // fill, or the dump wrote past the size.
    constexpr size_t kGuard = 64;
    std::vector<char> buffer(size + kGuard, '\x5a');
    const size_t n = CTraceObject::DumpEvent(buffer.data(), size, event);
    for (size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], '\x5a') << "overrun at " << i << " for size " << size;
    }
    // With size 0 nothing can be written, not even a terminator, and the returned count is 0.
    if (size == 0) {
        EXPECT_EQ(n, 0u);
        return "";
    }
    // Otherwise the count is below size and the terminator sits right at it.
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(n, std::strlen(buffer.data()));
    return std::string(buffer.data(), n);
}

TEST(TraceEventDump, LongHandleListStopsWhenTheBufferIsFull) {
    MTCore::Ev_cmp_PAL_REQHNDLS handles;
    handles.eventId = MTCore::ids::cmp_PAL_REQHNDLS;
    for (uint32_t i = 0; i < 2000; ++i) {
        // 2000 handles far exceed the buffer; the line id wraps at 2048.
        handles.handles.push_back(MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 1, i % 2048, 0));
    }
    const std::string text = GuardedDump(&handles, hal::kTraceBufferSize);
    EXPECT_EQ(text.size(), hal::kTraceBufferSize - 1);
    // rfind with position 0 only matches at the start, so this checks the text opens with the
    // header and ": handles ".
    EXPECT_EQ(text.rfind(Header(handles) + ": handles ", 0), 0u);
    // Every handle printed before the buffer ran out is complete and in order.
    const std::string first = ExpectedHandle(handles.handles[0], "LN");
    const std::string second = ExpectedHandle(handles.handles[1], "LN");
    // The first two handles appear complete and adjacent.
    EXPECT_NE(text.find(first + second), std::string::npos);
}

TEST(TraceEventDump, NeverOverrunsSmallBuffers) {
    MTCore::Ev_cmp_PAL_GETHWINFO hw;
    hw.eventId = MTCore::ids::cmp_PAL_GETHWINFO;
    MTCore::Pal_Ev_HwInfoElem board;
    board.boardDescription = std::string(5000, 'b');
    board.spanTypes.assign(300, {1, 1});
    board.lines.assign(300, 24);
    hw.hwInfoList.assign(5, board);
    hw.noOfBoards = 5;

    MTCore::Ev_req_PAL_DDETECT detect;
    detect.eventId = MTCore::ids::req_PAL_DDETECT;
    detect.patterns.assign(2000, {1, std::string(20, '5')});

    MTCore::Ev_req_PAL_GSEND gsend;
    gsend.eventId = MTCore::ids::req_PAL_GSEND;
    gsend.signalString = std::string(20000, '1');

    // The reference dump uses a kTraceBufferSize buffer and is itself cut; any smaller size must
    // give its first size - 1 characters.
    const std::string full = Dump(&gsend);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{10}, size_t{57}, size_t{300},
                              hal::kTraceBufferSize}) {
        GuardedDump(&hw, size);
        GuardedDump(&detect, size);
        const std::string cut = GuardedDump(&gsend, size);
        if (size > 0) {
            EXPECT_EQ(cut, full.substr(0, size - 1));
        }
        // A null event also writes only within the size, down to a zero-size buffer.
        GuardedDump(nullptr, size);
    }
}

TEST(TraceEventDump, TraceEventWritesTheDumpAtItsLevel) {
    LogCapture capture;
    // This test has no fixture, so it sets the output itself; the capture alone makes the error
    // level wanted.
    TnwkLogSetOutput("none");
    TestTraceObject object("DumpingObject");
    Core_TransInfo stop(MTCore::ids::req_PAL_STOPPAL);
    object.TraceEvent("f.cpp", 1, TRACE_ERROR, &stop);
    // The info level is unwanted by default, so only the first call writes a line, carrying the
    // same text DumpEvent makes.
    object.TraceEvent("f.cpp", 2, TRACE_INFO, &stop);  // not wanted
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, Dump(&stop));
    EXPECT_EQ(lines[0].level, TRACE_ERROR);
}

}  // namespace
