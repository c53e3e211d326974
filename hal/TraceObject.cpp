/*
 * Implements the trace base. It builds the log directory once at library load, and it creates and
 * removes each object's filter in the logging library. It writes lines either at once (Trace,
 * Emit) or deferred: a packed copy of the format and its arguments is queued, and RenderCaptured
 * turns it into text on the logging library's writer thread. Panic lines and the logging library's
 * own errors are also appended through AppendFileLine, which opens and closes a file of the log
 * directory for each line. The directory buffer and its usable flag are the only state all objects
 * share.
 */
#include "TraceObject.h"

#include <ace/ACE.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Defines.h"
#include "EventDump.h"
#include "mirrdlld/TnwkLog.h"

using MTCore::Core_TransInfo;

namespace {

// The log directory, built at library load from "RAVI_PATH". A fixed buffer rather than a
// std::string so that traces written while the process shuts down never touch a destroyed
// object. An over-long directory is remembered as unusable: no file is written then.
char g_logDirectory[hal::kPathBufferSize];
// False until StoreLogDirectory accepts a directory; while false, LogFilePath refuses every path,
// so neither the panic file nor the logging-error file is written.
bool g_logDirectoryUsable = false;

// The length must leave room for the NUL: with an N-byte buffer, N-1 characters are stored and N
// are rejected. A null directory counts as empty and is usable.
void StoreLogDirectory(const char* directory) {
    const size_t length = directory != nullptr ? std::strlen(directory) : 0;
    g_logDirectoryUsable = length < sizeof g_logDirectory;
    if (!g_logDirectoryUsable) {
        g_logDirectory[0] = '\0';
        return;
    }
    if (length > 0) std::memcpy(g_logDirectory, directory, length);
    g_logDirectory[length] = '\0';
}

// Fills the directory during this file's static initialisation; the bool only gives the lambda a
// place to run.
const bool g_logDirectoryBuilt = [] {
    StoreLogDirectory(CTraceObject::BuildLogDirectory(std::getenv(hal::kLogRootVariable)).c_str());
    return true;
}();

// Dumps queued in the logging library are rendered by code of this library: they are written
// before it goes away.
struct FlushWhenUnloaded {
    ~FlushWhenUnloaded() { TnwkLogFlush(); }
} g_flushWhenUnloaded;

// Adapts hal::RenderCapturedDump to the unsigned long signature that TraceEvent hands to
// TnwkLogLogDeferred as its render function.
unsigned long RenderDump(const void* captured, char* buffer, unsigned long size) {
    return static_cast<unsigned long>(hal::RenderCapturedDump(captured, buffer, size));
}

// These three tests accept the same flag, digit and length characters as CanDefer, so
// RenderCaptured steps over a specification exactly as CanDefer measured it.
bool IsFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLength(char c) {
    return c == 'h' || c == 'l' || c == 'z' || c == 'j' || c == 't';
}

// Appends one line to a file of the log directory; a file that cannot be opened is skipped.
// Layout: timestamp, tab, the word, tab, file, " Line ", number, tab, message.
void AppendFileLine(const char* fileName, const char* word, const char* file, int line,
                    const char* message) {
    char path[hal::kPathBufferSize];
    if (!CTraceObject::LogFilePath(path, sizeof path, fileName)) return;

    // When ACE gives no timestamp, the line starts with an empty field that is still followed by
    // its tab.
    ACE_TCHAR timestamp[64];
    if (ACE::timestamp(timestamp, sizeof timestamp / sizeof timestamp[0]) == nullptr) {
        timestamp[0] = '\0';
    }
    char text[hal::kTraceBufferSize];
    int n = std::snprintf(text, sizeof text, "%s%s%s%s%s Line %d%s%s\n", timestamp, "\t", word,
                          "\t", TraceText(file), line, "\t", TraceText(message));
    if (n < 0) return;
    // snprintf returns the length it wanted. When that is sizeof text or more, the buffer holds
    // sizeof text - 1 characters and a NUL, so the last kept character becomes the newline and
    // exactly that many bytes are written.
    if (static_cast<size_t>(n) >= sizeof text) {
        // Cut, but keep the line a line.
        text[sizeof text - 2] = '\n';
        n = static_cast<int>(sizeof text - 1);
    }
    // Opened in append mode and closed for each line, so the line is in the file before the call
    // returns.
    if (FILE* f = std::fopen(path, "a")) {
        std::fwrite(text, 1, static_cast<size_t>(n), f);
        std::fclose(f);
    }
}

struct SettingDefault {
    int level;
    const char* name;
    int defaultValue;
};

// Levels 5 and 6 are absent from this list. Of those present, only panic, error, warning and
// unprocessed-event settings start at 1.
constexpr SettingDefault kDefaultSettings[] = {
    {TRACE_PANIC, "FILTER_PANIC", 1},
    {TRACE_ERROR, "FILTER_ERROR", 1},
    {TRACE_WARNING, "FILTER_WARNING", 1},
    {TRACE_INFO, "FILTER_INFO", 0},
    {TRACE_UNPROCESSED_EVENT, "FILTER_UNPROCESSED_EVENT", 1},
    {TRACE_FUNCTION_ENTER, "FILTER_FUNCTION_ENTER", 0},
    {TRACE_FUNCTION_EXIT, "FILTER_FUNCTION_EXIT", 0},
    {TRACE_STATUS, "FILTER_STATUS", 0},
    {TRACE_STATE_CHANGE, "FILTER_STATE_CHANGE", 0},
};

}  // namespace

