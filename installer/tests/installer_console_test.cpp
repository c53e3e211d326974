// System errors as install prints them: the system's text, wrapped at 80 columns.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>

#include "Console.h"

namespace tarnwick::installer {
namespace {

// Every wrapped line, the last included, ends in a newline.
TEST(WrapAt80, BreaksAtTheLastBlankOrHardWithoutOne) {
    // 79 and 80 characters put a blank just inside or just past the 80th column.
    const std::string x79(79, 'x');
    const std::string x80(80, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string wrapped;
    };
    // In "blank at the 80th character", 79 x then a blank breaks at that blank and drops it. With
    // 80 x the blank comes too late: the line breaks hard after 80, and the blank opens the next
    // line.
    const Case cases[] = {
        {"short", "name: text", "name: text\n"},
        {"exactly 80", x80, x80 + "\n"},
        {"81 without blank: hard break after 80", x80 + "y", x80 + "\ny\n"},
        {"250 without blank", std::string(250, 'z'),
         std::string(80, 'z') + "\n" + std::string(80, 'z') + "\n" + std::string(80, 'z') + "\n" +
             std::string(10, 'z') + "\n"},
        {"blank at the 80th character", x79 + " tail", x79 + "\ntail\n"},
        {"blank at the 81st character is too late", x80 + " tail", x80 + "\n tail\n"},
        {"last blank before the 80th character", "aaa bbb " + std::string(75, 'c'),
         "aaa bbb\n" + std::string(75, 'c') + "\n"},
        {"a blank at the start does not count", " " + std::string(85, 'd'),
         " " + std::string(79, 'd') + "\n" + std::string(6, 'd') + "\n"},
        {"lines already broken are wrapped one by one", "first\n" + x80 + "y",
         "first\n" + x80 + "\ny\n"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the message, since all cases share one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapAt80(c.text), c.wrapped);
    }
}

TEST(PrintSystemError, NameAndSystemTextWrapped) {
    std::istringstream in;
    std::ostringstream out, err;
    Console console(in, out, err);
    // Everything goes to err. The last check confirms out stays empty.
    PrintSystemError(console, "OpenKey - Memory manager", ERROR_ACCESS_DENIED);
    SetLastError(ERROR_FILE_NOT_FOUND);
    PrintSystemError(console, "CopyFile", 0);  // 0: the last error
    // A code with no system text is shown in hex with "(not found)".
    PrintSystemError(console, "Shutting down", 0x12345678);
    PrintSystemError(console, std::string(240, 'n'), ERROR_INVALID_PARAMETER);
    // The whole line is cut to 250 characters, then wrapped.
    const std::string cut = std::string(240, 'n') + ": The para";
    // The line is 240 n plus ": " plus "The para", which makes 250 characters. It has no blank
    // within the first 80, so it is cut hard into 80, 80, 80 and 10.
    EXPECT_EQ(err.str(),
              "OpenKey - Memory manager: Access is denied.\n"
              "CopyFile: The system cannot find the file specified.\n"
              "Shutting down: Error code 0x12345678 (not found)\n" +
                  cut.substr(0, 80) + "\n" + cut.substr(80, 80) + "\n" + cut.substr(160, 80) +
                  "\n" + cut.substr(240, 10) + "\n");
    EXPECT_EQ(out.str(), "");
}

TEST(PrintSystemError, LongSystemTextsAreCutTo200Characters) {
    std::istringstream in;
    std::ostringstream out, err;
    Console console(in, out, err);
    PrintSystemError(console, "RegOpenKeyEx", ERROR_REGISTRY_CORRUPT);
    std::string printed = err.str();
    std::string joined;
    // Newlines become blanks so the prefix can be compared across line breaks.
    for (char c : printed) joined += c == '\n' ? ' ' : c;
    // "RegOpenKeyEx: " and 200 characters of the text; every line at most 80 long.
    EXPECT_EQ(joined.rfind("RegOpenKeyEx: The registry is corrupted.", 0), 0u);
    // 14 characters of prefix plus 200 of text, with room for up to 4 newlines from wrapping.
    EXPECT_LE(printed.size(), std::string("RegOpenKeyEx: ").size() + 200 + 4);
    std::size_t start = 0;
    while (start < printed.size()) {
        std::size_t end = printed.find('\n', start);
        // Every printed line must end in a newline, or the loop could not step past it.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 80u);
        start = end + 1;
    }
}

TEST(Console, OneLineIsOneAnswer) {
    // The answers cover a CRLF ending, a 401-character line, and a last line with no newline.
    std::istringstream in("first\r\n" + std::string(400, 'a') + "b\nthird\nlast-without-break");
    std::ostringstream out, err;
    Console console(in, out, err);
    EXPECT_EQ(console.ask("1? "), "first");
    // The 401-character line comes back as 299 characters. The rest of it is dropped, because the
    // next answer is "third".
    EXPECT_EQ(console.ask("2? "), std::string(299, 'a'));
    EXPECT_EQ(console.ask("3? "), "third");
    EXPECT_EQ(console.ask("4? "), "last-without-break");
    std::string answer;
    // At end of input, tryAsk answers false and ask throws EndOfInput. Both prompts are still
    // printed.
    EXPECT_FALSE(console.tryAsk("5? ", answer));
    EXPECT_THROW(console.ask("6? "), EndOfInput);
    EXPECT_EQ(out.str(), "1? 2? 3? 4? 5? 6? ");
}

}  // namespace
}  // namespace tarnwick::installer
