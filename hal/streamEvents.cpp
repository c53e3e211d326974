/*
 * Carries receive and transmit voice streams between the host and the board. On receive, the start
 * request becomes a board event. Each board ask for data (a data completion or a trigger
 * notification) is answered with a new data event that holds at most one block taken from the
 * start's voice buffer. On transmit, the start and get-parameters requests become board events.
 * The start completion records the start under its resource in the process-wide TransmitStreams
 * map. Data and digit notifications become host events appended to the start's stream queue. The
 * stop completion takes the entry and frees the start, so a stop finds its stream only after the
 * start's completion has been handled.
 */
#include "streamEvents.h"

#include <algorithm>
#include <cstring>

#include "AdminEvents.h"
#include "MediaParameters.h"
#include "RequestsInFlight.h"
#include "TalEventIds.h"
#include "TalParameters.h"
#include "compthread/CompThread.h"
#include "mtcore/Events.h"
#include "mtcore/StreamQueue.h"
#include "mtcore/VoiceData.h"

using MTCore::Core_TransInfo;
using namespace hal::media;

// A trace line written for `owner` from outside its member functions.
#define OWNER_TRACE(owner, level, ...)                               \
    do {                                                             \
        if ((level) == TRACE_PANIC || (owner).IsInterested(level)) { \
            (owner).Trace(__FILE__, __LINE__, (level), __VA_ARGS__); \
        }                                                            \
    } while (0)

namespace {

// What the pull sends when the host buffer has no block yet: the board asks again after it.
constexpr int32_t kNoDataRetryMs = 50;

// The queue a transmit stream's events go to: the start's streamQueue, else its replyQueue.
MTCore::StreamQueue* QueueOf(const MTCore::Ev_req_PAL_VSSTARTTX& start) {
    // A start that names a stream queue uses it; otherwise its reply queue is treated as a stream
    // queue.
    if (start.streamQueue != nullptr) return start.streamQueue;
    return static_cast<MTCore::StreamQueue*>(start.replyQueue);
}

// The host's protocol for a stream queue: append under its lock and wake every reader. The queue
// owns the event afterwards.
bool AppendToQueue(MTCore::StreamQueue& queue, Core_TransInfo* event) {
    // The guard holds the queue's lock across both the append and the broadcast, so a woken reader
    // finds the event already in place.
    CompThread::Guard guard(queue.cond);
    try {
        queue.events.push_back(event);
    } catch (...) {
        // A failed push_back leaves the queue unchanged, and the caller still owns the event and
        // must free it.
        return false;
    }
    queue.cond.broadcast();
    return true;
}

// Frees a transmit stream's start request once the stream has ended. A request that is no longer
// in flight has been freed already (the pump's Destroy, a faulty board): it is not touched.
void EndTransmitStream(MTCore::MT_OEM& factory, Core_TransInfo* start) {
    // A null start is ignored. Only a start that Remove reports as in flight is deleted.
    if (start != nullptr && hal::RequestsInFlight().Remove(start)) factory.MToem_DeleteObj(start);
}

}  // namespace

namespace hal {

// Host stream types 1, 2 and 3 give board bytes 0, 1 and 2; any other value gives 0xFF.
uint8_t StreamTypeByte(int32_t hostStreamType) {
    switch (hostStreamType) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 0xFF;
    }
}

CTransmitStreams& TransmitStreams() {
    // Lives until the library is unloaded (the pump has freed the live streams by then).
    static CTransmitStreams streams;
    return streams;
}

}  // namespace hal

// Stores start under resource and returns the start it displaced there, or null. Example: S is
// kept under A, then under B. The loop erases the A entry, B's slot gets S, and B's previous start
// comes back for the caller to end. Keeping S under B again returns null, so a start is never
// ended while it is still kept.
Core_TransInfo* CTransmitStreams::Keep(TAL_HANDLE resource, Core_TransInfo* start) {
    // A start lives under one resource: kept under two, ending it under one would leave the
    // other entry naming a freed request.
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->second == start && it->first != resource) {
            m_streams.erase(it);
            // Each start is held under at most one resource, so one erase is enough. The break is
            // needed anyway, because erase invalidates the iterator.
            break;
        }
    }
    // operator[] inserts a null slot for a new resource, so the first start on a resource returns
    // null.
    Core_TransInfo*& slot = m_streams[resource];
    Core_TransInfo* replaced = slot == start ? nullptr : slot;
    slot = start;
    return replaced;
}

