// Result codes and fixed values shared by the HAL runtime.
#ifndef TARNWICK_HAL_DEFINES_H
#define TARNWICK_HAL_DEFINES_H

#include <cstddef>
#include <cstdint>

namespace hal {

// Event ids: host kinds are MTCore::ids (the host's table, mtcore/EventKinds.def); board events
// are hal::tal_id (TalEventIds.h); which translator serves which is EventRoutes.cpp.

// Result and detail codes of the completion that answers an unsupported request.
constexpr int32_t kUnsupportedResultCode = -102021;
constexpr int32_t kUnsupportedDetailCode = -102102;

// TAL_WaitEvent timeout of the pump's TAL thread: a stop request is seen within this time.
constexpr uint32_t kTalWaitTimeoutMs = 5000;
// TAL_WaitEvent result: the library has stopped delivering events.
constexpr int kTalWaitStopped = 4;
// Pause of the PAL thread after MTpal_GetNextEvent threw.
constexpr int kGetNextEventRetryMs = 1000;

// Delivery states of the pump (CShimPalMgr::m_state).
enum DeliveryState : int {
    kStatePalThreadStopped = 0,  // only cmp_PAL_STOPPAL goes out (and ends the TAL loop)
    kStatePalNotStarted = 1,     // only cmp_PAL_STARTPAL goes out
    kStateNoHandles = 2,         // start-up and handle traffic only
    kStateHandlesHeld = 3,       // everything goes out
};

// Text buffers: trace lines and event dumps, file paths.
constexpr size_t kTraceBufferSize = 8192;
constexpr size_t kPathBufferSize = 260;  // at most 259 characters and the terminator

// The receive-poll setting: registry location and default.
constexpr const char* kServiceParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters";
constexpr const char* kRxDataPollDurationValue = "RxDataPollDuration";
constexpr uint32_t kRxDataPollDurationDefault = 50;

// The HAL's event-log source.
constexpr const char* kEventLogSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TarnwickHal";
constexpr const char* kEventMessageFileValue = "EventMessageFile";
constexpr const char* kEventMessageFilePrefix = "%RAVI_PATH%\\sys\\";
constexpr const char* kEventMessageFileName = "mt_tarnwick_hal.dll";
constexpr const char* kTypesSupportedValue = "TypesSupported";
constexpr uint32_t kTypesSupported = 7;

// Log directory and files: the directory is "RAVI_PATH" followed by the platform's path separator
// and "dat", and a file's path joins directory and file name with the same separator.
constexpr const char* kLogRootVariable = "RAVI_PATH";
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr const char* kLogSubdirectory = "\\dat";
#else
constexpr char kPathSeparator = '/';
constexpr const char* kLogSubdirectory = "/dat";
#endif
constexpr const char* kPanicFileName = "tarnwick_hal.txt";
constexpr const char* kLoggingErrorFileName = "tarnwick_log.txt";
constexpr const char* kLogApplicationName = "MSS_TIM_HAL";

}  // namespace hal

#endif
