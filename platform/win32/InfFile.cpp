/*
 * Turns INF text into sections of keyed or unkeyed lines of fields, then applies [Strings]
 * substitutions. parse first checks size, encoding and NUL bytes, then splits the text into
 * numbered physical lines and walks them once. A section header selects or creates the Section
 * that later lines go to. Every other line is cut into fields by a character loop that tracks
 * quoting, comments, the key '=' and '\' continuations, with a FieldBuilder collecting each field.
 * Only after all sections exist are %name% references replaced, so [Strings] may appear anywhere
 * in the file.
 */
#include "InfFile.h"

#include <setupapi.h>

#include <algorithm>

namespace tarnwick::win32::inf {

namespace {

// ASCII only: bytes outside 'a'..'z', including those above 0x7F, are returned unchanged, so
// sameText folds only English letters.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// No '\n' here because splitLines already cut on it; '\r' counts as blank, so CRLF line ends
// vanish in trim and at the ends of fields.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return std::string(text.substr(start, end - start));
}

// A physical line, without its line break.
struct RawLine {
    std::string_view text;
    std::size_t number;
};

// Splits on '\n' only and numbers lines from 1. The loop runs while start <= size, so text ending
// in '\n' yields a last empty line and empty text yields one empty line: "a\nb\n" gives "a" (1),
// "b" (2) and "" (3). Each view points into text, which must outlive the result; an overlong line
// throws before it is stored.
std::vector<RawLine> splitLines(std::string_view text) {
    std::vector<RawLine> lines;
    std::size_t number = 1;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.size() > kMaxLineLength) {
            throw InfError(ERROR_GENERAL_SYNTAX, number,
                           "line " + std::to_string(number) + " is longer than " +
                               std::to_string(kMaxLineLength) + " characters");
        }
        lines.push_back({line, number});
        ++number;
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

// One field being read: leading unquoted blanks are skipped, trailing ones dropped at the end.
struct FieldBuilder {
    std::string text;
    std::size_t keep = 0;  // length up to the last character that is not an unquoted blank
    bool started = false;

    // Unquoted blanks before the first real character are skipped. Later blanks are stored, but
    // keep advances only on quoted or non-blank characters, so take drops unquoted trailing blanks
    // while inner ones stay: ' a b  ' gives "a b", and '"x " ' gives "x ".
    void add(char c, bool quoted) {
        if (!quoted && !started && blank(c)) return;
        started = true;
        text += c;
        if (quoted || !blank(c)) keep = text.size();
    }
    // Called at both the opening and the closing quote. It marks the field as begun, so an empty
    // pair "" still yields a field, and it keeps everything read up to here.
    void markQuoted() {
        started = true;
        keep = text.size();
    }
    // Cuts the text to keep, hands it over and resets the builder for the next field.
    std::string take() {
        text.resize(keep);
        std::string out = std::move(text);
        text.clear();
        keep = 0;
        started = false;
        return out;
    }
};

}  // namespace

// Unequal lengths differ at once; otherwise the bytes are compared after upper, so "Strings"
// equals "STRINGS".
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

