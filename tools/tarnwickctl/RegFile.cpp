/*
 * Reads and writes Windows registry export files, holding all text internally as UTF-8 bytes.
 * parseRegFile picks the encoding from the byte-order mark, turns the bytes into UTF-8 text and
 * hands it to Parser, which splits it into lines, checks the header and builds a RegFileDocument
 * whose keys each own their values. writeRegFile checks every key path and value name before
 * writing anything, then emits a version 5 header, key lines and value lines, and encodes the
 * result as little-endian UTF-16 with a byte-order mark. Bytes that are not valid UTF-8 travel
 * through UTF-16 as lone units 0xDC80–0xDCFF, so toUtf16 and fromUtf16 give them back unchanged.
 */
#include "RegFile.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace tarnwick::ctl {

namespace {

// Header of a Unicode file; when parsing, it makes hex text data be read as UTF-16.
constexpr const char* kVersion5 = "Windows Registry Editor Version 5.00";
// Header of an older file, whose hex text data is kept as raw bytes.
constexpr const char* kVersion4 = "REGEDIT4";
// Wrap hexadecimal data before a line would pass this many characters, as the Windows tools do.
constexpr std::size_t kLineWidth = 80;

// Encodes one code point as one to four UTF-8 bytes, e.g. U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6)
// then 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0 when invalid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& c) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    char32_t min;
    // Each branch keeps the lead byte's payload bits and the smallest code point that length may
    // carry, so overlong forms can be rejected below.
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid rather than read past the end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values beyond U+10FFFF,
    // and surrogate code points.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// Little-endian UTF-16 bytes of the text with no terminator added, e.g. "A" gives 41 00; a NUL
// byte in the text becomes 00 00.
std::vector<BYTE> utf16Bytes(std::string_view text) {
    std::vector<BYTE> bytes;
    for (char16_t unit : toUtf16(text)) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

// Only backslash and double quote are escaped, matching the two escapes Parser::quotedText
// accepts.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Data that a quoted string shows exactly: one NUL, at the end, and no line breaks.
bool plainString(const std::vector<BYTE>& data) {
    // The last byte must be the terminating NUL that the parser adds back after a quoted string,
    // so writing and reading again keeps the data byte for byte.
    if (data.empty() || data.back() != 0) return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0 || data[i] == '\r' || data[i] == '\n') return false;
    }
    return true;
}

// out holds the value's line so far (its name and "=").
void appendHex(std::string& out, const std::string& prefix, const std::vector<BYTE>& data) {
    static const char digits[] = "0123456789abcdef";
    std::size_t lineStart = 0;
    out += prefix;
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        if (i + 1 < data.size()) {
            out += ',';
            // The line so far is out.size() - lineStart characters; it breaks once that passes 75,
            // leaving room for one more "xx," and the backslash, so no line reaches 80 characters.
            if (out.size() - lineStart + 3 > kLineWidth - 2) {
                out += "\\\r\n  ";
                // lineStart sits before the two-space indent, so the indent counts toward the next
                // line's width.
                lineStart = out.size() - 2;
            }
        }
    }
}

