// The test peer: the one class through which HAL tests reach inside HAL objects. The HAL declares
// it a friend where a test needs more than the public interface; production headers carry no
// accessors of their own for tests. Defined in HalTestPeer.cpp, which every HAL test program
// compiles (hal_add_test); this header includes no ACE header, so a test may also include the
// Win32 subset.
#ifndef TARNWICK_HAL_TESTS_HALTESTPEER_H
#define TARNWICK_HAL_TESTS_HALTESTPEER_H

#include <cstddef>
#include <cstdint>
#include <map>

#include "EventRoutes.h"
#include "mtcore/TransInfo.h"

class CShimPalMgr;

class HalTestPeer {
  public:
    // ---- Event pump: the delivery state, its table, and the routing maps.
    static int State(const CShimPalMgr& pump);
    static bool IsDeliverable(int state, uint32_t palId);
    static int NextState(int state, uint32_t palId);
    static const TranslatorMap& PalEventMap(const CShimPalMgr& pump);
    static const TranslatorMap& TalEventMap(const CShimPalMgr& pump);

    // ---- Trace: where the panic and logging-error files go (set before anything is traced).
    static void SetLogDirectory(const char* directory);

    // ---- Start-up value back to its value at library load.
    static void ResetStartupValue();

    // ---- Requests in flight: how many, and forgetting them without freeing (for tests that drive
    // translators without a pump and free the requests themselves).
    static std::size_t RequestsInFlight();
    // Marks a request as sent to the board, as CSimplePalEvent does before its send.
    static void AddRequestInFlight(MTCore::Core_TransInfo* request);
    static void ForgetRequestsInFlight();

    // ---- Call reference table: read while the pump runs (the table's own lock), and emptied
    // between tests (entries are otherwise only ever zeroed).
    static uint32_t CallReference(uint32_t talLine);
    static std::map<uint32_t, uint32_t> CallReferences();  // TAL line handle -> CR, zeros too
    static void ClearCallReferences();

    // ---- Live transmit streams (streamEvents.h): how many the table holds.
    static std::size_t LiveTransmitStreams();
};

#endif
