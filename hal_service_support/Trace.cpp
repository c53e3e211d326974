/*
 * Formats printf-style text into fixed buffers: TraceMessage sends one line to the debugger
 * output, and FormatPath builds registry paths and traces any that do not fit.
 */
#include "Trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace mtsrv {

namespace {
constexpr std::size_t kTraceSize = 1024;
}

void TraceMessage(const char* format, ...) {
    char buffer[kTraceSize];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the NUL.
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    OutputDebugStringA(buffer);
    OutputDebugStringA("\n");
}

bool FormatPath(PathBuffer& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    // vsnprintf returns the full length wanted, so a text exactly as long as the buffer counts as
    // too long, since it would leave no room for its NUL.
    if (written >= 0 && static_cast<std::size_t>(written) < out.size()) return true;
    // The cut text shows which path it was; the step that wanted it fails.
    TraceMessage("Registry path too long (%d bytes, at most %d): <%s...>", written,
                 static_cast<int>(out.size() - 1), out.data());
    // A caller that ignores false gets an empty path, never a cut one.
    out[0] = '\0';
    return false;
}

}  // namespace mtsrv
