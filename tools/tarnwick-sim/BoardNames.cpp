/*
 * Maps board event ids to readable names for the timeline. A macro builds a constant array pairing
 * each hal::tal_id constant with the text of its identifier; names() copies that array into a hash
 * map once, and boardEventName looks ids up there, falling back to a hex text for ids the array
 * lacks.
 */
#include "BoardNames.h"

#include <cstdio>
#include <unordered_map>
#include <utility>

#include "TalEventIds.h"

namespace sim {

namespace {

// Each id with the name the HAL's table gives it (the id comes from that table, the name is its
// identifier); the first name of an id wins.
#define NAME(name) std::pair<uint32_t, const char*>(hal::tal_id::name, #name)
// Order matters: names() keeps the first entry for an id, so if two identifiers share one id, the
// one listed earlier (requests before completions before notifications) is the name shown.
constexpr std::pair<uint32_t, const char*> kNames[] = {
    NAME(req_TAL_GETHWINFO),      NAME(req_TAL_REQHNDLS),       NAME(req_TAL_RETHNDLS),
    NAME(req_TAL_STARTPAL),       NAME(req_TAL_STOPPAL),        NAME(req_TAL_ACTIVATESPAN),
    NAME(req_TAL_ALARMINFO),      NAME(req_TAL_GETALRMCONF),    NAME(req_TAL_GETSPANPARAMS),
    NAME(req_TAL_SETALRMCONF),    NAME(req_TAL_ATTACH),         NAME(req_TAL_DETACH),
    NAME(req_TAL_LISTEN),         NAME(req_TAL_UNLISTEN),       NAME(req_TAL_ROUTE),
    NAME(req_TAL_UNROUTE),        NAME(req_TAL_ACCEPTCALL),     NAME(req_TAL_ACTIVATEPORT),
    NAME(req_TAL_ANSWERCALL),     NAME(req_TAL_DEACTIVATEPORT), NAME(req_TAL_DISINBOUND),
    NAME(req_TAL_DROPCALL),       NAME(req_TAL_ENINBOUND),      NAME(req_TAL_GETCALLINFO),
    NAME(req_TAL_GETCHSTATE),     NAME(req_TAL_GETPARAMS),      NAME(req_TAL_MAKECALL),
    NAME(req_TAL_SETCHSTATE),     NAME(req_TAL_SETPARAMS),      NAME(req_TAL_TRANSFERBLIND),
    NAME(req_TAL_PJUMP),          NAME(req_TAL_PPAUSE),         NAME(req_TAL_PPLAY),
    NAME(req_TAL_PRESUME),        NAME(req_TAL_PSPEED),         NAME(req_TAL_PSTOP),
    NAME(req_TAL_PVOLUME),        NAME(req_TAL_PVSDATA),        NAME(req_TAL_VSPAUSERX),
    NAME(req_TAL_VSRESUMERX),     NAME(req_TAL_VSSPEEDRX),      NAME(req_TAL_VSSTARTRX),
    NAME(req_TAL_VSSTOPRX),       NAME(req_TAL_VSVOLUMERX),     NAME(req_TAL_RPAUSE),
    NAME(req_TAL_RRECORD),        NAME(req_TAL_RRESUME),        NAME(req_TAL_RSTOP),
    NAME(req_TAL_VSGETPARAMSTX),  NAME(req_TAL_VSSETPARAMSTX),  NAME(req_TAL_VSSTARTTX),
    NAME(req_TAL_VSSTOPTX),       NAME(req_TAL_DDETECT),        NAME(req_TAL_DFLUSH),
    NAME(req_TAL_DGETBUFFER),     NAME(req_TAL_DSTOP),          NAME(req_TAL_GSEND),
    NAME(req_TAL_GSTOP),          NAME(cmp_TAL_GETHWINFO),      NAME(cmp_TAL_REQHNDLS),
    NAME(cmp_TAL_RETHNDLS),       NAME(cmp_TAL_STARTPAL),       NAME(cmp_TAL_STOPPAL),
    NAME(cmp_TAL_ACTIVATESPAN),   NAME(cmp_TAL_ALARMINFO),      NAME(cmp_TAL_SPANSTATE),
    NAME(cmp_TAL_GETALRMCONF),    NAME(cmp_TAL_GETSPANPARAMS),  NAME(cmp_TAL_SETALRMCONF),
    NAME(cmp_TAL_ATTACH),         NAME(cmp_TAL_DETACH),         NAME(cmp_TAL_LISTEN),
    NAME(cmp_TAL_UNLISTEN),       NAME(cmp_TAL_ROUTE),          NAME(cmp_TAL_UNROUTE),
    NAME(cmp_TAL_ACCEPTCALL),     NAME(cmp_TAL_ACTIVATEPORT),   NAME(cmp_TAL_ANSWERCALL),
    NAME(cmp_TAL_DEACTIVATEPORT), NAME(cmp_TAL_DISINBOUND),     NAME(cmp_TAL_DROPCALL),
    NAME(cmp_TAL_ENINBOUND),      NAME(cmp_TAL_GETCALLINFO),    NAME(cmp_TAL_GETCHSTATE),
    NAME(cmp_TAL_GETPARAMS),      NAME(cmp_TAL_MAKECALL),       NAME(cmp_TAL_SETCHSTATE),
    NAME(cmp_TAL_SETPARAMS),      NAME(cmp_TAL_TRANSFERBLIND),  NAME(cmp_TAL_PJUMP),
    NAME(cmp_TAL_PPAUSE),         NAME(cmp_TAL_PPLAY),          NAME(cmp_TAL_PRESUME),
    NAME(cmp_TAL_PSPEED),         NAME(cmp_TAL_PSTOP),          NAME(cmp_TAL_PVOLUME),
    NAME(cmp_TAL_PVSDATA),        NAME(cmp_TAL_VSPAUSERX),      NAME(cmp_TAL_VSRESUMERX),
    NAME(cmp_TAL_VSSPEEDRX),      NAME(cmp_TAL_VSSTARTRX),      NAME(cmp_TAL_VSSTOPRX),
    NAME(cmp_TAL_VSVOLUMERX),     NAME(cmp_TAL_RPAUSE),         NAME(cmp_TAL_RRECORD),
    NAME(cmp_TAL_RRESUME),        NAME(cmp_TAL_RSTOP),          NAME(cmp_TAL_VSGETPARAMSTX),
    NAME(cmp_TAL_VSSETPARAMSTX),  NAME(cmp_TAL_VSSTARTTX),      NAME(cmp_TAL_VSSTOPTX),
    NAME(cmp_TAL_DDETECT),        NAME(cmp_TAL_DFLUSH),         NAME(cmp_TAL_DGETBUFFER),
    NAME(cmp_TAL_DSTOP),          NAME(cmp_TAL_GSEND),          NAME(cmp_TAL_GSTOP),
    NAME(ntf_TAL_ALARM),          NAME(ntf_TAL_SPANBLOCKED),    NAME(ntf_TAL_SPANUNBLOCKED),
    NAME(ntf_TAL_ALERTING),       NAME(ntf_TAL_BLOCKED),        NAME(ntf_TAL_CALLOFFERED),
    NAME(ntf_TAL_DIALING),        NAME(ntf_TAL_DISCONNECT),     NAME(ntf_TAL_MEDIADETECT),
    NAME(ntf_TAL_PROCEEDING),     NAME(ntf_TAL_UNBLOCKED),      NAME(ntf_TAL_PLYRTRIGGERED),
    NAME(ntf_TAL_VSRXTRIGGERED),  NAME(ntf_TAL_RECTRIGGERED),   NAME(ntf_TAL_VSDATA),
    NAME(ntf_TAL_VSDTMF),         NAME(ntf_TAL_VSTRIGGERED),
};
#undef NAME

// Built on the first call only; a function-local static is initialised once, also when the first
// calls come from several threads, and later calls return the same map.
const std::unordered_map<uint32_t, std::string>& names() {
    static const std::unordered_map<uint32_t, std::string> table = [] {
        std::unordered_map<uint32_t, std::string> t;
        // emplace does not replace an existing key, which is what makes the first name of a
        // duplicated id win.
        for (const auto& [id, name] : kNames) t.emplace(id, name);
        return t;
    }();
    return table;
}

}  // namespace

// Names for known ids; any other id is printed as eight lowercase hex digits, e.g. 0xABCD gives
// "TAL 0x0000abcd".
std::string boardEventName(uint32_t id) {
    const auto found = names().find(id);
    if (found != names().end()) return found->second;
    char text[32];
    std::snprintf(text, sizeof text, "TAL 0x%08x", static_cast<unsigned>(id));
    return text;
}

}  // namespace sim
