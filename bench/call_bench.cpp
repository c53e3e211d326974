// Calls set up and torn down, one after another: line A of the E1 board calls line B of the T1
// board, B answers when it is offered the call, A drops it once it is answered and B hears of it.
// Once through the running HAL (its two threads, the call translators, the call reference table),
// once through a pass-through that does the least a HAL could (requests become board events with
// the number, board events become host objects), on the same host and board stand-ins and the
// same virtual board. Items are calls; the ratio of the two rates is what the HAL costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "CallModel.h"
#include "Hal.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "mtcore/MT_PalApi.h"
#include "mtcore/ParameterSets.h"
#include "tal/BoardSide.h"
#include "tal/tal.h"
#include "tarnwick_store.h"

namespace {

constexpr auto kWait = std::chrono::seconds(10);
namespace ids = MTCore::ids;
using H = MTCore::MT_HandleUtils;
using MTCore::Core_TransInfo;

// A throw-away system store for the HAL's registry setting.
struct Environment {
    Environment() {
        char pattern[] = "/tmp/call_bench_XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) directory = dir;
        const std::string store = directory + "/system.db";
        ::setenv("TARNWICK_SYSTEM_DB", store.c_str(), 1);
        TarnwickStore_Open(store.c_str());
        TnwkLogSetOutput("none");
        tal::BoardSide::instance().detach();
    }
    ~Environment() {
        TarnwickStore_Close();
        std::string store = directory + "/system.db";
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((store + suffix).c_str());
        ::rmdir(directory.c_str());
    }
    std::string directory;
};

Environment& environment() {
    static Environment env;
    return env;
}

uint32_t hostLine(uint32_t board, uint32_t span, uint32_t line) {
    uint32_t h = 0;
    H::MThutl_SetFullId(h, line);
    H::MThutl_SetBoardID(h, board);
    H::MThutl_SetSpanID(h, span);
    H::MThutl_SetHandleType(h, MTCore::eMT_HANDLE_LINE);
    return h;
}

// The host's side of both runs.
struct Host {
    MTCore::HostSide& side = MTCore::HostSide::instance();
    MTCore::MT_OEM oem;
    const uint32_t a = hostLine(1, 1, 1);
    const uint32_t b = hostLine(2, 1, 1);
    const std::string numberOfB = tal::CallModel::instance()
                                      .line(TAL_Handle_Create(TAL_HT_LINE, 2, 1, 0, 1))
                                      .value_or(tal::LineStatus{})
                                      .number;
    MTCore::CallParameterSet dial;
    uint32_t cr = 0;

    Host() { dial.setText(MTCore::eCP_PHONE_NUMBER, numberOfB); }

    // Waits for a posted object of that id, freeing the others; false when none came.
    bool await(uint32_t id) {
        for (;;) {
            Core_TransInfo* posted = side.waitPosted(kWait);
            if (posted == nullptr) return false;
            const bool found = posted->eventId == id;
            oem.MToem_DeleteObj(posted);
            if (found) return true;
        }
    }
    void submit(uint32_t id, uint32_t handle) {
        Core_TransInfo* req = oem.MToem_CreateObj(id);
        req->handle = handle;
        side.submit(req);
    }
    bool request(uint32_t id, uint32_t handle) {
        submit(id, handle);
        return await(MTCore::MToem_CompletionId(id));
    }

    // One call from A to B, answered and dropped.
    bool call() {
        auto* make = oem.MToem_CreateObjAs<MTCore::Ev_req_PAL_MAKECALL>(ids::req_PAL_MAKECALL);
        make->handle = a;
        make->callParams = &dial;
        make->CR = ++cr;
        side.submit(make);
        if (!await(ids::ntf_PAL_CALLOFFERED)) return false;
        submit(ids::req_PAL_ANSWERCALL, b);
        if (!await(ids::cmp_PAL_MAKECALL)) return false;
        auto* drop = oem.MToem_CreateObjAs<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
        drop->handle = a;
        drop->CR = cr;
        side.submit(drop);
        return await(ids::cmp_PAL_DROPCALL) && await(ids::ntf_PAL_DISCONNECT);
    }

