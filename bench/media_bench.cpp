// Voice blocks per second through the running HAL, each against a pass-through on the same host and
// board stand-ins measured in the same program, so the ratio is what the HAL adds.
//
//   Receive pull: M receive streams (1, or 156: every voice resource of the default machine) each
//   play N blocks of S bytes from their host voice-data buffer; the virtual board asks for each
//   block and the HAL (or the pass-through) answers with a data event. Items: blocks pulled.
//   Transmit: M transmit streams; the board delivers N blocks of S bytes as data notifications
//   (about a thousand at most not yet read) and the HAL (or the pass-through) hands each into the
//   host stream queue, where a reader thread takes them. Items: blocks read by the host.
//
// Trace: "default" runs the HAL with the shipped trace levels, lines going to a log file (the pump
// writes one level-5 line per block); "off" switches every level but 0 off. The pass-through has
// no trace.
//
// The board's side and the host's reader are the same for the HAL and the pass-through: each
// stream's data notification is built once and delivered over and over, and the thread that
// delivers waits for the reader on a condition (it does not spin, which would take a core from the
// threads measured).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "EventBase.h"
#include "Figures.h"
#include "Hal.h"
#include "VoiceModel.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "mtcore/StreamQueue.h"
#include "mtcore/VoiceData.h"
#include "tal/BoardSide.h"
#include "tal/tal.h"
#include "tarnwick_store.h"

namespace {

namespace ids = MTCore::ids;
using MTCore::Core_TransInfo;
using H = MTCore::MT_HandleUtils;

constexpr auto kWait = std::chrono::seconds(30);
constexpr int kMaxTraceLevel = 10;

struct Environment {
    Environment() {
        char pattern[] = "/tmp/media_bench_XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) directory = dir;
        const std::string store = directory + "/system.db";
        ::setenv("TARNWICK_SYSTEM_DB", store.c_str(), 1);
        ::unsetenv("TARNWICK_HARDWARE");
        TarnwickStore_Open(store.c_str());
        tal::BoardSide::instance().detach();
    }
    ~Environment() {
        TarnwickStore_Close();
        const std::string store = directory + "/system.db";
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((store + suffix).c_str());
        ::unlink((directory + "/trace.log").c_str());
        ::rmdir(directory.c_str());
    }
    std::string directory;
};

Environment& environment() {
    static Environment env;
    return env;
}

// The shipped levels with lines written to a log file, or every level but 0 off. Takes effect for
// the filters made afterwards, so it is called before hal_Init.
void SetTrace(bool off) {
    TnwkLogClearRules();
    if (off) {
        TnwkLogSetOutput("none");
        for (int level = 1; level <= kMaxTraceLevel; ++level) TnwkLogSetSetting("*", level, 0);
    } else {
        // Filters made from now on (the HAL's, at hal_Init) keep their shipped levels. Each run
        // writes a fresh file: the lines of the runs before (gigabytes by the end of the program)
        // would otherwise still be waiting to go to the disk, and the kernel slows down whoever
        // writes more while it writes them out.
        const std::string path = environment().directory + "/trace.log";
        TnwkLogSetOutput("none");
        ::unlink(path.c_str());
        TnwkLogSetOutput(("file:" + path).c_str());
    }
}

// Blocks per stream so that one iteration moves about the same amount of work.
std::size_t BlocksPerStream(std::size_t size, std::size_t streams) {
    const std::size_t total = size >= 16384 ? 1000 : 10000;
    return std::max<std::size_t>(1, total / streams);
}

void Fill(MTCore::MThvdr_VoiceDataBuffer& buffer, std::size_t blocks, std::size_t size) {
    const std::vector<uint8_t> bytes(size, 0x55);
    for (std::size_t i = 0; i < blocks; ++i) {
        buffer.MThvdr_AppendVoiceData(bytes.data(), static_cast<uint32_t>(size), i + 1 == blocks);
    }
}

// The HAL running with the delivery of all traffic open, and the host's resource handles.
class RunningHal {
  public:
    explicit RunningHal(bool traceOff) {
        environment();
        SetTrace(traceOff);
        ok = hal_Init() == 0;
        if (!ok) return;
        Ask(m_oem.MToem_CreateObj(ids::req_PAL_STARTPAL));
        for (uint8_t board : {uint8_t{1}, uint8_t{2}}) {
            auto* req = m_oem.MToem_CreateObjAs<MTCore::Ev_req_PAL_REQHNDLS>(ids::req_PAL_REQHNDLS);
            req->boardLogicalId = board;
            m_host.submit(req);
            auto* handles = m_host.waitPostedAs<MTCore::Ev_cmp_PAL_REQHNDLS>(kWait);
            if (handles == nullptr) {
                ok = false;
                return;
            }
            for (uint32_t h : handles->handles) {
                if (H::MThutl_GetHandleType(h) == MTCore::eMT_HANDLE_RESOURCE)
                    resources.push_back(h);
            }
            m_oem.MToem_DeleteObj(handles);
        }
    }
    ~RunningHal() {
        if (ok) Ask(m_oem.MToem_CreateObj(ids::req_PAL_STOPPAL));
        hal_Exit();
        for (auto* late : m_host.drainPosted()) m_oem.MToem_DeleteObj(late);
        SetTrace(false);
    }

