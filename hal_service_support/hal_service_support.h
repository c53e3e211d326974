// The five exports of mt_tarnwick_interface, bound by the host's configuration service by name
// (C linkage, undecorated). The host calls MTsrv_Init, then MTsrv_SetCfgPath and
// MTsrv_GetHardwareInfo (MTsrv_GetMTCHwSupportDll at any time), and MTsrv_Exit last, all from
// its own thread.
//
//   MTsrv_Init                waits up to ten seconds (ten status queries, one second apart) for
//                             the host service "mirrservice" to run: 0 when it runs, 1 otherwise.
//                             Keeps the report callback (may be null) until MTsrv_Exit.
//   MTsrv_SetCfgPath          traces the host's installation path; nothing is kept.
//   MTsrv_GetMTCHwSupportDll  sets the text to "mt_tarnwick_hal", the HAL library the host loads
//                             next; returns 0.
//   MTsrv_GetHardwareInfo     probes modules 2 to 127 through the driver library and inserts one
//                             element per usable module into the host's map, keyed by logical
//                             id (existing keys are not replaced: pass an empty map). Then brings
//                             the host's registry trees in line with the map, or starts the
//                             installation monitor when the host's configuration service has not
//                             been active yet. 0 when the map holds a board afterwards, else 1.
//   MTsrv_Exit                stops and joins the installation monitor (also one that already
//                             ended) and forgets the callback. Returns promptly in every state;
//                             a monitor that is enabling the trees finishes that walk first.
//
// The report callback is called on the caller's thread, with code -987 and a text
// "<driver function>: <driver error text>" when a driver query fails. Unloading the library
// stops a running monitor as MTsrv_Exit does.
#ifndef TARNWICK_HAL_SERVICE_SUPPORT_H
#define TARNWICK_HAL_SERVICE_SUPPORT_H

#include <cstdint>
#include <string>

#include "mtcore/MT_SrvDataDef.h"

#if defined(__GNUC__)
#define MTSRV_EXPORT __attribute__((visibility("default")))
#else
#define MTSRV_EXPORT
#endif

extern "C" {

typedef int32_t (*HostReportCallback)(int32_t code, const char* text);

MTSRV_EXPORT int32_t MTsrv_Init(HostReportCallback callback);
MTSRV_EXPORT void MTsrv_Exit(void);
MTSRV_EXPORT int32_t MTsrv_GetHardwareInfo(MTCore::HwInfoMap& boards);
MTSRV_EXPORT int32_t MTsrv_GetMTCHwSupportDll(std::string& library);
MTSRV_EXPORT void MTsrv_SetCfgPath(const char* path);

}  // extern "C"

// The exports' types, for hosts that bind them with dlsym.
using MTsrv_InitFn = int32_t (*)(HostReportCallback);
using MTsrv_ExitFn = void (*)();
using MTsrv_GetHardwareInfoFn = int32_t (*)(MTCore::HwInfoMap&);
using MTsrv_GetMTCHwSupportDllFn = int32_t (*)(std::string&);
using MTsrv_SetCfgPathFn = void (*)(const char*);

#endif
