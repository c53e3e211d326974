// Stream translators one at a time: the receive stream's data pull (asks and trigger) and the
// transmit stream's life (start completion, data, digits, trigger, stop completion).
#include <cstring>
#include <optional>

#include "HalTestPeer.h"
#include "TranslatorFixture.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/StreamQueue.h"
#include "mtcore/VoiceData.h"
#include "streamEvents.h"

using MTCore::Core_TransInfo;
using tal::Param;
namespace ids = MTCore::ids;

namespace {

std::vector<uint8_t> Bytes(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class StreamEvents : public TranslatorTest {
  protected:
    void SetUp() override {
        TranslatorTest::SetUp();
        // The level-3 lines of the stream translators are part of what is checked here.
        TnwkLogSetSetting("TIM Events", TRACE_INFO, 1);
    }
    void TearDown() override {
        TnwkLogSetSetting("TIM Events", TRACE_INFO, 0);
        MTCore::HostSide::instance().clearFaults();
        TranslatorTest::TearDown();
    }

    // A resource handle on the board side: board 1, resource 5, every resource bit.
    static TAL_HANDLE Resource() { return TAL_Handle_Create(TAL_HT_RESOURCE, 1, 0, 0x1f, 5); }

    CProcess_cmp_TAL_PVSDATA ask{0x106007, 0, "cmp_TAL_PVSDATA TAL: event only"};
    CProcess_ntf_TAL_PVSTRIGGERED trigger{0x206002, ids::ntf_PAL_VSRXTRIGGERED,
                                          "ntf_PAL_VSRXTRIGGERED"};
};

// ---- Receive stream: the data pull -------------------------------------------------------------

struct Block {
    std::vector<uint8_t> bytes;
    bool last = false;
};

TEST_F(StreamEvents, DataPull) {
    enum class Sends { Nothing, Block, EndMarkOnly, NoData };
    const struct {
        const char* name;
        std::vector<Block> blocks;
        bool hostEnded;               // the host ended the data (after its blocks)
        bool isTrigger;               // the trigger rather than an ask
        std::optional<int32_t> size;  // 0x500025
        Sends sends;
        int endMark;  // 0x50002e when sent
        std::size_t bytesSent;
        std::size_t blocksLeft;
    } cases[] = {
        {"a block", {{Bytes(320, 1)}}, false, false, 320, Sends::Block, 0, 320, 0},
        {"the last block: end mark and bytes together",
         {{Bytes(320, 2), true}},
         false,
         false,
         320,
         Sends::Block,
         1,
         320,
         0},
        {"a longer block goes whole",
         {{Bytes(400, 3)}, {Bytes(5, 4)}},
         false,
         false,
         160,
         Sends::Block,
         0,
         400,
         1},
        {"an ask for 0 bytes takes nothing",
         {{Bytes(10, 5)}},
         false,
         false,
         0,
         Sends::Nothing,
         0,
         0,
         1},
        {"an ask without a size takes nothing",
         {{Bytes(10, 6)}},
         false,
         false,
         std::nullopt,
         Sends::Nothing,
         0,
         0,
         1},
        {"the trigger sends without a size",
         {{Bytes(10, 7)}},
         false,
         true,
         std::nullopt,
         Sends::Block,
         0,
         10,
         0},
        {"an ended, empty buffer: the end mark alone",
         {},
         true,
         false,
         160,
         Sends::EndMarkOnly,
         1,
         0,
         0},
        {"an empty buffer not ended: no data yet", {}, false, false, 160, Sends::NoData, 0, 0, 0},
        {"an empty block: the mark alone", {{{}}}, false, false, 160, Sends::EndMarkOnly, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MTCore::MThvdr_VoiceDataBuffer buffer;
        for (const Block& b : c.blocks) {
            ASSERT_TRUE(buffer.MThvdr_AppendVoiceData(
                b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), b.last));
        }
        if (c.hostEnded) buffer.MThvdr_SetEOD();
        auto* start = make<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
        start->voiceDataBuffer = &buffer;

        std::vector<Param> params;
        if (c.size) params.push_back(Param::integer(0x500025, *c.size));
        TAL_EVENT event = build({c.isTrigger ? 0x206002u : 0x106007u, Resource(), start, params});
        CSimpleTalEvent& translator = c.isTrigger ? static_cast<CSimpleTalEvent&>(trigger) : ask;
        Core_TransInfo* posted = translator.CreatePalEvent(event);
        TAL_Event_Destroy(event);
        if (c.isTrigger) {
            ASSERT_NE(posted, nullptr);
            EXPECT_EQ(posted->eventId, ids::ntf_PAL_VSRXTRIGGERED);
            EXPECT_EQ(MTCore::MT_HandleUtils::MThutl_GetSpanLineID(posted->handle), 5u);
            release(posted);
        } else {
            EXPECT_EQ(posted, nullptr);
        }

        if (c.sends == Sends::Nothing) {
            EXPECT_FALSE(board().take(std::chrono::milliseconds(0)).has_value());
        } else {
            const tal::SentEvent sent = taken();
            EXPECT_EQ(sent.id, 0x6007u);
            EXPECT_EQ(sent.act, start);
            EXPECT_EQ(sent.handle, Resource());
            const Param* mark = sent.find(0x50002e);
            const Param* data = sent.find(0x50002f);
            const Param* noData = sent.find(0x500022);
            switch (c.sends) {
                case Sends::Block:
                    ASSERT_NE(data, nullptr);
                    EXPECT_EQ(data->bytes, c.blocks.front().bytes);
                    ASSERT_NE(mark, nullptr);
                    EXPECT_EQ(mark->type, uint32_t{TAL_TYPE_BYTE});
                    EXPECT_EQ(mark->intValue, c.endMark);
                    EXPECT_EQ(sent.params.size(), 2u);
                    break;
                case Sends::EndMarkOnly:
                    ASSERT_NE(mark, nullptr);
                    EXPECT_EQ(mark->intValue, c.endMark);
                    EXPECT_EQ(sent.params.size(), 1u);
                    break;
                case Sends::NoData:
                    ASSERT_NE(noData, nullptr);
                    EXPECT_EQ(noData->type, uint32_t{TAL_TYPE_INT});
                    EXPECT_EQ(noData->intValue, 50);
                    EXPECT_EQ(sent.params.size(), 1u);
                    break;
                case Sends::Nothing:
                    break;
            }
        }
        EXPECT_EQ(buffer.MThvdr_PendingBlocks(), c.blocksLeft);
        release(start);
    }
    EXPECT_EQ(
        countLines(TRACE_INFO, "Data buffer sized  400 is bigger than the recommended size 160"),
        1u);
    EXPECT_EQ(countLines(TRACE_INFO, "eHVDR_EndOfStream"), 1u);
    EXPECT_EQ(countLines(TRACE_INFO, "RX MThvdr_RetrieveVoiceData return 0"), 2u);
}

// A stream whose start names no voice-data buffer can never get data: the pull ends it.
TEST_F(StreamEvents, DataPullWithoutAVoiceBufferEndsTheStream) {
    auto* start = make<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
    TAL_EVENT event = build({0x106007, Resource(), start, {Param::integer(0x500025, 160)}});
    EXPECT_EQ(ask.CreatePalEvent(event), nullptr);
    TAL_Event_Destroy(event);
    const tal::SentEvent sent = taken();
    EXPECT_EQ(sent.id, 0x6007u);
    ASSERT_EQ(sent.params.size(), 1u);
    EXPECT_EQ(sent.params[0].id, 0x50002eu);
    EXPECT_EQ(sent.params[0].intValue, 1);
    EXPECT_EQ(countLines(TRACE_ERROR, "RX stream without a voice data buffer: ending it"), 1u);
    release(start);
}

// Without an ACT there is no stream: nothing is sent, and the trigger's notification is not left
// behind (the fixture checks that no host object is alive).
TEST_F(StreamEvents, AsksAndTriggersWithoutActDoNothing) {
    for (uint32_t id : {0x106007u, 0x206002u}) {
        TAL_EVENT event = build({id, Resource(), nullptr, {Param::integer(0x500025, 160)}});
        CSimpleTalEvent& translator =
            id == 0x206002u ? static_cast<CSimpleTalEvent&>(trigger) : ask;
        EXPECT_EQ(translator.CreatePalEvent(event), nullptr);
        TAL_Event_Destroy(event);
    }
    EXPECT_FALSE(board().take(std::chrono::milliseconds(0)).has_value());
}

// A data event the library refuses is the library's: destroyed by it once, never again here (ASan
// would see a second destroy), and the loss is a level-1 line. A data event that cannot be made
// takes no block out of the buffer.
TEST_F(StreamEvents, DataPullSurvivesBoardLibraryFailures) {
    MTCore::MThvdr_VoiceDataBuffer buffer;
    const std::vector<uint8_t> first = Bytes(100, 1), second = Bytes(60, 2);
    buffer.MThvdr_AppendVoiceData(first.data(), 100);
    buffer.MThvdr_AppendVoiceData(second.data(), 60);
    auto* start = make<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
    start->voiceDataBuffer = &buffer;
    auto pull = [&] {
        TAL_EVENT event = build({0x106007, Resource(), start, {Param::integer(0x500025, 160)}});
        ask.CreatePalEvent(event);
        TAL_Event_Destroy(event);
    };

    board().failNextCreate();
    pull();
    EXPECT_EQ(buffer.MThvdr_PendingBlocks(), 2u) << "no block taken";
    EXPECT_EQ(countLines(TRACE_ERROR, "RX data event not created, no block taken"), 1u);

    board().failNextSend();
    pull();
    EXPECT_EQ(buffer.MThvdr_PendingBlocks(), 1u);
    EXPECT_EQ(countLines(TRACE_ERROR, "RX data event not sent: block of 100 bytes lost"), 1u);

    pull();
    EXPECT_EQ(taken().find(0x50002f)->bytes, second);
    release(start);
}

// ---- Transmit stream ---------------------------------------------------------------------------

class TransmitStream : public StreamEvents {
  protected:
    void TearDown() override {
        hal::TransmitStreams().Clear();
        StreamEvents::TearDown();
    }

    // A transmit start as the PAL thread leaves it: sent, and so in flight.
    MTCore::Ev_req_PAL_VSSTARTTX* Start(MTCore::StreamQueue* streamQueue, void* replyQueue,
                                        uint32_t tag) {
        auto* start = make<MTCore::Ev_req_PAL_VSSTARTTX>(ids::req_PAL_VSSTARTTX);
        start->streamQueue = streamQueue;
        start->replyQueue = replyQueue;
        start->streamTag = tag;
        HalTestPeer::AddRequestInFlight(start);
        return start;
    }

    Core_TransInfo* Translate(CSimpleTalEvent& translator, uint32_t id, void* act,
                              std::vector<Param> params = {}, TAL_HANDLE handle = Resource()) {
        TAL_EVENT event = build({id, handle, act, std::move(params)});
        Core_TransInfo* out = translator.CreatePalEvent(event);
        TAL_Event_Destroy(event);
        return out;
    }

    // Everything queued, oldest first; the queue is left empty.
    static std::vector<Core_TransInfo*> Drain(MTCore::StreamQueue& queue) {
        std::vector<Core_TransInfo*> events;
        while (Core_TransInfo* e = queue.pop(std::chrono::milliseconds(0))) events.push_back(e);
        return events;
    }

    CProcess_cmp_TAL_VSSTARTTX started{0x107006, ids::cmp_PAL_VSSTARTTX, "cmp_PAL_VSSTARTTX"};
    CProcess_cmp_TAL_VSSTOPTX stopped{0x107007, ids::cmp_PAL_VSSTOPRX, "cmp_PAL_VSSTOPRX"};
    CProcess_ntf_TAL_RVSDATA data{0x207001, ids::ntf_PAL_VSDATA, "ntf_PAL_VSDATA"};
    CProcess_ntf_TAL_RVSDIGIT digit{0x207002, ids::ntf_PAL_VSDTMF, "ntf_PAL_VSDTMF"};
    CProcess_ntf_TAL_RVSTRIGGERED triggered{0x207003, ids::ntf_PAL_VSTRIGGERED,
                                            "ntf_PAL_VSTRIGGERED"};
};

// The whole life: the start completes and stays alive; data, digits and the trigger carry it;
// the stop's completion is the stop's own (0x3cd20005) and frees the start.
TEST_F(TransmitStream, LivesFromItsStartToItsStopCompletion) {
    MTCore::StreamQueue queue;
    auto* start = Start(&queue, nullptr, 77);
    const std::size_t live0 = MTCore::MT_OEM::MToem_LiveObjects();

    Core_TransInfo* startDone = Translate(started, 0x107006, start);
    ASSERT_NE(startDone, nullptr);
    EXPECT_EQ(startDone->eventId, ids::cmp_PAL_VSSTARTTX);
    release(startDone);
    EXPECT_EQ(MTCore::MT_OEM::MToem_LiveObjects(), live0) << "the start is still alive";
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 1u);
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 1u);

