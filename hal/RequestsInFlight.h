// The host requests the HAL has handed to the board library and not yet seen answered.
//
// A request rides to the board as the ACT of its TAL event and comes back as the ACT of the
// board's completion, which is the only way the HAL finds it again. The board library is outside
// the HAL: it may drop a queued event when it stops, or (a faulty board) answer one request twice.
// So the HAL keeps the set of requests in flight, and the event pump trusts an ACT only when it
// names a request of the set:
//
//   - the PAL thread adds a request just before its TAL event is sent (CSimplePalEvent), and takes
//     it out again when the send fails;
//   - the TAL thread, before translating an event that carries an ACT, asks ActUseOf(TAL id):
//       Completes: the event is the request's final answer; the request is taken out of the set
//                  (before the translator frees it) and the translator owns it;
//       Refers:    the event belongs to a running stream whose start request stays in flight
//                  (the receive stream's data requests and trigger, the transmit stream's start
//                  completion, data, digits and trigger); the request must be in the set and
//                  stays there until its stream's final event takes it out;
//       Ignores:   a notification that has no request (call offered, alarm, ...);
//     an event whose ACT is not in the set is dropped with a level-1 line, never dereferenced;
//   - the pump's Destroy frees whatever is left (requests the board never answered).
//
// Every request pays for the set twice (an Add on the PAL thread, a Remove on the TAL thread), so
// it is built for that: the pointers are spread over shards by a hash, each shard a flat
// open-addressing table with its own short lock. The two pump threads rarely meet on one lock,
// and a table that has reached its working size allocates nothing more (kept at most half full
// of entries and tombstones: rebuilt at its size when tombstones fill it, at twice the size when
// live entries fill a quarter; it never shrinks).
//
// Thread-safe: any thread may call any member.
#ifndef TARNWICK_HAL_REQUESTSINFLIGHT_H
#define TARNWICK_HAL_REQUESTSINFLIGHT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mtcore/TransInfo.h"

class CRequestsInFlight {
  public:
    CRequestsInFlight();
    ~CRequestsInFlight();
    CRequestsInFlight(const CRequestsInFlight&) = delete;
    CRequestsInFlight& operator=(const CRequestsInFlight&) = delete;

    // Adding a request that is already in the set leaves it there once. A null request is ignored.
    void Add(MTCore::Core_TransInfo* request);
    bool Contains(const void* request) const;
    // True when the request was in the set (it is then out of it).
    bool Remove(const void* request);
    // Empties the set and returns what it held.
    std::vector<MTCore::Core_TransInfo*> TakeAll();
    std::size_t Size() const;

  private:
    static constexpr std::size_t kShards = 16;

    // One open-addressing table (linear probing). A removed entry leaves a tombstone so that the
    // probe chains behind it stay intact; tombstones are dropped when the table is rebuilt.
    struct alignas(64) Shard {
        mutable std::mutex lock;
        std::unique_ptr<const void*[]> slots;
        std::unique_ptr<const void*[]> spare;  // the array before the last same-size rebuild
        std::size_t capacity = 0;              // a power of two
        std::size_t live = 0;
        std::size_t used = 0;  // live entries and tombstones

        // The slot holding the pointer, or null.
        const void** Find(const void* request, std::uint64_t hash) const;
        // Adds the pointer unless it is in already.
        void Insert(const void* request, std::uint64_t hash);
        // Rebuilds at `capacity` slots (dropping the tombstones).
        void Rebuild(std::size_t newCapacity);
    };

    static std::uint64_t Hash(const void* request);
    Shard& ShardOf(std::uint64_t hash) const;

    std::unique_ptr<Shard[]> m_shards;
};

namespace hal {

// The process's set (one event pump per process).
CRequestsInFlight& RequestsInFlight();

enum class ActUse { Ignores, Completes, Refers };
// What an incoming TAL event's ACT means, by its id (see above).
ActUse ActUseOf(uint32_t talId);

}  // namespace hal

#endif
