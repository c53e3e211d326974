// The call reference table: which host call reference (CR) belongs to the call on each board
// line, keyed by the line's TAL handle as the board's events carry it.
//
// An outbound call enters its CR when its make call completes, an offered call when it is
// offered; a drop completion or a disconnect takes it out again (the entry becomes 0, it is never
// erased). A handle never stored reads 0. One table exists per process, empty when the library is
// loaded.
//
// Threads: the translators that use it (make call and drop call completions, call offered,
// disconnect) all run on the pump's TAL thread. The table still guards itself with a lock, taken
// uncontended by that one thread, so that the test peer can read it while the pump runs.
#ifndef TARNWICK_HAL_CALLREFERENCETABLE_H
#define TARNWICK_HAL_CALLREFERENCETABLE_H

#include <cstdint>
#include <map>
#include <mutex>

#include "tal/tal.h"

class HalTestPeer;

namespace hal {

class CallReferenceTable {
  public:
    static CallReferenceTable& Instance();

    CallReferenceTable(const CallReferenceTable&) = delete;
    CallReferenceTable& operator=(const CallReferenceTable&) = delete;

    // Sets the line's entry, replacing an earlier one.
    void Store(TAL_HANDLE line, uint32_t callReference);
    // The line's entry; 0 when never stored.
    uint32_t Read(TAL_HANDLE line) const;
    // The line's entry, which becomes 0.
    uint32_t Take(TAL_HANDLE line);

  private:
    CallReferenceTable() = default;
    friend class ::HalTestPeer;  // hal/tests: reads every entry while the pump runs

    mutable std::mutex m_mutex;
    std::map<TAL_HANDLE, uint32_t> m_entries;
};

}  // namespace hal

#endif
