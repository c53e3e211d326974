// The board library's events by value, readable by the event's holder without the library's lock.
//
// A value is generation << 20 | slot index, as ObjectTable makes them (never 0; a value kept after
// its event was freed does not find the slot's next event, and freed slots are reused oldest
// first, only once a reserve of them has built up). What differs: each slot keeps its Event for
// the life of the process (so an event's parameter storage is reused by the slot's next event and
// steady traffic allocates nothing), and each slot has an atomic state word (generation and who
// holds the event), so that the thread an event belongs to can find it with one load:
//
//   - find(value, holder) needs no lock: it answers the slot's event when the value's generation
//     and the holder match the state word as it is now. The library hands an event to exactly one
//     holder at a time, so the caller that finds its event owns its fields until it hands it back
//     (send, destroy): the library only reads or changes them after such a hand-over, under its
//     lock;
//   - everything else (insert, erase, changing the holder) is called with the library's lock held.
//
// Slots live in chunks that are made as needed and never freed, so a lock-free find never meets a
// moved or freed slot.
#ifndef TARNWICK_PLATFORM_TAL_EVENTSLOTS_H
#define TARNWICK_PLATFORM_TAL_EVENTSLOTS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace tal::detail {

// Who holds an event at the moment. Only the caller's events may be touched through the C API.
enum class Holder : uint32_t {
    Free = 0,
    Caller,    // created, or handed out by TAL_WaitEvent
    Outbound,  // sent, waiting for the board
    Delivery,  // delivered by the board, waiting for TAL_WaitEvent
};

template <class T>
class EventSlots {
  public:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerationBits = 11;
    static constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
    static constexpr std::size_t kMaxObjects = std::size_t{1} << kIndexBits;
    static constexpr std::size_t kFreeReserve = 1024;
    static constexpr uint32_t kChunkBits = 10;
    static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;

    EventSlots() = default;
    EventSlots(const EventSlots&) = delete;
    EventSlots& operator=(const EventSlots&) = delete;
    ~EventSlots() {
        for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
    }

    // A free slot for a new event, held by the caller; 0 when every slot is taken. Lock held.
    // The slot's object keeps whatever its previous event left in it: the caller resets it.
    uint32_t insert(T** object) {
        uint32_t index;
        if (free_.size() > kFreeReserve || (made_ >= kMaxObjects && !free_.empty())) {
            index = free_.front();
            free_.pop_front();
        } else if (made_ < kMaxObjects) {
            index = static_cast<uint32_t>(made_);
            std::atomic<Slot*>& chunk = chunks_[index >> kChunkBits];
            if (chunk.load(std::memory_order_relaxed) == nullptr) {
                chunk.store(new Slot[kChunkSize], std::memory_order_release);  // may throw
            }
            ++made_;
        } else {
            return 0;
        }
        Slot& slot = slotAt(index);
        const uint32_t generation = slot.generation;
        slot.state.store(word(generation, Holder::Caller), std::memory_order_release);
        ++live_;
        *object = &slot.object;
        return (generation << kIndexBits) | index;
    }

    // The object when the value names a live event held by `holder`. Lock-free (see the top).
    T* find(uint32_t value, Holder holder) const {
        const Slot* slot = slotOf(value);
        if (slot == nullptr) return nullptr;
        const uint32_t state = slot->state.load(std::memory_order_acquire);
        if (state != word(generationOf(value), holder)) return nullptr;
        return const_cast<T*>(&slot->object);
    }

    // The object when the value names a live event, whoever holds it. Lock held.
    T* findLive(uint32_t value, Holder* holder = nullptr) const {
        const Slot* slot = slotOf(value);
        if (slot == nullptr) return nullptr;
        const uint32_t state = slot->state.load(std::memory_order_relaxed);
        if ((state >> 2) != generationOf(value) || (state & 3u) == 0) return nullptr;
        if (holder != nullptr) *holder = static_cast<Holder>(state & 3u);
        return const_cast<T*>(&slot->object);
    }

    // Hands a live event to another holder. Lock held; the value names a live event.
    void setHolder(uint32_t value, Holder holder) {
        const_cast<Slot*>(slotOf(value))
            ->state.store(word(generationOf(value), holder), std::memory_order_release);
    }

    // Frees the slot: the value is dead from then on. Lock held; the value names a live event.
    void erase(uint32_t value) {
        Slot& slot = *const_cast<Slot*>(slotOf(value));
        slot.generation = slot.generation == kGenerationMask ? 1 : slot.generation + 1;
        slot.state.store(word(slot.generation, Holder::Free), std::memory_order_release);
        free_.push_back(value & kIndexMask);
        --live_;
    }

    std::size_t size() const { return live_; }

  private:
    struct Slot {
        std::atomic<uint32_t> state{0};  // generation << 2 | holder
        uint32_t generation = 1;         // of the slot's current or next event (lock held)
        T object;
    };

    static constexpr uint32_t word(uint32_t generation, Holder holder) {
        return generation << 2 | static_cast<uint32_t>(holder);
    }
    static uint32_t generationOf(uint32_t value) { return (value >> kIndexBits) & kGenerationMask; }

    Slot& slotAt(uint32_t index) const {
        return chunks_[index >> kChunkBits].load(
            std::memory_order_acquire)[index & (kChunkSize - 1)];
    }
    // The slot of a value that may have been handed out, or null.
    const Slot* slotOf(uint32_t value) const {
        if ((value & 0x80000000u) != 0) return nullptr;  // not an event's value
        const uint32_t index = value & kIndexMask;
        const Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) return nullptr;
        return &chunk[index & (kChunkSize - 1)];
    }

    std::array<std::atomic<Slot*>, kMaxObjects / kChunkSize> chunks_{};
    std::size_t made_ = 0;  // slots handed out at least once (lock held)
    std::deque<uint32_t> free_;
    std::size_t live_ = 0;
};

}  // namespace tal::detail

#endif
