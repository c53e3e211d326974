// The console of install: answers read line by line, output and error streams, and the printing
// of system errors.
#pragma once

#include <windows.h>

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace tarnwick::installer {

// The input ended before a question was answered.
class EndOfInput : public std::runtime_error {
  public:
    EndOfInput() : std::runtime_error("end of input") {}
};

class Console {
  public:
    // An answer is one line of at most this many characters; the rest of a longer line is
    // dropped, so that it never becomes the answer to the next question.
    static constexpr std::size_t kMaxAnswer = 299;

    Console(std::istream& in, std::ostream& out, std::ostream& err)
        : in_(in), out_(out), err_(err) {}

    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

    // Prints prompt and reads the answer (without its line break). Throws EndOfInput.
    std::string ask(const std::string& prompt);
    // As ask, but returns false instead of throwing when the input has ended.
    bool tryAsk(const std::string& prompt, std::string& answer);

  private:
    bool readLine(std::string& line);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
};

// Writes "name: text" for the system's text of code (0: the calling thread's last error) to the
// error stream, broken into lines of at most 80 characters: at the last blank at or before the
// 80th character, or after the 80th character when the line has no blank there. The text is cut
// to 200 characters, the whole to 250.
void PrintSystemError(Console& console, const std::string& name, DWORD code);

// The line breaking of PrintSystemError, on its own: text ends with a line break afterwards.
std::string WrapAt80(const std::string& text);

}  // namespace tarnwick::installer
