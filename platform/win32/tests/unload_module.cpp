// A library with a worker thread of its own that its static destructor stops and joins, as the
// configuration service's library does with its installation monitor. The worker makes its first
// call into the Win32 subset only when it is asked to stop: while the library is being unloaded,
// with the loader's lock held by the thread that unloads it.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Report = void (*)(LONG result);

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    Report report = nullptr;
    std::thread thread;

    void run() {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping; });
        }
        HKEY key = nullptr;
        const LONG result =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Unload", 0, KEY_READ, &key);
        if (result == ERROR_SUCCESS) RegCloseKey(key);
        report(result);
    }

    ~Worker() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
} g_worker;

}  // namespace

// Starts the worker; report gets the result of its registry call.
extern "C" __attribute__((visibility("default"))) void unload_module_start(Report report) {
    g_worker.report = report;
    g_worker.thread = std::thread([] { g_worker.run(); });
}