// Removes the entry, so a stream is ended once: a second Take for the same resource returns null.
Core_TransInfo* CTransmitStreams::Take(TAL_HANDLE resource) {
    const auto found = m_streams.find(resource);
    if (found == m_streams.end()) return nullptr;
    Core_TransInfo* start = found->second;
    m_streams.erase(found);
    return start;
}

void CTransmitStreams::Clear() {
    // Drops every entry without freeing the starts they name.
    m_streams.clear();
}

// ---- Receive stream --------------------------------------------------------------------------

CProcess_req_PAL_VSSTARTRX::CProcess_req_PAL_VSSTARTRX(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CSimplePalEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_VSSTARTRX::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_VSSTARTRX::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    const auto* start = dynamic_cast<const MTCore::Ev_req_PAL_VSSTARTRX*>(request);
    // A request of another type gets the bare base event.
    if (event == 0 || start == nullptr) return event;
    // The same coder, barge-in, flush, volume and speed bytes as the play request, but with no
    // text or position.
    TAL_Event_SetParameters(event,  //
                            kParamCoder, TAL_TYPE_BYTE, 0, int{hal::CoderByte(start->coder)},
                            kParamCoderParam, TAL_TYPE_BYTE, 0, start->coderParam,         //
                            kParamBargeIn, TAL_TYPE_BYTE, 0, int{start->bargeIn},          //
                            kParamFlushDigits, TAL_TYPE_BYTE, 0, int{start->flushDigits},  //
                            kParamVolume, TAL_TYPE_BYTE, 0, start->volume,                 //
                            kParamSpeed, TAL_TYPE_BYTE, 0, start->speed, 0);
    return event;
}

