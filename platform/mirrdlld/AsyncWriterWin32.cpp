// The writer's ties to the process on Windows: the library's lifetime, the end of the process and
// a crash. (POSIX: AsyncWriter.cpp, with atexit, fork and signal handlers.)
//
// Windows ends a process in an order that the POSIX way does not fit: ExitProcess first ends
// every other thread wherever it is (the writer among them), then tells each library
// (DLL_PROCESS_DETACH); a library's atexit functions run only then. The writer can therefore not
// be joined at the end, nor can it be joined while the library is unloaded (a thread ending needs
// the loader's lock, which the unloading thread holds). So:
//   - once the writer runs, this library stays loaded until the process ends: its thread runs this
//     library's code until then;
//   - when the process ends, the thread that ends it writes what the writer had not taken yet
//     (also when a library that goes away before this one asks for a flush);
//   - a crash (an exception nobody handles) waits a short while for the writer to write what is
//     queued, then lets the crash go on as before.
#include <pthread.h>
#include <windows.h>

#include <chrono>

#include "AsyncWriter.h"

namespace tnwklog {

namespace {

AsyncWriter* g_windowsWriter = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
volatile LONG g_crashing = 0;

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    if (InterlockedExchange(&g_crashing, 1) == 0 && g_windowsWriter != nullptr) {
        g_windowsWriter->drainForCrash(std::chrono::milliseconds(2000));
    }
    if (g_previousFilter != nullptr) return g_previousFilter(exception);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool AsyncWriter::writerVanished() const {
    if (state_.load(std::memory_order_acquire) != State::Running) return false;
    if (!thread_.joinable()) return false;
    const HANDLE handle = pthread_gethandle(const_cast<std::thread&>(thread_).native_handle());
    return handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

void installWindowsHooks(AsyncWriter& writer) {
    g_windowsWriter = &writer;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&installWindowsHooks), &self);
    g_previousFilter = SetUnhandledExceptionFilter(&onUnhandledException);
}

}  // namespace tnwklog

// `reserved` is not null when the process ends (every other thread is gone then); null when the
// library is unloaded, which happens only while no writer ran (it pins the library).
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr &&
        tnwklog::g_windowsWriter != nullptr) {
        tnwklog::g_windowsWriter->writeAfterThreadsEnded();
    }
    return TRUE;
}
