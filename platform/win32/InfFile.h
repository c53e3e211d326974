// A reader for the plain subset of the INF format that driver packages of this system use.
//
// A file is a list of sections "[name]" holding lines "key = field, field, ..." or
// "field, field, ...". Section names and keys compare without regard to case; a section that
// appears twice has the lines of both. ';' starts a comment outside double quotes; inside quotes
// "" stands for one quote; a '\' at the end of a line (outside quotes) continues it on the next.
// Unquoted white space around fields is dropped. %name% is replaced by the value of name in the
// [Strings] section (without regard to case), %% by one '%'; other %...% text (such as the
// directory ids %12%) stays as it is, and replacements are not themselves searched again; all
// replacements together may add at most four times the file's size (at least 64 KiB).
//
// Everything is bounded: a file of more than kMaxFileSize bytes, a NUL byte, a UTF-16 file, a
// line of more than kMaxLineLength characters, a section name of more than 255 characters, a
// malformed section line or content before the first section is refused with an InfError that
// carries the Win32 (setupapi.h) error code and the line number.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::win32::inf {

constexpr std::size_t kMaxFileSize = 1024 * 1024;
constexpr std::size_t kMaxLineLength = 4096;
constexpr std::size_t kMaxSectionNameLength = 255;

class InfError : public std::runtime_error {
  public:
    InfError(DWORD code, std::size_t line, const std::string& what)
        : std::runtime_error(what), code_(code), line_(line) {}
    DWORD code() const { return code_; }
    std::size_t line() const { return line_; }

  private:
    DWORD code_;
    std::size_t line_;
};

struct Line {
    bool hasKey = false;
    std::string key;
    std::vector<std::string> fields;
    std::size_t number = 0;  // of the line's first physical line, from 1
};

struct Section {
    std::string name;
    std::vector<Line> lines;
};

class InfFile {
  public:
    // Throws InfError.
    static InfFile parse(std::string_view text);

    const Section* section(std::string_view name) const;
    // The first line of the section with that key, or null.
    const Line* line(std::string_view section, std::string_view key) const;
    // The first field of that line (empty text when the line has no field).
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    const std::vector<Section>& sections() const { return sections_; }

  private:
    std::vector<Section> sections_;
};

// Comparison of ASCII text without regard to case.
bool sameText(std::string_view a, std::string_view b);

}  // namespace tarnwick::win32::inf
