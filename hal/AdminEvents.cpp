/*
 * Translates the admin family of host requests and completions to and from TAL events: start,
 * handle request, handle return and hardware information. Each request translator lets
 * CSimplePalEvent build the event and then adds its own parameters. Each completion translator
 * reads the request back from the event's ACT, has the factory make the matching completion, fills
 * it from the event's parameters, deletes the request and hands the completion to the caller. The
 * hardware information walk descends board groups, then boards, then span lists, then spans,
 * filling one completion as it goes. The start request records its context in a process-wide value
 * that StartupValue reads and ResetStartupValue restores.
 */
#include "AdminEvents.h"

#include <atomic>

#include "TalEventIds.h"
#include "TalParameters.h"

namespace hal {

namespace {

// TAL parameter ids of this family.
constexpr uint32_t kParamLogicalId = 0x500000;
// The hardware information translator skips this id without a warning; no other code here reads
// it.
constexpr uint32_t kParamModuleCount = 0x500001;
constexpr uint32_t kParamBoardGroups = 0x500002;
constexpr uint32_t kParamDescription = 0x500003;
constexpr uint32_t kParamSpanCount = 0x500004;
constexpr uint32_t kParamSpans = 0x500005;
constexpr uint32_t kParamVoiceResources = 0x500006;
constexpr uint32_t kParamSerialNo = 0x500007;
constexpr uint32_t kParamModuleNumber = 0x500009;
constexpr uint32_t kParamLines = 0x50000a;
constexpr uint32_t kParamSpanType = 0x50000b;
constexpr uint32_t kParamSpanSubtype = 0x50000c;
// The three handle ids are read only by the handle request completion, and only as int arrays.
constexpr uint32_t kParamLineHandles = 0x50000d;
constexpr uint32_t kParamResourceHandles = 0x50000e;
constexpr uint32_t kParamSpanHandles = 0x50000f;
// Wraps each element of a board-group list or a span list; the element's own parameters sit in the
// nested list it carries.
constexpr uint32_t kParamEntry = 0x50004e;
constexpr uint32_t kParamHostBusFormat = 0x500050;
constexpr uint32_t kParamTechnologyName = 0x500051;
constexpr uint32_t kParamBoardRevision = 0x500052;
constexpr uint32_t kParamTdmBusMediaType = 0x500053;
constexpr uint32_t kParamTdmBusTechnologyName = 0x500054;

// Defaults of a span entry without type or subtype.
constexpr int32_t kDefaultSpanTypeCode = 1;
// A span with neither parameter is reported as the pair (1, 5). The default type does not set
// boardNetType, which only a span type parameter does.
constexpr int32_t kDefaultSpanSubtypeCode = 5;

// Written and read on the PAL thread; atomic so that other threads (tests, tools) may read it.
std::atomic<uint32_t> g_startupValue{kInitialStartupValue};

}  // namespace

// The relaxed load gives kInitialStartupValue until a start request is translated, and again after
// ResetStartupValue.
uint32_t StartupValue() {
    return g_startupValue.load(std::memory_order_relaxed);
}

// Maps the board's span type byte to a type code: byte 4 gives code 2, and NetTypeOfSpanType turns
// that into "T1". A SignedByte from 0x80 up arrives negative and falls to -1.
int32_t SpanTypeCode(int8_t spanTypeByte) {
    switch (spanTypeByte) {
        case 1:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            return 4;
        case 6:
            return 5;
        case 7:
            return 7;
        default:  // 0, 2 and every byte outside the table
            return -1;
    }
}

// Codes 6 and 8 map to "E1" even though SpanTypeCode never returns them. Its -1 ends here as
// "UNKNOWN".
const char* NetTypeOfSpanType(int32_t spanTypeCode) {
    switch (spanTypeCode) {
        case 1:
        case 2:
        case 7:
            return "T1";
        case 3:
            return "ANALOG";
        case 4:
        case 5:
        case 6:
        case 8:
            return "E1";
        default:
            return "UNKNOWN";
    }
}

// Byte 5 gives code 12, so kDefaultSpanSubtypeCode (5) is a code, not a byte from this table.
// Bytes 0, 7 and above, and negative bytes, give -1.
int32_t SpanSubtypeCode(int8_t spanSubtypeByte) {
    switch (spanSubtypeByte) {
        case 1:
            return 10;
        case 2:
            return 7;
        case 3:
            return 9;
        case 4:
            return 8;
        case 5:
            return 12;
        case 6:
            return 11;
        default:
            return -1;
    }
}

}  // namespace hal