    // Submits a request and frees whatever is posted next.
    bool Ask(Core_TransInfo* request) {
        m_host.submit(request);
        Core_TransInfo* answer = m_host.waitPosted(kWait);
        if (answer == nullptr) return false;
        m_oem.MToem_DeleteObj(answer);
        return true;
    }

    bool ok = false;
    std::vector<uint32_t> resources;
    MTCore::HostSide& m_host = MTCore::HostSide::instance();
    MTCore::MT_OEM m_oem;
};

uint32_t AsStream(uint32_t resource, uint32_t media) {
    H::MThutl_SetMediaResourceType(resource, media);
    return resource;
}

// ---- Receive pull ------------------------------------------------------------------------------

void BM_ReceivePullThroughHal(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto streams = static_cast<std::size_t>(state.range(1));
    tal::VoiceModel::instance().setSettings({.receiveBlockSize = static_cast<uint32_t>(size)});
    RunningHal hal(state.range(2) != 0);
    if (!hal.ok || hal.resources.size() < streams) {
        state.SkipWithError("HAL not running");
        return;
    }
    const std::size_t blocks = BlocksPerStream(size, streams);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<MTCore::MThvdr_VoiceDataBuffer>> buffers;
        for (std::size_t i = 0; i < streams; ++i) {
            buffers.push_back(std::make_unique<MTCore::MThvdr_VoiceDataBuffer>());
            Fill(*buffers.back(), blocks, size);
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < streams; ++i) {
            auto* start =
                hal.m_oem.MToem_CreateObjAs<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
            start->handle = AsStream(hal.resources[i], MTCore::eMT_MEDIA_RX_STREAM);
            start->voiceDataBuffer = buffers[i].get();
            hal.m_host.submit(start);
        }
        // Each stream posts its trigger and its completion.
        std::size_t done = 0;
        while (done < streams) {
            Core_TransInfo* posted = hal.m_host.waitPosted(kWait);
            if (posted == nullptr) {
                state.SkipWithError("a stream did not end");
                return;
            }
            if (posted->eventId == ids::cmp_PAL_VSSTARTRX) ++done;
            hal.m_oem.MToem_DeleteObj(posted);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * streams * blocks));
    tal::VoiceModel::instance().setSettings({});
}

