/*
 * Formats log lines in one layout (local time stamp, thread id, bracketed filter name, level with
 * its setting, file:line, escaped text) and hands them to stderr, syslog, an appended file or
 * nowhere. Control bytes are escaped by first measuring runs that need no escape with plainRun
 * (SSE2 or eight-byte word tests) and copying those runs whole. LineWriter writes lines straight
 * into a LineBuffer, reusing a TimeStamp that caches the date per second and the whole text per
 * millisecond, plus a four-slot ring of prefixes keyed by thread, Names serial, level, file and
 * line. formatLine builds one line into a std::string without those caches. Output keeps the sink
 * behind a mutex; after processEnding, writeBatch and discards take that mutex only when it is
 * free.
 */
#include "LogOutput.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include "Win32Compat.h"
#else
#include <syslog.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tnwklog {
#ifdef _WIN32
using namespace win32;
#endif
namespace {

// Only 0x00–0x1f and DEL are escaped; bytes 0x80 and above pass through, so UTF-8 text is kept as
// it is.
bool needsEscape(unsigned char u) {
    return u < 0x20 || u == 0x7f;
}

// Writes all of [data, data+size) to fd; false with errno set on failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    // A short write advances past what was written and retries the rest; EINTR retries the same
    // bytes.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that takes nothing would loop for ever, so it is reported as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string errnoText(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(err);
}

}  // namespace

namespace {

// Whether any of eight bytes is below 0x20 or is 0x7f (the bytes that are escaped).
bool anyToEscape(std::uint64_t bytes) {
    // Word tricks on all eight bytes at once. (b - 0x20) & ~b & 0x80 flags a byte below 0x20: for
    // 0x0a, 0x0a-0x20 = 0xea and ~0x0a = 0xf5, so the high bit stays set. For 0x41 the difference
    // 0x21 has no high bit, and for 0xa0 the ~b term clears it. DEL is found by XOR with 0x7f,
    // which turns it into zero, followed by the same test against 1. Borrows may flag extra bytes,
    // but only when some byte really matches, so only the yes/no answer is used.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t below20 = (bytes - kOnes * 0x20) & ~bytes & kHigh;
    const std::uint64_t x = bytes ^ (kOnes * 0x7f);
    const std::uint64_t is7f = (x - kOnes) & ~x & kHigh;
    return (below20 | is7f) != 0;
}

// Length of the leading run of text that needs no escape.
std::size_t plainRun(const char* p, const char* end) {
    const char* start = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte is escaped when min(byte, 0x1f) is the byte itself (below
    // 0x20) or when it is 0x7f.
    if (end - p >= 16) {
        // _mm_min_epu8 compares unsigned: min(v, 0x1f) == v holds just for v <= 0x1f, so 0x20 and
        // 0x80 both give 0x1f and are not flagged.
        const __m128i control = _mm_set1_epi8(0x1f);
        const __m128i del = _mm_set1_epi8(0x7f);
        const auto escaped = [&](const char* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, del))));
        };
        while (end - p >= 16) {
            // Bit i of the movemask is byte i, so the count of trailing zeros is the index of the
            // first escaped byte in this block.
            if (const unsigned mask = escaped(p)) {
                return static_cast<std::size_t>(p - start) +
                       static_cast<std::size_t>(__builtin_ctz(mask));
            }
            p += 16;
        }
        // The text was a whole number of blocks and all plain.
        if (p == end) return static_cast<std::size_t>(p - start);
        // The last sixteen bytes, overlapping what is known to be plain.
        const auto known = static_cast<unsigned>(16 - (end - p));
        if (const unsigned mask = escaped(end - 16) >> known) {
            return static_cast<std::size_t>(p - start) +
                   static_cast<std::size_t>(__builtin_ctz(mask));
        }
        return static_cast<std::size_t>(end - start);
    }
