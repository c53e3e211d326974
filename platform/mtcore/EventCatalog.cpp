// The catalogue table (rows from EventKinds.def), the factory built on it, and display names.
#include "mtcore/EventCatalog.h"

#include <cstddef>
#include <cstdio>

#include "OemHooks.h"
#include "mtcore/Events.h"
#include "mtcore/MT_OEM.h"

namespace MTCore {
namespace {

using Creator = Core_TransInfo* (*)();

template <class T>
Core_TransInfo* create() {
    return new T();
}

// Each MT_EVENT_KIND line of EventKinds.def becomes one row here and, in the same order, one
// creator below, so row i of both tables describes the same kind. The static_assert checks only
// that the counts agree.
constinit const EventKindInfo kKinds[] = {
#define MT_EVENT_KIND(name, id, payload) {id, #name, #payload, &typeid(payload), eventClassOf(id)},
#include "mtcore/EventKinds.def"
#undef MT_EVENT_KIND
};

constinit const Creator kCreators[] = {
#define MT_EVENT_KIND(name, id, payload) &create<payload>,
#include "mtcore/EventKinds.def"
#undef MT_EVENT_KIND
};

static_assert(std::size(kKinds) == std::size(kCreators));

// Index of each id in kKinds: an open-addressing table built at compile time (every event the
// factory makes or names is looked up here).
class KindIndex {
  public:
    static constexpr std::size_t kSlots = 1024;  // a power of two, over four times the kinds
    // Keeping at least three quarters of the slots empty means every probe sequence reaches an
    // empty slot.
    static_assert(std::size(kKinds) * 4 <= kSlots);
    // Marks a free slot and is also find's "not found", so row indices must stay below it.
    static constexpr uint16_t kEmpty = 0xFFFF;

    // Insertion uses linear probing. If an id appears twice, the later row lands farther along the
    // probe path and find returns the first.
    constexpr KindIndex() {
        for (auto& slot : slots_) slot = kEmpty;
        for (std::size_t i = 0; i < std::size(kKinds); ++i) {
            std::size_t at = home(kKinds[i].id);
            while (slots_[at] != kEmpty) at = (at + 1) & (kSlots - 1);
            slots_[at] = static_cast<uint16_t>(i);
        }
    }
    // The row of the id, or kEmpty.
    constexpr uint16_t find(uint32_t id) const {
        // Probing stops at the first empty slot or matching id; the free slots kept by the load
        // limit ensure it ends.
        for (std::size_t at = home(id);; at = (at + 1) & (kSlots - 1)) {
            const uint16_t row = slots_[at];
            if (row == kEmpty || kKinds[row].id == id) return row;
        }
    }

  private:
    static constexpr std::size_t home(uint32_t id) {
        // Takes the top ten bits of the 32-bit product, which is one of the 1024 slots; the mask
        // changes nothing.
        return static_cast<std::size_t>((id * 0x9E3779B1u) >> 22) & (kSlots - 1);
    }
    uint16_t slots_[kSlots]{};
};

// Built during compilation, so lookups never depend on static initialization order.
constinit const KindIndex kIndex;

tarnwick::FaultPlan g_objectFaults;
tarnwick::FaultPlan g_voiceBufferFaults;

}  // namespace

std::span<const EventKindInfo> eventKinds() {
    return {kKinds, std::size(kKinds)};
}

const EventKindInfo* findEventKind(uint32_t id) {
    const uint16_t row = kIndex.find(id);
    // Unknown ids give null.
    return row == KindIndex::kEmpty ? nullptr : &kKinds[row];
}

namespace oemhooks {
tarnwick::FaultPlan& faults(HostSide::Fault kind) {
    return kind == HostSide::Fault::CreateObject ? g_objectFaults : g_voiceBufferFaults;
}
void clearFaults() {
    g_objectFaults.clear();
    g_voiceBufferFaults.clear();
}
}  // namespace oemhooks

Core_TransInfo* MT_OEM::MToem_CreateObj(uint32_t eventId) {
    // An object fault returns null before anything is allocated.
    if (g_objectFaults.nextCallFails()) return nullptr;
    const uint16_t row = kIndex.find(eventId);
    // An unknown id still yields an object: a plain Core_TransInfo carrying that id.
    Core_TransInfo* object = row == KindIndex::kEmpty ? new Core_TransInfo() : kCreators[row]();
    object->eventId = eventId;
    // The voice-buffer plan is consulted only for voice-data ids and only after the object fault
    // passed, so only those calls count in it. A failure leaves the object with no buffer and a
    // size of zero.
    if (eventId == ids::ntf_PAL_VSDATA && g_voiceBufferFaults.nextCallFails()) {
        auto* data = static_cast<Ev_ntf_PAL_VSDATA*>(object);
        delete[] data->dataBuffer;
        data->dataBuffer = nullptr;
        data->dataBufferSize = 0;
    }
    return object;
}

Core_TransInfo* MT_OEM::MToem_CreateCompletionObj(const Core_TransInfo* request) {
    // Null comes back for a null request or a failed creation; the completion takes the request's
    // handle with both result codes zeroed.
    if (request == nullptr) return nullptr;
    Core_TransInfo* completion = MToem_CreateObj(MToem_CompletionId(request->eventId));
    if (completion == nullptr) return nullptr;
    completion->handle = request->handle;
    completion->resultCode = 0;
    completion->detailCode = 0;
    return completion;
}

void MT_OEM::MToem_DeleteObj(Core_TransInfo* object) {
    delete object;
}

std::size_t MT_OEM::MToem_LiveObjects() {
    return liveTransInfoObjects();
}

const char* oem_ReturnEvtIdString(uint32_t eventId) {
    if (const EventKindInfo* kind = findEventKind(eventId)) return kind->name;
    // The text lives in a per-thread buffer, valid until the same thread formats another unknown
    // id, for example "Unknown event 0x00001234".
    thread_local char text[40];
    std::snprintf(text, sizeof text, "Unknown event 0x%08x", eventId);
    return text;
}

const char* oem_ReturnErrorString(int32_t code) {
    switch (code) {
        case eMT_SUCCESS:
            return "MT_SUCCESS";
        case eMT_ERR_UNSUPPORTED_EVENT:
            return "MT_ERR_UNSUPPORTED_EVENT";
        case eMT_ERR_NOT_HANDLED_BY_HAL:
            return "MT_ERR_NOT_HANDLED_BY_HAL";
        case eMT_ERR_HARDWARE_SERVICE:
            return "MT_ERR_HARDWARE_SERVICE";
        default:
            break;
    }
    // Thirty-two bytes hold "Error " and any 32-bit value, including the most negative.
    thread_local char text[32];
    std::snprintf(text, sizeof text, "Error %d", code);
    return text;
}

}  // namespace MTCore