CProcess_cmp_TAL_PVSSTART::CProcess_cmp_TAL_PVSSTART(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CPlayCompletionEvent(talId, palId, kindName, "CProcess_cmp_TAL_PVSSTART::CreatePalEvent") {}

CProcess_cmp_TAL_PVSDATA::CProcess_cmp_TAL_PVSDATA(uint32_t talId, uint32_t palId,
                                                   const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_PVSDATA::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_PVSDATA::CreatePalEvent");
    // The ACT is the receive start. The board's ask is answered by a new event, and null is always
    // returned, so the host never sees this completion.
    auto* start = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    // alwaysSend is false, so an ask for zero bytes takes no block.
    if (start != nullptr) PullVoiceData(*this, event, start, false);
    return nullptr;
}

// Answers one board ask for receive data. It reads the wanted size and builds a req_TAL_PVSDATA
// event on the ask's handle, with the start as its ACT. It then takes at most one block from the
// start's voice buffer and sends one of three things: data with an end mark, a no-data retry, or
// the end mark alone. With alwaysSend set, even a zero-size ask gets an answer.
void CProcess_cmp_TAL_PVSDATA::PullVoiceData(const CTraceObject& owner, TAL_EVENT ask,
                                             Core_TransInfo* start, bool alwaysSend) {
    uint32_t wanted = 0;
    hal::ForEachParameter(ask, [&wanted](const hal::TalParameter& p) {
        // If several block-size parameters arrive, the last one wins; with none, wanted stays 0.
        if (p.id == kParamBlockSize && p.IsInt()) wanted = static_cast<uint32_t>(p.Int());
    });
    // An ask for nothing takes nothing: the next block stays in the buffer for the next ask.
    if (!alwaysSend && wanted == 0) {
        OWNER_TRACE(owner, TRACE_INFO, "Data request for 0 bytes: no block taken");
        return;
    }

    // The event first: when it cannot be made, no block has been taken out of the buffer.
    const TAL_EVENT data = TAL_Event_Create(hal::tal_id::req_TAL_PVSDATA);
    if (data == 0) {
        OWNER_TRACE(owner, TRACE_ERROR, "RX data event not created, no block taken");
        return;
    }
    TAL_Event_SetHandle(data, TAL_Event_GetHandle(ask));
    TAL_Event_SetACT(data, start);

    auto* stream = dynamic_cast<MTCore::Ev_req_PAL_VSSTARTRX*>(start);
    MTCore::MThvdr_VoiceDataBuffer* buffer = stream != nullptr ? stream->voiceDataBuffer : nullptr;
    MTCore::MThvdr_VoiceData* block = nullptr;
    if (buffer == nullptr) {
        // Nothing can ever come: the end mark lets the board finish the stream.
        OWNER_TRACE(owner, TRACE_ERROR, "RX stream without a voice data buffer: ending it");
        TAL_Event_SetParameters(data, kParamEndOfData, TAL_TYPE_BYTE, 0, 1, 0);
    } else {
        bool endOfData = false;
        bool noData = false;
        // A retrieve that reports success but yields no block is handled the same as a failed
        // retrieve.
        if (buffer->MThvdr_RetrieveVoiceData(block) && block != nullptr) {
            if (block->streamState == MTCore::eHVDR_EndOfStream) {
                OWNER_TRACE(owner, TRACE_INFO, "eHVDR_EndOfStream");
                endOfData = true;
            } else if (block->dataLength > wanted) {
                OWNER_TRACE(owner, TRACE_INFO,
                            "Data buffer sized  %d is bigger than the recommended size %d",
                            static_cast<int>(block->dataLength), static_cast<int>(wanted));
            }
        } else {
            block = nullptr;
            OWNER_TRACE(owner, TRACE_INFO, "RX MThvdr_RetrieveVoiceData return 0");
            // An empty retrieve ends the stream only once the buffer reports end of data.
            // Otherwise the board is told to ask again after kNoDataRetryMs.
            if (buffer->MThvdr_isEOD()) {
                endOfData = true;
            } else {
                noData = true;
            }
        }
        const int end = endOfData ? 1 : 0;
        if (noData) {
            TAL_Event_SetParameters(data, kParamNoData, TAL_TYPE_INT, 0, kNoDataRetryMs, 0);
        } else if (block != nullptr && block->dataLength > 0 && block->dataBytes != nullptr) {
            TAL_Event_SetParameters(data, kParamEndOfData, TAL_TYPE_BYTE, 0, end,  //
                                    kParamVoiceData, TAL_TYPE_BYTE_ARRAY, block->dataLength,
                                    static_cast<const uint8_t*>(block->dataBytes), 0);
        } else {
            // A block with no bytes, or an empty end-of-stream block, sends only the end mark (1
            // or 0).
            TAL_Event_SetParameters(data, kParamEndOfData, TAL_TYPE_BYTE, 0, end, 0);
        }
    }
    // A sent event is the library's, also when the send fails: it is not destroyed here.
    if (TAL_SendEvent(data) != 0) {
        OWNER_TRACE(owner, TRACE_ERROR, "RX data event not sent: block of %d bytes lost",
                    block != nullptr ? static_cast<int>(block->dataLength) : 0);
    }
    // The library has copied the bytes by now.
    if (block != nullptr) MTCore::MT_OEM().MToem_DeleteObj(block);
}

CProcess_ntf_TAL_PVSTRIGGERED::CProcess_ntf_TAL_PVSTRIGGERED(uint32_t talId, uint32_t palId,
                                                             const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_ntf_TAL_PVSTRIGGERED::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_ntf_TAL_PVSTRIGGERED::CreatePalEvent");
    // The base notification is built first. With no stream, it is handed back to the factory.
    Core_TransInfo* notification = CSimpleNotifyTalEvent::CreatePalEvent(event);
    auto* start = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (start == nullptr) {
        // No stream to pull for: the notification goes back to the factory, not to the host.
        if (notification != nullptr) factory.MToem_DeleteObj(notification);
        return nullptr;
    }
    // alwaysSend is true, so a trigger gets a data event even when it carries no block size.
    CProcess_cmp_TAL_PVSDATA::PullVoiceData(*this, event, start, true);
    // Unlike the data completion, the trigger notification itself is also passed on to the host.
    return notification;
}

// ---- Transmit stream -------------------------------------------------------------------------

void CTransmitRequestEvent::ReadTxParams(const MTCore::IntParameterSet* txParams,
                                         TransmitSettings& settings, bool atStart) const {
    // A null set leaves every setting at its start value.
    if (txParams == nullptr) return;
    // Each recognised key overwrites its setting; every other key is only traced.
    for (const auto& [key, value] : *txParams) {
        switch (key) {
            case MTCore::MTVSTX_STREAM_VADONOFF:
                settings.vadOnOff = value;
                HAL_TRACE(TRACE_INFO, "MTVSTX_STREAM_VADONOFF %d", value);
                break;
            case MTCore::MTVSTX_STREAM_VADTYPE:
                settings.vadType = value;
                HAL_TRACE(TRACE_INFO, "MTVSTX_STREAM_VADTYPE %d", value);
                break;
            case MTCore::MTVSTX_STREAM_PLAYTHRESHOLD:
                settings.playThreshold = value;
                HAL_TRACE(TRACE_INFO, "MTVSTX_STREAM_PLAYTHRESHOLD %d", value);
                break;
            case MTCore::MTVSTX_STREAM_TYPE:
                settings.streamType = value;
                HAL_TRACE(TRACE_INFO, "MTVSTX_STREAM_TYPE %d", value);
                break;
            case MTCore::MTVSTX_STREAM_DTMF_BUFFER_FLUSH:
                settings.flushDigits = value;
                HAL_TRACE(TRACE_INFO, "MTVSTX_STREAM_DTMF_BUFFER_FLUSH %d", value);
                break;
            case MTCore::MTVSTX_CODER_TYPE:
                settings.coder = value;
                HAL_TRACE(TRACE_INFO, "MTVSTX_CODER_TYPE %d", value);
                break;
            case MTCore::MTVSTX_STREAM_RESOURCE_HNDL:
                // The resource handle never changes a setting. At a start it is traced as an
                // unsupported value; for get-parameters it falls through to the generic
                // unsupported-key trace.
                if (atStart) {
                    HAL_TRACE(TRACE_INFO,
                              "MTVSTX_STREAM_RESOURCE_HNDL Unsupported TX parameter value %d",
                              value);
                    break;
                }
                [[fallthrough]];
            default:
                HAL_TRACE(TRACE_INFO, "Unsupported TX parameter %d, value %d", key, value);
                break;
        }
    }
}

CProcess_req_PAL_VSGETPARAMSTX::CProcess_req_PAL_VSGETPARAMSTX(uint32_t talId, uint32_t palId,
                                                               const char* kindName)
    : CTransmitRequestEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_VSGETPARAMSTX::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_VSGETPARAMSTX::CreateTalEvent");
    // Unlike the play requests, a request of another type still gets every parameter, all taken
    // from start values.
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    // Every value sent has a start value: the coder is -1 (not in the table), the others as at a
    // transmit start.
    TransmitSettings settings;
    // -1 is not in the coder table, so a coder the host did not set goes as 0xFF.
    settings.coder = -1;
    if (const auto* req = dynamic_cast<const MTCore::Ev_req_PAL_VSGETPARAMSTX*>(request)) {
        ReadTxParams(req->txParams, settings, false);
    }
    TAL_Event_SetParameters(event,  //
                            kParamCoder, TAL_TYPE_BYTE, 0, int{hal::CoderByte(settings.coder)},
                            kParamFlushDigits, TAL_TYPE_NONE, 0, settings.flushDigits,  //
                            kParamVad, TAL_TYPE_NONE, 0, settings.vadType,              //
                            kParamStreamType, TAL_TYPE_BYTE, 0,
                            int{hal::StreamTypeByte(settings.streamType)}, 0);
    return event;
}