// The least a HAL could do for the pull: one thread answers each ask with the next block.
void BM_ReceivePullPassThrough(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto streams = static_cast<std::size_t>(state.range(1));
    environment();
    SetTrace(true);
    tal::VoiceModel::instance().setSettings({.receiveBlockSize = static_cast<uint32_t>(size)});
    if (TAL_Init() != 0) {
        state.SkipWithError("TAL_Init failed");
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    MTCore::MT_OEM oem;
    std::thread pump([&] {
        for (;;) {
            TAL_EVENT ev = 0;
            const int result = TAL_WaitEvent(100, &ev);
            if (result == TAL_ERR_STOPPED) return;
            if (result != TAL_OK) continue;
            const uint32_t id = TAL_Event_GetID(ev);
            auto* buffer = static_cast<MTCore::MThvdr_VoiceDataBuffer*>(TAL_Event_GetACT(ev));
            if ((id == 0x206002 || id == 0x106007) && buffer != nullptr) {
                TAL_EVENT data = TAL_Event_Create(0x6007);
                TAL_Event_SetHandle(data, TAL_Event_GetHandle(ev));
                TAL_Event_SetACT(data, buffer);
                MTCore::MThvdr_VoiceData* block = nullptr;
                if (buffer->MThvdr_RetrieveVoiceData(block) && block != nullptr) {
                    TAL_Event_SetParameters(data, 0x50002e, TAL_TYPE_BYTE, 0,
                                            block->streamState == MTCore::eHVDR_EndOfStream ? 1 : 0,
                                            0x50002f, TAL_TYPE_BYTE_ARRAY, block->dataLength,
                                            static_cast<const uint8_t*>(block->dataBytes), 0);
                } else {
                    TAL_Event_SetParameters(data, 0x50002e, TAL_TYPE_BYTE, 0, 1, 0);
                }
                TAL_SendEvent(data);
                if (block != nullptr) oem.MToem_DeleteObj(block);
            } else if (id == 0x10600b) {
                std::lock_guard<std::mutex> lock(mutex);
                ++done;
                changed.notify_all();
            }
            TAL_Event_Destroy(ev);
        }
    });
    const std::size_t blocks = BlocksPerStream(size, streams);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<MTCore::MThvdr_VoiceDataBuffer>> buffers;
        for (std::size_t i = 0; i < streams; ++i) {
            buffers.push_back(std::make_unique<MTCore::MThvdr_VoiceDataBuffer>());
            Fill(*buffers.back(), blocks, size);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = 0;
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < streams; ++i) {
            TAL_EVENT start = TAL_Event_Create(0x600b);
            TAL_Event_SetACT(start, buffers[i].get());
            TAL_Event_SetHandle(start, TAL_Handle_Create(TAL_HT_RESOURCE, i < 60 ? 1 : 2, 0, 0x10,
                                                         static_cast<uint32_t>(i % 60 + 1)));
            TAL_SendEvent(start);
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kWait, [&] { return done == streams; })) {
            state.SkipWithError("a stream did not end");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * streams * blocks));
    TAL_Fini();
    pump.join();
    tal::VoiceModel::instance().setSettings({});
    SetTrace(false);
}

// ---- Transmit ----------------------------------------------------------------------------------

// Takes events out of the queue on its own thread and counts them; tells the waiting thread when
// the count it waits for is reached.
class Reader {
  public:
    explicit Reader(MTCore::StreamQueue& queue) : m_queue(queue), m_thread([this] { Run(); }) {}
    ~Reader() {
        m_stop = true;
        m_thread.join();
    }
    // Counts from zero again.
    void Restart() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = 0;
        m_wakeAt = 0;
    }
    // Waits until n events were taken since Restart; false when they did not come.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wakeAt = n;
        return m_reached.wait_for(lock, kWait, [&] { return m_count >= n; });
    }

  private:
    void Run() {
        MTCore::MT_OEM oem;
        while (!m_stop) {
            if (Core_TransInfo* e = m_queue.pop(std::chrono::milliseconds(20))) {
                oem.MToem_DeleteObj(e);
                bool reached = false;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    reached = ++m_count == m_wakeAt;
                }
                if (reached) m_reached.notify_one();
            }
        }
    }
    MTCore::StreamQueue& m_queue;
    std::mutex m_mutex;
    std::condition_variable m_reached;
    std::size_t m_count = 0;
    std::size_t m_wakeAt = 0;  // the count a waiter waits for
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The board's side of a transmit run: each stream's data notification, built once.
std::vector<tal::EventSpec> BlockSpecs(const std::vector<std::pair<TAL_HANDLE, void*>>& streams,
                                       const std::vector<uint8_t>& bytes) {
    std::vector<tal::EventSpec> specs;
    for (const auto& [handle, act] : streams) {
        specs.push_back({0x207001, handle, act, {tal::Param::byteArray(0x50002f, bytes)}});
    }
    return specs;
}

