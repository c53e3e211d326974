// The board library's event ids, each written once. The HAL's routing table (EventRoutes.cpp)
// pairs them with the host's event kinds; translators and the pump name them from here.
//
// A completion is its request's id plus 0x100000 (the blind transfer's is the exception);
// notifications are 0x20xxxx. Names follow the request each completion answers, so cmp_TAL_ROUTE
// answers req_TAL_ROUTE, whatever host kind its routing row names.
#ifndef TARNWICK_HAL_TALEVENTIDS_H
#define TARNWICK_HAL_TALEVENTIDS_H

#include <cstdint>

namespace hal::tal_id {

// ---- Requests the HAL sends
inline constexpr uint32_t req_TAL_GETHWINFO = 0x2000;
// Requests sit in 0x1000 blocks from 0x2000 to 0x9000, and within a block values rise from the
// block's base. A new request needs a value whose completion, request + 0x100000, is not already
// taken by a completion here.
inline constexpr uint32_t req_TAL_REQHNDLS = 0x2001;
inline constexpr uint32_t req_TAL_RETHNDLS = 0x2002;
inline constexpr uint32_t req_TAL_STARTPAL = 0x2003;
inline constexpr uint32_t req_TAL_STOPPAL = 0x2004;
// The span block starts at 0x3000 and, among requests, skips 0x3002.
inline constexpr uint32_t req_TAL_ACTIVATESPAN = 0x3000;  // the HAL's own, once per span granted
inline constexpr uint32_t req_TAL_ALARMINFO = 0x3001;
// No request here takes 0x3002, and its completion slot 0x103002 is held by cmp_TAL_SPANSTATE, so
// a request given 0x3002 would have a completion that collides with it.
inline constexpr uint32_t req_TAL_GETALRMCONF = 0x3003;
inline constexpr uint32_t req_TAL_GETSPANPARAMS = 0x3004;
inline constexpr uint32_t req_TAL_SETALRMCONF = 0x3005;
// The connection block runs without gaps from 0x4000 to 0x4005.
inline constexpr uint32_t req_TAL_ATTACH = 0x4000;
inline constexpr uint32_t req_TAL_DETACH = 0x4001;
inline constexpr uint32_t req_TAL_LISTEN = 0x4002;
inline constexpr uint32_t req_TAL_UNLISTEN = 0x4003;
inline constexpr uint32_t req_TAL_ROUTE = 0x4004;
inline constexpr uint32_t req_TAL_UNROUTE = 0x4005;
// The call block is not contiguous: 0x500a, 0x500c, 0x500d and 0x5010 are taken by no request
// here.
inline constexpr uint32_t req_TAL_ACCEPTCALL = 0x5000;
inline constexpr uint32_t req_TAL_ACTIVATEPORT = 0x5001;
inline constexpr uint32_t req_TAL_ANSWERCALL = 0x5002;
inline constexpr uint32_t req_TAL_DEACTIVATEPORT = 0x5003;
inline constexpr uint32_t req_TAL_DISINBOUND = 0x5004;
inline constexpr uint32_t req_TAL_DROPCALL = 0x5005;
inline constexpr uint32_t req_TAL_ENINBOUND = 0x5006;
inline constexpr uint32_t req_TAL_GETCALLINFO = 0x5007;
inline constexpr uint32_t req_TAL_GETCHSTATE = 0x5008;
inline constexpr uint32_t req_TAL_GETPARAMS = 0x5009;
// 0x500a is skipped before this value.
inline constexpr uint32_t req_TAL_MAKECALL = 0x500b;
inline constexpr uint32_t req_TAL_SETCHSTATE = 0x500e;
inline constexpr uint32_t req_TAL_SETPARAMS = 0x500f;
// Its completion is 0x105010, not 0x5011 + 0x100000 = 0x105011, so 0x5010 cannot be given to a new
// request without its completion colliding.
inline constexpr uint32_t req_TAL_TRANSFERBLIND = 0x5011;
// The play and receive-stream block runs without gaps from 0x6000 to 0x600d.
inline constexpr uint32_t req_TAL_PJUMP = 0x6000;
inline constexpr uint32_t req_TAL_PPAUSE = 0x6001;
inline constexpr uint32_t req_TAL_PPLAY = 0x6002;
inline constexpr uint32_t req_TAL_PRESUME = 0x6003;
inline constexpr uint32_t req_TAL_PSPEED = 0x6004;
inline constexpr uint32_t req_TAL_PSTOP = 0x6005;
inline constexpr uint32_t req_TAL_PVOLUME = 0x6006;
inline constexpr uint32_t req_TAL_PVSDATA = 0x6007;  // the HAL's own: a receive-stream block
inline constexpr uint32_t req_TAL_VSPAUSERX = 0x6008;
inline constexpr uint32_t req_TAL_VSRESUMERX = 0x6009;
inline constexpr uint32_t req_TAL_VSSPEEDRX = 0x600a;
inline constexpr uint32_t req_TAL_VSSTARTRX = 0x600b;
inline constexpr uint32_t req_TAL_VSSTOPRX = 0x600c;
inline constexpr uint32_t req_TAL_VSVOLUMERX = 0x600d;
// The record and transmit-stream block runs without gaps from 0x7000 to 0x7007.
inline constexpr uint32_t req_TAL_RPAUSE = 0x7000;
inline constexpr uint32_t req_TAL_RRECORD = 0x7001;
inline constexpr uint32_t req_TAL_RRESUME = 0x7002;
inline constexpr uint32_t req_TAL_RSTOP = 0x7003;
inline constexpr uint32_t req_TAL_VSGETPARAMSTX = 0x7004;
inline constexpr uint32_t req_TAL_VSSETPARAMSTX = 0x7005;
inline constexpr uint32_t req_TAL_VSSTARTTX = 0x7006;
inline constexpr uint32_t req_TAL_VSSTOPTX = 0x7007;
// The 0x8000 and 0x9000 blocks end the requests; the 0x9000 block holds only two values.
inline constexpr uint32_t req_TAL_DDETECT = 0x8000;
inline constexpr uint32_t req_TAL_DFLUSH = 0x8001;
inline constexpr uint32_t req_TAL_DGETBUFFER = 0x8002;
inline constexpr uint32_t req_TAL_DSTOP = 0x8003;
inline constexpr uint32_t req_TAL_GSEND = 0x9000;
inline constexpr uint32_t req_TAL_GSTOP = 0x9001;

// ---- Completions
inline constexpr uint32_t cmp_TAL_GETHWINFO = 0x102000;
// The same order as the requests, each value offset by 0x100000: for example, req_TAL_REQHNDLS
// 0x2001 + 0x100000 gives 0x102001.
inline constexpr uint32_t cmp_TAL_REQHNDLS = 0x102001;
inline constexpr uint32_t cmp_TAL_RETHNDLS = 0x102002;
inline constexpr uint32_t cmp_TAL_STARTPAL = 0x102003;
inline constexpr uint32_t cmp_TAL_STOPPAL = 0x102004;
inline constexpr uint32_t cmp_TAL_ACTIVATESPAN = 0x103000;  // no route: discarded by the pump
// Apart from cmp_TAL_SPANSTATE, this block matches the requests one for one.
inline constexpr uint32_t cmp_TAL_ALARMINFO = 0x103001;
inline constexpr uint32_t cmp_TAL_SPANSTATE = 0x103002;  // no route: discarded by the pump
inline constexpr uint32_t cmp_TAL_GETALRMCONF = 0x103003;
inline constexpr uint32_t cmp_TAL_GETSPANPARAMS = 0x103004;
inline constexpr uint32_t cmp_TAL_SETALRMCONF = 0x103005;
// The values from 0x104000 to 0x104005 answer the connection requests 0x4000 to 0x4005.
inline constexpr uint32_t cmp_TAL_ATTACH = 0x104000;
inline constexpr uint32_t cmp_TAL_DETACH = 0x104001;
inline constexpr uint32_t cmp_TAL_LISTEN = 0x104002;
inline constexpr uint32_t cmp_TAL_UNLISTEN = 0x104003;
inline constexpr uint32_t cmp_TAL_ROUTE = 0x104004;
inline constexpr uint32_t cmp_TAL_UNROUTE = 0x104005;
// Values from 0x105000 match the call requests, with the same gaps at 0x10500a, 0x10500c and
// 0x10500d.
inline constexpr uint32_t cmp_TAL_ACCEPTCALL = 0x105000;
inline constexpr uint32_t cmp_TAL_ACTIVATEPORT = 0x105001;
inline constexpr uint32_t cmp_TAL_ANSWERCALL = 0x105002;
inline constexpr uint32_t cmp_TAL_DEACTIVATEPORT = 0x105003;
inline constexpr uint32_t cmp_TAL_DISINBOUND = 0x105004;
inline constexpr uint32_t cmp_TAL_DROPCALL = 0x105005;
inline constexpr uint32_t cmp_TAL_ENINBOUND = 0x105006;
inline constexpr uint32_t cmp_TAL_GETCALLINFO = 0x105007;
inline constexpr uint32_t cmp_TAL_GETCHSTATE = 0x105008;
inline constexpr uint32_t cmp_TAL_GETPARAMS = 0x105009;
inline constexpr uint32_t cmp_TAL_MAKECALL = 0x10500b;
inline constexpr uint32_t cmp_TAL_SETCHSTATE = 0x10500e;
inline constexpr uint32_t cmp_TAL_SETPARAMS = 0x10500f;
// Code that derives a completion as request + 0x100000 would compute 0x105011 for
// req_TAL_TRANSFERBLIND, and no constant here holds that value. Any match against this completion
// must name this constant directly.
inline constexpr uint32_t cmp_TAL_TRANSFERBLIND = 0x105010;
// Values from 0x106000 to 0x10600d answer the requests 0x6000 to 0x600d one for one.
inline constexpr uint32_t cmp_TAL_PJUMP = 0x106000;
inline constexpr uint32_t cmp_TAL_PPAUSE = 0x106001;
inline constexpr uint32_t cmp_TAL_PPLAY = 0x106002;
inline constexpr uint32_t cmp_TAL_PRESUME = 0x106003;
inline constexpr uint32_t cmp_TAL_PSPEED = 0x106004;
inline constexpr uint32_t cmp_TAL_PSTOP = 0x106005;
inline constexpr uint32_t cmp_TAL_PVOLUME = 0x106006;
inline constexpr uint32_t cmp_TAL_PVSDATA = 0x106007;  // the board asks for receive-stream data
inline constexpr uint32_t cmp_TAL_VSPAUSERX = 0x106008;
inline constexpr uint32_t cmp_TAL_VSRESUMERX = 0x106009;
inline constexpr uint32_t cmp_TAL_VSSPEEDRX = 0x10600a;
inline constexpr uint32_t cmp_TAL_VSSTARTRX = 0x10600b;
inline constexpr uint32_t cmp_TAL_VSSTOPRX = 0x10600c;
inline constexpr uint32_t cmp_TAL_VSVOLUMERX = 0x10600d;
// The 0x107000, 0x108000 and 0x109000 values answer the requests of the same blocks one for one.
inline constexpr uint32_t cmp_TAL_RPAUSE = 0x107000;
inline constexpr uint32_t cmp_TAL_RRECORD = 0x107001;
inline constexpr uint32_t cmp_TAL_RRESUME = 0x107002;
inline constexpr uint32_t cmp_TAL_RSTOP = 0x107003;
inline constexpr uint32_t cmp_TAL_VSGETPARAMSTX = 0x107004;
inline constexpr uint32_t cmp_TAL_VSSETPARAMSTX = 0x107005;
inline constexpr uint32_t cmp_TAL_VSSTARTTX = 0x107006;
inline constexpr uint32_t cmp_TAL_VSSTOPTX = 0x107007;
inline constexpr uint32_t cmp_TAL_DDETECT = 0x108000;
inline constexpr uint32_t cmp_TAL_DFLUSH = 0x108001;
inline constexpr uint32_t cmp_TAL_DGETBUFFER = 0x108002;
inline constexpr uint32_t cmp_TAL_DSTOP = 0x108003;
inline constexpr uint32_t cmp_TAL_GSEND = 0x109000;
inline constexpr uint32_t cmp_TAL_GSTOP = 0x109001;

// ---- Notifications
inline constexpr uint32_t ntf_TAL_ALARM = 0x203000;
inline constexpr uint32_t ntf_TAL_SPANBLOCKED = 0x203001;
inline constexpr uint32_t ntf_TAL_SPANUNBLOCKED = 0x203002;
// 0x205005 is taken by no notification here; the values jump from 0x205004 to 0x205006.
inline constexpr uint32_t ntf_TAL_ALERTING = 0x205000;
inline constexpr uint32_t ntf_TAL_BLOCKED = 0x205001;
inline constexpr uint32_t ntf_TAL_CALLOFFERED = 0x205002;
inline constexpr uint32_t ntf_TAL_DIALING = 0x205003;
inline constexpr uint32_t ntf_TAL_DISCONNECT = 0x205004;
inline constexpr uint32_t ntf_TAL_MEDIADETECT = 0x205006;
inline constexpr uint32_t ntf_TAL_PROCEEDING = 0x205007;
inline constexpr uint32_t ntf_TAL_UNBLOCKED = 0x205008;
// The 0x206000 block holds 0x206000 and 0x206002, with 0x206001 unused here.
inline constexpr uint32_t ntf_TAL_PLYRTRIGGERED = 0x206000;
inline constexpr uint32_t ntf_TAL_VSRXTRIGGERED = 0x206002;
// These four values run without gaps from 0x207000 to 0x207003.
inline constexpr uint32_t ntf_TAL_RECTRIGGERED = 0x207000;
inline constexpr uint32_t ntf_TAL_VSDATA = 0x207001;
inline constexpr uint32_t ntf_TAL_VSDTMF = 0x207002;
inline constexpr uint32_t ntf_TAL_VSTRIGGERED = 0x207003;

}  // namespace hal::tal_id

#endif
