#include "RequestsInFlight.h"

#include <algorithm>

#include "TalEventIds.h"

namespace {

constexpr std::size_t kFirstCapacity = 128;

// Marks a removed entry. Its address is no request's.
const char g_tombstoneMark = 0;
const void* const kTombstone = &g_tombstoneMark;

bool Storable(const void* request) {
    return request != nullptr && request != kTombstone;
}

}  // namespace

CRequestsInFlight::CRequestsInFlight() : m_shards(std::make_unique<Shard[]>(kShards)) {
    for (std::size_t i = 0; i < kShards; ++i) m_shards[i].Rebuild(kFirstCapacity);
}

CRequestsInFlight::~CRequestsInFlight() = default;

std::uint64_t CRequestsInFlight::Hash(const void* request) {
    auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(request));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

CRequestsInFlight::Shard& CRequestsInFlight::ShardOf(std::uint64_t hash) const {
    // The top bits pick the shard; the slot index comes from the low bits.
    return m_shards[static_cast<std::size_t>(hash >> 56) % kShards];
}

const void** CRequestsInFlight::Shard::Find(const void* request, std::uint64_t hash) const {
    const std::size_t mask = capacity - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask, n = 0; n < capacity;
         ++n, i = (i + 1) & mask) {
        const void* in = slots[i];
        if (in == request) return &slots[i];
        if (in == nullptr) return nullptr;
    }
    return nullptr;
}

void CRequestsInFlight::Shard::Insert(const void* request, std::uint64_t hash) {
    if ((used + 1) * 2 > capacity) {
        // Mostly tombstones: the same size will do; else twice the size. Kept at most half
        // full, so that the probe chains a lookup walks stay short.
        Rebuild((live + 1) * 4 > capacity ? capacity * 2 : capacity);
    }
    // One walk along the chain: the request itself (already in, nothing to do) or the first
    // free place, a tombstone if the chain passed one.
    const std::size_t mask = capacity - 1;
    const void** place = nullptr;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const void* in = slots[i];
        if (in == request) return;
        if (in == kTombstone) {
            if (place == nullptr) place = &slots[i];
            continue;
        }
        if (in == nullptr) {
            if (place == nullptr) {
                place = &slots[i];
                ++used;
            }
            break;
        }
    }
    *place = request;
    ++live;
}

void CRequestsInFlight::Shard::Rebuild(std::size_t newCapacity) {
    // Rebuilt at the same size (to drop tombstones), the table reuses the array it left last
    // time: steady traffic allocates nothing.
    std::unique_ptr<const void*[]> fresh;
    if (newCapacity == capacity && spare) {
        fresh = std::move(spare);
        std::fill_n(fresh.get(), newCapacity, nullptr);
    } else {
        fresh = std::make_unique<const void*[]>(newCapacity);  // all null
    }
    const std::size_t mask = newCapacity - 1;
    for (std::size_t i = 0; i < capacity; ++i) {
        const void* in = slots[i];
        if (!Storable(in)) continue;
        std::size_t at = static_cast<std::size_t>(Hash(in)) & mask;
        while (fresh[at] != nullptr) at = (at + 1) & mask;
        fresh[at] = in;
    }
    if (newCapacity == capacity) {
        spare = std::move(slots);
    } else {
        spare.reset();
    }
    slots = std::move(fresh);
    capacity = newCapacity;
    used = live;
}

void CRequestsInFlight::Add(MTCore::Core_TransInfo* request) {
    if (!Storable(request)) return;
    const std::uint64_t hash = Hash(request);
    Shard& shard = ShardOf(hash);
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.Insert(request, hash);
}

bool CRequestsInFlight::Contains(const void* request) const {
    if (!Storable(request)) return false;
    const std::uint64_t hash = Hash(request);
    const Shard& shard = ShardOf(hash);
    std::lock_guard<std::mutex> guard(shard.lock);
    return shard.Find(request, hash) != nullptr;
}

bool CRequestsInFlight::Remove(const void* request) {
    if (!Storable(request)) return false;
    const std::uint64_t hash = Hash(request);
    Shard& shard = ShardOf(hash);
    std::lock_guard<std::mutex> guard(shard.lock);
    const void** slot = shard.Find(request, hash);
    if (slot == nullptr) return false;
    *slot = kTombstone;
    --shard.live;
    return true;
}

std::vector<MTCore::Core_TransInfo*> CRequestsInFlight::TakeAll() {
    std::vector<MTCore::Core_TransInfo*> left;
    for (std::size_t s = 0; s < kShards; ++s) {
        Shard& shard = m_shards[s];
        std::lock_guard<std::mutex> guard(shard.lock);
        for (std::size_t i = 0; i < shard.capacity; ++i) {
            const void* in = shard.slots[i];
            // Only Add puts pointers in, and it takes them as mutable requests.
            if (Storable(in)) {
                left.push_back(static_cast<MTCore::Core_TransInfo*>(const_cast<void*>(in)));
            }
            shard.slots[i] = nullptr;
        }
        shard.live = 0;
        shard.used = 0;
    }
    return left;
}

std::size_t CRequestsInFlight::Size() const {
    std::size_t size = 0;
    for (std::size_t s = 0; s < kShards; ++s) {
        std::lock_guard<std::mutex> guard(m_shards[s].lock);
        size += m_shards[s].live;
    }
    return size;
}

namespace hal {

CRequestsInFlight& RequestsInFlight() {
    // An object, not a leaked allocation: the plugin may be unloaded and loaded again, and the
    // pump has freed every request and stopped its threads before the library goes.
    static CRequestsInFlight set;
    return set;
}

ActUse ActUseOf(uint32_t talId) {
    switch (talId) {
        case tal_id::cmp_TAL_PVSDATA:
        case tal_id::ntf_TAL_VSRXTRIGGERED:
        case tal_id::cmp_TAL_VSSTARTTX:
        case tal_id::ntf_TAL_VSDATA:
        case tal_id::ntf_TAL_VSDTMF:
        case tal_id::ntf_TAL_VSTRIGGERED:
            return ActUse::Refers;
        default:
            break;
    }
    // Completions are their request's id + 0x100000 (0x1xxxxx); notifications are 0x2xxxxx.
    return (talId & 0xF00000u) == 0x100000u ? ActUse::Completes : ActUse::Ignores;
}

}  // namespace hal
