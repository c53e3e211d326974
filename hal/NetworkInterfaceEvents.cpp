/*
 * Translates the call-control events between host objects and board library events. Request
 * translators start from CSimplePalEvent::CreateTalEvent and add parameters read from the host
 * request. Completion translators get the host request back from the event's ACT, ask the factory
 * for its completion, fill it from the event's parameters, and then delete the request.
 * Notification translators start from CSimpleNotifyTalEvent. Call references are shared through
 * CallReferenceTable, keyed by the event's handle. A completed make call or an offered call stores
 * its CR, and a drop completion or a disconnect takes it out again, so the disconnect can report
 * the CR.
 */
#include "NetworkInterfaceEvents.h"

#include <string>

#include "CallReferenceTable.h"
#include "TalParameters.h"
#include "mtcore/Events.h"
#include "mtcore/ParameterSets.h"

using MTCore::Core_TransInfo;

namespace hal {

namespace {

constexpr uint32_t kParamCallerId = 0x500016;
constexpr uint32_t kParamDialledNumber = 0x500017;
constexpr uint32_t kParamCause = 0x500018;
// Outgoing make call and blind transfer write this id as a byte holding 0 or 1. Media detect reads
// the same id (kParamMediaCode) as a byte media code, so the event kind decides the meaning.
constexpr uint32_t kParamAnalysis = 0x500019;   // make call, blind transfer
constexpr uint32_t kParamMediaCode = 0x500019;  // media detect: the same id
constexpr uint32_t kParamNetwork = 0x50001a;
constexpr uint32_t kParamCallerIdOut = 0x50001b;
constexpr uint32_t kParamNumberOut = 0x50001c;
// Make call and blind transfer both send this and the next id as bytes with value 0.
constexpr uint32_t kParamReserved1d = 0x50001d;
constexpr uint32_t kParamReserved1e = 0x50001e;
constexpr uint32_t kParamChannelState = 0x500021;
constexpr uint32_t kParamCallProgress = 0x500024;

// What a make call or blind transfer sends, gathered from the host's call-parameter set.
struct Dialling {
    // Set from the phone-number or dialled-number text of the call parameters; left empty when
    // neither is present.
    std::string number;
    std::string callerId;
    // True when the eCP_ANALYSIS integer is nonzero.
    bool analysis = false;
};

// A null set gives an empty Dialling: empty number and caller id, and analysis false. The request
// is still sent with those empty values.
Dialling FromCallParameters(const MTCore::CallParameterSet* params) {
    Dialling d;
    if (params == nullptr) return d;
    for (const auto& [key, value] : params->intParams()) {
        if (key == MTCore::eCP_ANALYSIS) d.analysis = value != 0;
    }
    // In key order, so the dialled number (3) wins over the phone number (2).
    for (const auto& [key, text] : params->textParams()) {
        // The ANI text becomes the outgoing caller id.
        if (key == MTCore::eCP_ANI) {
            d.callerId = text;
        } else if (key == MTCore::eCP_PHONE_NUMBER || key == MTCore::eCP_DIALED_NUMBER) {
            d.number = text;
        }
    }
    return d;
}

// Entry 4 of a host integer set; 0 when absent or without a set.
int32_t NetworkParameter(const MTCore::IntParameterSet* params) {
    int32_t value = 0;
    if (params == nullptr) return value;
    // Every entry is scanned for key 4. A set without that key leaves 0.
    for (const auto& [key, entry] : *params) {
        if (key == MTCore::eNIP_NETWORK_PARAM_4) value = entry;
    }
    return value;
}

// The host request a completion answers: the ACT its request event carried.
Core_TransInfo* RequestOf(TAL_EVENT event) {
    // The ACT the board hands back is taken to be the host request object. Each completion
    // translator returns null when it is null, so nothing is answered.
    return static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
}

}  // namespace

// Maps a board cause value to the host's disconnect reason. Causes 18, 22 and 27 all give reason
// 3. Any unlisted cause, 0 included, gives 0. For causes 17, 21, 18 and 1 it undoes
// ConvertTerminationCode: termination 2 is sent as cause 21 and comes back as reason 2.
int32_t CauseToReason(int32_t cause) {
    switch (cause) {
        case 1:
            return 4;  // unallocated number
        case 17:
            return 1;  // user busy
        case 18:
            return 3;  // no user responding
        case 21:
            return 2;  // call rejected
        case 22:       // number changed
        case 27:       // destination out of order
            return 3;
        default:
            return 0;
    }
}

// Board media codes 1 to 5 map to the host's media types. Any other byte, 0 included, is
// eNI_UNKNOWN.
int32_t MediaCodeToMediaType(uint8_t code) {
    switch (code) {
        case 1:
            return MTCore::eNI_FAX;
        case 2:
            return MTCore::eNI_FAX_CNG;
        case 3:
            return MTCore::eNI_FAX_CED;
        case 4:
            return MTCore::eNI_PVD;
        case 5:
            return MTCore::eNI_PAMD;
        default:
            return MTCore::eNI_UNKNOWN;
    }
}

// Host and board number states 0 to 3 alike, so in-range values pass through unchanged. Anything
// else is sent as 0: -1 and 7 both become 0.
uint8_t ChannelStateToBoard(int32_t hostState) {
    return hostState >= 0 && hostState <= 3 ? static_cast<uint8_t>(hostState) : 0;
}

// A board state above 3 reads as host state 0.
int32_t ChannelStateToHost(uint8_t boardState) {
    return boardState <= 3 ? boardState : 0;
}

}  // namespace hal

