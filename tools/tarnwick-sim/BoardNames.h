// Names of the board's events, for the timeline: the HAL's names of the board library's ids.
#ifndef TARNWICK_SIM_BOARDNAMES_H
#define TARNWICK_SIM_BOARDNAMES_H

#include <cstdint>
#include <string>

namespace sim {

// "req_TAL_MAKECALL" for 0x500b; an id without a name as "TAL 0x00001234".
std::string boardEventName(uint32_t id);

}  // namespace sim

#endif