// Builds one value line for writeRegFile; @ stands for the unnamed default value and "-" asks for
// the value to be removed.
std::string valueLine(const RegFileValue& value) {
    std::string line = value.name.empty() ? "@" : quoted(value.name);
    line += '=';
    if (value.remove) return line + "-";
    char buffer[32];
    switch (value.type) {
        case REG_SZ:
            if (plainString(value.data)) {
                return line + quoted(std::string(value.data.begin(), value.data.end() - 1));
            }
            // A string with inner NULs, line breaks or no terminator is written as hex(1): of its
            // UTF-16 bytes, which a version 5 parse turns back into the same UTF-8 bytes.
            appendHex(line,
                      "hex(1):", utf16Bytes(std::string(value.data.begin(), value.data.end())));
            return line;
        case REG_EXPAND_SZ:
        case REG_MULTI_SZ:
            // Expandable and multi strings are always written as hex with their type in
            // hexadecimal, holding UTF-16 bytes of the stored data.
            std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
            appendHex(line, buffer, utf16Bytes(std::string(value.data.begin(), value.data.end())));
            return line;
        case REG_DWORD:
            if (value.data.size() == 4) {
                DWORD number = 0;
                std::memcpy(&number, value.data.data(), 4);
                // Eight zero-padded lowercase digits, e.g. 255 gives dword:000000ff.
                std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
                return line + buffer;
            }
            // A DWORD whose data is not exactly four bytes cannot be shown as dword:, so it falls
            // through to the generic form.
            break;
        case REG_BINARY:
            appendHex(line, "hex:", value.data);
            return line;
        default:
            break;
    }
    // Any other type keeps its raw bytes under hex(N):, with N the type number in hexadecimal.
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    appendHex(line, buffer, value.data);
    return line;
}

// Strips only spaces and tabs; an all-blank string gives an empty one.
std::string trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes isHex already accepted c.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Why a key path cannot be held as written, or nothing: a NUL or line break, too many levels
// below the root, or a name that is too long.
std::optional<std::string> keyPathProblem(std::string_view path) {
    // The view is built with length 3 so the NUL itself is one of the characters searched for.
    if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return std::string(path.find('\0') != std::string_view::npos ? "a NUL character"
                                                                     : "a line break");
    }
    std::size_t levels = 0;
    // Counting starts at the first backslash, so the root name is neither measured nor counted as
    // a level.
    std::size_t start = path.find('\\');
    while (start != std::string_view::npos) {
        std::size_t end = path.find('\\', start + 1);
        // Length of the segment between this backslash and the next one or the end of the path.
        std::size_t length = (end == std::string_view::npos ? path.size() : end) - start - 1;
        if (length > kMaxFileKeyNameBytes) {
            return "a key name of " + std::to_string(length) + " bytes (at most " +
                   std::to_string(kMaxFileKeyNameBytes) + ")";
        }
        // Empty segments, from a doubled or trailing backslash, pass the length check but add no
        // level; "HKCU\A\\B" has two levels.
        if (length > 0 && ++levels > kMaxFileKeyDepth) {
            return "more than " + std::to_string(kMaxFileKeyDepth) + " levels below the root";
        }
        start = end;
    }
    return std::nullopt;
}

std::optional<std::string> valueNameProblem(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::string("a NUL character");
    if (name.find_first_of("\r\n") != std::string_view::npos) return std::string("a line break");
    return std::nullopt;
}

// Compares the part before the first backslash, upper-cased, with the only four accepted roots; a
// path without a backslash is compared whole.
bool knownRoot(std::string_view path) {
    std::string root(path.substr(0, path.find('\\')));
    for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return root == "HKEY_LOCAL_MACHINE" || root == "HKLM" || root == "HKEY_CURRENT_USER" ||
           root == "HKCU";
}

// Parses the text of one file in a single parse() call; lines_ is filled there and unicode_ is set
// by the header before any value is read.
class Parser {
  public:
    Parser(std::string text) : text_(std::move(text)) {}

