#include "tarnwick_store.h"

#include <atomic>
#include <cstdio>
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
