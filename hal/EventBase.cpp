/*
 * Implements the translator bases: conversion between host handles and TAL handles, the default
 * request path and the default completion and notification paths. A request goes from
 * ProcessPalEvents through the most derived CreateTalEvent, which stores the request pointer as
 * the event's ACT. The request is registered in hal::RequestsInFlight and then sent. The matching
 * completion comes back on the TAL thread, where CSimpleTalEvent::CreatePalEvent reads that ACT,
 * builds the host completion and frees the request. The only state kept between calls is the
 * per-thread cache of the last handle conversion.
 */
#include "EventBase.h"

#include "RequestsInFlight.h"
#include "mtcore/Events.h"
#include "mtcore/MT_HandleUtils.h"

using MTCore::Core_TransInfo;
using MTCore::MT_HandleUtils;

namespace {

// Largest field values a host handle can take from a TAL handle.
constexpr uint32_t kMaxPalFullId = 0x7ffu;
constexpr uint32_t kMaxPalBoardId = 0x3f0000u;
constexpr uint32_t kMaxPalSpanId = 0xfc00000u;

// Host media types set for the TAL resource bits.
constexpr uint32_t kPalMediaPlayer = 0x8800u;
constexpr uint32_t kPalMediaRecorder = 0x4800u;
constexpr uint32_t kPalMediaSignalDetector = 0x2000u;
constexpr uint32_t kPalMediaSignalGenerator = 0x1000u;

}  // namespace

// ---- CEvent ---------------------------------------------------------------------------------

CEvent::CEvent(uint32_t talId, uint32_t palId, const char* kindName)
    : CTraceObject(0, "TIM Events"),
      talEventId(talId),
      palEventId(palId),
      name(kindName != nullptr ? kindName : "") {
    // The name is passed as an argument to "%s" rather than as the format itself, so a kind name
    // holding a '%' is printed as it stands.
    SetFilterName("%s", name.c_str());
}

CEvent::~CEvent() = default;

void CEvent::ProcessPalEvents(Core_TransInfo* /*request*/) {
    HAL_FUNCTION_TRACE("CEvent::ProcessPalEvents");
}

Core_TransInfo* CEvent::CreatePalEvent(TAL_EVENT /*event*/) {
    HAL_FUNCTION_TRACE("CEvent::CreatePalEvent");
    return nullptr;
}

TAL_EVENT CEvent::CreateTalEvent(Core_TransInfo* /*request*/) {
    HAL_FUNCTION_TRACE("CEvent::CreateTalEvent");
    return 0;
}

namespace {

// An unrecognised host handle type still yields a board-type TAL handle here, whereas
// ConvertToPalHandle gives 0 for an unknown TAL type.
TAL_HANDLE MakeTalHandle(uint32_t palHandle) {
    uint32_t type = 0;
    switch (MT_HandleUtils::MThutl_GetHandleType(palHandle)) {
        case MTCore::eMT_HANDLE_BOARD:
            type = TAL_HT_BOARD;
            break;
        case MTCore::eMT_HANDLE_SPAN:
            type = TAL_HT_SPAN;
            break;
        case MTCore::eMT_HANDLE_LINE:
            type = TAL_HT_LINE;
            break;
        case MTCore::eMT_HANDLE_RESOURCE:
            type = TAL_HT_RESOURCE;
            break;
        default:
            type = TAL_HT_BOARD;
            break;
    }
    uint32_t mask = 0;
    // Each predicate is tested on its own, so a host handle that answers true to several gets all
    // of their bits, e.g. player and recorder give 0x01|0x02 = 0x03.
    if (MT_HandleUtils::MThutl_IsVoiceStreamResource(palHandle)) mask |= TAL_RES_VOICE_STREAM;
    if (MT_HandleUtils::MThutl_IsPlayerResource(palHandle)) mask |= TAL_RES_PLAYER;
    if (MT_HandleUtils::MThutl_IsRecorderResource(palHandle)) mask |= TAL_RES_RECORDER;
    if (MT_HandleUtils::MThutl_IsSignalDetectorResource(palHandle)) {
        mask |= TAL_RES_SIGNAL_DETECTOR;
    }
    if (MT_HandleUtils::MThutl_IsSiganlGeneratorResource(palHandle)) {
        mask |= TAL_RES_SIGNAL_GENERATOR;
    }
    return TAL_Handle_Create(type, MT_HandleUtils::MThutl_GetBoardID(palHandle),
                             MT_HandleUtils::MThutl_GetSpanID(palHandle), mask,
                             MT_HandleUtils::MThutl_GetSpanLineID(palHandle));
}

}  // namespace

TAL_HANDLE CEvent::ConvertToTalHandle(uint32_t palHandle) {
    // A pump converts the same few handles over and over (the board's, a line's): each thread
    // keeps its last conversion. A board library handle is a value: the same fields make the
    // same handle for the life of the process.
    struct Last {
        bool known;
        uint32_t pal;
        TAL_HANDLE tal;
    };
    // Value-initialised, so known starts false and a first call with handle 0 is still converted
    // rather than answered from the empty cache. Being thread_local, the PAL and TAL threads each
    // keep their own entry and need no lock.
    thread_local Last last{};
    if (last.known && last.pal == palHandle) return last.tal;
    const TAL_HANDLE tal = MakeTalHandle(palHandle);
    last = Last{true, palHandle, tal};
    return tal;
}

