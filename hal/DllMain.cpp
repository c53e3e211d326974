// The DLL's entry point (Windows only). The HAL has no load-time work of its own (the log directory
// is built by a static initialiser, TraceObject.cpp) and none of its code needs to hear of threads
// starting or ending in the host process, so the per-thread notifications are switched off.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
