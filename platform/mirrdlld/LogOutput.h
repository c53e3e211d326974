// Where written log lines go, and what a line looks like.
#ifndef TARNWICK_MIRRDLLD_LOGOUTPUT_H
#define TARNWICK_MIRRDLLD_LOGOUTPUT_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tnwklog {

constexpr int kLevels = 32;

// What a line says about its filter, as of the moment the message was logged: the name, the
// group and the setting name of each level, with the name and setting names already escaped for
// the line. Immutable once built; the library replaces a filter's Names when it is renamed or
// given a setting, and frees the old one only when no queued line can refer to it any more.
struct Names {
    Names();
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;

    // Unique over the life of the process: what a writer that remembers texts made from a Names
    // keys them on (an address may be reused once the Names are freed).
    const std::uint64_t serial;

    std::string name;
    std::string group;
    std::array<std::string, kLevels> settings;
    // Escaped for the line layout.
    std::string lineName;
    std::array<std::string, kLevels> lineSettings;

    // Fills the escaped forms from the plain ones.
    void prepare();
};

// The text "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM" of a time in local time. The C library's local time
// conversion is asked once a minute (a change of offset falls on a whole minute); the date of
// each second is made from the time and that offset, and the whole text is kept for the next
// line of the same millisecond. Not thread-safe: one per writing thread.
class TimeStamp {
  public:
    // Writes the text into out (at least kMaxSize bytes) and returns its length.
    std::size_t format(const timespec& when, char* out);
    static constexpr std::size_t kMaxSize = 64;

    // From now on the offset is the last one known (UTC when none is): the C library is not asked
    // again. For the end of a process on Windows, where a thread ended in the middle of that
    // conversion may have left the library's lock held for ever.
    void keepOffset() { keepOffset_ = true; }

  private:
    time_t second_ = 0;
    bool valid_ = false;
    long millisecond_ = -1;  // of the last text made, which full_ holds
    char full_[kMaxSize] = {};
    std::size_t fullSize_ = 0;
    char date_[40] = {};  // down to the second
    std::size_t dateSize_ = 0;
    char offset_[16] = {};  // "+HH:MM"
    std::size_t offsetSize_ = 0;
    long offsetSeconds_ = 0;
    time_t offsetMinute_ = 0;  // the minute offsetSeconds_ was asked for
    bool offsetKnown_ = false;
    bool keepOffset_ = false;
};

// Appends text with control characters written as \n, \r, \t or \xHH.
void appendEscaped(std::string& out, std::string_view text);
// The length of the leading part of text that needs no escape.
std::size_t plainLength(std::string_view text);

// A batch of lines, written through raw pointers: reserve() room, write, commit() what was
// written. Keeps its capacity, so steady traffic allocates nothing.
class LineBuffer {
  public:
    // Room for `more` bytes at the end; valid until the next reserve().
    char* reserve(std::size_t more);
    void commit(std::size_t n) { size_ += n; }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return std::string_view(data_.get(), size_); }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends lines in the layout below to a buffer, remembering what repeats from line to line: the
// time stamp's text, and for the last few places a line came from (thread, filter names, level,
// source file and line) everything between the time stamp and the text. One per writing thread.
class LineWriter {
  public:
    // Appends everything of a line before its text, with the filter's texts from `names`; returns
    // the offset of the thread id within the line (the line without its time stamp). The text
    // follows with text() or, made in place, with rendered().
    std::size_t begin(LineBuffer& out, const timespec& when, unsigned long threadId,
                      const Names& names, int level, std::string_view file, int line);
    // The line's text (escaped) and its end.
    void text(LineBuffer& out, std::string_view text);
    // The line's text made by `make(buffer, size)` (returning the characters written) straight
    // into the batch, then escaped when it needs it; `scratch` holds `size` bytes.
    template <class Make>
    void rendered(LineBuffer& out, std::size_t size, char* scratch, Make&& make) {
        char* at = out.reserve(size + 1);
        const std::size_t n = std::min<std::size_t>(make(at, size), size - 1);
        if (plainLength(std::string_view(at, n)) == n) {
            at[n] = '\n';
            out.commit(n + 1);
            return;
        }
        std::memcpy(scratch, at, n);
        text(out, std::string_view(scratch, n));
    }

