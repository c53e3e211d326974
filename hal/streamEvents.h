// Translators of the voice streams.
//
// Receive stream (host -> line). The start request (req_PAL_VSSTARTRX) is the stream's whole state:
// it carries the host's voice-data buffer and rides as the ACT of everything the board sends for
// the stream. The board asks for data with the trigger (0x206002, also posted to the host as
// ntf_PAL_VSRXTRIGGERED) and then with the completion of each data event (0x106007); each ask is
// answered on the TAL thread with one data event 0x6007 holding the next block of the buffer (or
// "no data yet", or the end mark). The board ends the stream with 0x10600b, whose translator
// builds cmp_PAL_VSSTARTRX and frees the start request: exactly once, and the board sends nothing
// with that ACT afterwards. The pump lets an ask through only while its ACT is a request in flight
// (RequestsInFlight.h), so a late or repeated ask never reaches a freed request.
//
// Transmit stream (line -> host). The board completes the start (0x107006) when the stream runs;
// the start request then stays alive in the table of live transmit streams (by TAL resource
// handle, TAL thread only) and in the set of requests in flight, because the stream's data, digit
// and trigger notifications carry it as their ACT and name the host's stream queue through it.
// Data and digits go straight into that queue (the start's streamQueue, else its replyQueue)
// under the queue's lock, waking its readers; the trigger is posted. After a transmit stop the
// board delivers what remains, then the stop's completion (0x107007), which reaches the host as
// the stop request's own completion (cmp_PAL_VSSTOPTX) and ends the stream: its start request is
// freed then. A start that replaces a live stream on the same resource ends the older one. The
// pump's Destroy frees the starts still live (as every request in flight) and empties the table.
#ifndef TARNWICK_HAL_STREAMEVENTS_H
#define TARNWICK_HAL_STREAMEVENTS_H

#include <cstddef>
#include <cstdint>
#include <map>

#include "EventBase.h"
#include "mtcore/ParameterSets.h"
#include "playEvents.h"

namespace hal {

// The board's stream type byte for a host stream type: 1->0, 2->1, 3->2; any other value 0xFF.
uint8_t StreamTypeByte(int32_t hostStreamType);

}  // namespace hal

// The live transmit streams: the start request of each, by the TAL resource handle its start
// completion came on. TAL thread only (and the pump's Destroy, after the threads have ended).
class CTransmitStreams {
  public:
    // Keeps `start` as the live stream of the resource (moving it there when it was kept under
    // another one); returns the start it replaces on the resource, or null.
    MTCore::Core_TransInfo* Keep(TAL_HANDLE resource, MTCore::Core_TransInfo* start);
    // Takes the live stream of the resource out of the table; null when there is none.
    MTCore::Core_TransInfo* Take(TAL_HANDLE resource);
    // Forgets every stream without freeing anything (the requests in flight are freed apart).
    void Clear();

  private:
    friend class HalTestPeer;
    std::size_t Size() const { return m_streams.size(); }

    std::map<TAL_HANDLE, MTCore::Core_TransInfo*> m_streams;
};

namespace hal {

// The process's table (one event pump per process).
CTransmitStreams& TransmitStreams();

}  // namespace hal

// ---- Receive stream --------------------------------------------------------------------------

