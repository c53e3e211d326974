// CTraceObject: the base of every HAL class. Each object owns one filter in the logging library,
// registered under the object's own address, and writes leveled, source-located trace lines
// through it. Panic lines (level 0) are also appended to the HAL's panic file, whatever the filter
// says; errors of the logging library itself go to the logging-error file. Both files live in the
// log directory ("RAVI_PATH" + "/dat", "\dat" on Windows).
//
// Threads: every trace call formats into its own stack buffer and may come from any thread; the
// logging library serialises its output. A level the filter does not want returns before any
// formatting, which is what makes the entry and exit traces of every function affordable: the
// test is one load of a word the object keeps, which the logging library rewrites whenever a
// setting, the output or the observers change (TnwkLogBindInterest). A level is "wanted" only
// when its line would be written somewhere: with the output "none" and no observer, nothing is
// formatted at all (level 0 still reaches the panic file).
//
// Event dumps cost the calling thread a copy: TraceEvent captures what the dump needs and the
// logging library's writer thread makes the text when it writes the line (EventDump.h). Lines of
// HAL_TRACE are made the same way: the format (a literal, which lives as long as the library) and
// a copy of the arguments are queued, and the writer formats them, conversion by conversion, into
// the text printf would have made. A format with a conversion the writer does not reproduce is
// formatted at once, as is a panic line (its file wants the text now).
#ifndef TARNWICK_HAL_TRACEOBJECT_H
#define TARNWICK_HAL_TRACEOBJECT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "mtcore/TransInfo.h"

// The one class through which tests reach inside HAL objects; defined in hal/tests only.
class HalTestPeer;

namespace hal::trace {

// Whether the deferred render reproduces every conversion of the format: flags, a width and a
// precision given as digits, the length modifiers hh h l ll z j t (on integers), and the
// conversions d i u o x X c s p, or "%%". Not: '*', '$', %n, floating point, wide characters and
// texts, nor more than 16 conversions (such lines are formatted at once).
constexpr bool CanDefer(std::string_view format) {
    constexpr std::size_t kLongestSpec = 24;
    std::size_t conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const std::size_t start = i;
        if (++i == format.size()) return false;
        if (format[i] == '%') continue;
        if (++conversions > 16) return false;
        while (i < format.size() &&
               std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
            ++i;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        const std::size_t length = i;
        while (i < format.size() &&
               std::string_view("hlzjt").find(format[i]) != std::string_view::npos) {
            ++i;
        }
        if (i == format.size() ||
            std::string_view("diuoxXcsp").find(format[i]) == std::string_view::npos) {
            return false;
        }
        // Wide characters and texts (%lc, %ls) are not copied.
        if (i != length && std::string_view("csp").find(format[i]) != std::string_view::npos) {
            return false;
        }
        if (i + 1 - start > kLongestSpec) return false;
    }
    return true;
}

// One argument as printf received it (after the default promotions).
enum class ArgKind : std::uint8_t { Int, UInt, Long, ULong, LongLong, ULongLong, Pointer, String };

struct Arg {
    ArgKind kind;
    std::uint32_t textOffset;  // String: where its copy starts among the texts (NUL-terminated)
    union {
        long long signedValue;
        unsigned long long unsignedValue;
        const void* pointer;  // Pointer, and String as given (for "%p")
    };
};

// What a deferred line carries: the format and its arguments, then the copied texts.
struct CapturedHeader {
    const char* format;
    std::uint32_t count;
    std::uint32_t textBytes;
};

template <class T>
constexpr bool kDeferrableArg =
    std::is_integral_v<std::decay_t<T>> || std::is_enum_v<std::decay_t<T>> ||
    std::is_pointer_v<std::decay_t<T>> || std::is_null_pointer_v<std::decay_t<T>>;

// A stack buffer that takes the `count` arguments in order, packed as the render reads them:
// header, arguments, texts. Add() is false when the texts do not fit (the line is then formatted
// at once).
class Capture {
  public:
    static constexpr std::size_t kMaxArgs = 16;
    static constexpr std::size_t kTextRoom = 8192;