    // See TimeStamp::keepOffset.
    void keepTimeOffset() { stamp_.keepOffset(); }

  private:
    // What a line from one place writes between its time stamp and its text.
    struct Prefix {
        bool valid = false;
        unsigned long threadId = 0;
        std::uint64_t names = 0;  // Names::serial
        int level = 0;
        int line = 0;
        std::string file;  // as given
        std::string text;  // "12345 [name] 7(SETTING) file.cpp:42 "
    };
    const Prefix& prefix(unsigned long threadId, const Names& names, int level,
                         std::string_view file, int line);

    TimeStamp stamp_;
    std::array<Prefix, 4> prefixes_{};  // the last few places seen
    std::size_t nextPrefix_ = 0;
};

// One message in the library's line layout, ending in '\n':
//   2025-03-04T10:11:12.345+01:00 12345 [ShimPALMgr] 7(FILTER_FUNCTION_ENTER) Pump.cpp:42 text
// that is local time (ISO-8601, milliseconds, offset), thread id, filter name in brackets, level
// with its setting name when it has one, source file and line, text. Control characters in any
// field are written as \n, \r, \t or \xHH so that a message is always exactly one line.
// `bodyStart` receives the offset of the thread id (the line without its time stamp).
std::string formatLine(const timespec& when, unsigned long threadId, std::string_view filterName,
                       int level, std::string_view settingName, std::string_view file, int line,
                       std::string_view text, std::size_t* bodyStart = nullptr);

// The syslog priority for a level: 0 critical, 1 error, 2 warning, 3 info, 4 notice, 5+ debug.
int syslogPriority(int level);

// The output sink: "stderr", "syslog", "file:PATH" (appending) or "none". Thread-safe; each line
// goes out in one write so that lines of concurrent writers never interleave.
class Output {
  public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Switches to the named sink. On failure (unknown name, file that cannot be opened) returns
    // false with the reason in `error`, and the sink is unchanged.
    bool set(std::string_view spec, std::string& error);
    // The syslog identity (the application name); takes effect at the next opening of syslog.
    void setIdent(std::string_view ident);
    // Writes one formatted line. False with the reason in `error` when the sink refused it.
    bool write(int level, std::string_view line, std::size_t bodyStart, std::string& error);

    // One line of a batch: where it lies in the batch's text, where its body starts (after the
    // time stamp) and its level.
    struct LineSpan {
        std::size_t offset;
        std::size_t size;
        std::size_t bodyStart;
        int level;
    };
    // Writes consecutive formatted lines: for a file or stderr in one write, for syslog one
    // message each. False with the reason in `error` when the sink refused them.
    bool writeBatch(std::string_view text, const std::vector<LineSpan>& lines, std::string& error);
    // True when the sink is "none": lines are dropped.
    bool discards() const;
    // The process ends and every other thread is gone (Windows ends them before it detaches the
    // libraries), maybe one of them inside this object's lock: from now on writeBatch and
    // discards take the lock only when it is free, and go on without it otherwise.
    void processEnding() { alone_.store(true, std::memory_order_release); }

  private:
    enum class Kind { Stderr, Syslog, File, None };
    void closeLocked();
    std::unique_lock<std::mutex> lockUnlessAlone() const;
    // All of a batch to a descriptor; false with errno set on failure.
    bool writeBatchTo(int fd, std::string_view text) const;

    mutable std::mutex mu_;
    std::atomic<bool> alone_{false};
    Kind kind_ = Kind::Stderr;
    int fd_ = -1;
    std::string path_;
    std::string ident_ = "tnwklog";
    std::string syslogIdent_;  // what openlog() was given; must outlive the syslog connection
    bool syslogOpen_ = false;
};

}  // namespace tnwklog

#endif