    void run(benchmark::State& state) {
        for (auto _ : state) {
            if (!call()) {
                state.SkipWithError("a call did not complete");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
};

void BM_CallsThroughHal(benchmark::State& state) {
    environment();
    if (hal_Init() != 0) {
        state.SkipWithError("hal_Init failed");
        hal_Exit();
        return;
    }
    Host host;
    host.request(ids::req_PAL_STARTPAL, 0);
    for (const uint8_t board : {uint8_t{1}, uint8_t{2}}) {
        auto* req = host.oem.MToem_CreateObjAs<MTCore::Ev_req_PAL_REQHNDLS>(ids::req_PAL_REQHNDLS);
        req->boardLogicalId = board;
        host.side.submit(req);
        host.await(ids::cmp_PAL_REQHNDLS);
    }
    host.request(ids::req_PAL_ENINBOUND, host.b);
    host.run(state);
    host.request(ids::req_PAL_STOPPAL, 0);
    hal_Exit();
    for (auto* late : host.side.drainPosted()) host.oem.MToem_DeleteObj(late);
}
BENCHMARK(BM_CallsThroughHal)->UseRealTime()->MinTime(1.0);

// The least a HAL could do for the same calls: one thread turns each request into its board event
// (the number for a make call), another turns each board event into the host object of its id.
void BM_CallsPassThrough(benchmark::State& state) {
    environment();
    if (TAL_Init() != 0) {
        state.SkipWithError("TAL_Init failed");
        return;
    }
    Host host;
    auto* pal = new MTCore::MT_PAL();
    std::atomic<bool> stop{false};
    std::thread requests([&] {
        for (;;) {
            Core_TransInfo* request = pal->MTpal_GetNextEvent();
            uint32_t talId = 0;
            switch (request->eventId) {
                case ids::req_PAL_MAKECALL:
                    talId = 0x500b;
                    break;
                case ids::req_PAL_ANSWERCALL:
                    talId = 0x5002;
                    break;
                case ids::req_PAL_DROPCALL:
                    talId = 0x5005;
                    break;
                case ids::req_PAL_ENINBOUND:
                    talId = 0x5006;
                    break;
                default:
                    host.oem.MToem_DeleteObj(request);
                    return;  // the stop
            }
            TAL_EVENT ev = TAL_Event_Create(talId);
            TAL_Event_SetACT(ev, request);
            TAL_Event_SetHandle(
                ev, TAL_Handle_Create(TAL_HT_LINE, H::MThutl_GetBoardID(request->handle),
                                      H::MThutl_GetSpanID(request->handle), 0,
                                      H::MThutl_GetSpanLineID(request->handle)));
            if (talId == 0x500b) {
                TAL_Event_SetParameters(ev, 0x50001c, TAL_TYPE_STRING, 0, host.numberOfB.c_str(),
                                        0);
            }
            TAL_SendEvent(ev);
        }
    });
    std::thread events([&] {
        while (!stop.load()) {
            TAL_EVENT ev = 0;
            const int result = TAL_WaitEvent(100, &ev);
            if (result == TAL_ERR_STOPPED) return;
            if (result != TAL_OK) continue;
            auto* request = static_cast<Core_TransInfo*>(TAL_Event_GetACT(ev));
            const uint32_t id = TAL_Event_GetID(ev);
            TAL_Event_Destroy(ev);
            if (request != nullptr) {
                pal->MTpal_PostEventToServer(host.oem.MToem_CreateCompletionObj(request));
                host.oem.MToem_DeleteObj(request);
                continue;
            }
            const uint32_t kind = id == 0x205002   ? ids::ntf_PAL_CALLOFFERED
                                  : id == 0x205004 ? ids::ntf_PAL_DISCONNECT
                                  : id == 0x205000 ? ids::ntf_PAL_ALERTING
                                  : id == 0x205003 ? ids::ntf_PAL_DIALING
                                                   : ids::ntf_PAL_PROCEEDING;
            pal->MTpal_PostEventToServer(host.oem.MToem_CreateObj(kind));
        }
    });
    host.request(ids::req_PAL_ENINBOUND, host.b);
    host.run(state);
    host.submit(ids::req_PAL_STOPPAL, 0);
    requests.join();
    stop = true;
    TAL_Fini();
    events.join();
    delete pal;
    for (auto* late : host.side.drainPosted()) host.oem.MToem_DeleteObj(late);
}
BENCHMARK(BM_CallsPassThrough)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