namespace hal::trace {

// Reads the block in the order Capture packed it: header, then header.count Arg records, then the
// copied texts. Each record is copied out with memcpy, which makes no alignment demand on the
// queued data.
unsigned long RenderCaptured(const void* data, char* buffer, unsigned long size) {
    CapturedHeader header;
    std::memcpy(&header, data, sizeof header);
    const char* const args = static_cast<const char*>(data) + sizeof(CapturedHeader);
    const char* const texts = args + header.count * sizeof(Arg);
    DumpWriter out(buffer, size);
    std::uint32_t next = 0;
    const char* p = header.format;
    // Once the writer is full, the rest of the format is dropped.
    while (*p != '\0' && !out.Full()) {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') ++p;
            out.Text(std::string_view(run, static_cast<size_t>(p - run)));
            continue;
        }
        // One conversion, as CanDefer let it through.
        const char* const piece = p++;
        if (*p == '%') {
            out.Char('%');
            ++p;
            continue;
        }
        while (IsFlag(*p)) ++p;
        while (IsDigit(*p)) ++p;
        if (*p == '.') {
            ++p;
            while (IsDigit(*p)) ++p;
        }
        while (IsLength(*p)) ++p;
        // For "%-08lx" the scan above stops on 'x', which becomes the conversion.
        const char conversion = *p;
        if (conversion == '\0' || next == header.count) break;  // never, for a checked format
        ++p;
        Arg arg;
        // One argument per conversion, in order; "%%" consumes none.
        std::memcpy(&arg, args + next++ * sizeof(Arg), sizeof arg);
        const char* text = nullptr;
        // A null text was never copied, so text stays null and its offset is not read.
        if (arg.kind == ArgKind::String && arg.pointer != nullptr) text = texts + arg.textOffset;

        const auto pieceLength = static_cast<size_t>(p - piece);
        // Two characters means a bare '%' and a letter such as "%d", with no flags, width or
        // length, which the DumpWriter calls below print directly.
        if (pieceLength == 2) {
            // The common plain conversions, without a format string.
            if ((conversion == 'd' || conversion == 'i') && arg.kind == ArgKind::Int) {
                out.Int(static_cast<int32_t>(arg.signedValue));
                continue;
            }
            if (conversion == 'x' && (arg.kind == ArgKind::Int || arg.kind == ArgKind::UInt)) {
                out.Hex(static_cast<uint32_t>(arg.unsignedValue));
                continue;
            }
            if (conversion == 's' && text != nullptr) {
                out.Text(text);
                continue;
            }
        }
        // CanDefer limits a specification to 24 characters, so the 31 kept here hold any accepted
        // one.
        char format[32];
        std::memcpy(format, piece, std::min(pieceLength, sizeof format - 1));
        format[std::min(pieceLength, sizeof format - 1)] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The argument goes to printf as the call that was traced passed it.
        switch (arg.kind) {
            // Each case casts back to the promoted type the traced call passed, so printf reads
            // the value at the width its length modifier expects.
            case ArgKind::Int:
                out.Append(format, static_cast<int>(arg.signedValue));
                break;
            case ArgKind::UInt:
                out.Append(format, static_cast<unsigned int>(arg.unsignedValue));
                break;
            case ArgKind::Long:
                out.Append(format, static_cast<long>(arg.signedValue));
                break;
            case ArgKind::ULong:
                out.Append(format, static_cast<unsigned long>(arg.unsignedValue));
                break;
            case ArgKind::LongLong:
                out.Append(format, arg.signedValue);
                break;
            case ArgKind::ULongLong:
                out.Append(format, arg.unsignedValue);
                break;
            case ArgKind::Pointer:
                out.Append(format, arg.pointer);
                break;
            case ArgKind::String:
                if (conversion == 'p') {
                    out.Append(format, arg.pointer);
                } else {
                    out.Append(format, text);  // null prints as printf prints a null text
                }
                break;
        }
#pragma GCC diagnostic pop
    }
    return static_cast<unsigned long>(out.Written());
}

}  // namespace hal::trace

// m_key is set first because the filter, its settings and the interest word are all registered
// under it.
CTraceObject::CTraceObject(int id, const char* group) : m_key(this) {
    if (!TnwkLogInitialized()) {
        TnwkLogInit(hal::kLogApplicationName, &CTraceObject::LoggingErrorCallback, 0, 1);
    }
    TNWKLOG_FILTER filter =
        TnwkLogFilterNew("Trace Object", group, 1, id, &CTraceObject::SettingCallback, this);
    // Without a filter, nothing is bound and m_wanted stays 0, so only panic lines come out,
    // through the file write in Emit.
    if (filter == nullptr) return;
    TnwkLogAddFilter(m_key, filter);
    TnwkLogFilterDelete(filter);
    for (const SettingDefault& setting : kDefaultSettings) {
        TnwkLogFilterAppendSetting(m_key, setting.level, setting.name, setting.defaultValue);
    }
    TnwkLogBindInterest(m_key, &m_wanted);
}

