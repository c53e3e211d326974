// Simulated failures of the host factory, reached by the test face (HostSide). Not part of the
// host's interface.
#ifndef TARNWICK_PLATFORM_MTCORE_OEMHOOKS_H
#define TARNWICK_PLATFORM_MTCORE_OEMHOOKS_H

#include "FaultPlan.h"
#include "mtcore/HostSide.h"

namespace MTCore::oemhooks {

// The plan of one kind of factory call (HostSide::Fault).
tarnwick::FaultPlan& faults(HostSide::Fault kind);
// Disarms every kind.
void clearFaults();

}  // namespace MTCore::oemhooks

#endif
