// The timeline's folding of repeated stream events, its text lines and its SVG chart.
#include "Timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SvgReader.h"

namespace sim {
namespace {

// One event per letter: the letter is the name, upper case crosses host -> HAL, lower case
// board -> HAL.
std::vector<TimelineEvent> eventsOf(const std::string& letters) {
    // Times start at 250 µs and step by 250 µs per event, so the first event is printed at 0.250
    // ms.
    std::vector<TimelineEvent> events;
    int64_t at = 0;
    for (char c : letters) {
        TimelineEvent e;
        e.at = std::chrono::microseconds(at += 250);
        e.boundary = (c >= 'a' && c <= 'z') ? Boundary::BoardToHal : Boundary::HostToHal;
        e.name = std::string(1, c);
        e.detail = e.name + "(detail)";
        // Letters are used only as names; the detail is the name plus "(detail)", which the text
        // tests print back.
        events.push_back(e);
    }
    return events;
}

// `round` written `times` times in a row.
std::string rounds(const std::string& round, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += round;
    return text;
}

// Each of `count` events a stretch of its own.
std::vector<Stretch> singles(std::size_t count) {
    std::vector<Stretch> stretches;
    // In the cases below, a Stretch reads as first event, events per round and number of rounds;
    // {i, 1, 1} is one unfolded event.
    for (std::size_t i = 0; i < count; ++i) stretches.push_back(Stretch{i, 1, 1});
    return stretches;
}

TEST(TimelineFold, RepeatsFoldIntoTheirFirstRound) {
    // Cases are built relative to kMinFoldRepeats, so they still hold if the threshold changes.
    constexpr std::size_t n = kMinFoldRepeats;
    struct Case {
        std::string events;
        std::vector<Stretch> expected;
    };
    // For "X", abc × (n+2), "Y": X is stretch 0, the rounds start at index 1 with 3 events each,
    // and Y sits at 1 + 3(n+2).
    const Case cases[] = {
        {"", {}},
        {"ABC", singles(3)},
        // A stream: three events per block, many blocks, something before and after.
        {"X" + rounds("abc", n + 2) + "Y", {{0, 1, 1}, {1, 3, n + 2}, {1 + 3 * (n + 2), 1, 1}}},
        // Fewer rounds than that are shown one by one (a few digits stay readable).
        {rounds("A", n - 1), singles(n - 1)},
        {rounds("A", n), {{0, 1, n}}},
        // The repetition that covers the most events wins over a shorter one inside it.
        {rounds("AAB", n), {{0, 3, n}}},
        // The same name on the other side of the HAL is another event.
        {rounds("Aa", n), {{0, 2, n}}},
        // A round cut short at the end is left unfolded.
        {rounds("ABC", n) + "AB", {{0, 3, n}, {3 * n, 1, 1}, {3 * n + 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        // Passing true turns folding on; the second test passes false to turn it off.
        EXPECT_EQ(stretchesOf(eventsOf(c.events), true), c.expected) << c.events;
    }

    // A round longer than the fold looks for stays unfolded.
    const auto longRounds = eventsOf(rounds("ABCDEFGHI", n));
    EXPECT_EQ(stretchesOf(longRounds, true).size(), longRounds.size());
}

TEST(TimelineFold, EveryEventStandsAloneWithoutFolding) {
    const auto events = eventsOf(rounds("A", 6));
    EXPECT_EQ(stretchesOf(events, false), singles(6));
}

std::string printed(const std::vector<TimelineEvent>& events, bool fold, std::size_t width) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream collects printTimeline's output in memory. buffer and size are valid only
    // after fclose, and size excludes the terminating NUL.
    std::FILE* out = open_memstream(&buffer, &size);
    printTimeline(out, events, fold, width);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(TimelineText, LinesShowTimeBoundaryAndDetailAndTellHowOftenARoundRepeats) {
    // The expected text below was worked out for a threshold of five. This assert fails first,
    // with a reason, if the constant changes.
    ASSERT_EQ(kMinFoldRepeats, 5u) << "the expected text below folds five rounds";
    // With events 250 µs apart, X is at 0.25 ms and the first round is a, b, c at 0.5–1.0 ms. The
    // four further rounds end with c at 16 × 0.25 = 4.000 ms, and Y follows at 4.25 ms. A width of
    // 0 means no cut.
    const std::string text = printed(eventsOf("X" + rounds("abc", 5) + "Y"), true, 0);
    EXPECT_EQ(text,
              "     0.250 ms  host  -> HAL   X(detail)\n"
              "     0.500 ms  board -> HAL   a(detail)\n"
              "     0.750 ms  board -> HAL   b(detail)\n"
              "     1.000 ms  board -> HAL   c(detail)\n"
              "               ...          the 3 events above repeat 4 more times, until 4.000 ms\n"
              "     4.250 ms  host  -> HAL   Y(detail)\n");
}

TEST(TimelineText, LongDetailsAreCutOutsideUtf8Sequences) {
    TimelineEvent e;
    e.boundary = Boundary::AtHost;
    e.name = "n";
    e.detail = "ab\xc2\xb5\xc2\xb5";  // "abµµ"; width 3 falls inside the first µ
    // Cutting at byte 3 would split the first µ after its lead byte 0xC2. The cut backs up to "ab"
    // and appends " ...".
    EXPECT_EQ(printed({e}, true, 3), "     0.000 ms  host           ab ...\n");
    EXPECT_EQ(printed({e}, true, 0), "     0.000 ms  host           ab\xc2\xb5\xc2\xb5\n");
}

TEST(TimelineXml, TextIsEscapedAndMadeValid) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the Unicode replacement character, is what xmlText puts in place of anything that is
    // not a valid XML character.
    const std::string replacement = "\xef\xbf\xbd";
    // Invalid input is replaced byte by byte: the two-byte overlong NUL gives two replacements,
    // the three-byte surrogate three, and the truncated sequence two.
    const Case cases[] = {
        {"plain", "plain"},
        {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;"},
        {"\xc2\xb5-law \xe2\x86\x92 A-law", "\xc2\xb5-law \xe2\x86\x92 A-law"},  // µ, →
        {"\xf0\x9f\x93\x9e", "\xf0\x9f\x93\x9e"},                                // 4-byte form
        {"tab\tnew\nline", "tab\tnew\nline"},
        {"bell\x07", "bell" + replacement},                         // control characters
        {"\xff", replacement},                                      // never a UTF-8 byte
        {"\xc0\x80", replacement + replacement},                    // overlong NUL
        {"\xed\xa0\x80", replacement + replacement + replacement},  // a surrogate
        {"\xef\xbf\xbe", replacement},                              // U+FFFE is not an XML char
        {"end\xe2\x86", "end" + replacement + replacement},         // cut-off sequence
        {std::string("nul\0x", 5), "nul" + replacement + "x"},
    };
    // The input is also printed on failure to show which case broke.
    for (const Case& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << c.in;
}

TEST(TimelineSvg, ChartIsWellFormedAndNamesEveryEvent) {
    std::vector<TimelineEvent> events;
    const auto add = [&](Boundary b, std::string name) {
        // Events sit 1 ms apart. Each detail carries '<' and '&', so every tooltip exercises
        // escaping.
        events.push_back(TimelineEvent{std::chrono::microseconds(1000 * (events.size() + 1)), b,
                                       name, name + " <detail & more>"});
    };
    add(Boundary::AtHost, "hal_Init() = 0");
    add(Boundary::HostToHal, "req_PAL_MAKECALL");
    add(Boundary::HalToBoard, "req_TAL_MAKECALL");
    add(Boundary::BoardToHal, "ntf_TAL_CALLOFFERED");
    add(Boundary::HalToHost, "ntf_PAL_CALLOFFERED");
    add(Boundary::AtHal, "[ShimPALMgr L1] Unsupported <event> & \"more\"");
    // The trailing 0xFF is not valid UTF-8, so the chart must show it as U+FFFD; the check below
    // expects exactly that.
    add(Boundary::AtBoard, "line 201001 \xc2\xb5-law \xff");

    // The title contains markup characters, and the reader must still find it as the first title's
    // text after unescaping.
    const std::string svg = renderSvg(events, "a <session> & more", true);
    const testing::SvgContent content = testing::readSvg(svg);
    ASSERT_TRUE(content.wellFormed) << content.error << "\n" << svg;
    EXPECT_EQ(content.root, "svg");
    ASSERT_FALSE(content.titles.empty());
    EXPECT_EQ(content.titles.front(), "a <session> & more");
    for (const char* lane : {"host", "HAL", "board"}) {
        EXPECT_TRUE(testing::drawsText(content, lane)) << lane;
    }
    for (const TimelineEvent& e : events) {
        const std::string shown = e.name == "line 201001 \xc2\xb5-law \xff"
                                      ? "line 201001 \xc2\xb5-law \xef\xbf\xbd"
                                      : e.name;
        EXPECT_TRUE(testing::drawsText(content, shown)) << e.name;
    }
    // Every event's detail is its tooltip.
    bool detailShown = false;
    for (const std::string& title : content.titles) {
        // A tooltip is the boundary label, a colon and the detail, so the exact string checked
        // here includes "host  -> HAL: ".
        if (title == "host  -> HAL: req_PAL_MAKECALL <detail & more>") detailShown = true;
    }
    EXPECT_TRUE(detailShown);
}

// Six rounds reach the fold threshold of five, so with folding on the round is drawn once with "×
// 6". With folding off, all six copies of "a" appear.
TEST(TimelineSvg, RepeatedRoundsAreDrawnOnceWithTheirCount) {
    const auto events = eventsOf("X" + rounds("abc", 6) + "Y");
    const testing::SvgContent folded = testing::readSvg(renderSvg(events, "t", true));
    ASSERT_TRUE(folded.wellFormed) << folded.error;
    EXPECT_TRUE(testing::drawsText(folded, "× 6"));
    const auto count = [](const testing::SvgContent& svg, const std::string& text) {
        return std::count(svg.texts.begin(), svg.texts.end(), text);
    };
    EXPECT_EQ(count(folded, "a"), 1);
    EXPECT_EQ(count(folded, "Y"), 1);

    const testing::SvgContent every = testing::readSvg(renderSvg(events, "t", false));
    ASSERT_TRUE(every.wellFormed) << every.error;
    EXPECT_EQ(count(every, "a"), 6);
    EXPECT_FALSE(testing::drawsText(every, "× 6"));
}

TEST(TimelineSvg, AnEmptySessionIsStillAChart) {
    // No events and an empty title must still give well-formed SVG that draws the lane labels.
    const testing::SvgContent content = testing::readSvg(renderSvg({}, "", true));
    EXPECT_TRUE(content.wellFormed) << content.error;
    EXPECT_TRUE(testing::drawsText(content, "board"));
}

// Nearest rank takes the value at rank ceil(p/100 × n) after sorting. For {3,1,2}, p50 gives rank
// ceil(1.5) = 2, the value 2, and p99 gives rank ceil(2.97) = 3, the value 3. An empty list gives
// 0.
TEST(TimelineStats, NearestRankPercentiles) {
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
    EXPECT_EQ(percentile({}, 50), 0.0);
    EXPECT_EQ(percentile({7.5}, 50), 7.5);
    EXPECT_EQ(percentile({7.5}, 99), 7.5);
    EXPECT_EQ(percentile(hundred, 50), 50.0);
    EXPECT_EQ(percentile(hundred, 99), 99.0);
    EXPECT_EQ(percentile(hundred, 100), 100.0);
    EXPECT_EQ(percentile({3, 1, 2}, 50), 2.0);
    EXPECT_EQ(percentile({3, 1, 2}, 99), 3.0);
}

TEST(TimelineRecord, EventsKeepTheirOrderAndTimesSinceTheStart) {
    // The start is set 5 ms in the past, and event times are measured from that start, so the
    // first event is at least 5 ms.
    Timeline timeline(Timeline::Clock::now() - std::chrono::milliseconds(5));
    timeline.add(Boundary::HostToHal, "first", "first(...)");
    timeline.add(Boundary::HalToHost, "second", "second(...)");
    const auto events = timeline.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "first");
    EXPECT_EQ(events[1].boundary, Boundary::HalToHost);
    EXPECT_GE(events[0].at, std::chrono::milliseconds(5));
    EXPECT_LE(events[0].at, events[1].at);
}

}  // namespace
}  // namespace sim