// At most about this many blocks delivered and not yet taken by the reader: a board delivers at
// the pace of its lines, not thousands of blocks at once. (Delivered in one burst, the blocks of
// an iteration grew the board library's table of events ten-fold, and every run after it in the
// process, the receive runs among them, paid for the larger table.)
constexpr std::size_t kBlocksInFlight = 1000;

// N blocks spread over the streams, in order, while the reader takes them; false when one was
// refused or did not arrive.
bool DeliverBlocks(const std::vector<tal::EventSpec>& specs, std::size_t blocks, Reader& reader) {
    auto& board = tal::BoardSide::instance();
    constexpr std::size_t kStep = kBlocksInFlight / 2;
    reader.Restart();
    for (std::size_t i = 0; i < blocks; ++i) {
        if (i >= kBlocksInFlight && i % kStep == 0 && !reader.WaitFor(i - kStep)) return false;
        if (!board.deliver(specs[i % specs.size()])) return false;
    }
    return reader.WaitFor(blocks);
}

void BM_TransmitThroughHal(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto streams = static_cast<std::size_t>(state.range(1));
    RunningHal hal(state.range(2) != 0);
    if (!hal.ok || hal.resources.size() < streams) {
        state.SkipWithError("HAL not running");
        return;
    }
    MTCore::StreamQueue queue;
    std::vector<std::pair<TAL_HANDLE, void*>> starts;
    for (std::size_t i = 0; i < streams; ++i) {
        auto* start =
            hal.m_oem.MToem_CreateObjAs<MTCore::Ev_req_PAL_VSSTARTTX>(ids::req_PAL_VSSTARTTX);
        start->handle = AsStream(hal.resources[i], MTCore::eMT_MEDIA_TX_STREAM);
        start->streamQueue = &queue;
        start->streamTag = static_cast<uint32_t>(i);
        starts.emplace_back(CEvent::ConvertToTalHandle(start->handle), start);
        if (!hal.Ask(start)) {
            state.SkipWithError("stream not started");
            return;
        }
    }
    const std::vector<tal::EventSpec> specs = BlockSpecs(starts, std::vector<uint8_t>(size, 0x2a));
    const std::size_t blocks = streams * BlocksPerStream(size, streams);
    {
        Reader reader(queue);
        for (auto _ : state) {
            if (!DeliverBlocks(specs, blocks, reader)) {
                state.SkipWithError("blocks lost");
                break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks));
    for (std::size_t i = 0; i < streams; ++i) {
        Core_TransInfo* stop = hal.m_oem.MToem_CreateObj(ids::req_PAL_VSSTOPTX);
        stop->handle = AsStream(hal.resources[i], MTCore::eMT_MEDIA_TX_STREAM);
        hal.Ask(stop);
    }
}

// The least a HAL could do for the transmit stream: one thread copies each block into a host data
// notification and appends it to the queue.
void BM_TransmitPassThrough(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto streams = static_cast<std::size_t>(state.range(1));
    environment();
    SetTrace(true);
    if (TAL_Init() != 0) {
        state.SkipWithError("TAL_Init failed");
        return;
    }
    MTCore::StreamQueue queue;
    MTCore::MT_OEM oem;
    std::thread pump([&] {
        for (;;) {
            TAL_EVENT ev = 0;
            const int result = TAL_WaitEvent(100, &ev);
            if (result == TAL_ERR_STOPPED) return;
            if (result != TAL_OK) continue;
            uint32_t cursor = 0, id = 0, type = 0, count = 0;
            while (const void* value =
                       TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count)) {
                if (id != 0x50002f || type != TAL_TYPE_BYTE_ARRAY) continue;
                auto* data = oem.MToem_CreateObjAs<MTCore::Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA);
                const uint32_t n = std::min(count, data->dataBufferSize);
                std::memcpy(data->dataBuffer, TAL_Value_PVOID_To_PBYTE(value), n);
                data->dataSize = n;
                CompThread::Guard guard(queue.cond);
                queue.events.push_back(data);
                queue.cond.broadcast();
            }
            TAL_Event_Destroy(ev);
        }
    });
    std::vector<std::pair<TAL_HANDLE, void*>> starts;
    std::vector<int> acts(streams);
    for (std::size_t i = 0; i < streams; ++i) {
        starts.emplace_back(TAL_Handle_Create(TAL_HT_RESOURCE, i < 60 ? 1 : 2, 0, 0x10,
                                              static_cast<uint32_t>(i % 60 + 1)),
                            &acts[i]);
    }
    const std::vector<tal::EventSpec> specs = BlockSpecs(starts, std::vector<uint8_t>(size, 0x2a));
    const std::size_t blocks = streams * BlocksPerStream(size, streams);
    {
        Reader reader(queue);
        for (auto _ : state) {
            if (!DeliverBlocks(specs, blocks, reader)) {
                state.SkipWithError("blocks lost");
                break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks));
    TAL_Fini();
    pump.join();
    SetTrace(false);
}

