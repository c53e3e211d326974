/*
 * Lists which TAL event id pairs with which PAL id and which factory builds the translator object
 * for that pair, and installs those translators into a map. Completions and notifications sit in
 * one table and requests in another. Many kinds share the generic translator of their direction,
 * and a few translator classes serve two kinds, such as CProcess_req_PAL_PSPEED for both the play
 * speed and receive-stream speed requests. RegisterRoutes walks a table, asks each row's factory
 * for a translator and files it under the TAL or PAL id as the caller picks, deleting any
 * translator the map already held there. ReleaseTranslators deletes every translator the map holds
 * and empties it, so between the two calls the map owns them.
 */
#include "EventRoutes.h"

#include "AdminEvents.h"
#include "AlarmEvents.h"
#include "NetworkInterfaceEvents.h"
#include "TalEventIds.h"
#include "TdmEvents.h"
#include "mtcore/Events.h"
#include "playEvents.h"
#include "recordEvents.h"
#include "streamEvents.h"
#include "toneEvents.h"

namespace {

namespace tal_id = hal::tal_id;

// Kinds served by the generic translators of their direction. A kind whose own translator class
// is not written yet uses the generic one of its direction meanwhile; the class it is meant to get
// is named at the end of its row, and the swap is a change of that row's factory.
constexpr TranslatorFactory kRequest = &MakeTranslator<CSimplePalEvent>;
// One generic completion row differs from another only in the ids and name that RegisterRoutes
// hands to this factory for that row.
constexpr TranslatorFactory kCompletion = &MakeTranslator<CSimpleTalEvent>;
// Serves the notifications that have no translator class of their own: span and channel blocking,
// call progress, and the player and recorder triggers.
constexpr TranslatorFactory kNotification = &MakeTranslator<CSimpleNotifyTalEvent>;

// Completions and notifications, keyed by TAL id. The TDM completions cross over: cmp_TAL_UNLISTEN
// is registered under cmp_PAL_ROUTE and cmp_TAL_ROUTE under cmp_PAL_UNLISTEN; a generic completion
// is built from the request it answers, so only the translator's trace name differs.
constexpr RouteRow kTalRows[] = {
    HAL_ROUTE(tal_id::cmp_TAL_STOPPAL, cmp_PAL_STOPPAL, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_RETHNDLS, cmp_PAL_RETHNDLS, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_SETALRMCONF, cmp_PAL_SETALRMCONF, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_DETACH, cmp_PAL_DETACH, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_ATTACH, cmp_PAL_ATTACH, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_LISTEN, cmp_PAL_LISTEN, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_ROUTE, cmp_PAL_UNLISTEN, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_UNLISTEN, cmp_PAL_ROUTE, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_UNROUTE, cmp_PAL_UNROUTE, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_ACCEPTCALL, cmp_PAL_ACCEPTCALL, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_ACTIVATEPORT, cmp_PAL_ACTIVATEPORT, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_ANSWERCALL, cmp_PAL_ANSWERCALL, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_DEACTIVATEPORT, cmp_PAL_DEACTIVATEPORT, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_DISINBOUND, cmp_PAL_DISINBOUND, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_ENINBOUND, cmp_PAL_ENINBOUND, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_SETCHSTATE, cmp_PAL_SETCHSTATE, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_SETPARAMS, cmp_PAL_SETPARAMS, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_TRANSFERBLIND, cmp_PAL_TRANSFERBLIND, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_PJUMP, cmp_PAL_PJUMP, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_PPAUSE, cmp_PAL_PPAUSE, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_PRESUME, cmp_PAL_PRESUME, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_PSPEED, cmp_PAL_PSPEED, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_PSTOP, cmp_PAL_PSTOP, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_PVOLUME, cmp_PAL_PVOLUME, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSPAUSERX, cmp_PAL_VSPAUSERX, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSRESUMERX, cmp_PAL_VSRESUMERX, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSSPEEDRX, cmp_PAL_VSSPEEDRX, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSSTOPRX, cmp_PAL_VSSTOPRX, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSVOLUMERX, cmp_PAL_VSVOLUMERX, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSSTARTTX, cmp_PAL_VSSTARTTX,
              &MakeTranslator<CProcess_cmp_TAL_VSSTARTTX>),
    HAL_ROUTE(tal_id::cmp_TAL_RSTOP, cmp_PAL_RSTOP, kCompletion),
    // The transmit-stream stop is routed under the receive-stream stop's kind; its completion is
    // built from the stop request, so the host gets cmp_PAL_VSSTOPTX.
    HAL_ROUTE(tal_id::cmp_TAL_VSSTOPTX, cmp_PAL_VSSTOPRX,
              &MakeTranslator<CProcess_cmp_TAL_VSSTOPTX>),
    HAL_ROUTE(tal_id::cmp_TAL_RRESUME, cmp_PAL_RRESUME, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_RPAUSE, cmp_PAL_RPAUSE, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_VSSETPARAMSTX, cmp_PAL_VSSETPARAMSTX, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_GSEND, cmp_PAL_GSEND, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_GSTOP, cmp_PAL_GSTOP, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_DFLUSH, cmp_PAL_DFLUSH, kCompletion),
    HAL_ROUTE(tal_id::cmp_TAL_DSTOP, cmp_PAL_DSTOP, kCompletion),
    HAL_ROUTE(tal_id::ntf_TAL_SPANBLOCKED, ntf_PAL_SPANBLOCKED, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_SPANUNBLOCKED, ntf_PAL_SPANUNBLOCKED, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_ALERTING, ntf_PAL_ALERTING, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_BLOCKED, ntf_PAL_BLOCKED, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_DIALING, ntf_PAL_DIALING, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_PROCEEDING, ntf_PAL_PROCEEDING, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_UNBLOCKED, ntf_PAL_UNBLOCKED, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_PLYRTRIGGERED, ntf_PAL_PLYRTRIGGERED, kNotification),
    HAL_ROUTE(tal_id::ntf_TAL_RECTRIGGERED, ntf_PAL_RECTRIGGERED, kNotification),
    HAL_ROUTE(tal_id::cmp_TAL_GETHWINFO, cmp_PAL_GETHWINFO,
              &MakeTranslator<CProcess_cmp_TAL_GETHWINFO>),
    HAL_ROUTE(tal_id::cmp_TAL_REQHNDLS, cmp_PAL_REQHNDLS,
              &MakeTranslator<CProcess_cmp_TAL_REQHNDLS>),
    HAL_ROUTE(tal_id::cmp_TAL_STARTPAL, cmp_PAL_STARTPAL,
              &MakeTranslator<CProcess_cmp_TAL_STARTTAL>),
    HAL_ROUTE(tal_id::cmp_TAL_ALARMINFO, cmp_PAL_ALARMINFO,
              &MakeTranslator<CProcess_cmp_TAL_ALARMINFO>),
    HAL_ROUTE(tal_id::cmp_TAL_GETALRMCONF, cmp_PAL_GETALRMCONF,
              &MakeTranslator<CProcess_cmp_TAL_GETALRMCONF>),
    HAL_ROUTE(tal_id::cmp_TAL_GETSPANPARAMS, cmp_PAL_GETSPANPARAMS,
              &MakeTranslator<CProcess_cmp_TAL_GETSPANPARAMS>),
    HAL_ROUTE(tal_id::cmp_TAL_DROPCALL, cmp_PAL_DROPCALL,
              &MakeTranslator<CProcess_cmp_TAL_DROPCALL>),
    HAL_ROUTE(tal_id::cmp_TAL_GETCALLINFO, cmp_PAL_GETCALLINFO,
              &MakeTranslator<CProcess_cmp_TAL_GETCALLINFO>),
    HAL_ROUTE(tal_id::cmp_TAL_GETCHSTATE, cmp_PAL_GETCHSTATE,
              &MakeTranslator<CProcess_cmp_TAL_GETCHSTATE>),
    HAL_ROUTE(tal_id::cmp_TAL_GETPARAMS, cmp_PAL_GETPARAMS,
              &MakeTranslator<CProcess_cmp_TAL_GETPARAMS>),
    HAL_ROUTE(tal_id::cmp_TAL_MAKECALL, cmp_PAL_MAKECALL,
              &MakeTranslator<CProcess_cmp_TAL_MAKECALL>),
    HAL_ROUTE(tal_id::cmp_TAL_PPLAY, cmp_PAL_PPLAY, &MakeTranslator<CProcess_cmp_TAL_PPLAY>),
    HAL_ROUTE(tal_id::cmp_TAL_VSSTARTRX, cmp_PAL_VSSTARTRX,
              &MakeTranslator<CProcess_cmp_TAL_PVSSTART>),
    HAL_TAL_ONLY_ROUTE(tal_id::cmp_TAL_PVSDATA, "cmp_TAL_PVSDATA TAL: event only",
                       &MakeTranslator<CProcess_cmp_TAL_PVSDATA>),
    HAL_ROUTE(tal_id::cmp_TAL_RRECORD, cmp_PAL_RRECORD, &MakeTranslator<CProcess_cmp_TAL_RRECORD>),
    HAL_ROUTE(tal_id::cmp_TAL_VSGETPARAMSTX, cmp_PAL_VSGETPARAMSTX,
              &MakeTranslator<CProcess_cmp_TAL_RVSGETPARAMS>),
    HAL_ROUTE(tal_id::cmp_TAL_DDETECT, cmp_PAL_DDETECT, &MakeTranslator<CProcess_cmp_TAL_DDETECT>),
    HAL_ROUTE(tal_id::cmp_TAL_DGETBUFFER, cmp_PAL_DGETBUFFER,
              &MakeTranslator<CProcess_cmp_TAL_DGETBUFFER>),
    HAL_ROUTE(tal_id::ntf_TAL_ALARM, ntf_PAL_ALARM, &MakeTranslator<CProcess_ntf_TAL_ALARM>),
    HAL_ROUTE(tal_id::ntf_TAL_CALLOFFERED, ntf_PAL_CALLOFFERED,
              &MakeTranslator<CProcess_ntf_TAL_CALLOFFERED>),
    HAL_ROUTE(tal_id::ntf_TAL_DISCONNECT, ntf_PAL_DISCONNECT,
              &MakeTranslator<CProcess_ntf_PAL_DISCONNECT>),
    HAL_ROUTE(tal_id::ntf_TAL_MEDIADETECT, ntf_PAL_MEDIADETECT,
              &MakeTranslator<CProcess_ntf_TAL_MEDIADETECT>),
    HAL_ROUTE(tal_id::ntf_TAL_VSRXTRIGGERED, ntf_PAL_VSRXTRIGGERED,
              &MakeTranslator<CProcess_ntf_TAL_PVSTRIGGERED>),
    HAL_ROUTE(tal_id::ntf_TAL_VSDATA, ntf_PAL_VSDATA, &MakeTranslator<CProcess_ntf_TAL_RVSDATA>),
    HAL_ROUTE(tal_id::ntf_TAL_VSDTMF, ntf_PAL_VSDTMF, &MakeTranslator<CProcess_ntf_TAL_RVSDIGIT>),
    HAL_ROUTE(tal_id::ntf_TAL_VSTRIGGERED, ntf_PAL_VSTRIGGERED,
              &MakeTranslator<CProcess_ntf_TAL_RVSTRIGGERED>),
};

// Requests, keyed by PAL id.
constexpr RouteRow kPalRows[] = {
    HAL_ROUTE(tal_id::req_TAL_STOPPAL, req_PAL_STOPPAL, kRequest),
    HAL_ROUTE(tal_id::req_TAL_GETHWINFO, req_PAL_GETHWINFO, kRequest),
    HAL_ROUTE(tal_id::req_TAL_ALARMINFO, req_PAL_ALARMINFO, kRequest),
    HAL_ROUTE(tal_id::req_TAL_GETALRMCONF, req_PAL_GETALRMCONF, kRequest),
    HAL_ROUTE(tal_id::req_TAL_GETSPANPARAMS, req_PAL_GETSPANPARAMS, kRequest),
    HAL_ROUTE(tal_id::req_TAL_DETACH, req_PAL_DETACH, kRequest),  // replaced by its own row below
    HAL_ROUTE(tal_id::req_TAL_UNLISTEN, req_PAL_UNLISTEN, kRequest),
    HAL_ROUTE(tal_id::req_TAL_ACCEPTCALL, req_PAL_ACCEPTCALL, kRequest),
    HAL_ROUTE(tal_id::req_TAL_ACTIVATEPORT, req_PAL_ACTIVATEPORT, kRequest),
    HAL_ROUTE(tal_id::req_TAL_ANSWERCALL, req_PAL_ANSWERCALL, kRequest),
    HAL_ROUTE(tal_id::req_TAL_DEACTIVATEPORT, req_PAL_DEACTIVATEPORT, kRequest),
    HAL_ROUTE(tal_id::req_TAL_DISINBOUND, req_PAL_DISINBOUND, kRequest),
    HAL_ROUTE(tal_id::req_TAL_ENINBOUND, req_PAL_ENINBOUND, kRequest),
    HAL_ROUTE(tal_id::req_TAL_GETCALLINFO, req_PAL_GETCALLINFO, kRequest),
    HAL_ROUTE(tal_id::req_TAL_GETCHSTATE, req_PAL_GETCHSTATE, kRequest),
    HAL_ROUTE(tal_id::req_TAL_PPAUSE, req_PAL_PPAUSE, kRequest),
    HAL_ROUTE(tal_id::req_TAL_PRESUME, req_PAL_PRESUME, kRequest),
    HAL_ROUTE(tal_id::req_TAL_PSTOP, req_PAL_PSTOP, kRequest),
    HAL_ROUTE(tal_id::req_TAL_VSPAUSERX, req_PAL_VSPAUSERX, kRequest),
    HAL_ROUTE(tal_id::req_TAL_VSRESUMERX, req_PAL_VSRESUMERX, kRequest),
    HAL_ROUTE(tal_id::req_TAL_VSSTOPRX, req_PAL_VSSTOPRX, kRequest),
    HAL_ROUTE(tal_id::req_TAL_RPAUSE, req_PAL_RPAUSE, kRequest),
    HAL_ROUTE(tal_id::req_TAL_RRESUME, req_PAL_RRESUME, kRequest),
    HAL_ROUTE(tal_id::req_TAL_RSTOP, req_PAL_RSTOP, kRequest),
    HAL_ROUTE(tal_id::req_TAL_VSSTOPTX, req_PAL_VSSTOPTX, kRequest),
    HAL_ROUTE(tal_id::req_TAL_GSTOP, req_PAL_GSTOP, kRequest),
    HAL_ROUTE(tal_id::req_TAL_DFLUSH, req_PAL_DFLUSH, kRequest),
    HAL_ROUTE(tal_id::req_TAL_DGETBUFFER, req_PAL_DGETBUFFER, kRequest),
    HAL_ROUTE(tal_id::req_TAL_DSTOP, req_PAL_DSTOP, kRequest),
    HAL_ROUTE(tal_id::req_TAL_REQHNDLS, req_PAL_REQHNDLS,
              &MakeTranslator<CProcess_req_PAL_REQHNDLS>),
    HAL_ROUTE(tal_id::req_TAL_STARTPAL, req_PAL_STARTPAL,
              &MakeTranslator<CProcess_req_PAL_STARTPAL>),
    HAL_ROUTE(tal_id::req_TAL_RETHNDLS, req_PAL_RETHNDLS,
              &MakeTranslator<CProcess_req_PAL_RETHNDLS>),
    HAL_ROUTE(tal_id::req_TAL_SETALRMCONF, req_PAL_SETALRMCONF,
              &MakeTranslator<CProcess_req_PAL_SETALRMCONF>),
    HAL_ROUTE(tal_id::req_TAL_ATTACH, req_PAL_ATTACH, &MakeTranslator<CProcess_req_PAL_ATTACH>),
    HAL_ROUTE(tal_id::req_TAL_DETACH, req_PAL_DETACH, &MakeTranslator<CProcess_req_PAL_DETACH>),
    HAL_ROUTE(tal_id::req_TAL_LISTEN, req_PAL_LISTEN, &MakeTranslator<CProcess_req_PAL_LISTEN>),
    HAL_ROUTE(tal_id::req_TAL_ROUTE, req_PAL_ROUTE, &MakeTranslator<CProcess_req_PAL_ROUTE>),
    HAL_ROUTE(tal_id::req_TAL_UNROUTE, req_PAL_UNROUTE, &MakeTranslator<CProcess_req_PAL_UNROUTE>),
    HAL_ROUTE(tal_id::req_TAL_DROPCALL, req_PAL_DROPCALL,
              &MakeTranslator<CProcess_req_PAL_DROPCALL>),
    HAL_ROUTE(tal_id::req_TAL_GETPARAMS, req_PAL_GETPARAMS,
              &MakeTranslator<CProcess_req_PAL_GETPARAMS>),
    HAL_ROUTE(tal_id::req_TAL_MAKECALL, req_PAL_MAKECALL,
              &MakeTranslator<CProcess_req_PAL_MAKECALL>),
    HAL_ROUTE(tal_id::req_TAL_SETCHSTATE, req_PAL_SETCHSTATE,
              &MakeTranslator<CProcess_req_PAL_SETCHSTATE>),
    HAL_ROUTE(tal_id::req_TAL_SETPARAMS, req_PAL_SETPARAMS,
              &MakeTranslator<CProcess_req_PAL_SETPARAMS>),
    HAL_ROUTE(tal_id::req_TAL_TRANSFERBLIND, req_PAL_TRANSFERBLIND,
              &MakeTranslator<CProcess_req_PAL_TRANSFERBLIND>),
    HAL_ROUTE(tal_id::req_TAL_PJUMP, req_PAL_PJUMP, &MakeTranslator<CProcess_req_PAL_PJUMP>),
    HAL_ROUTE(tal_id::req_TAL_PPLAY, req_PAL_PPLAY, &MakeTranslator<CProcess_req_PAL_PPLAY>),
    HAL_ROUTE(tal_id::req_TAL_PSPEED, req_PAL_PSPEED, &MakeTranslator<CProcess_req_PAL_PSPEED>),
    HAL_ROUTE(tal_id::req_TAL_VSSPEEDRX, req_PAL_VSSPEEDRX,
              &MakeTranslator<CProcess_req_PAL_PSPEED>),
    HAL_ROUTE(tal_id::req_TAL_VSVOLUMERX, req_PAL_VSVOLUMERX,
              &MakeTranslator<CProcess_req_PAL_VSVOLUMERX>),
    HAL_ROUTE(tal_id::req_TAL_PVOLUME, req_PAL_PVOLUME,
              &MakeTranslator<CProcess_req_PAL_VSVOLUMERX>),
    HAL_ROUTE(tal_id::req_TAL_VSSTARTRX, req_PAL_VSSTARTRX,
              &MakeTranslator<CProcess_req_PAL_VSSTARTRX>),
    HAL_ROUTE(tal_id::req_TAL_RRECORD, req_PAL_RRECORD, &MakeTranslator<CProcess_req_PAL_RRECORD>),
    HAL_ROUTE(tal_id::req_TAL_VSGETPARAMSTX, req_PAL_VSGETPARAMSTX,
              &MakeTranslator<CProcess_req_PAL_VSGETPARAMSTX>),
    HAL_ROUTE(tal_id::req_TAL_VSSETPARAMSTX, req_PAL_VSSETPARAMSTX,
              &MakeTranslator<CProcess_req_PAL_VSGETPARAMSTX>),
    HAL_ROUTE(tal_id::req_TAL_VSSTARTTX, req_PAL_VSSTARTTX,
              &MakeTranslator<CProcess_req_PAL_VSSTARTTX>),
    HAL_ROUTE(tal_id::req_TAL_GSEND, req_PAL_GSEND, &MakeTranslator<CProcess_req_PAL_GSEND>),
    HAL_ROUTE(tal_id::req_TAL_DDETECT, req_PAL_DDETECT, &MakeTranslator<CProcess_req_PAL_DDETECT>),
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and its length follows the
// rows above. Adding a row needs no count updated anywhere. It includes the TAL-only
// cmp_TAL_PVSDATA row, which is given a name text in place of a PAL kind.
std::span<const RouteRow> TalRoutes() {
    return kTalRows;
}

// Views the request table the same way. Its rows come back in the listed order, and RegisterRoutes
// relies on that order when an id repeats.
std::span<const RouteRow> PalRoutes() {
    return kPalRows;
}

// Rows are processed in table order, one translator per row, and the last row for a given id wins.
// The key decides which rows collide. In the completion table, the VSSTOPRX and VSSTOPTX rows
// share cmp_PAL_VSSTOPRX, so keyed by PAL id the VSSTOPTX translator replaces the VSSTOPRX one,
// while keyed by TAL id both stay.
void RegisterRoutes(TranslatorMap& map, std::span<const RouteRow> rows, RouteKey key) {
    for (const RouteRow& row : rows) {
        // A translator is built for every row before its slot is examined, even when the id is
        // already present. The factory receives the row's TAL id, PAL id and name whichever key is
        // chosen, so a translator does not depend on how it was filed.
        CEvent* translator = row.make(row.talId, row.palId, row.name);
        // Under the TAL key, the two crossed TDM completion rows still land under distinct TAL
        // ids, since only their PAL ids are swapped.
        const uint32_t id = key == RouteKey::TalId ? row.talId : row.palId;
        // The reference lets the stored pointer be replaced in place without a second lookup.
        CEvent*& slot = map[id];
        // Deletes the translator that an earlier row or an earlier call left at this id, so the
        // replaced object is not left unowned. The request table's two req_TAL_DETACH rows share
        // both ids, so under either key the slot ends with the CProcess_req_PAL_DETACH translator
        // and the generic one is destroyed.
        delete slot;
        // The map now owns this translator until a later row with the same id, or
        // ReleaseTranslators, deletes it.
        slot = translator;
    }
}

// Any translator pointer taken from the map earlier dangles after this call. Every pointer the map
// holds is deleted and the map emptied, so a later RegisterRoutes starts from nothing. On an empty
// map it does nothing.
void ReleaseTranslators(TranslatorMap& map) {
    for (auto& entry : map) {
        delete entry.second;
    }
    // Clearing only after the loop keeps the iteration intact while deleting, and leaves no
    // pointers to deleted translators in the map.
    map.clear();
}
