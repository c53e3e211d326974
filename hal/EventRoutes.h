// The HAL's routing table: which translator handles which event, as data. Each row pairs a board
// library event id (TalEventIds.h) with a host event kind (the host's table of kinds,
// mtcore/EventKinds.def, through MTCore::ids) and names the factory of the row's translator.
// A kind's id and name are never written here: HAL_ROUTE takes both from the host's table.
//
// The event pump registers the TAL-keyed rows first, then the PAL-keyed rows, each in row order;
// a later row with the same key replaces an earlier one (req_PAL_DETACH is listed twice on
// purpose: generic first, then its own class).
//
// Adding a translator for a kind that has a row: write its class in its family's file and put
// &MakeTranslator<ItsClass> in the row (see hal/README.md).
#ifndef TARNWICK_HAL_EVENTROUTES_H
#define TARNWICK_HAL_EVENTROUTES_H

#include <cstdint>
#include <map>
#include <span>

#include "EventBase.h"

// Makes a translator constructed with (TAL id, PAL id, name).
using TranslatorFactory = CEvent* (*)(uint32_t talId, uint32_t palId, const char* name);

template <class Translator>
CEvent* MakeTranslator(uint32_t talId, uint32_t palId, const char* name) {
    return new Translator(talId, palId, name);
}

struct RouteRow {
    uint32_t talId;
    uint32_t palId;    // 0 for a TAL-only kind
    const char* name;  // the host kind's name; the translator traces under it
    TranslatorFactory make;
};

// A row for the host kind `kind` (an identifier of mtcore/EventKinds.def, e.g. cmp_PAL_STOPPAL):
// its PAL id and name come from the host's table, so a misspelt kind does not compile.
#define HAL_ROUTE(talId, kind, make)              \
    RouteRow {                                    \
        (talId), MTCore::ids::kind, #kind, (make) \
    }
// A row for a board event that has no host kind of its own (PAL id 0).
#define HAL_TAL_ONLY_ROUTE(talId, name, make) \
    RouteRow {                                \
        (talId), 0, (name), (make)            \
    }

// Completions and notifications, keyed by TAL id, in registration order.
std::span<const RouteRow> TalRoutes();
// Requests, keyed by PAL id, in registration order.
std::span<const RouteRow> PalRoutes();

// Which id of a row is its key.
enum class RouteKey { TalId, PalId };
using TranslatorMap = std::map<uint32_t, CEvent*>;

// Constructs every row's translator in order and stores it under its key. A translator replaced
// by a later row for the same key is deleted: the map holds the only reference.
void RegisterRoutes(TranslatorMap& map, std::span<const RouteRow> rows, RouteKey key);
// Deletes every translator of the map and empties it.
void ReleaseTranslators(TranslatorMap& map);

// Lookups in a map that does not change meanwhile, for a pump: the last two ids found are kept (a
// stream of requests is mostly one kind, a stream of answers one or two).
class TranslatorLookup {
  public:
    explicit TranslatorLookup(const TranslatorMap& map) : m_map(map) {}
    // The id's translator, or null.
    CEvent* Find(uint32_t id) {
        for (const Kept& k : m_kept) {
            if (k.valid && k.id == id) return k.translator;
        }
        const auto found = m_map.find(id);
        CEvent* const translator = found != m_map.end() ? found->second : nullptr;
        m_kept[1] = m_kept[0];
        m_kept[0] = Kept{true, id, translator};
        return translator;
    }

  private:
    struct Kept {
        bool valid = false;
        uint32_t id = 0;
        CEvent* translator = nullptr;
    };
    const TranslatorMap& m_map;
    Kept m_kept[2];
};

#endif
