/*
 * Reads answers from the console's input one line at a time and writes system error text to its
 * error stream. ask and tryAsk print the prompt and flush it, so it shows before input is awaited,
 * then hand over to readLine; ask turns the end of input into EndOfInput. PrintSystemError builds
 * one "name: text" line from the system's message for an error code and breaks it into lines
 * through WrapAt80 before writing it.
 */
#include "Console.h"

#include <cstdio>
#include <istream>
#include <ostream>

namespace tarnwick::installer {

namespace {

constexpr std::size_t kMaxSystemText = 200;
constexpr std::size_t kMaxErrorLine = 250;
constexpr std::size_t kLineWidth = 80;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Reads characters up to and including the line break and keeps only the first kMaxAnswer of them.
// It returns false only when not even one character could be read, so a last line without a break
// still counts as an answer. Example: 350 characters and a break give the first 299, and the next
// call starts on the following line.
bool Console::readLine(std::string& line) {
    line.clear();
    bool any = false;
    char c = 0;
    while (in_.get(c)) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxAnswer) line += c;
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::string Console::ask(const std::string& prompt) {
    std::string answer;
    if (!tryAsk(prompt, answer)) throw EndOfInput();
    return answer;
}

bool Console::tryAsk(const std::string& prompt, std::string& answer) {
    out_ << prompt << std::flush;
    return readLine(answer);
}

// Splits the text at its line breaks and wraps each piece. The blank a line is broken at is
// dropped, and a final line break adds no empty line. Example: a 100-character line whose last
// blank within the first 80 is at index 60 gives 60 characters, a break, then the 39 after the
// blank.
std::string WrapAt80(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (line.size() > kLineWidth) {
            std::size_t cut = std::string::npos;
            // Searches from the 80th character down to the second, so a blank at index 0 is never
            // chosen.
            for (std::size_t i = kLineWidth - 1; i > 0; --i) {
                if (isBlank(line[i])) {
                    cut = i;
                    break;
                }
            }
            if (cut == std::string::npos) {
                // No blank to break at: break the word itself after the 80th character.
                out += line.substr(0, kLineWidth) + "\n";
                line.erase(0, kLineWidth);
            } else {
                out += line.substr(0, cut) + "\n";
                line.erase(0, cut + 1);
            }
        }
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

void PrintSystemError(Console& console, const std::string& name, DWORD code) {
    // Read first, before any other call can replace the thread's last error.
    if (code == 0) code = GetLastError();
    std::string text;
    LPSTR buffer = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer),
        0, nullptr);
    if (length != 0 && buffer != nullptr) {
        // FormatMessageA allocated the buffer, so it is freed with LocalFree once the text is
        // copied.
        text.assign(buffer, length);
        LocalFree(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.size() > kMaxSystemText) text.resize(kMaxSystemText);
    } else {
        char fallback[64];
        // A DWORD is unsigned long on Windows and unsigned int elsewhere: the cast fits both.
        std::snprintf(fallback, sizeof fallback, "Error code 0x%lX (not found)",
                      static_cast<unsigned long>(code));
        text = fallback;
    }
    std::string line = name + ": " + text;
    if (line.size() > kMaxErrorLine) line.resize(kMaxErrorLine);
    console.err() << WrapAt80(line) << std::flush;
}

}  // namespace tarnwick::installer