    const std::vector<uint8_t> block = Bytes(320, 9);
    EXPECT_EQ(Translate(data, 0x207001, start, {Param::byteArray(0x50002f, block)}), nullptr);
    EXPECT_EQ(Translate(digit, 0x207002, start, {Param::byte(0x500032, '#')}), nullptr);
    Core_TransInfo* trig = Translate(triggered, 0x207003, start);
    ASSERT_NE(trig, nullptr);
    EXPECT_EQ(trig->eventId, ids::ntf_PAL_VSTRIGGERED);
    EXPECT_EQ(trig->headerTag, 77u);
    release(trig);

    std::vector<Core_TransInfo*> queued = Drain(queue);
    ASSERT_EQ(queued.size(), 2u);
    auto* vsdata = dynamic_cast<MTCore::Ev_ntf_PAL_VSDATA*>(queued[0]);
    ASSERT_NE(vsdata, nullptr);
    EXPECT_EQ(vsdata->headerTag, 77u);
    EXPECT_EQ(MTCore::MT_HandleUtils::MThutl_GetSpanLineID(vsdata->handle), 5u);
    ASSERT_EQ(vsdata->dataSize, 320u);
    EXPECT_EQ(std::memcmp(vsdata->dataBuffer, block.data(), 320), 0);
    auto* dtmf = dynamic_cast<MTCore::Ev_ntf_PAL_VSDTMF*>(queued[1]);
    ASSERT_NE(dtmf, nullptr);
    EXPECT_EQ(dtmf->digit, '#');
    EXPECT_EQ(dtmf->headerTag, 77u);
    for (Core_TransInfo* e : queued) release(e);

