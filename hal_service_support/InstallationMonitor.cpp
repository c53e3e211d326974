#include "InstallationMonitor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "ConfigurationTrees.h"
#include "RegistryAccess.h"
#include "Trace.h"

namespace mtsrv {

namespace {

constexpr std::chrono::milliseconds kProbeInterval{2000};
constexpr std::chrono::milliseconds kSettlePause{3000};

// The monitor's state. `stopped` is what the thread and its stopper share; the mutex and the
// condition only make a stop request wake the thread at once instead of at its next probe.
struct Monitor {
    std::atomic<bool> stopped{true};
    std::mutex mutex;
    std::condition_variable wake;
    std::mutex threadMutex;  // guards `thread` between the host's thread and unloading
    std::thread thread;

    // Waits up to `period`; true when a stop was requested.
    bool sleepUnlessStopped(std::chrono::milliseconds period) {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, period, [this] { return stopped.load(); });
    }

    void requestStop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped.store(true);
        }
        wake.notify_all();
    }

    // Asks the thread to end and joins it; a no-op when none was started.
    void stopAndJoin() {
        std::lock_guard<std::mutex> lock(threadMutex);
        if (!thread.joinable()) return;
        requestStop();
        thread.join();
    }

    ~Monitor() { stopAndJoin(); }
};

Monitor& TheMonitor() {
    // Destroyed when the library is unloaded (or the process ends): a running monitor is stopped
    // and joined then, before its code goes away.
    static Monitor monitor;
    return monitor;
}

void MonitorThread(Monitor& monitor) {
    TraceMessage("Entering: ThreadStart:: MonitorInstallation");
    PathBuffer ready;
    if (FormatPath(ready, "%s\\READY", kTelephonyRoot)) {
        while (!monitor.stopped.load()) {
            if (KeyExists(HKEY_LOCAL_MACHINE, ready.data())) {
                monitor.sleepUnlessStopped(kSettlePause);
                EnableAllBoardRegistry();
                break;
            }
            monitor.sleepUnlessStopped(kProbeInterval);
        }
    }
    monitor.stopped.store(true);
    TraceMessage("Exiting: ThreadStart:: MonitorInstallation");
}

}  // namespace

void UpdateVazivuvoviRegistry(const MTCore::HwInfoMap& boards) {
    TraceMessage("Entering: UpdateVazivuvoviRegistry");
    // A monitor of an earlier discovery must not write beside this one.
    StopMonitor();
    if (NeedsMonitorInstallation()) {
        MonitorInstallation();
    } else {
        RemoveModifiedBoardFromRegistry(boards);
        UpdateRegistry(boards);
    }
    TraceMessage("Exiting: UpdateVazivuvoviRegistry");
}

bool NeedsMonitorInstallation() {
    TraceMessage("Entering: NeedsMonitorInstallation");
    Key root;
    // Only the value's presence counts, whatever its type and size.
    const bool result = root.open(HKEY_LOCAL_MACHINE, kConfigurationRoot, KEY_READ) &&
                        !ValuePresent(root.get(), "MtcServiceActive");
    TraceMessage("Exiting: NeedsMonitorInstallation(%d)", result ? 1 : 0);
    return result;
}

void MonitorInstallation() {
    TraceMessage("Entering: MonitorInstallation");
    Monitor& monitor = TheMonitor();
    std::lock_guard<std::mutex> lock(monitor.threadMutex);
    if (!monitor.thread.joinable()) {
        monitor.stopped.store(false);
        try {
            monitor.thread = std::thread(MonitorThread, std::ref(monitor));
        } catch (const std::system_error&) {
            monitor.stopped.store(true);
        }
    }
    TraceMessage("Exiting: MonitorInstallation");
}

void StopMonitor() {
    TheMonitor().stopAndJoin();
}

bool MonitorStarted() {
    Monitor& monitor = TheMonitor();
    std::lock_guard<std::mutex> lock(monitor.threadMutex);
    return monitor.thread.joinable();
}

void EnableAllBoardRegistry() {
    TraceMessage("Entering: EnableAllBoardRegistry");
    std::vector<std::string> active;
    std::vector<std::string> forUse;
    if (GetValueDWORDList(kConfigurationRoot, "Active", active) &&
        SetValueDWORDList("Active", 1, active) &&
        GetValueDWORDList(kTelephonyRoot, "ForUse", forUse)) {
        SetValueDWORDList("ForUse", 1, forUse);
    }
    TraceMessage("Exiting: EnableAllBoardRegistry");
}

bool GetValueDWORDList(const char* path, const char* valueName, std::vector<std::string>& list) {
    TraceMessage("Entering: GetValueDWORDList: <%s>", path);
    bool result = false;
    Key key;
    if (key.open(HKEY_LOCAL_MACHINE, path, KEY_READ)) {
        std::string lastName = path;
        for (DWORD index = 0;; ++index) {
            char name[kPathSize];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
                break;
            }
            lastName = name;
            PathBuffer child;
            result = FormatPath(child, "%s\\%s", path, name) &&
                     GetValueDWORDList(child.data(), valueName, list);
            if (!result) break;
        }
        DWORD value = 0;
        if (QueryDword(key.get(), valueName, value)) {
            list.emplace_back(path);
            TraceMessage("Found <%s> %s = %d", lastName.c_str(), valueName,
                         static_cast<int>(value));
            result = true;
        }
    }
    TraceMessage("Exiting: GetValueDWORDList<%s>(%d) <%s>", valueName, result ? 1 : 0, path);
    return result;
}

bool SetValueDWORDList(const char* valueName, DWORD value, std::vector<std::string>& list) {
    TraceMessage("Entering: SetValueDWORDList<%s>", valueName);
    bool result = true;
    while (!list.empty()) {
        const std::string& path = list.back();
        Key key;
        if (!key.open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE)) {
            result = false;
            break;
        }
        TraceMessage("Changing <%s> %s to %d", path.c_str(), valueName, static_cast<int>(value));
        if (!SetDword(key.get(), valueName, value)) {
            result = false;
            break;
        }
        list.pop_back();
    }
    TraceMessage("Exiting: SetValueDWORDList<%s>(%d)", valueName, result ? 1 : 0);
    return result;
}

}  // namespace mtsrv