// ---- Make call ----------------------------------------------------------------------------------

CProcess_req_PAL_MAKECALL::CProcess_req_PAL_MAKECALL(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// A failed generic event (0) is returned as it is. A request of another type, or one without sets,
// still sends all six parameters, using empty strings, analysis 0 and network 0.
TAL_EVENT CProcess_req_PAL_MAKECALL::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_MAKECALL::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_MAKECALL*>(request);
    const hal::Dialling d = hal::FromCallParameters(req != nullptr ? req->callParams : nullptr);
    const int32_t network = hal::NetworkParameter(req != nullptr ? req->netParams : nullptr);
    // Each parameter is given as id, type, 0, value, and the list ends with a lone 0.
    TAL_Event_SetParameters(
        event, hal::kParamNumberOut, TAL_TYPE_STRING, 0, d.number.c_str(), hal::kParamCallerIdOut,
        TAL_TYPE_STRING, 0, d.callerId.c_str(), hal::kParamReserved1d, TAL_TYPE_BYTE, 0, 0,
        hal::kParamReserved1e, TAL_TYPE_BYTE, 0, 0, hal::kParamAnalysis, TAL_TYPE_BYTE, 0,
        d.analysis ? 1 : 0, hal::kParamNetwork, TAL_TYPE_INT, 0, static_cast<int>(network), 0);
    return event;
}

CProcess_cmp_TAL_MAKECALL::CProcess_cmp_TAL_MAKECALL(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// Answers a make call. The CR comes from the original request and is read before that request is
// deleted.
Core_TransInfo* CProcess_cmp_TAL_MAKECALL::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_MAKECALL::CreatePalEvent");
    Core_TransInfo* request = hal::RequestOf(event);
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_MAKECALL*>(request);
    const uint32_t callReference = req != nullptr ? req->CR : 0;
    // A completion of another type gets no CR and stores nothing in the table, but the request is
    // still deleted.
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_MAKECALL*>(completion)) {
        bool progress = false;
        // Only whether a call-progress parameter is present matters here.
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            if (p.id == hal::kParamCallProgress) progress = true;
        });
        // Any call progress counts as connected; its value is not looked at.
        if (progress) done->cpInfo = 11;
        // The factory leaves both codes 0, so every completed make call enters its CR, answered
        // or not; a call that did not connect is taken out again by its disconnect.
        if (done->resultCode == 0 && done->detailCode == 0) {
            hal::CallReferenceTable::Instance().Store(TAL_Event_GetHandle(event), callReference);
        }
        // The CR is set even when the table entry was skipped because a code is nonzero.
        done->CR = callReference;
    }
    // The request is deleted only after its CR has been read. The completion goes back to the
    // pump.
    factory.MToem_DeleteObj(request);
    return completion;
}

// ---- Drop call ----------------------------------------------------------------------------------