CProcess_cmp_TAL_RVSGETPARAMS::CProcess_cmp_TAL_RVSGETPARAMS(uint32_t talId, uint32_t palId,
                                                             const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_RVSGETPARAMS::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_RVSGETPARAMS::CreatePalEvent");
    auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (request == nullptr) return nullptr;
    // The ACT is the get-parameters request that the board is answering.
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(request);
    auto* req = dynamic_cast<MTCore::Ev_req_PAL_VSGETPARAMSTX*>(request);
    auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_VSGETPARAMSTX*>(completion);
    if (req != nullptr && done != nullptr) {
        // The set moves from the request to the completion. The request's pointer is cleared
        // before the request is deleted below, so only the completion names the set.
        done->txParams = req->txParams;
        req->txParams = nullptr;
        // Without a set, the board's values are dropped and the completion goes out with no
        // parameters.
        if (MTCore::IntParameterSet* set = done->txParams) {
            hal::ForEachParameter(event, [set](const hal::TalParameter& p) {
                int32_t key = -1;
                switch (p.id) {
                    case kParamCoder:
                        key = MTCore::MTVSTX_CODER_TYPE;
                        break;
                    case kParamFlushDigits:
                        key = MTCore::MTVSTX_STREAM_DTMF_BUFFER_FLUSH;
                        break;
                    case kParamVad:
                        key = MTCore::MTVSTX_STREAM_VADTYPE;
                        break;
                    case kParamStreamType:
                        key = MTCore::MTVSTX_STREAM_TYPE;
                        break;
                    default:
                        // A parameter with no matching key changes nothing.
                        return;
                }
                // A byte as sent; a board that sends the value as an integer or untyped gives
                // its low byte. Anything else is not a value.
                if (p.IsByte()) {
                    set->set(key, p.Byte());
                } else if ((p.type == TAL_TYPE_INT || p.type == TAL_TYPE_NONE) &&
                           p.value != nullptr) {
                    // Example: an integer 0x1234 is stored as 0x34. An untyped parameter with a
                    // null value is skipped.
                    set->set(key, p.Int() & 0xFF);
                }
            });
        }
    }
    factory.MToem_DeleteObj(request);
    return completion;
}