// req_PAL_VSSTARTRX: 0x500028 coder byte, 0x500029, 0x50002a barge-in, 0x50002b flush, 0x50002c
// volume, 0x50002d speed (bytes), in that order. The voice-data buffer stays in the request.
class CProcess_req_PAL_VSSTARTRX : public CSimplePalEvent {
  public:
    CProcess_req_PAL_VSSTARTRX(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_VSSTARTRX: as the play completion; frees the stream's start request.
class CProcess_cmp_TAL_PVSSTART : public CPlayCompletionEvent {
  public:
    CProcess_cmp_TAL_PVSSTART(uint32_t talId, uint32_t palId, const char* kindName);
};

// The board asks for the next block (0x106007, 0x500025 = bytes wanted): answered with one data
// event; no host object. An ask for 0 bytes (or without a size) takes nothing from the buffer.
class CProcess_cmp_TAL_PVSDATA : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_PVSDATA(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;

    // The data pull for an ask (or the trigger, which always sends): takes the next block of the
    // start request's voice-data buffer and sends it to the board as data event 0x6007 with the
    // ask's handle and ACT:
    //   a block:              0x50002e end mark (1 on the buffer's last block), 0x50002f bytes;
    //   an empty block, or none once the host has ended the data: 0x50002e alone;
    //   none yet:             0x500022 = 50 (the board asks again later);
    //   no voice-data buffer: 0x50002e = 1, which ends the stream.
    // A block longer than asked for goes whole, with a level-3 line. The block goes back to the
    // factory after the send. When the data event cannot be made, nothing is taken.
    static void PullVoiceData(const CTraceObject& owner, TAL_EVENT ask,
                              MTCore::Core_TransInfo* start, bool alwaysSend);
};

// ntf_PAL_VSRXTRIGGERED: the stream's first ask; posts the notification and runs the data pull.
// Without an ACT nothing is sent and nothing posted.
class CProcess_ntf_TAL_PVSTRIGGERED : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_TAL_PVSTRIGGERED(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ---- Transmit stream -------------------------------------------------------------------------

// What a transmit request takes from its txParams.
struct TransmitSettings {
    int32_t vadOnOff = 0;
    int32_t vadType = 0;
    int32_t playThreshold = -40;
    int32_t streamType = 3;
    int32_t flushDigits = 0;
    int32_t coder = 100;
};

// Reads txParams into the settings with the level-3 lines of the keys (shared by the two request
// translators below).
class CTransmitRequestEvent : public CSimplePalEvent {
  public:
    using CSimplePalEvent::CSimplePalEvent;

  protected:
    void ReadTxParams(const MTCore::IntParameterSet* txParams, TransmitSettings& settings,
                      bool atStart) const;
};

// req_PAL_VSGETPARAMSTX and req_PAL_VSSETPARAMSTX: 0x500028 coder byte, 0x50002b flush (type 0),
// 0x50003a VAD type (type 0), 0x50003b stream type byte. Without their keys: coder -1 (sent as
// 0xFF), flush 0, VAD type 0, stream type 3.
class CProcess_req_PAL_VSGETPARAMSTX : public CTransmitRequestEvent {
  public:
    CProcess_req_PAL_VSGETPARAMSTX(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_VSGETPARAMSTX: the request's txParams move into the completion, and the board's 0x500028,
// 0x50002b, 0x50003a, 0x50003b (bytes as sent) add or replace keys 9, 8, 1, 7.
class CProcess_cmp_TAL_RVSGETPARAMS : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_RVSGETPARAMS(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// req_PAL_VSSTARTTX: 0x500028 coder byte, 0x50003a VAD on/off, 0x50003b stream type, 0x50002b
// flush (bytes), 0x50003c the start-up value (integer).
class CProcess_req_PAL_VSSTARTTX : public CTransmitRequestEvent {
  public:
    CProcess_req_PAL_VSSTARTTX(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_VSSTARTTX: the stream runs; the start request stays alive as the resource's live stream.
class CProcess_cmp_TAL_VSSTARTTX : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_VSSTARTTX(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// The transmit stop's completion: built from the stop request (cmp_PAL_VSSTOPTX), which it frees;
// the resource's stream has ended, and its start request is freed too.
class CProcess_cmp_TAL_VSSTOPTX : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_VSSTOPTX(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ntf_PAL_VSDATA into the stream queue: the bytes of 0x50002f, split into as many notifications as
// the host's data areas need, so nothing is cut. No entry/exit trace lines (one per block).
class CProcess_ntf_TAL_RVSDATA : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_TAL_RVSDATA(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ntf_PAL_VSDTMF into the stream queue: digit from 0x500032.
class CProcess_ntf_TAL_RVSDIGIT : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_TAL_RVSDIGIT(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ntf_PAL_VSTRIGGERED, posted to the host with the stream's tag.
class CProcess_ntf_TAL_RVSTRIGGERED : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_TAL_RVSTRIGGERED(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

#endif