using MTCore::Core_TransInfo;

// ---- Requests -----------------------------------------------------------------------------------

CProcess_req_PAL_STARTPAL::CProcess_req_PAL_STARTPAL(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// Restores the value StartupValue reports, so a later reader does not see a previous start's
// context.
void CProcess_req_PAL_STARTPAL::ResetStartupValue() {
    hal::g_startupValue.store(hal::kInitialStartupValue, std::memory_order_relaxed);
}

// The base builds the event first. The context is stored even when that event is 0, and a request
// of another type leaves the value as it was.
TAL_EVENT CProcess_req_PAL_STARTPAL::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_STARTPAL::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    // Recorded whether or not the event could be created.
    if (const auto* start = dynamic_cast<const MTCore::Ev_req_PAL_STARTPAL*>(request)) {
        hal::g_startupValue.store(start->startContext, std::memory_order_relaxed);
    }
    return event;
}

CProcess_req_PAL_REQHNDLS::CProcess_req_PAL_REQHNDLS(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// The logical id parameter is added only to an event that exists. A request that is not a handle
// request goes out with id 0.
TAL_EVENT CProcess_req_PAL_REQHNDLS::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_REQHNDLS::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event != 0) {
        const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_REQHNDLS*>(request);
        // The byte widens without sign: logical id 200 goes out as 200.
        const int logicalId = req != nullptr ? static_cast<int>(req->boardLogicalId) : 0;
        TAL_Event_SetParameters(event, hal::kParamLogicalId, TAL_TYPE_BYTE, 0, logicalId, 0);
    }
    return event;
}

CProcess_req_PAL_RETHNDLS::CProcess_req_PAL_RETHNDLS(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// The uint32 id is sent as a BYTE parameter through an int cast; a request of another type sends
// 0.
TAL_EVENT CProcess_req_PAL_RETHNDLS::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_RETHNDLS::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event != 0) {
        const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_RETHNDLS*>(request);
        const uint32_t logicalId = req != nullptr ? req->boardLogicalId : 0;
        TAL_Event_SetParameters(event, hal::kParamLogicalId, TAL_TYPE_BYTE, 0,
                                static_cast<int>(logicalId), 0);
    }
    return event;
}

// ---- Completions --------------------------------------------------------------------------------

CProcess_cmp_TAL_STARTTAL::CProcess_cmp_TAL_STARTTAL(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// Without a request in the ACT nothing is created and null is returned. Otherwise the request is
// always deleted, so the caller owns only the completion. startString is copied only when both
// casts succeed.
Core_TransInfo* CProcess_cmp_TAL_STARTTAL::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_STARTTAL::CreatePalEvent");
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    const auto* start = dynamic_cast<const MTCore::Ev_req_PAL_STARTPAL*>(request);
    auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_STARTPAL*>(completion);
    if (start != nullptr && done != nullptr) done->startString = start->startString;
    factory.MToem_DeleteObj(request);
    return completion;
}