#endif
    // Used without SSE2, or for text shorter than sixteen bytes. memcpy loads the word without
    // alignment or aliasing trouble; a hit only stops the word loop, and the byte loop below finds
    // the exact byte.
    while (end - p >= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        if (anyToEscape(bytes)) break;
        p += 8;
    }
    while (p < end && !needsEscape(static_cast<unsigned char>(*p))) ++p;
    return static_cast<std::size_t>(p - start);
}

}  // namespace

// Example: "a\tb" followed by byte 0x01 becomes a\tb\x01, with every backslash a literal character
// in the output.
void appendEscaped(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // Plain runs are copied whole.
        const char* run = p;
        p += plainRun(p, end);
        if (p > run) out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const auto u = static_cast<unsigned char>(*p++);
        if (u == '\n') {
            out += "\\n";
        } else if (u == '\r') {
            out += "\\r";
        } else if (u == '\t') {
            out += "\\t";
        } else {
            // Two lowercase hex digits, high nibble first: 0x1b gives \x1b and 0x7f gives \x7f.
            static constexpr char kHex[] = "0123456789abcdef";
            const char hex[4] = {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
            out.append(hex, sizeof hex);
        }
    }
}

namespace {
// Only uniqueness matters, so relaxed ordering is enough.
std::atomic<std::uint64_t> g_namesMade{0};
}  // namespace

// The first serial is 1, so a serial is never 0, the default of a Prefix's names field.
Names::Names() : serial(g_namesMade.fetch_add(1, std::memory_order_relaxed) + 1) {}

// Clears first, so it can run again after name or settings change; LineWriter reads only lineName
// and lineSettings. group is not escaped.
void Names::prepare() {
    lineName.clear();
    appendEscaped(lineName, name);
    for (std::size_t level = 0; level < static_cast<std::size_t>(kLevels); ++level) {
        lineSettings[level].clear();
        appendEscaped(lineSettings[level], settings[level]);
    }
}

namespace {

// Decimal text of an unsigned value into out (at least 20 bytes); returns its length.
std::size_t unsignedText(unsigned long long value, char* out) {
    // Digits are produced least significant first, then reversed; the do-while turns 0 into "0".
    // An unsigned long long has at most 20 digits.
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// Decimal text of a value into out (at least 21 bytes); returns its length.
std::size_t decimal(long long value, char* out) {
    if (value >= 0) return unsignedText(static_cast<unsigned long long>(value), out);
    out[0] = '-';
    // Negating in unsigned arithmetic also covers LLONG_MIN, whose signed negation overflows:
    // -9223372036854775808 yields the digits 9223372036854775808.
    return 1 + unsignedText(0ULL - static_cast<unsigned long long>(value), out + 1);
}

void appendDecimal(std::string& out, long long value) {
    char text[24];
    out.append(text, decimal(value, text));
}

void appendUnsigned(std::string& out, unsigned long value) {
    char text[24];
    out.append(text, unsignedText(value, text));
}

// Everything between the time stamp's blank and the text: "12345 [name] 7(SETTING) file.cpp:42 ".
void appendPrefix(std::string& out, unsigned long threadId, std::string_view lineName, int level,
                  std::string_view lineSetting, std::string_view file, int line) {
    appendUnsigned(out, threadId);
    out += " [";
    out += lineName;
    out += "] ";
    appendDecimal(out, level);
    // Without a setting name the level stands alone, as "3 file.cpp:42 ".
    if (!lineSetting.empty()) {
        out.push_back('(');
        out += lineSetting;
        out.push_back(')');
    }
    out.push_back(' ');
    // The file is escaped here, but lineName and lineSetting must arrive already escaped; an empty
    // file is shown as "?".
    appendEscaped(out, file.empty() ? std::string_view("?") : file);
    out.push_back(':');
    appendDecimal(out, line);
    out.push_back(' ');
}

// Everything after the time stamp and its blank.
void appendBody(std::string& out, unsigned long threadId, std::string_view lineName, int level,
                std::string_view lineSetting, std::string_view file, int line,
                std::string_view text) {
    appendPrefix(out, threadId, lineName, level, lineSetting, file, line);
    appendEscaped(out, text);
    out.push_back('\n');
}

}  // namespace

namespace {

// The minute a time falls in (rounded down, also before 1970).
time_t minuteOf(time_t t) {
    // Division truncates toward zero, so -1/60 would be 0; this floors instead: -1 and -60 give
    // -1, -61 gives -2.
    return t >= 0 ? t / 60 : -((-t + 59) / 60);
}

// "YYYY-MM-DDTHH:MM:SS" of a count of seconds since 1970-01-01T00:00:00 (proleptic Gregorian
// calendar; days to date after H. Hinnant's civil_from_days). Returns its length.
std::size_t civilText(long long seconds, char* out) {
    // Floor split into days and seconds of the day: -1 gives days -1 and rest 86399, that is
    // 1969-12-31T23:59:59.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days are counted from a March 1st, so a leap day is the last day of its year, in eras of 400
    // years (146097 days). Day 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1,
    // month 1, year 369 + 1600 + 1 = 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Years that do not fit four digits, including negative ones, go through snprintf; the clamp
    // to 39 keeps the text within the 40-byte date_.
    if (year < 0 || year > 9999) {
        const int n = std::snprintf(out, 40, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year,
                                    month, day, rest / 3600, rest / 60 % 60, rest % 60);
        return n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), 39) : 0;
    }
    const auto two = [](char* at, long long value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, month);
    out[7] = '-';
    two(out + 8, day);
    out[10] = 'T';
    two(out + 11, rest / 3600);
    out[13] = ':';
    two(out + 14, rest / 60 % 60);
    out[16] = ':';
    two(out + 17, rest % 60);
    return 19;
}

}  // namespace