    // The stop: its request is taken out of the set by the pump before the translator runs.
    Core_TransInfo* stop = make<Core_TransInfo>(ids::req_PAL_VSSTOPTX);
    Core_TransInfo* stopDone = Translate(stopped, 0x107007, stop);
    ASSERT_NE(stopDone, nullptr);
    EXPECT_EQ(stopDone->eventId, 0x3cd20005u) << "the transmit stop's own completion";
    release(stopDone);
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 0u);
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 0u);
    EXPECT_EQ(MTCore::MT_OEM::MToem_LiveObjects(), live0 - 1) << "the start was freed";
}

// A start completed on a resource that already has a live stream ends the older one.
TEST_F(TransmitStream, ANewStartOnTheResourceEndsTheOlderStream) {
    MTCore::StreamQueue queue;
    auto* first = Start(&queue, nullptr, 1);
    auto* second = Start(&queue, nullptr, 2);
    release(Translate(started, 0x107006, first));
    release(Translate(started, 0x107006, first));  // told twice: still one stream
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 2u);
    release(Translate(started, 0x107006, second));
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 1u);
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 1u) << "the first start was freed";
    Core_TransInfo* stop = make<Core_TransInfo>(ids::req_PAL_VSSTOPTX);
    release(Translate(stopped, 0x107007, stop));
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 0u);
}