    RegFileDocument parse() {
        splitLines();
        std::size_t i = 0;
        while (i < lines_.size() && trimmed(lines_[i]).empty()) ++i;
        // Errors report 1-based line numbers, hence i + 1 here and below.
        if (i == lines_.size()) throw RegFileError(1, "the file is empty");
        std::string header = trimmed(lines_[i]);
        if (header == kVersion5) {
            unicode_ = true;
        } else if (header == kVersion4) {
            unicode_ = false;
        } else {
            throw RegFileError(
                i + 1,
                std::string("not a registry file: the first line must be \"") + kVersion5 + "\"");
        }
        RegFileDocument document;
        for (++i; i < lines_.size(); ++i) {
            std::size_t lineNumber = i + 1;
            std::string line = trimmed(lines_[i]);
            // Lines starting with ';' are comments.
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                document.keys.push_back(keyLine(line, lineNumber));
                continue;
            }
            // A value may continue over lines that end with a backslash.
            while (!line.empty() && line.back() == '\\' && i + 1 < lines_.size()) {
                line.pop_back();
                // The merged value keeps the number of its first line for any error, and a
                // backslash on the file's last line stays in the data.
                line += trimmed(lines_[++i]);
            }
            if (document.keys.empty()) {
                throw RegFileError(lineNumber, "a value comes before any [key] line");
            }
            document.keys.back().values.push_back(valueLine(line, lineNumber));
        }
        return document;
    }

  private:
    // Splitting at '\n' and dropping one trailing '\r' accepts both CRLF and LF endings; start <=
    // size means a text ending in a newline yields a final empty line.
    void splitLines() {
        std::size_t start = 0;
        while (start <= text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            std::string line = text_.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(line);
            start = end + 1;
        }
    }

    RegFileKey keyLine(const std::string& line, std::size_t lineNumber) {
        // line[0] is '[' here, so a lone "[" fails this check before substr could misbehave.
        if (line.back() != ']') throw RegFileError(lineNumber, "a key line must end with ']'");
        RegFileKey key;
        std::string path = line.substr(1, line.size() - 2);
        // A leading '-' after '[' marks the key for removal; "[-]" still fails as empty.
        if (!path.empty() && path[0] == '-') {
            key.remove = true;
            path.erase(0, 1);
        }
        if (path.empty()) throw RegFileError(lineNumber, "the key name is empty");
        if (!knownRoot(path)) {
            throw RegFileError(lineNumber, "unsupported root key in \"" + path +
                                               "\" (use HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
        }
        if (auto problem = keyPathProblem(path)) {
            throw RegFileError(lineNumber, "the key path has " + *problem);
        }
        key.path = path;
        return key;
    }

    // Reads a quoted string starting at line[pos] (the opening quote); pos ends after it.
    static std::string quotedText(const std::string& line, std::size_t& pos,
                                  std::size_t lineNumber) {
        std::string out;
        for (++pos; pos < line.size(); ++pos) {
            char c = line[pos];
            if (c == '"') {
                ++pos;
                return out;
            }
            if (c == '\\') {
                // Any other character after a backslash, or a backslash at the very end, is
                // rejected.
                if (pos + 1 >= line.size() || (line[pos + 1] != '\\' && line[pos + 1] != '"')) {
                    throw RegFileError(lineNumber,
                                       "invalid escape in a quoted string (only \\\\ and \\\")");
                }
                c = line[++pos];
            }
            out += c;
        }
        throw RegFileError(lineNumber, "a quoted string is not closed");
    }

    // Reads comma-separated bytes of one or two hex digits with blanks around them, e.g. " 0a, f
    // ,ff" gives 0a 0f ff; blank text gives no bytes.
    static std::vector<BYTE> hexBytes(const std::string& text, std::size_t lineNumber) {
        std::vector<BYTE> bytes;
        std::size_t pos = 0;
        auto skipBlanks = [&] {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        };
        skipBlanks();
        if (pos == text.size()) return bytes;
        while (true) {
            skipBlanks();
            std::size_t start = pos;
            while (pos < text.size() && isHex(text[pos]) && pos - start < 2) ++pos;
            // No digit, as in "0a,,ff", or a third digit in a row, as in "0ab", is an error.
            if (pos == start || (pos < text.size() && isHex(text[pos]))) {
                throw RegFileError(lineNumber, "hexadecimal data must be bytes like 0a,ff,...");
            }
            int value = 0;
            for (std::size_t k = start; k < pos; ++k) value = value * 16 + hexValue(text[k]);
            bytes.push_back(static_cast<BYTE>(value));
            skipBlanks();
            if (pos == text.size()) return bytes;
            if (text[pos] != ',') {
                throw RegFileError(lineNumber, "hexadecimal data must be bytes like 0a,ff,...");
            }
            ++pos;
            skipBlanks();
            if (pos == text.size()) return bytes;  // a trailing comma is tolerated
        }
    }

    RegFileValue valueLine(const std::string& line, std::size_t lineNumber) {
        RegFileValue value;
        std::size_t pos = 0;
        // The line cannot be empty here, because parse skips empty lines.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            value.name = quotedText(line, pos, lineNumber);
            if (value.name.empty()) {
                throw RegFileError(lineNumber, "a value name is empty (write @ for the default)");
            }
            if (auto problem = valueNameProblem(value.name)) {
                throw RegFileError(
                    lineNumber, "the value name \"" + shownName(value.name) + "\" has " + *problem);
            }
        } else {
            throw RegFileError(lineNumber, "expected a [key], a \"value\"=... or @=... line");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            throw RegFileError(lineNumber, "expected '=' after the value name");
        }
        std::string data = trimmed(std::string_view(line).substr(pos + 1));
        if (data == "-") {
            value.remove = true;
            return value;
        }
        if (!data.empty() && data[0] == '"') {
            std::size_t end = 0;
            std::string text = quotedText(data, end, lineNumber);
            if (!trimmed(std::string_view(data).substr(end)).empty()) {
                throw RegFileError(lineNumber, "unexpected text after a quoted string");
            }
            value.type = REG_SZ;
            value.data.assign(text.begin(), text.end());
            // Quoted text is stored as its UTF-8 bytes plus a terminating NUL, the form
            // plainString expects when writing.
            value.data.push_back(0);
            return value;
        }
        std::string lower = data;
        // Lowering a copy makes the dword: and hex prefixes case-insensitive while the digits are
        // still read from data.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("dword:", 0) == 0) {
            std::string digits = trimmed(std::string_view(data).substr(6));
            // At most eight digits means the value always fits in 32 bits without wrapping.
            if (digits.empty() || digits.size() > 8) {
                throw RegFileError(lineNumber, "dword: needs 1 to 8 hexadecimal digits");
            }
            DWORD number = 0;
            for (char c : digits) {
                if (!isHex(c)) throw RegFileError(lineNumber, "dword: needs hexadecimal digits");
                number = number * 16 + static_cast<DWORD>(hexValue(c));
            }
            value.type = REG_DWORD;
            value.data.resize(4);
            // Copies the number in the machine's byte order, the same way the writer reads it
            // back.
            std::memcpy(value.data.data(), &number, 4);
            return value;
        }
        if (lower.rfind("hex", 0) == 0) {
            std::size_t colon = lower.find(':');
            if (colon == std::string::npos) throw RegFileError(lineNumber, "hex data needs ':'");
            // "hex:" leaves an empty kind and means binary data; "hex(2):" gives "(2)".
            std::string kind = lower.substr(3, colon - 3);
            if (kind.empty()) {
                value.type = REG_BINARY;
            } else {
                // A length of at most 10 allows eight digits inside the parentheses, so the type
                // fits a DWORD; "()" is too short.
                if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
                    kind.size() > 10) {
                    throw RegFileError(lineNumber, "hex data type must be written hex(N):");
                }
                DWORD type = 0;
                for (std::size_t k = 1; k + 1 < kind.size(); ++k) {
                    if (!isHex(kind[k])) {
                        throw RegFileError(lineNumber, "hex data type must be hexadecimal");
                    }
                    type = type * 16 + static_cast<DWORD>(hexValue(kind[k]));
                }
                value.type = type;
            }
            value.data = hexBytes(data.substr(colon + 1), lineNumber);
            bool text =
                value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
            // Version 5 text data is UTF-16LE and is converted to UTF-8 so it matches quoted
            // strings; a trailing 00 00 becomes one NUL byte. Older files keep the bytes as
            // written.
            if (text && unicode_) {
                if (value.data.size() % 2 != 0) {
                    throw RegFileError(lineNumber,
                                       "text data in a version 5 file must be UTF-16 "
                                       "(an even number of bytes)");
                }
                std::u16string units;
                for (std::size_t k = 0; k < value.data.size(); k += 2) {
                    units.push_back(
                        static_cast<char16_t>(value.data[k] | (value.data[k + 1] << 8)));
                }
                std::string converted = fromUtf16(units);
                value.data.assign(converted.begin(), converted.end());
            }
            return value;
        }
        throw RegFileError(lineNumber, "unknown value data \"" + data +
                                           "\" (expected \"text\", dword:, hex: or hex(N):)");
    }

    std::string text_;
    std::vector<std::string> lines_;
    // Set from the header in parse() before any value line is read.
    bool unicode_ = true;
};

}  // namespace

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = decodeUtf8(text, i, c);
        if (length == 0) {
            // An invalid byte, always 0x80 or above here, becomes 0xDC00 | byte, e.g. 0xFF gives
            // 0xDCFF, so fromUtf16 can restore it.
            out.push_back(static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        // Code points above the BMP become a surrogate pair, e.g. U+1F600 gives 0xD83D 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one combines, e.g. 0xD83D 0xDE00 gives U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c & 0xFF);  // a byte that was not valid UTF-8
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Other unpaired surrogates become U+FFFD.
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Makes names readable in error messages: CR, LF and NUL get names and other control bytes show in
// hex, e.g. 0x1B as <0x1b>.
std::string shownName(std::string_view name) {
    std::string shown;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "<CR>";
        } else if (c == '\n') {
            shown += "<LF>";
        } else if (c == '\0') {
            shown += "<NUL>";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<0x%02x>", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string writeRegFile(const RegFileDocument& document) {
    std::string text = std::string(kVersion5) + "\r\n\r\n";
    for (const auto& key : document.keys) {
        // Every key and value name is checked before any output, so a bad entry throws instead of
        // leaving a partial file.
        if (auto problem = keyPathProblem(key.path)) {
            throw RegFileUnwritable(key.path, "the key " + shownName(key.path) + " has " +
                                                  *problem +
                                                  ", which a registry file cannot carry");
        }
        for (const auto& value : key.values) {
            if (auto problem = valueNameProblem(value.name)) {
                throw RegFileUnwritable(key.path, "the value \"" + shownName(value.name) +
                                                      "\" of the key " + shownName(key.path) +
                                                      " has " + *problem +
                                                      " in its name, which a registry file "
                                                      "cannot carry");
            }
        }
    }
    for (const auto& key : document.keys) {
        // A key marked for removal is written as [-path], and its values are still written beneath
        // it.
        text += key.remove ? "[-" + key.path + "]\r\n" : "[" + key.path + "]\r\n";
        for (const auto& value : key.values) text += valueLine(value) + "\r\n";
        // A blank line follows each key's block.
        text += "\r\n";
    }
    // The output is always little-endian UTF-16 with a byte-order mark, whatever encoding was
    // read.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : toUtf16(text)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

RegFileDocument parseRegFile(std::string_view bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The two-byte mark plus whole units always gives an even size.
        if (bytes.size() % 2 != 0) {
            throw RegFileError(1, "the UTF-16 file has an odd number of bytes");
        }
        std::u16string units;
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        text = fromUtf16(units);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        throw RegFileError(1, "UTF-16 big-endian files are not supported");
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        // A UTF-8 byte-order mark is dropped; text without any mark is passed on as bytes,
        // whichever header it has.
        text = std::string(bytes.substr(3));
    } else {
        text = std::string(bytes);
    }
    return Parser(std::move(text)).parse();
}

}  // namespace tarnwick::ctl