CProcess_req_PAL_DROPCALL::CProcess_req_PAL_DROPCALL(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// Host termination codes 1 to 4 become causes 17, 21, 18 and 1. Any other code, 0 included,
// becomes cause 0. CauseToReason maps those causes back to 1 to 4.
int32_t CProcess_req_PAL_DROPCALL::ConvertTerminationCode(int32_t terminationCode) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_DROPCALL::ConvertTerminationCode");
    int32_t cause = 0;
    switch (terminationCode) {
        case 1:
            cause = 17;  // user busy
            break;
        case 2:
            cause = 21;  // call rejected
            break;
        case 3:
            cause = 18;  // no user responding
            break;
        case 4:
            cause = 1;  // unallocated number
            break;
        default:
            break;
    }
    HAL_FUNCTION_RESULT(cause);
    return cause;
}

// Sends the converted cause as an integer. A request of another type sends cause 0.
TAL_EVENT CProcess_req_PAL_DROPCALL::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_DROPCALL::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_DROPCALL*>(request);
    const int32_t cause = ConvertTerminationCode(req != nullptr ? req->terminationCode : 0);
    TAL_Event_SetParameters(event, hal::kParamCause, TAL_TYPE_INT, 0, static_cast<int>(cause), 0);
    return event;
}

CProcess_cmp_TAL_DROPCALL::CProcess_cmp_TAL_DROPCALL(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// Answers a drop call, copying the CR of the request it answers.
Core_TransInfo* CProcess_cmp_TAL_DROPCALL::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_DROPCALL::CreatePalEvent");
    Core_TransInfo* request = hal::RequestOf(event);
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_DROPCALL*>(request);
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_DROPCALL*>(completion)) {
        done->CR = req != nullptr ? req->CR : 0;
    }
    // The handle's entry is taken out whatever the completion's codes are, and the returned CR is
    // not used. After a drop, the table no longer holds this handle's call.
    hal::CallReferenceTable::Instance().Take(TAL_Event_GetHandle(event));
    factory.MToem_DeleteObj(request);
    return completion;
}

// ---- Blind transfer -----------------------------------------------------------------------------

CProcess_req_PAL_TRANSFERBLIND::CProcess_req_PAL_TRANSFERBLIND(uint32_t talId, uint32_t palId,
                                                               const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// Sends the same five dialling parameters as a make call, but no network parameter, because only
// the call-parameter set is read.
TAL_EVENT CProcess_req_PAL_TRANSFERBLIND::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_TRANSFERBLIND::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_TRANSFERBLIND*>(request);
    const hal::Dialling d = hal::FromCallParameters(req != nullptr ? req->callParams : nullptr);
    TAL_Event_SetParameters(event, hal::kParamNumberOut, TAL_TYPE_STRING, 0, d.number.c_str(),
                            hal::kParamCallerIdOut, TAL_TYPE_STRING, 0, d.callerId.c_str(),
                            hal::kParamReserved1d, TAL_TYPE_BYTE, 0, 0, hal::kParamReserved1e,
                            TAL_TYPE_BYTE, 0, 0, hal::kParamAnalysis, TAL_TYPE_BYTE, 0,
                            d.analysis ? 1 : 0, 0);
    return event;
}

// ---- Call offered -------------------------------------------------------------------------------

CProcess_ntf_TAL_CALLOFFERED::CProcess_ntf_TAL_CALLOFFERED(uint32_t talId, uint32_t palId,
                                                           const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

// Fills the caller id and dialled number of an incoming call from the board's string parameters.
Core_TransInfo* CProcess_ntf_TAL_CALLOFFERED::CreatePalEvent(TAL_EVENT event) {
    Core_TransInfo* notification = CSimpleNotifyTalEvent::CreatePalEvent(event);
    if (auto* offered = dynamic_cast<MTCore::Ev_ntf_PAL_CALLOFFERED*>(notification)) {
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            // A non-string parameter under either id is ignored and leaves the field as the base
            // notification set it.
            if (!p.IsString()) return;
            if (p.id == hal::kParamCallerId) {
                offered->callerId = p.String();
            } else if (p.id == hal::kParamDialledNumber) {
                offered->phoneNumber = p.String();
            }
        });
        // Only an offer without result or detail codes records its CR under the event's handle. A
        // later drop or disconnect on that handle takes it out.
        if (offered->resultCode == 0 && offered->detailCode == 0) {
            hal::CallReferenceTable::Instance().Store(TAL_Event_GetHandle(event), offered->CR);
        }
    }
    HAL_TRACE(TRACE_FUNCTION_EXIT, "%s", "CProcess_ntf_TAL_CALLOFFERED::CreatePalEvent");
    return notification;
}

