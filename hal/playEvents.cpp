/*
 * Translates the play family between host requests and board events. Each request class lets the
 * shared base build the board event, then appends the request's fields as typed parameters when
 * the request has the expected host type. The completion class works the other way: it turns a
 * board completion into the host completion for the request carried in the event's ACT, then
 * deletes that request. CoderByte maps a host coder value to the board's coder byte through a
 * fixed table, and the record and stream translators use it too.
 */
#include "playEvents.h"

#include "MediaParameters.h"
#include "TalParameters.h"
#include "mtcore/Events.h"

using MTCore::Core_TransInfo;
using namespace hal::media;

namespace hal {

// A linear search over eleven pairs. Several host values share one board byte: 12 and 17 both give
// 2, and 13 and 18 both give 3.
uint8_t CoderByte(int32_t hostCoder) {
    static constexpr struct {
        int32_t host;
        uint8_t board;
    } kCoders[] = {{5, 1},   {12, 2},  {13, 3},  {16, 5},  {17, 2}, {18, 3},
                   {100, 0}, {101, 4}, {102, 6}, {105, 7}, {106, 8}};
    for (const auto& coder : kCoders) {
        if (coder.host == hostCoder) return coder.board;
    }
    // 0xFF marks a host value that is not in the table. The transmit get-parameters path sends a
    // coder of -1 on purpose to land here.
    return 0xFF;
}

}  // namespace hal

CProcess_req_PAL_PPLAY::CProcess_req_PAL_PPLAY(uint32_t talId, uint32_t palId, const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_PPLAY::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_PPLAY::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    const auto* play = dynamic_cast<const MTCore::Ev_req_PAL_PPLAY*>(request);
    // A failed base event (0) is returned as it is. A request of another type is also returned as
    // it is, as a bare event with no play parameters.
    if (event == 0 || play == nullptr) return event;
    // Variadic groups of (id, type, count, value), ended by the trailing 0. Byte fields are
    // wrapped in int{} so each passes through the ellipsis as an int.
    TAL_Event_SetParameters(event,                                               //
                            kParamText, TAL_TYPE_STRING, 0, play->text.c_str(),  //
                            kParamCoder, TAL_TYPE_BYTE, 0, int{hal::CoderByte(play->coder)},
                            kParamCoderParam, TAL_TYPE_BYTE, 0, play->coderParam,         //
                            kParamBargeIn, TAL_TYPE_BYTE, 0, int{play->bargeIn},          //
                            kParamFlushDigits, TAL_TYPE_BYTE, 0, int{play->flushDigits},  //
                            kParamPosition, TAL_TYPE_INT, 0, play->position,              //
                            kParamVolume, TAL_TYPE_BYTE, 0, play->volume,                 //
                            kParamSpeed, TAL_TYPE_BYTE, 0, play->speed, 0);
    return event;
}

CProcess_req_PAL_PJUMP::CProcess_req_PAL_PJUMP(uint32_t talId, uint32_t palId, const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_PJUMP::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_PJUMP::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    const auto* jump = dynamic_cast<const MTCore::Ev_req_PAL_PJUMP*>(request);
    if (event == 0 || jump == nullptr) return event;
    // Only the position is added. A request of another type leaves the event with just the base's
    // content.
    TAL_Event_SetParameters(event, kParamPosition, TAL_TYPE_INT, 0, jump->position, 0);
    return event;
}

CProcess_req_PAL_PSPEED::CProcess_req_PAL_PSPEED(uint32_t talId, uint32_t palId,
                                                 const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_PSPEED::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_PSPEED::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    const auto* speed = dynamic_cast<const MTCore::Ev_req_PAL_PSPEED*>(request);
    if (event == 0 || speed == nullptr) return event;
    // The speed goes as an integer here, while the play request sends its speed as a byte.
    TAL_Event_SetParameters(event, kParamSpeed, TAL_TYPE_INT, 0, speed->speed, 0);
    return event;
}

CProcess_req_PAL_VSVOLUMERX::CProcess_req_PAL_VSVOLUMERX(uint32_t talId, uint32_t palId,
                                                         const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_VSVOLUMERX::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_VSVOLUMERX::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    // The cast is to the PVOLUME request type, so a request of any other type gets no volume
    // parameter.
    const auto* volume = dynamic_cast<const MTCore::Ev_req_PAL_PVOLUME*>(request);
    if (event == 0 || volume == nullptr) return event;
    TAL_Event_SetParameters(event, kParamVolume, TAL_TYPE_BYTE, 0, volume->volume, 0);
    return event;
}

CPlayCompletionEvent::CPlayCompletionEvent(uint32_t talId, uint32_t palId, const char* kindName,
                                           const char* traceName)
    : CSimpleTalEvent(talId, palId, kindName), m_traceName(traceName) {}

Core_TransInfo* CPlayCompletionEvent::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE(m_traceName);
    // The ACT holds the host request that started the play. Without it there is nothing to
    // complete, and no event reaches the host.
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    // Fields are filled only when the factory made a play completion. Any other completion type is
    // returned with the factory's values.
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_PPLAY*>(completion)) {
        hal::ForEachParameter(event, [done](const hal::TalParameter& p) {
            if (p.id == kParamBargeIn && p.IsByte()) {
                // The value is normalised to 0 or 1, so a byte of 5 gives 1.
                done->bargeIn = p.Byte() != 0 ? 1 : 0;
            } else if (p.id == kParamBytesPlayed && p.IsInt()) {
                done->bytes = p.Int();
            } else if (p.id == kParamPlayTime && p.IsInt()) {
                done->time = p.Int();
            }
        });
    }
    // The request is deleted only after the factory has derived the completion from it. A null
    // completion still frees the request.
    factory.MToem_DeleteObj(request);
    return completion;
}

CProcess_cmp_TAL_PPLAY::CProcess_cmp_TAL_PPLAY(uint32_t talId, uint32_t palId, const char* kindName)
    : CPlayCompletionEvent(talId, palId, kindName, "CProcess_cmp_TAL_PPLAY::CreatePalEvent") {}