// A start completed again on another resource (a faulty board) moves there: one start is never
// kept twice, so ending it leaves nothing behind that a later start could free again.
TEST_F(TransmitStream, AStartIsKeptUnderOneResourceOnly) {
    const TAL_HANDLE other = TAL_Handle_Create(TAL_HT_RESOURCE, 1, 0, 0x1f, 6);
    MTCore::StreamQueue queue;
    auto* start = Start(&queue, nullptr, 1);
    release(Translate(started, 0x107006, start));
    release(Translate(started, 0x107006, start, {}, other));
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 1u);
    release(Translate(stopped, 0x107007, make<Core_TransInfo>(ids::req_PAL_VSSTOPTX), {}, other));
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 0u);
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 0u) << "the start was freed";
    // A stop on the first resource finds no stream there.
    release(Translate(stopped, 0x107007, make<Core_TransInfo>(ids::req_PAL_VSSTOPTX)));
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 0u);
}

// The host's data areas hold 16384 bytes: a longer block arrives whole, in order, in several
// notifications; nothing is written past an area.
TEST_F(TransmitStream, ABlockLongerThanTheDataAreaIsSplit) {
    MTCore::StreamQueue queue;
    auto* start = Start(nullptr, &queue, 5);  // no streamQueue: the replyQueue is used
    const struct {
        std::size_t size;
        std::vector<uint32_t> pieces;
    } cases[] = {
        {16384, {16384}},
        {16385, {16384, 1}},
        {40000, {16384, 16384, 7232}},
        {0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> block = Bytes(c.size, 3);
        Translate(data, 0x207001, start, {Param::byteArray(0x50002f, block)});
        std::vector<uint8_t> joined;
        std::vector<uint32_t> pieces;
        for (Core_TransInfo* e : Drain(queue)) {
            auto* d = dynamic_cast<MTCore::Ev_ntf_PAL_VSDATA*>(e);
            ASSERT_NE(d, nullptr);
            ASSERT_LE(d->dataSize, d->dataBufferSize);
            pieces.push_back(d->dataSize);
            joined.insert(joined.end(), d->dataBuffer, d->dataBuffer + d->dataSize);
            release(e);
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_TRUE(joined == block);
    }
    release(start);
}

// Notifications of a stream whose start names no queue at all are dropped with a level-1 line,
// and so is data the host cannot give a data area: nothing is left alive.
TEST_F(TransmitStream, NotificationsWithoutAQueueOrADataAreaAreDropped) {
    auto* start = Start(nullptr, nullptr, 1);
    EXPECT_EQ(Translate(data, 0x207001, start, {Param::byteArray(0x50002f, Bytes(10, 1))}),
              nullptr);
    EXPECT_EQ(Translate(digit, 0x207002, start, {Param::byte(0x500032, '1')}), nullptr);
    EXPECT_EQ(countLines(TRACE_ERROR, "TX stream event 207001 dropped: the stream has no queue"),
              1u);
    EXPECT_EQ(countLines(TRACE_ERROR, "TX stream event 207002 dropped: the stream has no queue"),
              1u);
    release(start);

    MTCore::StreamQueue queue;
    start = Start(&queue, nullptr, 1);
    MTCore::HostSide::instance().failNextVsDataBuffer();
    Translate(data, 0x207001, start, {Param::byteArray(0x50002f, Bytes(10, 1))});
    MTCore::HostSide::instance().failCalls(MTCore::HostSide::Fault::CreateObject, 1, 1);
    Translate(data, 0x207001, start, {Param::byteArray(0x50002f, Bytes(10, 1))});
    EXPECT_EQ(countLines(TRACE_ERROR, "Allocate TX data buffer failed"), 2u);
    EXPECT_EQ(queue.size(), 0u);
    // The digit's object cannot be made either: nothing queued, nothing left.
    MTCore::HostSide::instance().failCalls(MTCore::HostSide::Fault::CreateObject, 1, 1);
    Translate(digit, 0x207002, start, {Param::byte(0x500032, '1')});
    EXPECT_EQ(queue.size(), 0u);
    release(start);
}

// A digit whose value is not a byte keeps the factory's digit; the notification still comes.
TEST_F(TransmitStream, ADigitIsReadOnlyAsAByte) {
    MTCore::StreamQueue queue;
    auto* start = Start(&queue, nullptr, 1);
    Translate(digit, 0x207002, start, {Param::integer(0x500032, '5')});
    std::vector<Core_TransInfo*> queued = Drain(queue);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(dynamic_cast<MTCore::Ev_ntf_PAL_VSDTMF*>(queued[0])->digit, 0);
    release(queued[0]);
    release(start);
}

// The receive stream's ask and trigger name themselves on entry and exit; the transmit stream's
// data, digits and trigger (one per block) write no entry or exit line at all.
TEST_F(TransmitStream, OnlyTheReceiveSideTracesEntryAndExit) {
    MTCore::MThvdr_VoiceDataBuffer buffer;
    buffer.MThvdr_SetEOD();
    auto* rx = make<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
    rx->voiceDataBuffer = &buffer;
    MTCore::StreamQueue queue;
    auto* tx = Start(&queue, nullptr, 3);

    const FunctionTraceLevels levels;
    Translate(ask, 0x106007, rx, {Param::integer(0x500025, 160)});
    release(Translate(trigger, 0x206002, rx));
    for (const char* name : {"CProcess_cmp_TAL_PVSDATA::CreatePalEvent",
                             "CProcess_ntf_TAL_PVSTRIGGERED::CreatePalEvent"}) {
        EXPECT_EQ(countLines(TRACE_FUNCTION_ENTER, name), 1u) << name;
        EXPECT_EQ(countLines(TRACE_FUNCTION_EXIT, name), 1u) << name;
    }
    taken();
    taken();

    clearLines();
    Translate(data, 0x207001, tx, {Param::byteArray(0x50002f, {1, 2})});
    Translate(digit, 0x207002, tx, {Param::byte(0x500032, '1')});
    release(Translate(triggered, 0x207003, tx));
    for (Core_TransInfo* e : Drain(queue)) release(e);
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        for (const Line& line : lines) {
            EXPECT_NE(line.level, TRACE_FUNCTION_ENTER) << line.text;
            EXPECT_NE(line.level, TRACE_FUNCTION_EXIT) << line.text;
        }
    }
    release(rx);
    release(tx);
}

TEST_F(TransmitStream, NotificationsWithoutActDoNothing) {
    CSimpleTalEvent* translators[] = {&data, &digit, &triggered};
    for (CSimpleTalEvent* translator : translators) {
        EXPECT_EQ(Translate(*translator, translator->TalEventId(), nullptr,
                            {Param::byteArray(0x50002f, {1})}),
                  nullptr)
            << translator->Name();
    }
}

}  // namespace