// Three caches: the whole text for the same millisecond, the date for the same second, the offset
// for the same minute.
std::size_t TimeStamp::format(const timespec& when, char* out) {
    const long ms = when.tv_nsec / 1000000L;
    if (valid_ && when.tv_sec == second_ && ms == millisecond_) {
        std::memcpy(out, full_, fullSize_);
        return fullSize_;
    }
    if (!valid_ || when.tv_sec != second_) {
        // The C library is asked for the offset at most once per minute, and never once
        // keepOffset_ is set. With nothing known yet, offsetSeconds_ stays 0 and the text below
        // becomes "+00:00".
        if (!keepOffset_ && (!offsetKnown_ || minuteOf(when.tv_sec) != offsetMinute_)) {
            std::tm tm{};
            localtime_r(&when.tv_sec, &tm);
#ifdef _WIN32
            offsetSeconds_ = utcOffsetSeconds(tm, when.tv_sec);
#else
            offsetSeconds_ = tm.tm_gmtoff;
#endif
            offsetMinute_ = minuteOf(when.tv_sec);
            offsetKnown_ = true;
            // A size of zero forces the offset text to be rebuilt.
            offsetSize_ = 0;
        }
        if (offsetSize_ == 0) {
            // Leftover seconds of an offset are dropped. An offset of -19800 seconds gives -330
            // minutes, written "-05:30".
            const long offsetMinutes = offsetSeconds_ / 60;
            const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
            const int n =
                std::snprintf(offset_, sizeof offset_, "%c%02ld:%02ld",
                              offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
            offsetSize_ = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof offset_ - 1) : 0;
        }
        // The local date is computed from UTC seconds plus the offset through civilText, not by
        // localtime_r each second.
        dateSize_ = civilText(static_cast<long long>(when.tv_sec) + offsetSeconds_, date_);
        second_ = when.tv_sec;
        valid_ = true;
    }
    std::size_t size = dateSize_;
    std::memcpy(out, date_, size);
    // Cleared before writing, so a text that is not cached can never be served for a later line.
    millisecond_ = -1;
    if (ms >= 0 && ms <= 999) {
        out[size++] = '.';
        out[size++] = static_cast<char>('0' + ms / 100);
        out[size++] = static_cast<char>('0' + ms / 10 % 10);
        out[size++] = static_cast<char>('0' + ms % 10);
    } else {
        // Not a normalised time: written as it comes, as a printf would.
        char odd[24];
        const int n = std::snprintf(odd, sizeof odd, ".%03ld", ms);
        // Room is what is left of kMaxSize once the offset is counted, so date, odd fraction and
        // offset together stay within out.
        const std::size_t room = kMaxSize - size - offsetSize_;
        const std::size_t copied = n > 0 ? std::min(static_cast<std::size_t>(n), room) : 0;
        std::memcpy(out + size, odd, copied);
        size += copied;
    }
    std::memcpy(out + size, offset_, offsetSize_);
    size += offsetSize_;
    // Only texts with a normal millisecond are kept in full_.
    if (ms >= 0 && ms <= 999) {
        std::memcpy(full_, out, size);
        fullSize_ = size;
        millisecond_ = ms;
    }
    return size;
}

