// Translators of signal generation and digit detection: the signal string, the detection with up
// to five end patterns, and the detection and digit-buffer completions. Stop, flush and the
// buffer request carry no parameters and go through the generic translators.
#ifndef TARNWICK_HAL_TONEEVENTS_H
#define TARNWICK_HAL_TONEEVENTS_H

#include <cstdint>

#include "EventBase.h"

// req_PAL_GSEND: 0x500040 = the signal string.
class CProcess_req_PAL_GSEND : public CSimplePalEvent {
  public:
    CProcess_req_PAL_GSEND(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// req_PAL_DDETECT, one parameter at a time through one cursor: 0x500035, 0x500036, 0x500034
// (integers), then for each pattern in the host's order whose id n is 1..5 its id (0x500040 + 2n,
// integer) and text (0x500041 + 2n, string); a pattern with another id is skipped.
class CProcess_req_PAL_DDETECT : public CSimplePalEvent {
  public:
    CProcess_req_PAL_DDETECT(uint32_t talId, uint32_t palId, const char* kindName);
    TAL_EVENT CreateTalEvent(MTCore::Core_TransInfo* request) override;
};

// cmp_PAL_DDETECT: patternId from the integer 0x50004c, pattern from the string 0x50004d (absent or
// of another type: the factory's value). Frees the request.
class CProcess_cmp_TAL_DDETECT : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_DDETECT(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

// cmp_PAL_DGETBUFFER: the completion alone; the board's parameters are walked and not taken.
// Frees the request.
class CProcess_cmp_TAL_DGETBUFFER : public CSimpleTalEvent {
  public:
    CProcess_cmp_TAL_DGETBUFFER(uint32_t talId, uint32_t palId, const char* kindName);
    MTCore::Core_TransInfo* CreatePalEvent(TAL_EVENT event) override;
};

#endif