uint32_t CEvent::ConvertToPalHandle(TAL_HANDLE talHandle) {
    uint32_t handle = 0;
    const uint32_t resourceId = TAL_Handle_GetResourceID(talHandle);
    // Fields are checked and set in order, and each early return keeps what was set before it. A
    // board id of 0x400000 returns a handle with only the full id set, with no board, span, type
    // or media.
    if (resourceId > kMaxPalFullId) return 0;
    MT_HandleUtils::MThutl_SetFullId(handle, resourceId);

    const uint32_t boardId = TAL_Handle_GetBoardID(talHandle);
    if (boardId > kMaxPalBoardId) return handle;
    MT_HandleUtils::MThutl_SetBoardID(handle, boardId);

    const uint32_t spanId = TAL_Handle_GetSpanID(talHandle);
    if (spanId > kMaxPalSpanId) return handle;
    MT_HandleUtils::MThutl_SetSpanID(handle, spanId);

    // An unknown type returns 0, discarding the id fields already written above.
    switch (TAL_Handle_GetHandleType(talHandle)) {
        case TAL_HT_BOARD:
            MT_HandleUtils::MThutl_SetHandleType(handle, MTCore::eMT_HANDLE_BOARD);
            break;
        case TAL_HT_SPAN:
            MT_HandleUtils::MThutl_SetHandleType(handle, MTCore::eMT_HANDLE_SPAN);
            break;
        case TAL_HT_LINE:
            MT_HandleUtils::MThutl_SetHandleType(handle, MTCore::eMT_HANDLE_LINE);
            break;
        case TAL_HT_RESOURCE:
            MT_HandleUtils::MThutl_SetHandleType(handle, MTCore::eMT_HANDLE_RESOURCE);
            break;
        default:
            return 0;
    }

    // Media is written even when no predicate holds, so the handle's media type is set to 0 in
    // that case.
    uint32_t media = 0;
    if (TAL_Handle_HasPlayer(talHandle) != 0) media |= kPalMediaPlayer;
    if (TAL_Handle_HasRecorder(talHandle) != 0) media |= kPalMediaRecorder;
    if (TAL_Handle_HasSignalDetector(talHandle) != 0) media |= kPalMediaSignalDetector;
    if (TAL_Handle_HasSignalGenerator(talHandle) != 0) media |= kPalMediaSignalGenerator;
    MT_HandleUtils::MThutl_SetMediaResourceType(handle, media);
    return handle;
}

// ---- CSimplePalEvent ------------------------------------------------------------------------

CSimplePalEvent::CSimplePalEvent(uint32_t talId, uint32_t palId, const char* kindName)
    : CEvent(talId, palId, kindName) {}

TAL_EVENT CSimplePalEvent::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CSimplePalEvent::CreateTalEvent");
    const TAL_EVENT event = TAL_Event_Create(talEventId);
    // The handle is converted before the event is checked. A null request gives handle 0 and a
    // null ACT, which CSimpleTalEvent::CreatePalEvent later answers with null.
    const TAL_HANDLE handle = ConvertToTalHandle(request != nullptr ? request->handle : 0);
    if (event != 0) {
        // The request pointer travels as the ACT so that the completion translator on the TAL
        // thread can find and free it.
        TAL_Event_SetACT(event, request);
        TAL_Event_SetHandle(event, handle);
    }
    return event;
}

void CSimplePalEvent::ProcessPalEvents(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CSimplePalEvent::ProcessPalEvents");
    const TAL_EVENT event = CreateTalEvent(request);
    if (event == 0) {
        HAL_TRACE(TRACE_ERROR, "CSimplePalEvent::ProcessPalEvents fail to create TAL event %x",
                  talEventId);
        // Nothing carries the request any more: return it to the factory rather than leak it.
        MTCore::MT_OEM().MToem_DeleteObj(request);
        return;
    }
    // In flight before the send: the board may answer before TAL_SendEvent returns.
    hal::RequestsInFlight().Add(request);
    if (TAL_SendEvent(event) != 0) {
        HAL_TRACE(TRACE_PANIC, "CSimplePalEvent::ProcessPalEvents fail to send event to TAL");
        // The library has freed the event; the request it carried is answered by nobody.
        hal::RequestsInFlight().Remove(request);
        MTCore::MT_OEM().MToem_DeleteObj(request);
    }
}

Core_TransInfo* CSimplePalEvent::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CSimplePalEvent::CreatePalEvent");
    HAL_TRACE(TRACE_PANIC,
              "The class only process PAL ==> TAL events process, wrong direction ID %x",
              TAL_Event_GetID(event));
    return nullptr;
}

// ---- CSimpleTalEvent ------------------------------------------------------------------------

CSimpleTalEvent::CSimpleTalEvent(uint32_t talId, uint32_t palId, const char* kindName)
    : CEvent(talId, palId, kindName) {}

void CSimpleTalEvent::ProcessPalEvents(Core_TransInfo* /*request*/) {
    HAL_FUNCTION_TRACE("CSimpleTalEvent::ProcessPalEvents");
    HAL_TRACE(TRACE_PANIC, "The class only process TAL ==> PAL events process, wrong direction");
}

Core_TransInfo* CSimpleTalEvent::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CSimpleTalEvent::CreatePalEvent");
    // The ACT is the request pointer stored by CSimplePalEvent::CreateTalEvent. A null ACT means
    // there is no request to answer or free.
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    // Freed only after the completion is built, because MToem_CreateCompletionObj reads the
    // request.
    factory.MToem_DeleteObj(request);
    return completion;
}

// ---- CSimpleNotifyTalEvent ------------------------------------------------------------------

CSimpleNotifyTalEvent::CSimpleNotifyTalEvent(uint32_t talId, uint32_t palId, const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CSimpleNotifyTalEvent::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CSimpleNotifyTalEvent::CreatePalEvent");
    // When the factory returns null, null goes back to the pump and no handle is converted.
    Core_TransInfo* notification = factory.MToem_CreateObj(palEventId);
    if (notification != nullptr) {
        notification->handle = ConvertToPalHandle(TAL_Event_GetHandle(event));
    }
    return notification;
}