std::size_t plainLength(std::string_view text) {
    return plainRun(text.data(), text.data() + text.size());
}

// Growth doubles, starting at 64 KiB: from empty, reserving 100 bytes gives 65536. The contents
// are copied over, and any pointer from an earlier reserve becomes invalid.
char* LineBuffer::reserve(std::size_t more) {
    if (size_ + more > capacity_) {
        std::size_t next = std::max<std::size_t>(capacity_ * 2, std::size_t{64} << 10);
        while (next < size_ + more) next *= 2;
        auto bigger = std::make_unique<char[]>(next);
        if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = next;
    }
    return data_.get() + size_;
}

namespace {

// Escaped text into out (room for 4 bytes per character); returns the bytes written.
std::size_t escapeInto(char* out, std::string_view text) {
    // Same escapes as appendEscaped. The caller gives four bytes of room per input byte, the worst
    // case where every byte becomes \xHH.
    char* at = out;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const std::size_t run = plainRun(p, end);
        std::memcpy(at, p, run);
        at += run;
        p += run;
        if (p == end) break;
        const auto u = static_cast<unsigned char>(*p++);
        *at++ = '\\';
        if (u == '\n') {
            *at++ = 'n';
        } else if (u == '\r') {
            *at++ = 'r';
        } else if (u == '\t') {
            *at++ = 't';
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            *at++ = 'x';
            *at++ = kHex[u >> 4];
            *at++ = kHex[u & 0xf];
        }
    }
    return static_cast<std::size_t>(at - out);
}

}  // namespace

// Linear search over the four slots. Names are matched by serial, so a freed Names whose address
// is reused cannot hit a stale slot. The reference stays valid until a later call overwrites that
// slot.
const LineWriter::Prefix& LineWriter::prefix(unsigned long threadId, const Names& names, int level,
                                             std::string_view file, int line) {
    for (const Prefix& p : prefixes_) {
        if (p.valid && p.line == line && p.level == level && p.threadId == threadId &&
            p.names == names.serial && p.file == file) {
            return p;
        }
    }
    // On a miss the slots are overwritten in turn, the oldest written first.
    Prefix& p = prefixes_[nextPrefix_++ % prefixes_.size()];
    // The slot is marked invalid while it is rebuilt, so a half-made entry never matches.
    p.valid = false;
    p.threadId = threadId;
    p.names = names.serial;
    p.level = level;
    p.line = line;
    p.file.assign(file);
    p.text.clear();
    appendPrefix(p.text, threadId, names.lineName, level,
                 names.lineSettings[static_cast<std::size_t>(level)], file, line);
    p.valid = true;
    return p;
}