    Capture(const char* format, std::size_t count) {
        header().format = format;
        header().count = 0;
        header().textBytes = 0;
        texts_ = sizeof(CapturedHeader) + count * sizeof(Arg);
    }

    template <class T>
    bool Add(const T& value) {
        Arg arg{};
        using V = std::decay_t<T>;
        if constexpr (std::is_same_v<V, char*> || std::is_same_v<V, const char*>) {
            arg.kind = ArgKind::String;
            const char* const given = value;
            arg.pointer = given;
            bool present = true;
            if constexpr (!std::is_array_v<T>) present = given != nullptr;
            if (present) {  // a null text is printed as printf prints it
                // The line is cut at 8191 characters: more of one text can never show.
                const std::size_t length = ::strnlen(given, kTextRoom - 1);
                const std::uint32_t used = header().textBytes;
                if (used + length + 1 > kTextRoom) return false;
                arg.textOffset = used;
                std::memcpy(data_ + texts_ + used, given, length);
                data_[texts_ + used + length] = '\0';
                header().textBytes = used + static_cast<std::uint32_t>(length + 1);
            }
        } else if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V>) {
            arg.kind = ArgKind::Pointer;
            arg.pointer = reinterpret_cast<const void*>(value);
        } else {
            // The default argument promotions, as a call to printf applies them.
            using U = std::conditional_t<std::is_enum_v<V>, std::underlying_type<V>,
                                         std::type_identity<V>>::type;
            using W = decltype(+std::declval<U>());
            if constexpr (std::is_same_v<W, int>) {
                arg.kind = ArgKind::Int;
                arg.signedValue = static_cast<int>(value);
            } else if constexpr (std::is_same_v<W, unsigned int>) {
                arg.kind = ArgKind::UInt;
                arg.unsignedValue = static_cast<unsigned int>(value);
            } else if constexpr (std::is_same_v<W, long>) {
                arg.kind = ArgKind::Long;
                arg.signedValue = static_cast<long>(value);
            } else if constexpr (std::is_same_v<W, unsigned long>) {
                arg.kind = ArgKind::ULong;
                arg.unsignedValue = static_cast<unsigned long>(value);
            } else if constexpr (std::is_same_v<W, long long>) {
                arg.kind = ArgKind::LongLong;
                arg.signedValue = static_cast<long long>(value);
            } else {
                static_assert(std::is_same_v<W, unsigned long long>, "an integer printf takes");
                arg.kind = ArgKind::ULongLong;
                arg.unsignedValue = static_cast<unsigned long long>(value);
            }
        }
        std::memcpy(data_ + sizeof(CapturedHeader) + header().count * sizeof(Arg), &arg,
                    sizeof arg);
        ++header().count;
        return true;
    }

    const void* Data() const { return data_; }
    std::size_t Size() const { return texts_ + header().textBytes; }

  private:
    CapturedHeader& header() { return *reinterpret_cast<CapturedHeader*>(data_); }
    const CapturedHeader& header() const { return *reinterpret_cast<const CapturedHeader*>(data_); }

    alignas(8) char data_[sizeof(CapturedHeader) + kMaxArgs * sizeof(Arg) + kTextRoom];
    std::size_t texts_;
};

// The text of a captured line into buffer (size > 0, always terminated): what vsnprintf would
// have made of the format and the arguments. A TnwkLogRender.
unsigned long RenderCaptured(const void* data, char* buffer, unsigned long size);

// Checks a deferred line's format against its arguments at compile time, as a printf call would.
inline void CheckFormat(const char* /*format*/, ...) __attribute__((format(printf, 1, 2)));
inline void CheckFormat(const char* /*format*/, ...) {}

}  // namespace hal::trace

