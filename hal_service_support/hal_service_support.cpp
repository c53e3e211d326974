// The exports of mt_tarnwick_interface. No exception leaves them: the host is C.
#include "hal_service_support.h"

#include <windows.h>

#include <algorithm>
#include <exception>

#include "Discovery.h"
#include "InstallationMonitor.h"
#include "Trace.h"

namespace {

constexpr const char* kHostService = "mirrservice";
constexpr const char* kHalLibrary = "mt_tarnwick_hal";
// Together these allow at most ten status queries: after each query that does not see the service
// running, 1000 ms is slept and taken from a 10000 ms budget.
constexpr DWORD kServiceWaitMs = 10000;
constexpr DWORD kServicePollMs = 1000;

// One status query per second until the service runs or the wait is spent.
int32_t WaitForHostService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        mtsrv::TraceMessage("Failed to open SCM handle.");
        return 1;
    }
    SC_HANDLE service = OpenServiceA(manager, kHostService, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        mtsrv::TraceMessage("Failed to open %s service.", kHostService);
        CloseServiceHandle(manager);
        return 1;
    }
    // Stays 1 unless a query reports SERVICE_RUNNING; a failing query also ends the wait with 1.
    int32_t result = 1;
    DWORD budget = kServiceWaitMs;
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) {
            mtsrv::TraceMessage("Failed to Query %s service.", kHostService);
            break;
        }
        mtsrv::TraceMessage("%s service is currently in state %d", kHostService,
                            static_cast<int>(status.dwCurrentState));
        if (status.dwCurrentState == SERVICE_RUNNING) {
            mtsrv::TraceMessage("%s service is running.", kHostService);
            result = 0;
            break;
        }
        Sleep(std::min(budget, kServicePollMs));
        // The sleep comes before this check, so the last query is still followed by a sleep.
        // Budgets 10000, 9000, ..., 1000 give ten queries and 10000 ms slept in all when the
        // service never runs.
        if (budget <= kServicePollMs) break;
        budget -= kServicePollMs;
    }
    // Closed in the reverse order of opening; every path past the second open reaches here.
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

}  // namespace

extern "C" int32_t MTsrv_Init(HostReportCallback callback) {
    // Kept whatever the wait returns, so later discoveries report through it even after a result
    // of 1.
    mtsrv::SetHostCallback(callback);
    mtsrv::TraceMessage("Entering: MTsrv_Init");
    const int32_t result = WaitForHostService();
    mtsrv::TraceMessage("Exiting: MTsrv_Init(%d)", static_cast<int>(result));
    return result;
}

extern "C" void MTsrv_Exit(void) {
    mtsrv::TraceMessage("Entering: MTsrv_Exit");
    // The monitor is stopped and joined before the callback is cleared.
    mtsrv::StopMonitor();
    mtsrv::SetHostCallback(nullptr);
    mtsrv::TraceMessage("Exiting: MTsrv_Exit");
}

extern "C" void MTsrv_SetCfgPath(const char* path) {
    // The path is only ever a %s argument, so '%' sequences in it are printed as they are; null is
    // traced as an empty text.
    mtsrv::TraceMessage("Vazivuvovi Installation - %s", path != nullptr ? path : "");
}

extern "C" int32_t MTsrv_GetMTCHwSupportDll(std::string& library) {
    try {
        // Assigning may throw std::bad_alloc; catching it keeps the exception from reaching the C
        // host, and 0 is returned either way.
        library = kHalLibrary;
    } catch (const std::exception&) {
        // Out of memory: the text stays as it was.
    }
    mtsrv::TraceMessage("HAL DLL - %s", kHalLibrary);
    return 0;
}

extern "C" int32_t MTsrv_GetHardwareInfo(MTCore::HwInfoMap& boards) {
    mtsrv::TraceMessage("Entering: MTsrv_GetHardwareInfo");
    try {
        // The registry is touched only when the returned count is positive. An exception from
        // either call is traced, and the map keeps what was inserted before it.
        if (mtsrv::DiscoverModules(boards) > 0) mtsrv::UpdateVazivuvoviRegistry(boards);
    } catch (const std::exception& error) {
        mtsrv::TraceMessage("Discovery failed: %s", error.what());
    }
    // Decided on the map's contents, not on the discovery's count, so a map that already held
    // entries yields 0.
    const int32_t result = boards.empty() ? 1 : 0;
    mtsrv::TraceMessage("Number of modules found %d", static_cast<int>(boards.size()));
    mtsrv::TraceMessage("Exiting: MTsrv_GetHardwareInfo(%d)", static_cast<int>(result));
    return result;
}
