// Translators of the record family: the record request and its completion. Pause, resume and stop
// carry no parameters and go through the generic translators.
#ifndef TARNWICK_HAL_RECORDEVENTS_H
#define TARNWICK_HAL_RECORDEVENTS_H

#include <cstdint>

#include "EventBase.h"

// req_PAL_RRECORD, in one run and this order: 0x500027 text; 0x500028 coder byte; 0x500029,
// 0x50002a, 0x50002b, 0x500033 (bytes); 0x500034..0x500038 (integers); 0x500039 (byte).
class CProcess_req_PAL_RRECORD : public CSimplePalEvent {
  public:
    CProcess_req_PAL_RRECORD(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_RRECORD: term, bytes and silLen from the integers 0x50003d, 0x50003e, 0x50003f (a field
// whose parameter is absent or not an integer keeps the factory's value). Frees the request.
class CProcess_cmp_TAL_RRECORD : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_RRECORD(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

#endif