// ---- Disconnect ---------------------------------------------------------------------------------

CProcess_ntf_PAL_DISCONNECT::CProcess_ntf_PAL_DISCONNECT(uint32_t talId, uint32_t palId,
                                                         const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

// Reports the end of a call with the CR stored for its handle, not a CR from the event.
Core_TransInfo* CProcess_ntf_PAL_DISCONNECT::CreatePalEvent(TAL_EVENT event) {
    Core_TransInfo* notification = CSimpleNotifyTalEvent::CreatePalEvent(event);
    // The line's call has ended whether or not the host gets to hear of it.
    const uint32_t callReference =
        hal::CallReferenceTable::Instance().Take(TAL_Event_GetHandle(event));
    // When the notification is of another type, the table entry has still been removed above.
    if (auto* disconnect = dynamic_cast<MTCore::Ev_ntf_PAL_DISCONNECT*>(notification)) {
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            // Without an integer cause the reason stays as the base notification set it. With
            // cause 17 it becomes reason 1.
            if (p.id == hal::kParamCause && p.IsInt())
                disconnect->reason = hal::CauseToReason(p.Int());
        });
        // The CR is the one removed from the table. Whether an absent handle gives 0 is up to
        // CallReferenceTable.
        disconnect->CR = callReference;
    }
    HAL_TRACE(TRACE_FUNCTION_EXIT, "%s", "CProcess_ntf_PAL_DISCONNECT::CreatePalEvent");
    return notification;
}

// ---- Media detect -------------------------------------------------------------------------------

CProcess_ntf_TAL_MEDIADETECT::CProcess_ntf_TAL_MEDIADETECT(uint32_t talId, uint32_t palId,
                                                           const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

// Reports the media the board detected on the line.
Core_TransInfo* CProcess_ntf_TAL_MEDIADETECT::CreatePalEvent(TAL_EVENT event) {
    Core_TransInfo* notification = CSimpleNotifyTalEvent::CreatePalEvent(event);
    if (auto* detected = dynamic_cast<MTCore::Ev_ntf_PAL_MEDIADETECT*>(notification)) {
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            // Only a byte under the shared id is read. An integer under the same id is ignored.
            if (p.id == hal::kParamMediaCode && p.IsByte()) {
                detected->mediaType = hal::MediaCodeToMediaType(p.Byte());
            }
        });
    }
    HAL_TRACE(TRACE_FUNCTION_EXIT, "%s", "CProcess_ntf_TAL_MEDIADETECT::CreatePalEvent");
    return notification;
}

// ---- Call information ---------------------------------------------------------------------------

CProcess_cmp_TAL_GETCALLINFO::CProcess_cmp_TAL_GETCALLINFO(uint32_t talId, uint32_t palId,
                                                           const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// Fills the completion's call-parameter set from the board's strings. With no set, the completion
// goes back without these values.
Core_TransInfo* CProcess_cmp_TAL_GETCALLINFO::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETCALLINFO::CreatePalEvent");
    Core_TransInfo* request = hal::RequestOf(event);
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    auto* info = dynamic_cast<MTCore::Ev_cmp_PAL_GETCALLINFO*>(completion);
    if (info != nullptr && info->callParams != nullptr) {
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            if (!p.IsString()) return;
            if (p.id == hal::kParamCallerId) {
                // The caller id goes into the ANI entry.
                info->callParams->setText(MTCore::eCP_ANI, p.String());
            } else if (p.id == hal::kParamDialledNumber) {
                // The dialled number goes into the phone-number key, not the dialled-number key
                // that FromCallParameters also reads.
                info->callParams->setText(MTCore::eCP_PHONE_NUMBER, p.String());
            }
        });
    }
    factory.MToem_DeleteObj(request);
    return completion;
}

