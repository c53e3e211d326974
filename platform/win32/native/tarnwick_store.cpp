#include "tarnwick_store.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kScratchRoot = "Software\\TarnwickTests";

std::mutex g_mutex;
char g_scratch[128] = "";  // the key standing in for HKLM, under HKCU; empty when none

void EndRedirection() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (g_scratch[0] != '\0') {
        RegDeleteTreeA(HKEY_CURRENT_USER, g_scratch);
        g_scratch[0] = '\0';
    }
}

// The debugger output of the process (OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a
// debugger would take), appended to the file that TARNWICK_DEBUG_OUTPUT names ("file:PATH"), as
// the Linux build's debugger output does; without it the output goes on to Windows.
LONG WINAPI CaptureDebugOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const char* sink = std::getenv("TARNWICK_DEBUG_OUTPUT");
    if (sink == nullptr || std::strncmp(sink, "file:", 5) != 0 || sink[5] == '\0') {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);  // with NUL
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::FILE* file = std::fopen(sink + 5, "ab")) {
        if (text != nullptr && length > 1) std::fwrite(text, 1, length - 1, file);
        std::fclose(file);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

[[maybe_unused]] const PVOID g_debugOutputHandler =
    AddVectoredExceptionHandler(1, &CaptureDebugOutput);

}  // namespace

extern "C" DWORD TarnwickStore_Open(const char* /*path*/) {
    static std::atomic<unsigned> counter{0};
    std::lock_guard<std::mutex> lock(g_mutex);
    EndRedirection();
    std::snprintf(g_scratch, sizeof g_scratch, "%s\\%lu-%u", kScratchRoot, GetCurrentProcessId(),
                  counter.fetch_add(1));
    RegDeleteTreeA(HKEY_CURRENT_USER, g_scratch);  // left over by a process that died
    HKEY scratch = nullptr;
    LSTATUS status =
        RegCreateKeyExA(HKEY_CURRENT_USER, g_scratch, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &scratch, nullptr);
    if (status != ERROR_SUCCESS) {
        g_scratch[0] = '\0';
        return static_cast<DWORD>(status);
    }
    status = RegOverridePredefKey(HKEY_LOCAL_MACHINE, scratch);
    RegCloseKey(scratch);
    if (status != ERROR_SUCCESS) EndRedirection();
    return static_cast<DWORD>(status);
}

extern "C" void TarnwickStore_Close(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    EndRedirection();
}

extern "C" void TarnwickFault_Arm(unsigned long, unsigned long, DWORD) {}
extern "C" void TarnwickFault_Clear(void) {}
extern "C" unsigned long TarnwickFault_Failed(void) {
    return 0;
}
extern "C" unsigned long TarnwickFault_Calls(void) {
    return 0;
}
