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

#include "mtcore/TransInfo.h"

namespace hal {

// Appends formatted pieces to a fixed buffer. After each piece the position advances by what was
// actually written (vsnprintf reports what it would have written; that is clamped), so the
// buffer is never overrun and stays terminated. Once only the terminator fits, it is full.
class DumpWriter {
  public:
    DumpWriter(char* buffer, size_t size) : m_pos(buffer), m_left(size) {
        if (m_left > 0) *m_pos = '\0';
    }

    bool Full() const { return m_left <= 1; }
    size_t Written() const { return m_written; }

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
// "(%09d:B[%02d], S[%02d], %s R[%03d])" of a PAL handle.
void AppendHandle(DumpWriter& out, uint32_t handle);
// "eNI_UNKNOWN" ... "eNI_PAMD" for 1..10, else "Undefined".
const char* MediaTypeName(int mediaType);

}  // namespace hal

#endif