CTraceObject::~CTraceObject() {
    // Removed by the address key while the object still exists.
    TnwkLogRemoveFilter(m_key);
}

void CTraceObject::TraceHook() {}

void CTraceObject::DumpStatus() {}

void CTraceObject::SetFilterName(const char* format, ...) const {
    char name[hal::kTraceBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(name, sizeof name, format, args);
    va_end(args);
    // On a format error the name becomes empty rather than undefined bytes.
    if (n < 0) name[0] = '\0';
    TnwkLogSetFilterName(m_key, name);
}

void CTraceObject::AddSetting(int level, const char* name, int defaultValue) const {
    TnwkLogFilterAppendSetting(m_key, level, name, defaultValue);
}

void CTraceObject::Trace(const char* file, int line, int level, const char* format, ...) const {
    // A panic line is formatted even when unwanted, because Emit writes it to the panic file
    // regardless.
    if (level != TRACE_PANIC && !IsInterested(level)) return;
    char text[hal::kTraceBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // On a format error the line is sent empty.
    if (n < 0) text[0] = '\0';
    Emit(file, line, level, text);
}

void CTraceObject::TraceEvent(const char* file, int line, int level,
                              const Core_TransInfo* event) const {
    if (level == TRACE_PANIC) {
        // The panic file gets its line at once.
        char text[hal::kTraceBufferSize];
        DumpEvent(text, sizeof text, event);
        Emit(file, line, level, text);
        return;
    }
    if (!IsInterested(level)) return;
    hal::CapturedDump captured;
    const size_t size = hal::CaptureDump(captured, event);
    TnwkLogLogDeferred(m_key, level, &RenderDump, &captured, size, file, line);
}

void CTraceObject::QueueCaptured(const char* file, int line, int level,
                                 hal::trace::Capture& capture) const {
    TnwkLogLogDeferred(m_key, level, &hal::trace::RenderCaptured, capture.Data(), capture.Size(),
                       file, line);
}

void CTraceObject::Emit(const char* file, int line, int level, const char* text) const {
    // A panic line the filter does not want still reaches the file; one it wants goes to both the
    // file and the library.
    if (level == TRACE_PANIC) {
        AppendFileLine(hal::kPanicFileName, "FILTER_PANIC", file, line, text);
    }
    if (IsInterested(level)) {
        TnwkLogLogMsg(m_key, level, text, file, line);
    }
}

size_t CTraceObject::DumpEvent(char* buffer, size_t size, const Core_TransInfo* event) {
    return hal::DumpEvent(buffer, size, event);
}

size_t CTraceObject::FormatHandle(char* buffer, size_t size, uint32_t handle) {
    hal::DumpWriter out(buffer, size);
    hal::AppendHandle(out, handle);
    return out.Written();
}

const char* CTraceObject::MediaTypeName(int mediaType) {
    return hal::MediaTypeName(mediaType);
}

std::string CTraceObject::BuildLogDirectory(const char* raviPath) {
    // When the variable is unset, only the subdirectory remains.
    std::string directory = raviPath != nullptr ? raviPath : "";
    directory += hal::kLogSubdirectory;
    return directory;
}

const char* CTraceObject::LogDirectory() {
    return g_logDirectory;
}

void CTraceObject::SetLogDirectory(const char* directory) {
    StoreLogDirectory(directory);
}

bool CTraceObject::LogFilePath(char* buffer, size_t size, const char* fileName) {
    if (buffer == nullptr || size == 0) return false;
    // Emptied first, so a false result leaves an empty string in any non-empty buffer.
    buffer[0] = '\0';
    if (!g_logDirectoryUsable || fileName == nullptr) return false;
    // Paths are capped at kPathBufferSize even when the caller's buffer is larger.
    const size_t limit = std::min(size, hal::kPathBufferSize);
    const int n =
        std::snprintf(buffer, limit, "%s%c%s", g_logDirectory, hal::kPathSeparator, fileName);
    // A cut path would name some other file: write nothing instead.
    if (n < 0 || static_cast<size_t>(n) >= limit) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

void CTraceObject::LoggingErrorCallback(int /*reserved1*/, int /*reserved2*/, const char* message,
                                        const char* file, int line) {
    AppendFileLine(hal::kLoggingErrorFileName, "LOGGING_ERROR", file, line, message);
}

void CTraceObject::SettingCallback(int setting, int value, void* context) {
    // Only the status setting switched to a nonzero value calls DumpStatus; switching it off, or
    // any other setting, does nothing here.
    if (context != nullptr && setting == TRACE_STATUS && value != 0) {
        static_cast<CTraceObject*>(context)->DumpStatus();
    }
}