std::size_t LineWriter::begin(LineBuffer& out, const timespec& when, unsigned long threadId,
                              const Names& names, int level, std::string_view file, int line) {
    const Prefix& p = prefix(threadId, names, level, file, line);
    // One reserve covers the time stamp, its blank and the prefix, so start stays valid for all
    // three copies.
    char* const start = out.reserve(TimeStamp::kMaxSize + 1 + p.text.size());
    std::size_t size = stamp_.format(when, start);
    start[size++] = ' ';
    // The offset of the thread id from the line's own start, as the header describes.
    const std::size_t body = size;
    std::memcpy(start + size, p.text.data(), p.text.size());
    out.commit(size + p.text.size());
    return body;
}

void LineWriter::text(LineBuffer& out, std::string_view text) {
    // Four bytes per input byte for the worst-case escape, plus the newline.
    char* at = out.reserve(text.size() * 4 + 1);
    const std::size_t n = escapeInto(at, text);
    at[n] = '\n';
    out.commit(n + 1);
}

std::string formatLine(const timespec& when, unsigned long threadId, std::string_view filterName,
                       int level, std::string_view settingName, std::string_view file, int line,
                       std::string_view text, std::size_t* bodyStart) {
    // A fresh TimeStamp with no cache, so each call asks the C library for the local offset.
    TimeStamp stamp;
    char stampText[TimeStamp::kMaxSize];
    std::string out;
    // The 96 bytes cover the time stamp and fixed fields; the rest is the variable texts before
    // escaping.
    out.reserve(96 + filterName.size() + settingName.size() + file.size() + text.size());
    out.append(stampText, stamp.format(when, stampText));
    out.push_back(' ');
    if (bodyStart != nullptr) {
        *bodyStart = out.size();
    }
    // The filter and setting names are escaped into temporaries here, since appendPrefix expects
    // escaped texts.
    std::string name;
    appendEscaped(name, filterName);
    std::string setting;
    appendEscaped(setting, settingName);
    appendBody(out, threadId, name, level, setting, file, line, text);
    return out;
}

int syslogPriority(int level) {
    // Negative levels and levels above 4 map to LOG_DEBUG.
    switch (level) {
        case 0:
            return LOG_CRIT;
        case 1:
            return LOG_ERR;
        case 2:
            return LOG_WARNING;
        case 3:
            return LOG_INFO;
        case 4:
            return LOG_NOTICE;
        default:
            return LOG_DEBUG;
    }
}

Output::~Output() {
    std::lock_guard<std::mutex> lock(mu_);
    closeLocked();
}

// The caller holds mu_; called both on replacement and on destruction.
void Output::closeLocked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (syslogOpen_) {
        closelog();
        syslogOpen_ = false;
    }
}

// Parsing and opening the new file happen before the lock is taken, so a bad spec or a failed open
// returns with the current sink untouched.
bool Output::set(std::string_view spec, std::string& error) {
    constexpr std::string_view kFilePrefix = "file:";
    Kind kind;
    std::string path;
    if (spec == "stderr") {
        kind = Kind::Stderr;
    } else if (spec == "syslog") {
        kind = Kind::Syslog;
    } else if (spec == "none") {
        kind = Kind::None;
    } else if (spec.substr(0, kFilePrefix.size()) == kFilePrefix) {
        kind = Kind::File;
        path = std::string(spec.substr(kFilePrefix.size()));
        if (path.empty()) {
            error = "log output \"file:\" needs a path";
            return false;
        }
        // A path with a NUL would be cut short by c_str().
        if (path.find('\0') != std::string::npos) {
            error = "log output path contains a NUL character";
            return false;
        }
    } else {
        error = "unknown log output \"" + std::string(spec) +
                "\" (expected stderr, syslog, file:PATH or none)";
        return false;
    }

    int fd = -1;
    if (kind == Kind::File) {
        // With O_APPEND every write lands at the end of the file; 0644 is further reduced by the
        // umask.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot open log file \"" + path + "\": " + errnoText(errno);
            return false;
        }
    }

    std::lock_guard<std::mutex> lock(mu_);
    // The old sink is closed only after the new file has opened.
    closeLocked();
    kind_ = kind;
    fd_ = fd;
    path_ = std::move(path);
    if (kind_ == Kind::Syslog) {
        // openlog keeps the pointer it is given, so its own copy of the identity must outlive the
        // connection.
        syslogIdent_ = ident_;
        openlog(syslogIdent_.c_str(), LOG_PID, LOG_USER);
        syslogOpen_ = true;
    }
    return true;
}