// Trace levels; each is also a setting of the object's filter.
enum TraceLevel : int {
    TRACE_PANIC = 0,
    TRACE_ERROR = 1,
    TRACE_WARNING = 2,
    TRACE_INFO = 3,
    TRACE_UNPROCESSED_EVENT = 4,
    TRACE_EVENT_SENT = 5,      // setting added by the event pump only
    TRACE_EVENT_RECEIVED = 6,  // setting added by the event pump only
    TRACE_FUNCTION_ENTER = 7,
    TRACE_FUNCTION_EXIT = 8,
    TRACE_STATUS = 9,
    TRACE_STATE_CHANGE = 10,
};

// Texts from outside (display names, payload strings) may be missing: never hand null to "%s".
inline const char* TraceText(const char* text) {
    return text != nullptr ? text : "(null)";
}

class CTraceObject {
  public:
    // Initialises the logging library on first use, creates the filter (template "Trace Object",
    // the given group) and adds the settings of levels 0-4 and 7-10 with their defaults. When the
    // library gives no filter the object still traces through its key: the library's interest
    // test decides, and level-0 lines still reach the panic file.
    CTraceObject(int id, const char* group);
    virtual ~CTraceObject();
    CTraceObject(const CTraceObject&) = delete;
    CTraceObject& operator=(const CTraceObject&) = delete;

    // Hooks: no-ops in every HAL class. DumpStatus is called when the object's "FILTER_STATUS"
    // setting is switched on.
    virtual void TraceHook();
    virtual void DumpStatus();

    // Renames the filter (printf-style, cut to 8192 characters).
    void SetFilterName(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void AddSetting(int level, const char* name, int defaultValue) const;
    // Whether a line of the level would be written (see above). Inline: one load and a test.
    // Without a filter the word stays 0, which is what the library would answer for the key.
    bool IsInterested(int level) const {
        const auto bit = static_cast<unsigned>(level);
        if (bit > 31) return false;
        const unsigned int wanted =
            std::atomic_ref<unsigned int>(m_wanted).load(std::memory_order_relaxed);
        return ((wanted >> bit) & 1U) != 0;
    }

    // Writes one line at the level. Levels other than 0 that the filter does not want return at
    // once. The text is cut to 8192 characters.
    void Trace(const char* file, int line, int level, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));
    // As Trace for a level other than 0, with the text made later from a copy of the arguments
    // (see the top). `format` must be a literal that CanDefer accepts (HAL_TRACE sees to both).
    template <class... Args>
    void TraceLater(const char* file, int line, int level, const char* format,
                    const Args&... args) const {
        static_assert((hal::trace::kDeferrableArg<Args> && ...), "integers and pointers only");
        static_assert(sizeof...(Args) <= hal::trace::Capture::kMaxArgs, "too many arguments");
        if (!IsInterested(level)) return;
        hal::trace::Capture capture(format, sizeof...(Args));
        if (!(capture.Add(args) && ...)) {
            // Texts too long to copy: made now (the format was checked where it was written).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
            Trace(file, line, level, format, args...);
#pragma GCC diagnostic pop
            return;
        }
        QueueCaptured(file, line, level, capture);
    }
    // Writes the one-line dump of a host event object (see DumpEvent) at the level. The object
    // is read before the call returns; the text is made later (level 0: at once).
    void TraceEvent(const char* file, int line, int level,
                    const MTCore::Core_TransInfo* event) const;

    // Formats the readable one-line form of a host event object into buffer (always terminated
    // when size > 0, never written past size). Returns the number of characters written.
    static size_t DumpEvent(char* buffer, size_t size, const MTCore::Core_TransInfo* event);

    // Display text of a PAL handle: "(%09d:B[%02d], S[%02d], %s R[%03d])".
    static size_t FormatHandle(char* buffer, size_t size, uint32_t handle);
    // Display name of a media-detection type ("eNI_UNKNOWN" ... "eNI_PAMD", else "Undefined").
    static const char* MediaTypeName(int mediaType);

    // The log directory: "RAVI_PATH" (empty when unset) followed by "/dat" ("\dat" on Windows),
    // built once at library load.
    static std::string BuildLogDirectory(const char* raviPath);
    static const char* LogDirectory();
    // Full path of a file in the log directory, or false when it would exceed 259 characters.
    static bool LogFilePath(char* buffer, size_t size, const char* fileName);

