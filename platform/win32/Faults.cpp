// Simulated failures: the Nth call from the moment of arming, and the M-1 after it, fail.
//
// The counters are process-wide atomics, so a flow that runs on several threads sees one
// sequence of calls. Arming resets the counters; a test loops N = 1, 2, ... until a run of the
// flow ends with TarnwickFault_Failed() == 0 (the flow made fewer than N calls).
#include "Faults.h"

#include <tarnwick_store.h>

#include <atomic>

namespace {

std::atomic<unsigned long> gArmed{0};   // 0: nothing armed
std::atomic<unsigned long> gSeen{0};    // calls counted since arming
std::atomic<unsigned long> gFirst{0};   // the first failing call (1-based)
std::atomic<unsigned long> gCount{0};   // how many fail from gFirst on
std::atomic<unsigned long> gFailed{0};  // calls that did fail
std::atomic<DWORD> gError{ERROR_NOT_ENOUGH_MEMORY};

}  // namespace

namespace tarnwick::win32 {

DWORD nextCallFault() {
    if (gArmed.load(std::memory_order_acquire) == 0) return ERROR_SUCCESS;
    unsigned long call = gSeen.fetch_add(1, std::memory_order_acq_rel) + 1;
    unsigned long first = gFirst.load(std::memory_order_relaxed);
    if (call < first || call - first >= gCount.load(std::memory_order_relaxed)) {
        return ERROR_SUCCESS;
    }
    gFailed.fetch_add(1, std::memory_order_acq_rel);
    return gError.load(std::memory_order_relaxed);
}

}  // namespace tarnwick::win32

extern "C" {

void TarnwickFault_Arm(unsigned long nth, unsigned long count, DWORD error) {
    gArmed.store(0, std::memory_order_release);
    gSeen.store(0, std::memory_order_relaxed);
    gFailed.store(0, std::memory_order_relaxed);
    gFirst.store(nth, std::memory_order_relaxed);
    gCount.store(count, std::memory_order_relaxed);
    gError.store(error == ERROR_SUCCESS ? ERROR_NOT_ENOUGH_MEMORY : error,
                 std::memory_order_relaxed);
    if (nth != 0 && count != 0) gArmed.store(1, std::memory_order_release);
}

void TarnwickFault_Clear(void) {
    gArmed.store(0, std::memory_order_release);
}

unsigned long TarnwickFault_Failed(void) {
    return gFailed.load(std::memory_order_acquire);
}

unsigned long TarnwickFault_Calls(void) {
    return gSeen.load(std::memory_order_acquire);
}

}  // extern "C"