CProcess_req_PAL_VSSTARTTX::CProcess_req_PAL_VSSTARTTX(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CTransmitRequestEvent(talId, palId, kindName) {}

TAL_EVENT CProcess_req_PAL_VSSTARTTX::CreateTalEvent(Core_TransInfo* request) {
    HAL_FUNCTION_TRACE("CProcess_req_PAL_VSSTARTTX::CreateTalEvent");
    const TAL_EVENT event = CSimplePalEvent::CreateTalEvent(request);
    if (event == 0) return 0;
    TransmitSettings settings;
    if (const auto* start = dynamic_cast<const MTCore::Ev_req_PAL_VSSTARTTX*>(request)) {
        ReadTxParams(start->txParams, settings, true);
    }
    // Unlike get-parameters, vadOnOff (not vadType) goes as the VAD byte, and the start context
    // from StartupValue is added.
    TAL_Event_SetParameters(
        event,  //
        kParamCoder, TAL_TYPE_BYTE, 0, int{hal::CoderByte(settings.coder)}, kParamVad,
        TAL_TYPE_BYTE, 0, settings.vadOnOff,                                                //
        kParamStreamType, TAL_TYPE_BYTE, 0, int{hal::StreamTypeByte(settings.streamType)},  //
        kParamFlushDigits, TAL_TYPE_BYTE, 0, settings.flushDigits,                          //
        kParamStartContext, TAL_TYPE_INT, 0, static_cast<int>(hal::StartupValue()), 0);
    return event;
}

CProcess_cmp_TAL_VSSTARTTX::CProcess_cmp_TAL_VSSTARTTX(uint32_t talId, uint32_t palId,
                                                       const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_VSSTARTTX::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_VSSTARTTX::CreatePalEvent");
    auto* start = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (start == nullptr) return nullptr;
    // The start is not freed here. It stays alive as the ACT of the stream's notifications until a
    // stop or a replacing start ends it.
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(start);
    // The board sends nothing more for a stream that a new start on its resource replaced.
    if (Core_TransInfo* replaced = hal::TransmitStreams().Keep(TAL_Event_GetHandle(event), start)) {
        HAL_TRACE(TRACE_INFO, "TX stream replaced by a new start on its resource");
        EndTransmitStream(factory, replaced);
    }
    return completion;
}

CProcess_cmp_TAL_VSSTOPTX::CProcess_cmp_TAL_VSSTOPTX(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimpleTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_cmp_TAL_VSSTOPTX::CreatePalEvent(TAL_EVENT event) {
    HAL_FUNCTION_TRACE("CProcess_cmp_TAL_VSSTOPTX::CreatePalEvent");
    auto* stop = static_cast<Core_TransInfo*>(TAL_Event_GetACT(event));
    if (stop == nullptr) return nullptr;
    // Built from the stop request: the host gets the stop's own completion id.
    Core_TransInfo* completion = factory.MToem_CreateCompletionObj(stop);
    // The stop is freed straight away; only the start it ends is kept until the Take below.
    factory.MToem_DeleteObj(stop);
    // The board has delivered everything of the stream before this completion.
    EndTransmitStream(factory, hal::TransmitStreams().Take(TAL_Event_GetHandle(event)));
    return completion;
}

namespace {

// The start request of a transmit-stream notification and its queue, or null (with a level-1 line
// when the start names no queue).
template <class Owner>
const MTCore::Ev_req_PAL_VSSTARTTX* StreamOf(const Owner& owner, TAL_EVENT event,
                                             MTCore::StreamQueue*& queue) {
    // An ACT that is not a transmit start gives null, with no trace.
    const auto* start = dynamic_cast<const MTCore::Ev_req_PAL_VSSTARTTX*>(
        static_cast<const Core_TransInfo*>(TAL_Event_GetACT(event)));
    if (start == nullptr) return nullptr;
    queue = QueueOf(*start);
    if (queue == nullptr) {
        OWNER_TRACE(owner, TRACE_ERROR, "TX stream event %x dropped: the stream has no queue",
                    TAL_Event_GetID(event));
        return nullptr;
    }
    return start;
}

}  // namespace

CProcess_ntf_TAL_RVSDATA::CProcess_ntf_TAL_RVSDATA(uint32_t talId, uint32_t palId,
                                                   const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_ntf_TAL_RVSDATA::CreatePalEvent(TAL_EVENT event) {
    // Converted once, so every notification built from this event carries the same host handle.
    const uint32_t handle = ConvertToPalHandle(TAL_Event_GetHandle(event));
    MTCore::StreamQueue* queue = nullptr;
    const MTCore::Ev_req_PAL_VSSTARTTX* start = StreamOf(*this, event, queue);
    if (start == nullptr) return nullptr;

    // One notification per host data area: a block longer than the area goes in several, in order.
    auto deliver = [&](const uint8_t* bytes, uint32_t count) {
        // A do-while loop, so a count of 0 still sends one empty notification.
        uint32_t done = 0;
        do {
            auto* data = factory.MToem_CreateObjAs<MTCore::Ev_ntf_PAL_VSDATA>(palEventId);
            // A notification without a data area can carry nothing. It is freed, and the rest of
            // the block is dropped.
            if (data == nullptr || data->dataBuffer == nullptr || data->dataBufferSize == 0) {
                if (data != nullptr) factory.MToem_DeleteObj(data);
                HAL_TRACE(TRACE_ERROR, "Allocate TX data buffer failed");
                return false;
            }
            // Example: 2500 bytes into 1024-byte areas go as 1024, 1024 and 452 bytes, in three
            // notifications.
            const uint32_t n = std::min(count - done, data->dataBufferSize);
            if (n > 0) std::memcpy(data->dataBuffer, bytes + done, n);
            data->dataSize = n;
            data->handle = handle;
            data->headerTag = start->streamTag;
            HAL_TRACE(TRACE_INFO, "Sending %d bytes of TX streaming data", static_cast<int>(n));
            // On a failed append this code still owns the notification and frees it. Pieces
            // already queued stay queued.
            if (!AppendToQueue(*queue, data)) {
                factory.MToem_DeleteObj(data);
                HAL_TRACE(TRACE_ERROR, "TX data of %d bytes lost: no memory for the queue",
                          static_cast<int>(n));
                return false;
            }
            done += n;
        } while (done < count);
        return true;
    };

    bool sawData = false;
    bool ok = true;
    hal::ForEachParameter(event, [&](const hal::TalParameter& p) {
        // After a failed delivery, later data parameters are skipped, so the host never gets later
        // bytes after a gap.
        if (!ok || p.id != kParamVoiceData || !p.IsByteArray()) return;
        sawData = true;
        ok = deliver(p.Bytes(), p.count);
    });
    if (!sawData) deliver(nullptr, 0);  // a notification without data still reaches the host
    // Every notification went through the queue, so nothing is returned to the caller.
    return nullptr;
}

CProcess_ntf_TAL_RVSDIGIT::CProcess_ntf_TAL_RVSDIGIT(uint32_t talId, uint32_t palId,
                                                     const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_ntf_TAL_RVSDIGIT::CreatePalEvent(TAL_EVENT event) {
    MTCore::StreamQueue* queue = nullptr;
    const MTCore::Ev_req_PAL_VSSTARTTX* start = StreamOf(*this, event, queue);
    if (start == nullptr) return nullptr;
    // A null from the factory drops the digit with no trace.
    auto* digit = factory.MToem_CreateObjAs<MTCore::Ev_ntf_PAL_VSDTMF>(palEventId);
    if (digit == nullptr) return nullptr;
    digit->handle = ConvertToPalHandle(TAL_Event_GetHandle(event));
    digit->headerTag = start->streamTag;
    hal::ForEachParameter(event, [digit](const hal::TalParameter& p) {
        // Without a byte digit parameter, the digit keeps the factory's value.
        if (p.id == kParamDigit && p.IsByte()) digit->digit = p.Byte();
    });
    // On a failed append this code still owns the digit and frees it.
    if (!AppendToQueue(*queue, digit)) {
        factory.MToem_DeleteObj(digit);
        HAL_TRACE(TRACE_ERROR, "TX digit lost: no memory for the queue");
    }
    return nullptr;
}

CProcess_ntf_TAL_RVSTRIGGERED::CProcess_ntf_TAL_RVSTRIGGERED(uint32_t talId, uint32_t palId,
                                                             const char* kindName)
    : CSimpleNotifyTalEvent(talId, palId, kindName) {}

Core_TransInfo* CProcess_ntf_TAL_RVSTRIGGERED::CreatePalEvent(TAL_EVENT event) {
    const uint32_t handle = ConvertToPalHandle(TAL_Event_GetHandle(event));
    const auto* start = static_cast<const Core_TransInfo*>(TAL_Event_GetACT(event));
    // Unlike data and digits, the trigger is returned rather than queued, and it needs only some
    // ACT.
    if (start == nullptr) return nullptr;
    Core_TransInfo* trigger = factory.MToem_CreateObj(palEventId);
    if (trigger == nullptr) return nullptr;
    trigger->handle = handle;
    // The stream tag is copied only when the ACT is a transmit start; otherwise the trigger keeps
    // the factory's tag.
    if (const auto* stream = dynamic_cast<const MTCore::Ev_req_PAL_VSSTARTTX*>(start)) {
        trigger->headerTag = stream->streamTag;
    }
    return trigger;
}
