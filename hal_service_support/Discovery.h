// Module discovery through the driver library: which modules are fitted and usable, with their
// features and spans.
#pragma once

#include <cstdint>
#include <string>

#include "hal_service_support.h"
#include "mirrdlld/Vell.h"
#include "mtcore/MT_SrvDataDef.h"

namespace mtsrv {

// Physical module numbers probed, in ascending order.
inline constexpr uint32_t kFirstModule = 2;
inline constexpr uint32_t kLastModule = 127;

// Bounds on what a driver answer may claim. A span number must fit the span field of a host
// handle (1..15); a span carries at most 255 channels (the largest span the boards have, an
// analog group). A feature walk that yields more entries than any module has is cut off.
inline constexpr uint32_t kMaxSpanNumber = 15;
inline constexpr uint32_t kMaxSpanChannels = 255;
inline constexpr int kMaxFeatureQueries = 1024;

// The event-log source of the module warnings and the report code of driver failures.
inline constexpr const char* kEventSource = "RiVirIVOdavovu";
inline constexpr int32_t kVellErrorCode = -987;

// The host's report callback: set by MTsrv_Init, cleared by MTsrv_Exit.
void SetHostCallback(HostReportCallback callback);

// The "twcall" text of the host service's parameters (at most 260 bytes), or "" when the key or
// the value is missing.
std::string ReadTwcallSetting();

// Probes every module number and inserts the usable modules into the map; returns the map size.
// Every session attached is detached again, also when something throws.
std::size_t DiscoverModules(MTCore::HwInfoMap& boards);

// Reads the feature set: "Product" and "SerialN" into the element; false when the walk failed,
// was cut off, or a feature rules the module out ("AdvSph" 0, "V34Enab" non-zero). The walk
// goes on after a rejection.
bool GetFeatureInfo(VELL_SESSION session, MTCore::MT_SrvHwInfoElem& element);
// Reads the trunks into noOfSpans and portsPerSpan (gaps become zero-channel spans); false when
// the query failed or an entry is beyond the bounds above.
bool GetSpanInfo(VELL_SESSION session, MTCore::MT_SrvHwInfoElem& element);

// Traces "<function>: <driver text>" for the failed call and reports it to the host callback.
void ReportVellError(const char* function, VELL_SESSION session, const void* failedBlock);
// One warning event under kEventSource with the text as its only string.
void ReportModuleWarning(const char* text);

}  // namespace mtsrv
