/*
 * Translates the tone and digit requests of the host into TAL events for the board, and the
 * board's detection and digit-buffer completions back into host objects. Each request translator
 * first lets CSimplePalEvent::CreateTalEvent build the event, then appends its own parameters only
 * when that event exists and the request has the expected host type; otherwise the base result is
 * returned as it is. Each completion translator takes the original request from the event's ACT,
 * asks the factory for the matching completion, fills it from the board's parameters and then
 * deletes the request, so the host receives the completion alone.
 */
#include "toneEvents.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MediaParameters.h"
#include "TalParameters.h"
#include "mtcore/Events.h"

using MTCore::Core_TransInfo;
using namespace hal::media;

namespace {
// Pattern ids outside kFirstPatternId..kLastPatternId are skipped, so at most five pattern pairs
// reach the event even when the host sends more.
constexpr uint32_t kFirstPatternId = 1;
constexpr uint32_t kLastPatternId = 5;
}  // namespace

CProcess_req_PAL_GSEND::CProcess_req_PAL_GSEND(uint32_t talId, uint32_t palId, const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_GSEND::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_GSEND::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    const auto* send = dynamic_cast<const MTCore::Ev_req_PAL_GSEND*>(request);
    // A failed base event (0) or a request of another host type returns unchanged, so the signal
    // string is only added to a real event.
    if (event == 0 || send == nullptr) return event;
    TAL_Event_SetParameters(event, kParamSignals, TAL_TYPE_STRING, 0, send->signalString.c_str(),
                            0);
    return event;
}

CProcess_req_PAL_DDETECT::CProcess_req_PAL_DDETECT(uint32_t talId, uint32_t palId,
                                                   const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_DDETECT::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_DDETECT::CreateTalEvent");
    const auto* detect = dynamic_cast<const MTCore::Ev_req_PAL_DDETECT*>(request);
    // The patterns are copied before the event exists.
    std::vector<std::pair<uint32_t, std::string>> PalPatterns;
    if (detect != nullptr) PalPatterns = detect->patterns;

    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0 || detect == nullptr) return event;
    // One cursor is shared by every TAL_Event_SetParameter call below, so the parameters land in
    // the event in exactly this call order.
    uint32_t pos = 0;
    TAL_Event_SetParameter(event, &pos, kParamRecordValue35, TAL_TYPE_INT, 0,
                           detect->detectValue35);
    TAL_Event_SetParameter(event, &pos, kParamRecordValue36, TAL_TYPE_INT, 0,
                           detect->detectValue36);
    TAL_Event_SetParameter(event, &pos, kParamRecordValue34, TAL_TYPE_INT, 0,
                           detect->detectValue34);
    for (const auto& [id, text] : PalPatterns) {
        if (id < kFirstPatternId || id > kLastPatternId) continue;
        // Each id takes two consecutive parameter numbers: for id 3 the id goes to
        // kParamPatternBase + 6 and its text to kParamPatternBase + 7.
        const uint32_t idParam = kParamPatternBase + 2 * id;
        TAL_Event_SetParameter(event, &pos, idParam, TAL_TYPE_INT, 0, static_cast<intptr_t>(id));
        // The string points into the local copy PalPatterns, which stays alive until this function
        // returns.
        TAL_Event_SetParameter(event, &pos, idParam + 1, TAL_TYPE_STRING, 0,
                               reinterpret_cast<intptr_t>(text.c_str()));
    }
    return event;
}

CProcess_cmp_TAL_DDETECT::CProcess_cmp_TAL_DDETECT(uint32_t talId, uint32_t palId,
                                                   const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_DDETECT::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_DDETECT::CreatePalEvent");
    // The ACT holds the request this completion answers; with none, no completion is built and
    // nothing is freed.
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    // The completion is built from the request, so the request must still be alive here and is
    // only deleted afterwards.
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    // When the factory returns null or another type, no parameter is read, but the request is
    // still deleted below.
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_DDETECT*>(completion)) {
        // Every parameter is visited, so when an id repeats, the last matching value wins.
        hal::ForEachParameter(event, [done](const hal::TalParameter& p) {
            if (p.id == kParamMatchedPattern && p.IsInt()) {
                done->patternId = static_cast<uint32_t>(p.Int());
            } else if (p.id == kParamDigits && p.IsString()) {
                done->pattern = p.String();
            }
        });
    }
    // The request is deleted on every path past the null check, whether or not the completion
    // could be filled.
    factory.MToem_DeleteObj(request);
    return completion;
}

CProcess_cmp_TAL_DGETBUFFER::CProcess_cmp_TAL_DGETBUFFER(uint32_t talId, uint32_t palId,
                                                         const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_DGETBUFFER::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_DGETBUFFER::CreatePalEvent");
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    // The board's answer is walked but carries nothing the host's completion holds.
    hal::ForEachParameter(event, [](const hal::TalParameter&) {});
    factory.MToem_DeleteObj(request);
    return completion;
}