// Arguments: block size, streams, trace off (HAL only).
void HalArgs(benchmark::internal::Benchmark* b) {
    for (int64_t size : {160, 320, 16384}) {
        for (int64_t streams : {1, 156}) b->Args({size, streams, 0});
    }
    for (int64_t streams : {1, 156}) b->Args({160, streams, 1});
    b->ArgNames({"bytes", "streams", "trace_off"});
}
void PassThroughArgs(benchmark::internal::Benchmark* b) {
    for (int64_t size : {160, 320, 16384}) {
        for (int64_t streams : {1, 156}) b->Args({size, streams});
    }
    b->ArgNames({"bytes", "streams"});
}

// Each runs three times, in an order shuffled with the others' runs (make bench asks for random
// interleaving); the summary takes the median, so that a burst of load on the shared machine
// does not decide a figure alone.
constexpr int kRepetitions = 3;
BENCHMARK(BM_ReceivePullThroughHal)
    ->Apply(HalArgs)
    ->UseRealTime()
    ->MinTime(0.3)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_ReceivePullPassThrough)
    ->Apply(PassThroughArgs)
    ->UseRealTime()
    ->MinTime(0.3)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_TransmitThroughHal)
    ->Apply(HalArgs)
    ->UseRealTime()
    ->MinTime(0.3)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_TransmitPassThrough)
    ->Apply(PassThroughArgs)
    ->UseRealTime()
    ->MinTime(0.3)
    ->Repetitions(kRepetitions);

}  // namespace

void DeclareFigures() {
    using bench::Figure;
    const bench::Value target{"", "200000", "200 000/s"};
    struct Way {
        const char* title;
        const char* hal;
        const char* passThrough;
    };
    const Way ways[] = {{"receive", "BM_ReceivePullThroughHal", "BM_ReceivePullPassThrough"},
                        {"transmit", "BM_TransmitThroughHal", "BM_TransmitPassThrough"}};
    // The benchmarks' names in the report carry their arguments: the summary finds a run by its
    // name up to the first '/', so each figure names the run with its arguments in full.
    for (const Way& way : ways) {
        for (const char* streams : {"1", "156"}) {
            const std::string args = std::string("/bytes:160/streams:") + streams;
            const std::string hal = way.hal + args + "/trace_off:0";
            const std::string label =
                std::string(streams) + (std::string_view(streams) == "1" ? " stream" : " streams");
            Figure(std::string("Voice ") + way.title + ", 160-byte blocks, " + label +
                       " (default trace, output to a file)",
                   {hal, "items_per_second", "HAL"}, target, ">= 1", "/s");
            Figure(std::string("Voice ") + way.title + ", 160-byte blocks, " + label +
                       ", against the pass-through",
                   {hal, "items_per_second", "HAL"},
                   {way.passThrough + args, "items_per_second", "pass-through"}, "", "/s");
        }
    }
}

TARNWICK_BENCHMARK_MAIN();
