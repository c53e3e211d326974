// The readable one-line form of host event objects: "name(result, detail)", the handle text,
// then a payload text for the kinds that have one. Every text is cut to the caller's buffer.
//
// Which kinds have a payload text is driven by the host's table of kinds (mtcore/EventKinds.def):
// every row gets a case, and a kind prints its payload when PayloadText<its id> is specialised
// in EventDump.cpp. A new kind with a new payload type needs nothing here unless it should print
// its payload; then it gets one specialisation beside the others.
#ifndef TARNWICK_HAL_EVENTDUMP_H
#define TARNWICK_HAL_EVENTDUMP_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Defines.h"
#include "mtcore/TransInfo.h"

namespace hal {

// Appends pieces to a fixed buffer. After each piece the position advances by what was actually
// written, so the buffer is never overrun and stays terminated; once only the terminator fits, it
// is full. What comes out is the concatenation of the pieces cut at the buffer, as if each piece
// had been printed with snprintf into what is left.
//
// Text, Int and Hex write what "%s", "%0<width>d" and "%x" would, without the cost of a format
// string: the dump runs for every event the pump carries. Append takes a printf format for the
// rarer pieces.
class DumpWriter {
  public:
    DumpWriter(char* buffer, size_t size) : m_pos(buffer), m_left(size) {
        if (m_left > 0) *m_pos = '\0';
    }

    bool Full() const { return m_left <= 1; }
    size_t Written() const { return m_written; }

    void Text(std::string_view text) {
        if (m_left == 0) return;
        const size_t n = std::min(text.size(), m_left - 1);
        if (n > 0) std::memcpy(m_pos, text.data(), n);
        m_pos += n;
        m_left -= n;
        m_written += n;
        *m_pos = '\0';
    }
    // A NUL-terminated text ("%s").
    void Text(const char* text) { Text(std::string_view(text)); }
    void Char(char c) { Text(std::string_view(&c, 1)); }

    // "%d" of a 32-bit value, or "%0<width>d" (zero-padded to width, the sign counted in it).
    void Int(int32_t value, int width = 0) {
        char digits[16];
        size_t n = 0;
        uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        char text[32];
        size_t size = 0;
        if (value < 0) text[size++] = '-';
        for (size_t pad = size + n; pad < static_cast<size_t>(width) && pad < 16; ++pad) {
            text[size++] = '0';
        }
        while (n > 0) text[size++] = digits[--n];
        Text(std::string_view(text, size));
    }

    // "%x" of a 32-bit value.
    void Hex(uint32_t value) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[8];
        size_t n = 0;
        do {
            digits[n++] = kDigits[value & 0xf];
            value >>= 4;
        } while (value != 0);
        char text[8];
        for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        Text(std::string_view(text, n));
    }

    void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_left == 0) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(m_pos, m_left, format, args);
        va_end(args);
        if (n < 0) {
            *m_pos = '\0';
            return;
        }
        const size_t advance = std::min(static_cast<size_t>(n), m_left - 1);
        m_pos += advance;
        m_left -= advance;
        m_written += advance;
    }

  private:
    char* m_pos;
    size_t m_left;
    size_t m_written = 0;
};

// The dump of one object into buffer (always terminated when size > 0); the characters written.
size_t DumpEvent(char* buffer, size_t size, const MTCore::Core_TransInfo* event);

// A dump taken apart for later: what the text needs of an object, copied at once (the object may
// be posted and freed right after), and turned into the same text as DumpEvent by
// RenderCapturedDump, on whichever thread writes the line. The payload text is made at capture
// (most kinds have none); the name lookups and the number formatting are left for the render.
struct CapturedDump {
    uint32_t eventId;
    int32_t resultCode;
    int32_t detailCode;
    uint32_t handle;
    uint32_t payloadSize;  // characters of payload used
    bool hasObject;
    char payload[kTraceBufferSize];
};
// Fills `captured` from the object (null allowed) and returns how many of its leading bytes
// carry it (the rest of the payload array is unused).
size_t CaptureDump(CapturedDump& captured, const MTCore::Core_TransInfo* event);
// The text of a captured dump (a prefix of a CapturedDump, as CaptureDump sized it) into buffer,
// always terminated when size > 0; the characters written. Safe on any thread.
size_t RenderCapturedDump(const void* captured, char* buffer, size_t size);
// "(%09d:B[%02d], S[%02d], %s R[%03d])" of a PAL handle.
void AppendHandle(DumpWriter& out, uint32_t handle);
// "eNI_UNKNOWN" ... "eNI_PAMD" for 1..10, else "Undefined".
const char* MediaTypeName(int mediaType);

}  // namespace hal

#endif
