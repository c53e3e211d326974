// Translators of the play family: play, jump, speed and volume requests (the speed and volume
// classes also serve the receive stream's speed and volume) and the play completion. The coder
// table lives here; the stream and record families use it too.
#ifndef TARNWICK_HAL_PLAYEVENTS_H
#define TARNWICK_HAL_PLAYEVENTS_H

#include <cstdint>

#include "EventBase.h"

namespace hal {

// The board's coder byte for a host coder value: 5->1, 12->2, 13->3, 16->5, 17->2, 18->3,
// 100->0, 101->4, 102->6, 105->7, 106->8; any other value 0xFF.
uint8_t CoderByte(int32_t hostCoder);

}  // namespace hal

// req_PAL_PPLAY: 0x500027 text, 0x500028 coder byte, 0x500029, 0x50002a barge-in, 0x50002b flush
// (bytes), 0x500026 position (integer), 0x50002c volume and 0x50002d speed (bytes), in that order.
class CProcess_req_PAL_PPLAY : public CSimplePalEvent {
  public:
    CProcess_req_PAL_PPLAY(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// req_PAL_PJUMP: 0x500026 position (integer).
class CProcess_req_PAL_PJUMP : public CSimplePalEvent {
  public:
    CProcess_req_PAL_PJUMP(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// req_PAL_PSPEED and req_PAL_VSSPEEDRX: 0x50002d speed (integer).
class CProcess_req_PAL_PSPEED : public CSimplePalEvent {
  public:
    CProcess_req_PAL_PSPEED(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// req_PAL_VSVOLUMERX and req_PAL_PVOLUME: 0x50002c volume (the 32-bit host value as a byte).
class CProcess_req_PAL_VSVOLUMERX : public CSimplePalEvent {
  public:
    CProcess_req_PAL_VSVOLUMERX(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// The completion of a play or of a receive stream: bargeIn from 0x50002a (any non-zero byte),
// bytes from 0x500030, time from 0x500031; a field whose parameter is absent, or of another type,
// keeps the factory's value. Frees the request.
class CPlayCompletionEvent : public CSimpleTalEvent {
  public:
    CPlayCompletionEvent(uint32_t talId, uint32_t palId, const char* kindName,
                         const char* traceName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;

  private:
    const char* m_traceName;
};

// cmp_PAL_PPLAY.
class CProcess_cmp_TAL_PPLAY : public CPlayCompletionEvent {
  public:
    CProcess_cmp_TAL_PPLAY(uint32_t talId, uint32_t palId, const char* kindName);
};

#endif
