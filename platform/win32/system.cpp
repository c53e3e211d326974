// Miscellaneous system functions of the Win32 subset.
#include <windows.h>

#include <chrono>
#include <thread>

namespace tarnwick::win32 {
bool sleepVirtually(DWORD milliseconds);  // machine.cpp
}

extern "C" void Sleep(DWORD dwMilliseconds) {
    if (tarnwick::win32::sleepVirtually(dwMilliseconds)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