    // The logging library's error callback: one line to the logging-error file.
    static void LoggingErrorCallback(int reserved1, int reserved2, const char* message,
                                     const char* file, int line);

  protected:
    const void* Key() const {
        return m_key;
    }

  private:
    friend class HalTestPeer;  // hal/tests: reaches inside HAL objects

    // Replaces the log directory (before any trace is written).
    static void SetLogDirectory(const char* directory);
    void Emit(const char* file, int line, int level, const char* text) const;
    void QueueCaptured(const char* file, int line, int level, hal::trace::Capture& capture) const;
    static void SettingCallback(int setting, int value, void* context);

    const void* m_key;  // the object's own address: the key of its filter
                        // The levels wanted, kept by the logging library; read with atomic loads.
    alignas(std::atomic_ref<unsigned int>::required_alignment) mutable unsigned int m_wanted = 0;
};

// Traces a function's entry (level 7) on construction and its exit (level 8) on destruction,
// as "Name" or, once a result is given, "Name(result)". Both test the filter's interest first.
class CFunctionTrace {
  public:
    CFunctionTrace(const CTraceObject& owner, const char* name, const char* file, int line)
        : m_owner(owner), m_name(name), m_file(file), m_line(line) {
        if (m_owner.IsInterested(TRACE_FUNCTION_ENTER)) {
            m_owner.Trace(m_file, m_line, TRACE_FUNCTION_ENTER, "%s", m_name);
        }
    }
    ~CFunctionTrace() {
        if (m_owner.IsInterested(TRACE_FUNCTION_EXIT)) {
            if (m_hasResult) {
                m_owner.Trace(m_file, m_line, TRACE_FUNCTION_EXIT, "%s(%d)", m_name, m_result);
            } else {
                m_owner.Trace(m_file, m_line, TRACE_FUNCTION_EXIT, "%s", m_name);
            }
        }
    }
    CFunctionTrace(const CFunctionTrace&) = delete;
    CFunctionTrace& operator=(const CFunctionTrace&) = delete;

    void Result(int result, int line) {
        m_hasResult = true;
        m_result = result;
        m_line = line;
    }

  private:
    const CTraceObject& m_owner;
    const char* m_name;
    const char* m_file;
    int m_line;
    bool m_hasResult = false;
    int m_result = 0;
};

// Entry/exit trace of the enclosing member function; HAL_FUNCTION_RESULT records the result for
// the exit line ("%s(%d)").
#define HAL_FUNCTION_TRACE(name) CFunctionTrace halFunctionTrace_(*this, name, __FILE__, __LINE__)
#define HAL_FUNCTION_RESULT(value) halFunctionTrace_.Result(static_cast<int>(value), __LINE__)

// A trace line from a member function; the arguments are evaluated only when the line is wanted.
// The format must be a literal.
#define HAL_TRACE(level, format, ...)                                                       \
    do {                                                                                    \
        if ((level) == TRACE_PANIC) {                                                       \
            Trace(__FILE__, __LINE__, (level), format __VA_OPT__(, ) __VA_ARGS__);          \
        } else if (IsInterested(level)) {                                                   \
            if constexpr (hal::trace::CanDefer("" format)) {                                \
                if (false) hal::trace::CheckFormat(format __VA_OPT__(, ) __VA_ARGS__);      \
                TraceLater(__FILE__, __LINE__, (level), format __VA_OPT__(, ) __VA_ARGS__); \
            } else {                                                                        \
                Trace(__FILE__, __LINE__, (level), format __VA_OPT__(, ) __VA_ARGS__);      \
            }                                                                               \
        }                                                                                   \
    } while (0)

#define HAL_TRACE_EVENT(level, event)                         \
    do {                                                      \
        if ((level) == TRACE_PANIC || IsInterested(level)) {  \
            TraceEvent(__FILE__, __LINE__, (level), (event)); \
        }                                                     \
    } while (0)

#endif