// ---- Channel state ------------------------------------------------------------------------------

CProcess_req_PAL_SETCHSTATE::CProcess_req_PAL_SETCHSTATE(uint32_t talId, uint32_t palId,
                                                         const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

// Sends the host's channel state as a board byte. A request of another type sends 0.
TAL_EVENT CProcess_req_PAL_SETCHSTATE::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_SETCHSTATE::CreateTalEvent");
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_SETCHSTATE*>(request);
    const uint8_t state = hal::ChannelStateToBoard(req != nullptr ? req->channelState : 0);
    TAL_Event_SetParameters(event, hal::kParamChannelState, TAL_TYPE_BYTE, 0,
                            static_cast<int>(state), 0);
    return event;
}

CProcess_cmp_TAL_GETCHSTATE::CProcess_cmp_TAL_GETCHSTATE(uint32_t talId, uint32_t palId,
                                                         const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// Without a channel-state byte, channelState keeps the value the factory gave it.
Core_TransInfo* CProcess_cmp_TAL_GETCHSTATE::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETCHSTATE::CreatePalEvent");
    Core_TransInfo* request = hal::RequestOf(event);
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_GETCHSTATE*>(completion)) {
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            if (p.id == hal::kParamChannelState && p.IsByte()) {
                done->channelState = hal::ChannelStateToHost(p.Byte());
            }
        });
    }
    factory.MToem_DeleteObj(request);
    return completion;
}

// ---- Network interface parameter ----------------------------------------------------------------

CNetworkParameterRequest::CNetworkParameterRequest(uint32_t talId, uint32_t palId,
                                                   const char* kindName, const char* traceName)
    : CSimplePalEvent(talId, palId, kindName), m_traceName(traceName) {}

// Shared by set and get requests. The request is read as a set-parameters request, and the network
// value is 0 when that cast fails or the set is absent.
TAL_EVENT CNetworkParameterRequest::CreateTalEvent(Core_TransInfo* request) {
    // The trace name comes from the subclass, so both requests trace under their own name.
    HAL_FUNCTION_TRACE(m_traceName);
    TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_SETPARAMS*>(request);
    const int32_t network = hal::NetworkParameter(req != nullptr ? req->netParams : nullptr);
    TAL_Event_SetParameters(event, hal::kParamNetwork, TAL_TYPE_INT, 0, static_cast<int>(network),
                            0);
    return event;
}

// Differs from the get request only in the trace name it passes.
CProcess_req_PAL_SETPARAMS::CProcess_req_PAL_SETPARAMS(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CNetworkParameterRequest(talId, palId, kindName,
                               "CProcess_req_PAL_SETPARAMS::CreateTalEvent") {}

// Uses the same body as the set request, including its read of the set-parameters fields.
CProcess_req_PAL_GETPARAMS::CProcess_req_PAL_GETPARAMS(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CNetworkParameterRequest(talId, palId, kindName,
                               "CProcess_req_PAL_GETPARAMS::CreateTalEvent") {}

CProcess_cmp_TAL_GETPARAMS::CProcess_cmp_TAL_GETPARAMS(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

// Answers a get-parameters request with the request's own integer set, updated with the board's
// network value.
Core_TransInfo* CProcess_cmp_TAL_GETPARAMS::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_GETPARAMS::CreatePalEvent");
    Core_TransInfo* request = hal::RequestOf(event);
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    auto* req = dynamic_cast<MTCore::Ev_req_PAL_GETPARAMS*>(request);
    if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_GETPARAMS*>(completion)) {
        // The request's set goes back to the host with the completion.
        if (req != nullptr) {
            done->netParams = req->netParams;
            // With the pointer cleared, the set is no longer reached through the request when that
            // request is deleted below. Only the completion refers to it.
            req->netParams = nullptr;
        }
        hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
            // Entry 4 is written only when the set exists, so a request without a set answers with
            // no set at all.
            if (p.id == hal::kParamNetwork && p.IsInt() && done->netParams != nullptr) {
                done->netParams->set(MTCore::eNIP_NETWORK_PARAM_4, p.Int());
            }
        });
    }
    // The request is deleted after its set has been moved to the completion.
    factory.MToem_DeleteObj(request);
    return completion;
}
