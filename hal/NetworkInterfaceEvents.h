// Translators of the call control family: outbound calls, drop and blind transfer; offered calls,
// disconnects, media detection and call information; channel state and the network interface
// parameter. The other call and line kinds (answer, accept, inbound on/off, port activation, the
// progress and blocking notifications) carry no data and go through the generic translators.
//
// TAL parameters of this family:
//   0x500016 string   caller id (call offered, call information)
//   0x500017 string   dialled number (call offered, call information)
//   0x500018 integer  board cause value (drop call request, disconnect)
//   0x500019 byte     analysis flag (make call, blind transfer); media code (media detect)
//   0x50001a integer  network interface parameter: host integer set entry 4
//   0x50001b string   caller id to send (make call, blind transfer)
//   0x50001c string   number to dial (make call, blind transfer)
//   0x50001d, 0x50001e byte  always 0 (make call, blind transfer)
//   0x500021 byte     channel state
//   0x500024 any      call progress of a make call completion: its presence alone counts
// A received parameter is read only when it has the type above; one of another type is skipped
// as if absent. Received texts are read no further than their count.
//
// The call reference table (CallReferenceTable.h) follows the calls: a make call completion and a
// call offered store the line's CR, a drop completion and a disconnect take it.
#ifndef TARNWICK_HAL_NETWORKINTERFACEEVENTS_H
#define TARNWICK_HAL_NETWORKINTERFACEEVENTS_H

#include <cstdint>

#include "EventBase.h"

namespace hal {

// Board cause value (Q.850) -> host disconnect reason: 1 -> 4, 17 -> 1, 18 -> 3, 21 -> 2,
// 22 -> 3, 27 -> 3, anything else -> 0.
int32_t CauseToReason(int32_t cause);
// Board media code -> host media type (eNI_*): 1 fax, 2 fax CNG, 3 fax CED, 4 PVD, 5 PAMD,
// anything else unknown.
int32_t MediaCodeToMediaType(uint8_t code);
// The channel state table, the same both ways: 0..3 stay, anything else is 0.
uint8_t ChannelStateToBoard(int32_t hostState);
int32_t ChannelStateToHost(uint8_t boardState);

}  // namespace hal

// ---- Outbound calls, drop and blind transfer ----------------------------------------------------

// 0x500b with 0x50001c number (call-parameter text 2 or 3, the higher key winning), 0x50001b
// caller id (text 1), 0x50001d = 0, 0x50001e = 0, 0x500019 analysis (integer 13 non-zero) and
// 0x50001a network parameter (integer set entry 4, 0 when absent).
class CProcess_req_PAL_MAKECALL : public CSimplePalEvent {
  public:
    CProcess_req_PAL_MAKECALL(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// 0x5005 with 0x500018 = ConvertTerminationCode(terminationCode).
class CProcess_req_PAL_DROPCALL : public CSimplePalEvent {
  public:
    CProcess_req_PAL_DROPCALL(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
    // Host termination code -> board cause: 1 -> 17 (busy), 2 -> 21 (rejected), 3 -> 18 (no
    // answer), 4 -> 1 (unallocated number), anything else -> 0.
    virtual int32_t ConvertTerminationCode(int32_t terminationCode);
};

// 0x5011 with the make call's parameters but the network parameter: five in all.
class CProcess_req_PAL_TRANSFERBLIND : public CSimplePalEvent {
  public:
    CProcess_req_PAL_TRANSFERBLIND(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_MAKECALL: cpInfo 11 when 0x500024 is present (whatever its value; otherwise cpInfo
// stays as the factory made it), CR = the request's. When the completion's result and detail
// codes are both 0, which the factory always leaves them, the line's CR is stored.
class CProcess_cmp_TAL_MAKECALL : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_MAKECALL(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// cmp_PAL_DROPCALL: CR = the request's; the line's table entry is taken.
class CProcess_cmp_TAL_DROPCALL : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_DROPCALL(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ---- Inbound calls and line notifications
// --------------------------------------------------------

// ntf_PAL_CALLOFFERED: callerId from 0x500016, phoneNumber from 0x500017; the notification's CR
// (the host's, assigned when it made the object) is stored for the line when both codes are 0.
class CProcess_ntf_TAL_CALLOFFERED : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_TAL_CALLOFFERED(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ntf_PAL_DISCONNECT: reason = CauseToReason(0x500018); CR = the line's entry, taken.
class CProcess_ntf_PAL_DISCONNECT : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_PAL_DISCONNECT(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ntf_PAL_MEDIADETECT: mediaType = MediaCodeToMediaType(0x500019); without it the factory's.
class CProcess_ntf_TAL_MEDIADETECT : public CSimpleNotifyTalEvent {
  public:
    CProcess_ntf_TAL_MEDIADETECT(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// cmp_PAL_GETCALLINFO: 0x500016 becomes text entry 1 (caller id), 0x500017 text entry 2 (number)
// of the completion's call-parameter set, added or replaced; a missing one leaves its entry.
class CProcess_cmp_TAL_GETCALLINFO : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_GETCALLINFO(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// ---- Channel state and network interface parameter ---------------------------------------------

// 0x500e with 0x500021 = ChannelStateToBoard(channelState).
class CProcess_req_PAL_SETCHSTATE : public CSimplePalEvent {
  public:
    CProcess_req_PAL_SETCHSTATE(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_GETCHSTATE: channelState = ChannelStateToHost(0x500021); without it the factory's.
class CProcess_cmp_TAL_GETCHSTATE : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_GETCHSTATE(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// The set and get requests of the network parameter: the event of the row's TAL id with 0x50001a =
// entry 4 of netParams (0 when absent or without a set); other entries are not sent.
class CNetworkParameterRequest : public CSimplePalEvent {
  public:
    CNetworkParameterRequest(uint32_t talId, uint32_t palId, const char* kindName,
                             const char* traceName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;

  private:
    const char* const m_traceName;
};

class CProcess_req_PAL_SETPARAMS : public CNetworkParameterRequest {
  public:
    CProcess_req_PAL_SETPARAMS(uint32_t talId, uint32_t palId, const char* kindName);
};

class CProcess_req_PAL_GETPARAMS : public CNetworkParameterRequest {
  public:
    CProcess_req_PAL_GETPARAMS(uint32_t talId, uint32_t palId, const char* kindName);
};

// cmp_PAL_GETPARAMS: the request's netParams set moves into the completion (the request's pointer
// becomes null), and 0x50001a adds or replaces its entry 4; the other entries stay as they were.
class CProcess_cmp_TAL_GETPARAMS : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_GETPARAMS(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

#endif