void Output::setIdent(std::string_view ident) {
    std::lock_guard<std::mutex> lock(mu_);
    ident_ = std::string(ident);
    // An open syslog connection is reopened at once with the new identity; otherwise the identity
    // applies at the next set("syslog").
    if (syslogOpen_) {
        closelog();
        syslogIdent_ = ident_;
        openlog(syslogIdent_.c_str(), LOG_PID, LOG_USER);
    }
}

std::unique_lock<std::mutex> Output::lockUnlessAlone() const {
    // After processEnding the returned lock may not own the mutex; callers go on either way.
    if (alone_.load(std::memory_order_acquire)) return std::unique_lock(mu_, std::try_to_lock);
    return std::unique_lock(mu_);
}

bool Output::discards() const {
    const auto lock = lockUnlessAlone();
    return kind_ == Kind::None;
}

bool Output::writeBatch(std::string_view text, const std::vector<LineSpan>& lines,
                        std::string& error) {
    const auto lock = lockUnlessAlone();
    switch (kind_) {
        case Kind::None:
            return true;
        case Kind::Syslog:
            for (const LineSpan& l : lines) {
                std::string_view line = text.substr(l.offset, l.size);
                // A bodyStart beyond the line falls back to the whole line; syslog adds its own
                // time stamp and needs no trailing newline.
                std::string body(line.substr(l.bodyStart < line.size() ? l.bodyStart : 0));
                if (!body.empty() && body.back() == '\n') {
                    body.pop_back();
                }
                syslog(syslogPriority(l.level), "%s", body.c_str());
            }
            return true;
        case Kind::Stderr:
            // The whole batch is handed to writeAll in one call, so its lines stay together in
            // order.
            if (!writeBatchTo(STDERR_FILENO, text)) {
                error = "cannot write log output to stderr: " + errnoText(errno);
                return false;
            }
            return true;
        case Kind::File:
            if (!writeBatchTo(fd_, text)) {
                error = "cannot write log file \"" + path_ + "\": " + errnoText(errno);
                return false;
            }
            return true;
    }
    return true;
}

bool Output::writeBatchTo(int fd, std::string_view text) const {
#ifdef _WIN32
    // At the end of the process the C library's lock on the descriptor may be held by the
    // writer, ended in the middle of a write: the text goes around it.
    if (alone_.load(std::memory_order_acquire)) {
        // Windows only, after processEnding: writeTextAtEnd is used instead of writeAll.
        return writeTextAtEnd(fd, text.data(), text.size());
    }
#endif
    return writeAll(fd, text.data(), text.size());
}

bool Output::write(int level, std::string_view line, std::size_t bodyStart, std::string& error) {
    // Unlike writeBatch, this always waits for the lock.
    std::lock_guard<std::mutex> lock(mu_);
    switch (kind_) {
        case Kind::None:
            return true;
        case Kind::Syslog: {
            // syslog stamps the time itself; the message is passed as data, never as a format.
            std::string body(line.substr(bodyStart < line.size() ? bodyStart : 0));
            if (!body.empty() && body.back() == '\n') {
                body.pop_back();
            }
            syslog(syslogPriority(level), "%s", body.c_str());
            return true;
        }
        case Kind::Stderr:
            if (!writeAll(STDERR_FILENO, line.data(), line.size())) {
                error = "cannot write log output to stderr: " + errnoText(errno);
                return false;
            }
            return true;
        case Kind::File:
            if (!writeAll(fd_, line.data(), line.size())) {
                error = "cannot write log file \"" + path_ + "\": " + errnoText(errno);
                return false;
            }
            return true;
    }
    return true;
}

}  // namespace tnwklog