InfFile InfFile::parse(std::string_view text) {
    // Checked on the raw text before any other work, so oversized input is refused without being
    // scanned.
    if (text.size() > kMaxFileSize) {
        throw InfError(ERROR_GENERAL_SYNTAX, 0,
                       "the file is larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    // A UTF-16 byte order mark in either byte order is refused outright; the error names the first
    // line.
    if (text.size() >= 2 &&
        ((text[0] == '\xff' && text[1] == '\xfe') || (text[0] == '\xfe' && text[1] == '\xff'))) {
        throw InfError(ERROR_WRONG_INF_STYLE, 1, "UTF-16 files are not read");
    }
    // A UTF-8 byte order mark is dropped, so a header on the first line starts at its first
    // character and later uses of text.size() no longer count the mark.
    if (text.size() >= 3 && text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos) {
        throw InfError(ERROR_GENERAL_SYNTAX, 0, "the file holds a NUL byte");
    }

    InfFile file;
    std::vector<RawLine> raw = splitLines(text);
    // Points into sections_. It is set again at each header, right after any push_back, so it
    // never survives a reallocation of the vector.
    Section* current = nullptr;
    std::size_t index = 0;
    while (index < raw.size()) {
        const std::size_t number = raw[index].number;
        std::string_view physical = raw[index].text;
        ++index;
        std::string head = trim(physical);
        // Blank lines and lines whose first non-blank character is ';' are dropped without further
        // checks.
        if (head.empty() || head[0] == ';') continue;

        if (head[0] == '[') {
            // The first ']' closes the name, so a name cannot contain ']'; anything after it other
            // than a comment is refused.
            std::size_t close = head.find(']');
            if (close == std::string::npos) {
                throw InfError(
                    ERROR_BAD_SECTION_NAME_LINE, number,
                    "line " + std::to_string(number) + ": no ']' after the section name");
            }
            std::string rest = trim(std::string_view(head).substr(close + 1));
            if (!rest.empty() && rest[0] != ';') {
                throw InfError(ERROR_BAD_SECTION_NAME_LINE, number,
                               "line " + std::to_string(number) + ": text after the section name");
            }
            std::string name = trim(std::string_view(head).substr(1, close - 1));
            if (name.empty()) {
                throw InfError(ERROR_BAD_SECTION_NAME_LINE, number,
                               "line " + std::to_string(number) + ": empty section name");
            }
            if (name.size() > kMaxSectionNameLength) {
                throw InfError(ERROR_SECTION_NAME_TOO_LONG, number,
                               "line " + std::to_string(number) + ": section name too long");
            }
            // A repeated section name, compared without case, selects the existing Section, so its
            // lines join the earlier ones and the first spelling of the name is kept.
            current = nullptr;
            for (auto& section : file.sections_) {
                if (sameText(section.name, name)) current = &section;
            }
            if (current == nullptr) {
                file.sections_.push_back(Section{name, {}});
                current = &file.sections_.back();
            }
            continue;
        }
        // Content lines must follow a header; comments and blank lines before the first header
        // were already skipped.
        if (current == nullptr) {
            throw InfError(ERROR_EXPECTED_SECTION_NAME, number,
                           "line " + std::to_string(number) + ": text before the first section");
        }

        // One logical line: fields, with the key when an unquoted '=' comes first.
        Line line;
        line.number = number;
        FieldBuilder field;
        bool quoted = false;
        std::size_t logicalLength = 0;
        // Fields are read from the untrimmed physical line. On a continuation, rest switches to
        // the next physical line while number stays that of the first.
        std::string_view rest = physical;
        std::size_t pos = 0;
        bool done = false;
        while (!done) {
            if (pos >= rest.size()) {
                // Reached only at the end of the whole logical line, so a quote left open simply
                // ends there and the field keeps what was read.
                quoted = false;  // a quote ends with its line
                done = true;
                break;
            }
            char c = rest[pos];
            if (quoted) {
                if (c == '"') {
                    // Two quotes inside quotes give one literal quote: "a""b" reads as a"b.
                    if (pos + 1 < rest.size() && rest[pos + 1] == '"') {
                        field.add('"', true);
                        pos += 2;
                    } else {
                        quoted = false;
                        field.markQuoted();
                        ++pos;
                    }
                } else {
                    field.add(c, true);
                    ++pos;
                }
                continue;
            }
            switch (c) {
                case ';':
                    done = true;
                    break;
                case '"':
                    quoted = true;
                    field.markQuoted();
                    ++pos;
                    break;
                // Only an '=' before any ',' and before any earlier key makes a key: in "a = b =
                // c" the key is "a" and the field is "b = c", and in "x, y = z" the '=' stays
                // literal.
                case '=':
                    if (!line.hasKey && line.fields.empty()) {
                        line.hasKey = true;
                        line.key = field.take();
                    } else {
                        field.add(c, false);
                    }
                    ++pos;
                    break;
                // Each ',' closes a field, so "a,,b" gives three fields with an empty middle one,
                // and a trailing ',' gives a final empty field.
                case ',':
                    line.fields.push_back(field.take());
                    ++pos;
                    break;
                case '\\': {
                    // A continuation when only blanks (or a comment) follow on this line.
                    std::size_t after = pos + 1;
                    while (after < rest.size() && blank(rest[after])) ++after;
                    // A '\' inside quotes never reaches here, and on the file's last physical line
                    // it stays a literal character. The continued physical line is consumed here,
                    // so the outer loop will not read it again.
                    if ((after >= rest.size() || rest[after] == ';') && index < raw.size()) {
                        logicalLength += rest.size();
                        rest = raw[index].text;
                        ++index;
                        pos = 0;
                        // The limit applies to the joined logical line, with the new physical
                        // line's length added before any of it is read.
                        if (logicalLength + rest.size() > kMaxLineLength) {
                            throw InfError(
                                ERROR_GENERAL_SYNTAX, number,
                                "line " + std::to_string(number) + ": continued line too long");
                        }
                    } else {
                        field.add(c, false);
                        ++pos;
                    }
                    break;
                }
                default:
                    field.add(c, false);
                    ++pos;
                    break;
            }
        }
        // The last field is always pushed, so every stored line has at least one field.
        line.fields.push_back(field.take());
        // A line with no key whose only field is empty, such as one holding just "", is not
        // stored, while a line of just "," keeps two empty fields.
        if (line.hasKey || !(line.fields.size() == 1 && line.fields[0].empty())) {
            current->lines.push_back(std::move(line));
        }
    }

    // %strings%: looked up once, after every section is known.
    const Section* strings = file.section("Strings");
    // Bounds what substitutions may add over the whole file, so that a small file cannot
    // expand into a huge one.
    std::size_t added = 0;
    // For a 10 KiB file the limit is 64 KiB; for a 1 MiB file it is 4 MiB. text.size() is taken
    // after the byte order mark was removed.
    const std::size_t kMaxAdded = std::max<std::size_t>(64 * 1024, 4 * text.size());
    // Scans left to right: %% gives one '%', and a %name% found in [Strings] gives that line's
    // first field. An unknown %name% is copied, and its closing '%' is read again as a possible
    // opener. A '%' with no partner is copied along with the rest. With Y defined as v and X
    // undefined, "%X%Y%" becomes "%Xv".
    auto substitute = [&](const std::string& in) {
        if (in.find('%') == std::string::npos) return in;
        std::string out;
        std::size_t i = 0;
        while (i < in.size()) {
            if (in[i] != '%') {
                out += in[i++];
                continue;
            }
            std::size_t close = in.find('%', i + 1);
            if (close == std::string::npos) {
                out += in.substr(i);
                break;
            }
            std::string name = in.substr(i + 1, close - i - 1);
            if (name.empty()) {
                out += '%';
                i = close + 1;
                continue;
            }
            const Line* found = nullptr;
            if (strings != nullptr) {
                for (const auto& entry : strings->lines) {
                    if (entry.hasKey && sameText(entry.key, name)) {
                        found = &entry;
                        break;
                    }
                }
            }
            if (found != nullptr) {
                const std::string& replacement =
                    found->fields.empty() ? std::string() : found->fields[0];
                // added sums replacement text across every call, so the bound covers the whole
                // file rather than a single field.
                added += replacement.size();
                if (added > kMaxAdded) {
                    throw InfError(ERROR_GENERAL_SYNTAX, 0, "string substitutions grow too large");
                }
                out += replacement;
                i = close + 1;
            } else {
                out += in.substr(i, close - i);
                i = close;  // the closing '%' may open the next reference
            }
        }
        return out;
    };
    for (auto& section : file.sections_) {
        // [Strings] itself is left untouched, so a value holding %name% is not expanded again when
        // it is inserted elsewhere.
        if (sameText(section.name, "Strings")) continue;
        for (auto& line : section.lines) {
            line.key = substitute(line.key);
            for (auto& f : line.fields) f = substitute(f);
        }
    }
    return file;
}

// Because repeated headers were merged during parsing, at most one section can match.
const Section* InfFile::section(std::string_view name) const {
    for (const auto& s : sections_) {
        if (sameText(s.name, name)) return &s;
    }
    return nullptr;
}

// Only keyed lines are searched, and the first matching key wins, so later lines with the same key
// cannot be reached through this call.
const Line* InfFile::line(std::string_view sectionName, std::string_view key) const {
    const Section* s = section(sectionName);
    if (s == nullptr) return nullptr;
    for (const auto& l : s->lines) {
        if (l.hasKey && sameText(l.key, key)) return &l;
    }
    return nullptr;
}

std::optional<std::string> InfFile::value(std::string_view sectionName,
                                          std::string_view key) const {
    const Line* l = line(sectionName, key);
    if (l == nullptr) return std::nullopt;
    return l->fields.empty() ? std::string() : l->fields[0];
}

}  // namespace tarnwick::win32::inf