CProcess_cmp_TAL_REQHNDLS::CProcess_cmp_TAL_REQHNDLS(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// If the completion is not a handle completion, handles are not collected, but span handles are
// still activated and the request is still deleted.
Core_TransInfo* CProcess_cmp_TAL_REQHNDLS::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_REQHNDLS::CreatePalEvent");
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_REQHNDLS*>(completion);

    // Line and resource handles land in the same vector in event order. For example, two line
    // handles followed by one resource handle give three entries.
    hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
        if ((p.id == hal::kParamLineHandles || p.id == hal::kParamResourceHandles) &&
            p.IsIntArray()) {
            // Every entry is appended, also one whose conversion fails (it becomes 0).
            const int32_t* handles = p.Ints();
            for (uint32_t i = 0; done != nullptr && i < p.count; ++i) {
                done->handles.push_back(ConvertToPalHandle(static_cast<TAL_HANDLE>(handles[i])));
            }
        } else if (p.id == hal::kParamSpanHandles && p.IsIntArray()) {
            ActivateSpans(p.Ints(), p.count);
        } else {
            HAL_TRACE(TRACE_WARNING, "Unhandled parameter %d", static_cast<int>(p.id));
        }
    });

    factory.MToem_DeleteObj(request);
    return completion;
}

// Sends one activation event per span handle. An activation that cannot be created is skipped
// without a trace, and a null array does nothing.
void CProcess_cmp_TAL_REQHNDLS::ActivateSpans(const int32_t* spanHandles, uint32_t count) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_REQHNDLS::ActivateSpans");
    if (spanHandles == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        TAL_EVENT activation = TAL_Event_Create(hal::tal_id::req_TAL_ACTIVATESPAN);
        if (activation == 0) continue;
        TAL_Event_SetHandle(activation, static_cast<TAL_HANDLE>(spanHandles[i]));
        // Nothing is awaited: the completion is discarded by the pump.
        TAL_SendEvent(activation);
    }
}

// ---- Hardware information -----------------------------------------------------------------------

CProcess_cmp_TAL_GETHWINFO::CProcess_cmp_TAL_GETHWINFO(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// The count and list are cleared before the walk so that noOfBoards matches hwInfoList.size(). If
// the completion has another type, no parameters are read, but the request is still deleted.
Core_TransInfo* CProcess_cmp_TAL_GETHWINFO::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETHWINFO::CreatePalEvent");
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    auto* info = dynamic_cast<MTCore::Ev_cmp_PAL_GETHWINFO*>(completion);
    if (info != nullptr) {
        info->noOfBoards = 0;
        info->hwInfoList.clear();
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            if (p.id == hal::kParamModuleCount) return;
            if (p.id == hal::kParamBoardGroups && p.IsList()) {
                processBoardGroupList(p.value, *info);
            } else {
                HAL_TRACE(TRACE_WARNING, "Unhandled parameter %d", static_cast<int>(p.id));
            }
        });
    }
    factory.MToem_DeleteObj(request);
    return completion;
}

// Only entry lists count as board groups here; every other parameter in the list is traced and
// skipped.
void CProcess_cmp_TAL_GETHWINFO::processBoardGroupList(const void* list,
                                                       MTCore::Ev_cmp_PAL_GETHWINFO& completion) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETHWINFO::processBoardGroupList");
    hal::ForEachListEntry(list, [&](const hal::TalParameter& p) {
        if (p.id == hal::kParamEntry && p.IsList()) {
            processBoardGroup(p.value, completion);
        } else {
            HAL_TRACE(TRACE_WARNING, "Unhandled parameter %d", static_cast<int>(p.id));
        }
    });
}

