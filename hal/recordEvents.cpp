/*
 * Translates the record request and its completion between host and board. The request class lets
 * the base build the board event, then appends the record fields as one run of typed parameters,
 * with the coder mapped through the shared coder table. The completion class takes the host
 * request from the event's ACT and has the factory build its completion. It then copies the
 * board's integer results onto that completion and deletes the request.
 */
#include "recordEvents.h"

#include "MediaParameters.h"
#include "TalParameters.h"
#include "mtcore/Events.h"
#include "playEvents.h"

using MTCore::Core_TransInfo;
using namespace hal::media;

CProcess_req_PAL_RRECORD::CProcess_req_PAL_RRECORD(uint32_t talId, uint32_t palId,
                                                   const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_RRECORD::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_RRECORD::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    const auto* record = dynamic_cast<const MTCore::Ev_req_PAL_RRECORD*>(request);
    // Returns 0 when the base failed. A request that is not a record request gets the bare event.
    if (event == 0 || record == nullptr) return event;
    TAL_Event_SetParameters(event,                                                 //
                            kParamText, TAL_TYPE_STRING, 0, record->text.c_str(),  //
                            kParamCoder, TAL_TYPE_BYTE, 0, int{hal::CoderByte(record->coder)},
                            kParamCoderParam, TAL_TYPE_BYTE, 0, record->coderParam,         //
                            kParamBargeIn, TAL_TYPE_BYTE, 0, record->bargeIn,               //
                            kParamFlushDigits, TAL_TYPE_BYTE, 0, int{record->flushDigits},  //
                            kParamRecordFlag33, TAL_TYPE_BYTE, 0, int{record->recordFlag33},
                            kParamRecordValue34, TAL_TYPE_INT, 0, record->recordValue34,  //
                            kParamRecordValue35, TAL_TYPE_INT, 0, record->recordValue35,  //
                            kParamRecordValue36, TAL_TYPE_INT, 0, record->recordValue36,  //
                            kParamRecordValue37, TAL_TYPE_INT, 0, record->recordValue37,  //
                            kParamRecordValue38, TAL_TYPE_INT, 0, record->recordValue38,  //
                            kParamRecordFlag39, TAL_TYPE_BYTE, 0, int{record->recordFlag39}, 0);
    return event;
}

CProcess_cmp_TAL_RRECORD::CProcess_cmp_TAL_RRECORD(uint32_t talId, uint32_t palId,
                                                   const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_RRECORD::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_RRECORD::CreatePalEvent");
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    // Without a record completion the request is still freed, and the completion is returned
    // unfilled.
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_RRECORD*>(completion)) {
        hal::ForEachParameter(event, [done](const hal::TalParameter& p) {
            // Every field read here is an integer, so a parameter of any other type is skipped
            // before its id is checked.
            if (!p.IsInt()) return;
            if (p.id == kParamRecordTerm) {
                // If the board sends the same id twice, the last value wins.
                done->term = p.Int();
            } else if (p.id == kParamRecordBytes) {
                done->bytes = p.Int();
            } else if (p.id == kParamRecordSilence) {
                done->silLen = p.Int();
            }
        });
    }
    // Deleted after the factory has built the completion from it, whatever type that completion
    // has.
    factory.MToem_DeleteObj(request);
    return completion;
}
