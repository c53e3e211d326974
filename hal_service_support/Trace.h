// Debugger-output trace of the library and the fixed-size text buffers it formats into.
#pragma once

#include <array>
#include <cstddef>

namespace mtsrv {

// Registry paths, key names and file names are built in buffers of this size.
inline constexpr std::size_t kPathSize = 260;
using PathBuffer = std::array<char, kPathSize>;

// Formats into a 1024-byte buffer (longer output is cut) and writes it to the debugger output,
// followed by a separate "\n". Texts from outside (paths, driver texts, key names) are only ever
// passed as "%s" arguments, never as the format.
void TraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats a registry path or key name into `out`. False when it does not fit: a cut path would
// name another key (and deleting it would delete the wrong tree), so the caller's step fails.
// The failure is traced; `out` then holds an empty text.
bool FormatPath(PathBuffer& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace mtsrv
