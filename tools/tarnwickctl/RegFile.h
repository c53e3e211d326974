// Registry files in the format of "Windows Registry Editor Version 5.00" (and the older
// "REGEDIT4"), as the administrator's tools of Windows write and read them.
//
// Text in the store is this system's multibyte text (UTF-8); a version 5 file is UTF-16LE. Bytes
// that are not valid UTF-8 travel through the file as the UTF-16 code units U+DC80..U+DCFF, so
// that every value comes back byte for byte.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ctl {

struct RegFileValue {
    std::string name;  // empty for the default value ("@")
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool remove = false;  // "name"=- : delete the value
};

struct RegFileKey {
    std::string path;     // as written between the brackets, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\X"
    bool remove = false;  // [-path] : delete the key with everything below it
    std::vector<RegFileValue> values;
};

struct RegFileDocument {
    std::vector<RegFileKey> keys;
};

// A file that cannot be read; line counts from 1.
class RegFileError : public std::runtime_error {
  public:
    RegFileError(std::size_t line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
    std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

// A document that no file can carry exactly; what() names the key (and value) in question.
class RegFileUnwritable : public std::runtime_error {
  public:
    RegFileUnwritable(std::string key, const std::string& message)
        : std::runtime_error(message), key_(std::move(key)) {}
    // The key's path as the document gives it.
    const std::string& key() const { return key_; }

  private:
    std::string key_;
};

// What a file can carry, and the store can hold: at most this many key names below the root,
// each of at most this many bytes (of this system's text).
constexpr std::size_t kMaxFileKeyDepth = 512;
constexpr std::size_t kMaxFileKeyNameBytes = 255;

// The file's bytes as the Windows tools write them: UTF-16LE with a byte order mark, CRLF line
// ends, long hexadecimal data wrapped with a trailing backslash. Every document that it writes
// reads back equal; it throws RegFileUnwritable for one that would not: a key or value name with
// a line break (CR or LF) or a NUL, a key deeper than kMaxFileKeyDepth or a key name longer than
// kMaxFileKeyNameBytes.
std::string writeRegFile(const RegFileDocument& document);

// Reads a version 5 file in UTF-16LE (with its byte order mark) or UTF-8, or a REGEDIT4 file.
// Throws RegFileError naming the line for anything it does not understand, and for names the
// store cannot hold as written (a NUL or a CR in a name, the limits above); nothing is guessed.
RegFileDocument parseRegFile(std::string_view bytes);

// A name as an error message shows it: control characters as <CR>, <LF>, <NUL> or <0xNN>, so
// that the message stays one line.
std::string shownName(std::string_view name);

// UTF-8 to UTF-16 and back, keeping invalid bytes as described above.
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

}  // namespace tarnwick::ctl