void CProcess_cmp_TAL_GETHWINFO::processBoardGroup(const void* group,
                                                   MTCore::Ev_cmp_PAL_GETHWINFO& completion) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETHWINFO::processBoardGroup");
    // A board is kept only if a logical id byte other than 0xFF replaces this -1.
    MTCore::Pal_Ev_HwInfoElem board;
    board.logicalID = -1;
    hal::ForEachListEntry(group, [&](const hal::TalParameter& p) {
        // Text attributes: only a string value is read as one.
        std::string* text = nullptr;
        switch (p.id) {
            case hal::kParamDescription:
                text = &board.boardDescription;
                break;
            case hal::kParamSerialNo:
                text = &board.serialNo;
                break;
            case hal::kParamHostBusFormat:
                text = &board.hostBusFormat;
                break;
            case hal::kParamTechnologyName:
                text = &board.bdTechnologyName;
                break;
            case hal::kParamBoardRevision:
                text = &board.boardRevision;
                break;
            case hal::kParamTdmBusMediaType:
                text = &board.tdmBusMediaType;
                break;
            case hal::kParamTdmBusTechnologyName:
                text = &board.tdmBusTechnologyName;
                break;
            default:
                break;
        }
        // A text id with a non-string type fails the other tests too and ends in the warning
        // trace. It never reaches the logical id branch, since the ids differ.
        if (text != nullptr && p.IsString()) {
            *text = p.String();
        } else if (p.id == hal::kParamLogicalId && p.IsByte()) {
            // If a board carries several logical id bytes, the last one wins. A final 0xFF
            // therefore drops the board even after a valid id.
            board.logicalID = p.SignedByte();  // 0xFF widens to -1: not reported
        } else if (p.id == hal::kParamSpanCount && p.IsByte()) {
            board.noOfSpans = p.SignedByte();
        } else if (p.id == hal::kParamVoiceResources && p.IsInt()) {
            board.noOfVoiceResources = p.Int();
        } else if (p.id == hal::kParamSpans && p.IsList()) {
            processSpanList(p.value, board);
        } else if (p.id == hal::kParamModuleNumber) {
            // Not used by the host.
        } else {
            HAL_TRACE(TRACE_WARNING, "Unhandled parameter %d", static_cast<int>(p.id));
        }
    });
    // The count and the list grow together, so each listed board has a logical id other than -1.
    if (board.logicalID != -1) {
        ++completion.noOfBoards;
        board.boardEnabled = true;
        completion.hwInfoList.push_back(board);
    }
}

// Each entry list here is one span of the board being built; other parameters are traced.
void CProcess_cmp_TAL_GETHWINFO::processSpanList(const void* list,
                                                 MTCore::Pal_Ev_HwInfoElem& board) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETHWINFO::processSpanList");
    hal::ForEachListEntry(list, [&](const hal::TalParameter& p) {
        if (p.id == hal::kParamEntry && p.IsList()) {
            processSpan(p.value, board);
        } else {
            HAL_TRACE(TRACE_WARNING, "Unhandled parameter %d", static_cast<int>(p.id));
        }
    });
}

// Lines go straight to the board, not to the span, so a board's lines are those of all its spans
// in order. Within a span the last type or subtype parameter wins. Each typed span overwrites
// boardNetType: type byte 6 gives code 5 and "E1", and with no subtype the pair is (5, 5).
void CProcess_cmp_TAL_GETHWINFO::processSpan(const void* span, MTCore::Pal_Ev_HwInfoElem& board) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETHWINFO::processSpan");
    int32_t typeCode = hal::kDefaultSpanTypeCode;
    int32_t subtypeCode = hal::kDefaultSpanSubtypeCode;
    hal::ForEachListEntry(span, [&](const hal::TalParameter& p) {
        if (p.id == hal::kParamLines && p.IsInt()) {
            board.lines.push_back(p.Int());
        } else if (p.id == hal::kParamSpanType && p.IsByte()) {
            typeCode = hal::SpanTypeCode(p.SignedByte());
            board.boardNetType = hal::NetTypeOfSpanType(typeCode);
        } else if (p.id == hal::kParamSpanSubtype && p.IsByte()) {
            subtypeCode = hal::SpanSubtypeCode(p.SignedByte());
        } else {
            HAL_TRACE(TRACE_WARNING, "Unhandled parameter %d", static_cast<int>(p.id));
        }
    });
    // Every span adds exactly one pair, even an empty one, which adds (1, 5).
    board.spanTypes.emplace_back(typeCode, subtypeCode);
}
