// The simulated machine's extras (tarnwick_system.h): the sandbox folder and virtual sleep.
#include <tarnwick_system.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Sandbox.h"

namespace {

std::atomic<bool> g_virtualSleep{false};
std::atomic<unsigned long long> g_slept{0};

}  // namespace

namespace tarnwick::win32 {

// Used by Sleep: true when the time was only counted.
bool sleepVirtually(DWORD milliseconds) {
    if (!g_virtualSleep.load(std::memory_order_acquire)) return false;
    g_slept.fetch_add(milliseconds, std::memory_order_acq_rel);
    return true;
}

}  // namespace tarnwick::win32

extern "C" {

DWORD TarnwickSystem_GetSandboxPath(char* buffer, DWORD size) {
    std::string folder = tarnwick::win32::sandboxFolder();
    if (folder.empty()) return 0;
    if (buffer == nullptr || size <= folder.size()) return static_cast<DWORD>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

void TarnwickSleep_SetVirtual(BOOL on) {
    g_slept.store(0, std::memory_order_release);
    g_virtualSleep.store(on != FALSE, std::memory_order_release);
}

unsigned long long TarnwickSleep_Total(void) {
    return g_slept.load(std::memory_order_acquire);
}

}  // extern "C"
