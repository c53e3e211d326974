// Media translators one at a time: play, receive-stream start, record, transmit parameters,
// signals and digit detection, their completions, and the coder and stream type tables.
#include <initializer_list>
#include <map>
#include <typeinfo>

#include "TranslatorFixture.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/ParameterSets.h"
#include "playEvents.h"
#include "recordEvents.h"
#include "streamEvents.h"
#include "toneEvents.h"

using MTCore::Core_TransInfo;
using tal::Param;
namespace ids = MTCore::ids;

namespace {

// What a parameter sent to the board must be: id, type and value (text for strings).
struct Expected {
    uint32_t id;
    uint32_t type;
    int32_t value;
    const char* text = nullptr;
};

// Compares a sent board event against the expected list in order. The size check comes first so
// that a length mismatch stops the helper before it indexes past the end of sent.params. Because
// ASSERT_EQ here returns only from this helper, the calling test keeps running after a size
// failure. Each element then traces its own description, so a mismatch names the parameter it came
// from.
void ExpectParams(const tal::SentEvent& sent, std::initializer_list<Expected> expected) {
    ASSERT_EQ(sent.params.size(), expected.size()) << tal::describe(sent);
    std::size_t i = 0;
    for (const Expected& e : expected) {
        const Param& p = sent.params[i++];
        SCOPED_TRACE(tal::describe(p));
        EXPECT_EQ(p.id, e.id);
        EXPECT_EQ(p.type, e.type);
        // A non-null text selects the string comparison and ignores value, which is why string
        // rows pass 0 there. A null text compares intValue and never looks at text.
        if (e.text != nullptr) {
            EXPECT_EQ(p.text, e.text);
        } else {
            EXPECT_EQ(p.intValue, e.value);
        }
    }
}

// Each row pairs a host coder code with the board byte hal::CoderByte must return. Several host
// codes share a byte: 12 and 17 both give 2, and 13 and 18 both give 3. Codes outside the table,
// such as 99, -1, 0 and 103, all give 0xFF.
TEST(MediaTables, CoderTable) {
    const std::pair<int32_t, int> cases[] = {
        {5, 1},   {12, 2},  {13, 3},  {16, 5},    {17, 2},    {18, 3},   {100, 0},   {101, 4},
        {102, 6}, {105, 7}, {106, 8}, {99, 0xFF}, {-1, 0xFF}, {0, 0xFF}, {103, 0xFF}};
    // Streaming the host code makes a failing row name its input.
    for (const auto& [host, board] : cases) EXPECT_EQ(hal::CoderByte(host), board) << host;
}

// Host stream types 1, 2 and 3 map to board bytes 0, 1 and 2. Anything else, including 0, 4 and
// negatives, gives 0xFF.
TEST(MediaTables, StreamTypeTable) {
    const std::pair<int32_t, int> cases[] = {{1, 0},    {2, 1},    {3, 2},
                                             {0, 0xFF}, {4, 0xFF}, {-3, 0xFF}};
    for (const auto& [host, board] : cases) EXPECT_EQ(hal::StreamTypeByte(host), board) << host;
}

// The fixture turns on info-level tracing for the "TIM Events" category so tests can count logged
// lines. The base SetUp runs first. TearDown switches tracing off before the base TearDown, so the
// setting does not carry over to later tests.
class MediaEvents : public TranslatorTest {
  protected:
    void SetUp() override {
        TranslatorTest::SetUp();
        TnwkLogSetSetting("TIM Events", TRACE_INFO, 1);  // the level-3 lines are checked too
    }
    void TearDown() override {
        TnwkLogSetSetting("TIM Events", TRACE_INFO, 0);
        TranslatorTest::TearDown();
    }

    // Runs one translator on a request and returns the board event the fixture captured. It checks
    // that the event's act points back at the request, then releases the request. After return,
    // sent.act may be compared but not dereferenced.
    template <class T>
    tal::SentEvent Send(CSimplePalEvent& translator, T* request) {
        translator.ProcessPalEvents(request);
        tal::SentEvent sent = taken();
        EXPECT_EQ(sent.act, request);
        release(request);
        return sent;
    }

    // Translates a completion of `translator` answering a new request of `requestId`.
    Core_TransInfo* Complete(CSimpleTalEvent& translator, uint32_t requestId,
                             std::vector<Param> params) {
        // The request gets a fixed handle so the completion can be checked for it afterwards. It
        // rides as the act of a TAL event whose id is the translator's own TalEventId, and that
        // event carries the given board parameters.
        Core_TransInfo* request = make<Core_TransInfo>(requestId);
        request->handle = 0x30000123;
        TAL_EVENT event = build({translator.TalEventId(), 0, request, std::move(params)});
        Core_TransInfo* completion = translator.CreatePalEvent(event);
        TAL_Event_Destroy(event);
        // A translator may return null. In that case the handle check is skipped and callers
        // decide whether null is acceptable.
        if (completion != nullptr) {
            EXPECT_EQ(completion->handle, 0x30000123u);
        }
        return completion;  // the request was freed by the translator: the fixture checks it
    }
};

// ---- Play family -------------------------------------------------------------------------------

TEST_F(MediaEvents, PlaySendsItsParametersInOrder) {
    // The constructor arguments are the board event id, the host request id and the translator
    // name.
    CProcess_req_PAL_PPLAY play{0x6002, ids::req_PAL_PPLAY, "req_PAL_PPLAY"};
    // Two rows per play: a known coder (17 maps to 2 by the coder table) and an unknown one (99
    // maps to 0xFF).
    const struct {
        int32_t coder;
        int32_t expectedCoder;
    } coders[] = {{17, 2}, {99, 0xFF}};
    for (const auto& c : coders) {
        auto* req = make<MTCore::Ev_req_PAL_PPLAY>(ids::req_PAL_PPLAY);
        req->text = "prompts/welcome";
        req->coder = c.coder;
        req->coderParam = 9;
        req->bargeIn = 1;
        req->flushDigits = 0;
        req->position = 70000;
        req->volume = 3;
        req->speed = 300;  // the board takes a byte
        const tal::SentEvent sent = Send(play, req);
        EXPECT_EQ(sent.id, 0x6002u);
        // The order is the translator's, not id order: position 0x500026 goes out sixth, after
        // flushDigits. Speed 300 is sent as 300 & 0xFF = 44, the low byte, not a clamped 255,
        // while position 70000 stays a full INT.
        ExpectParams(sent, {{0x500027, TAL_TYPE_STRING, 0, "prompts/welcome"},
                            {0x500028, TAL_TYPE_BYTE, c.expectedCoder},
                            {0x500029, TAL_TYPE_BYTE, 9},
                            {0x50002a, TAL_TYPE_BYTE, 1},
                            {0x50002b, TAL_TYPE_BYTE, 0},
                            {0x500026, TAL_TYPE_INT, 70000},
                            {0x50002c, TAL_TYPE_BYTE, 3},
                            {0x50002d, TAL_TYPE_BYTE, 300 & 0xFF}});
    }
}

// Receive-stream start sends the play list without the text and the position. Coder 5 maps to byte
// 1. Volume -2 goes out as its low byte, 0xFE.
TEST_F(MediaEvents, ReceiveStreamStartSendsItsParametersInOrder) {
    CProcess_req_PAL_VSSTARTRX start{0x600b, ids::req_PAL_VSSTARTRX, "req_PAL_VSSTARTRX"};
    auto* req = make<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
    req->coder = 5;
    req->coderParam = 2;
    req->bargeIn = 0;
    req->flushDigits = 1;
    req->volume = -2;
    req->speed = 4;
    const tal::SentEvent sent = Send(start, req);
    EXPECT_EQ(sent.id, 0x600bu);
    ExpectParams(sent, {{0x500028, TAL_TYPE_BYTE, 1},
                        {0x500029, TAL_TYPE_BYTE, 2},
                        {0x50002a, TAL_TYPE_BYTE, 0},
                        {0x50002b, TAL_TYPE_BYTE, 1},
                        {0x50002c, TAL_TYPE_BYTE, 0xFE},
                        {0x50002d, TAL_TYPE_BYTE, 4}});
}

// One class serves two host requests; the row's ids decide which board request goes out.
TEST_F(MediaEvents, SingleValueRequests) {
    // rxSpeed reuses the speed class and volume reuses the receive-volume class. Only the ids
    // passed to the constructor differ, and each row checks that the board id follows them.
    CProcess_req_PAL_PJUMP jump{0x6000, ids::req_PAL_PJUMP, "req_PAL_PJUMP"};
    CProcess_req_PAL_PSPEED speed{0x6004, ids::req_PAL_PSPEED, "req_PAL_PSPEED"};
    CProcess_req_PAL_PSPEED rxSpeed{0x600a, ids::req_PAL_VSSPEEDRX, "req_PAL_VSSPEEDRX"};
    CProcess_req_PAL_VSVOLUMERX rxVolume{0x600d, ids::req_PAL_VSVOLUMERX, "req_PAL_VSVOLUMERX"};
    CProcess_req_PAL_VSVOLUMERX volume{0x6006, ids::req_PAL_PVOLUME, "req_PAL_PVOLUME"};
    // Each row gives the translator, the host request id and value to send, and the expected board
    // event id, parameter id, type and sent value.
    const struct {
        CSimplePalEvent* translator;
        uint32_t palId;
        int32_t value;
        uint32_t talId;
        uint32_t param;
        uint32_t type;
        int32_t sent;
    } cases[] = {
        {&jump, ids::req_PAL_PJUMP, -5, 0x6000, 0x500026, TAL_TYPE_INT, -5},
        {&speed, ids::req_PAL_PSPEED, 1000, 0x6004, 0x50002d, TAL_TYPE_INT, 1000},
        {&rxSpeed, ids::req_PAL_VSSPEEDRX, -3, 0x600a, 0x50002d, TAL_TYPE_INT, -3},
        {&rxVolume, ids::req_PAL_VSVOLUMERX, 7, 0x600d, 0x50002c, TAL_TYPE_BYTE, 7},
        {&volume, ids::req_PAL_PVOLUME, 0x1ff, 0x6006, 0x50002c, TAL_TYPE_BYTE, 0xff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.translator->Name());
        Core_TransInfo* req = nullptr;
        // The request struct is chosen per row: jump by its host id, both speed rows by their
        // parameter 0x50002d, and both volume rows fall to the PVOLUME struct. So each shared
        // class receives the same struct type under both of its host ids.
        if (c.palId == ids::req_PAL_PJUMP) {
            auto* r = make<MTCore::Ev_req_PAL_PJUMP>(c.palId);
            r->position = c.value;
            req = r;
        } else if (c.param == 0x50002d) {
            auto* r = make<MTCore::Ev_req_PAL_PSPEED>(c.palId);
            r->speed = c.value;
            req = r;
        } else {
            auto* r = make<MTCore::Ev_req_PAL_PVOLUME>(c.palId);
            r->volume = c.value;
            req = r;
        }
        const tal::SentEvent sent = Send(*c.translator, req);
        EXPECT_EQ(sent.id, c.talId);
        ExpectParams(sent, {{c.param, c.type, c.sent}});
    }
}

// Play and receive-stream completions both produce Ev_cmp_PAL_PPLAY. The rows cover all three
// values, a missing time that stays 0, no parameters at all, and wrong types that are ignored.
// Barge-in byte 7 is expected to come out as 1.
TEST_F(MediaEvents, PlayAndReceiveStreamCompletions) {
    CProcess_cmp_TAL_PPLAY played{0x106002, ids::cmp_PAL_PPLAY, "cmp_PAL_PPLAY"};
    CProcess_cmp_TAL_PVSSTART streamed{0x10600b, ids::cmp_PAL_VSSTARTRX, "cmp_PAL_VSSTARTRX"};
    const struct {
        const char* name;
        std::vector<Param> params;
        uint8_t bargeIn;
        int32_t bytes, time;
    } cases[] = {
        {"all three",
         {Param::byte(0x50002a, 7), Param::integer(0x500030, 32000),
          Param::integer(0x500031, 4000)},
         1,
         32000,
         4000},
        {"no barge-in", {Param::byte(0x50002a, 0), Param::integer(0x500030, 5)}, 0, 5, 0},
        {"none: the factory's values", {}, 0, 0, 0},
        {"wrong types are not read",
         {Param::integer(0x50002a, 1), Param::byte(0x500030, 9), Param::string(0x500031, "12")},
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both translators run for every case, each with its own request id. The expected eventId
        // is derived from that request id through MToem_CompletionId, not fixed.
        const std::pair<CSimpleTalEvent*, uint32_t> translators[] = {
            {&played, ids::req_PAL_PPLAY}, {&streamed, ids::req_PAL_VSSTARTRX}};
        for (const auto& [translator, requestId] : translators) {
            // c.params is passed by value, so the same vector is reused intact for the second
            // translator.
            Core_TransInfo* completion = Complete(*translator, requestId, c.params);
            auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_PPLAY*>(completion);
            ASSERT_NE(done, nullptr);
            EXPECT_EQ(done->eventId, MTCore::MToem_CompletionId(requestId));
            EXPECT_EQ(done->bargeIn, c.bargeIn);
            EXPECT_EQ(done->bytes, c.bytes);
            EXPECT_EQ(done->time, c.time);
            release(completion);
        }
    }
}

// ---- Record ------------------------------------------------------------------------------------

TEST_F(MediaEvents, RecordSendsItsParametersInOrder) {
    // Coder 101 maps to byte 4. recordFlag33 is sent right after flushDigits. Values 34 to 38 go
    // out as INTs, so -35 keeps its sign, and flag 39 closes the list as a byte.
    CProcess_req_PAL_RRECORD record{0x7001, ids::req_PAL_RRECORD, "req_PAL_RRECORD"};
    auto* req = make<MTCore::Ev_req_PAL_RRECORD>(ids::req_PAL_RRECORD);
    req->text = "messages/box1";
    req->coder = 101;
    req->coderParam = 1;
    req->recordFlag33 = 2;
    req->bargeIn = 1;
    req->flushDigits = 1;
    req->recordValue34 = 34;
    req->recordValue35 = -35;
    req->recordValue36 = 36;
    req->recordValue37 = 37;
    req->recordValue38 = 38;
    req->recordFlag39 = 39;
    const tal::SentEvent sent = Send(record, req);
    EXPECT_EQ(sent.id, 0x7001u);
    ExpectParams(sent, {{0x500027, TAL_TYPE_STRING, 0, "messages/box1"},
                        {0x500028, TAL_TYPE_BYTE, 4},
                        {0x500029, TAL_TYPE_BYTE, 1},
                        {0x50002a, TAL_TYPE_BYTE, 1},
                        {0x50002b, TAL_TYPE_BYTE, 1},
                        {0x500033, TAL_TYPE_BYTE, 2},
                        {0x500034, TAL_TYPE_INT, 34},
                        {0x500035, TAL_TYPE_INT, -35},
                        {0x500036, TAL_TYPE_INT, 36},
                        {0x500037, TAL_TYPE_INT, 37},
                        {0x500038, TAL_TYPE_INT, 38},
                        {0x500039, TAL_TYPE_BYTE, 39}});
}

// Term, bytes and silence length are read only from INT parameters and stay 0 when missing. The
// third row sends a byte and a string under the right ids, and none of them is read.
TEST_F(MediaEvents, RecordCompletion) {
    CProcess_cmp_TAL_RRECORD recorded{0x107001, ids::cmp_PAL_RRECORD, "cmp_PAL_RRECORD"};
    const struct {
        std::vector<Param> params;
        int32_t term, bytes, silLen;
    } cases[] = {
        {{Param::integer(0x50003d, 1), Param::integer(0x50003e, 8000),
          Param::integer(0x50003f, 40)},
         1,
         8000,
         40},
        {{Param::integer(0x50003e, 3)}, 0, 3, 0},
        {{Param::byte(0x50003d, 2), Param::string(0x50003e, "5")}, 0, 0, 0},
    };
    // Unlike play, the completion id here is the fixed cmp_PAL_RRECORD.
    for (const auto& c : cases) {
        auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_RRECORD*>(
            Complete(recorded, ids::req_PAL_RRECORD, c.params));
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->eventId, ids::cmp_PAL_RRECORD);
        EXPECT_EQ(done->term, c.term);
        EXPECT_EQ(done->bytes, c.bytes);
        EXPECT_EQ(done->silLen, c.silLen);
        release(done);
    }
}

// ---- Transmit parameters -----------------------------------------------------------------------

TEST_F(MediaEvents, TransmitGetAndSetParameters) {
    // Get and set share one class and differ only in their ids. Every case runs through both.
    CProcess_req_PAL_VSGETPARAMSTX get{0x7004, ids::req_PAL_VSGETPARAMSTX, "req_PAL_VSGETPARAMSTX"};
    CProcess_req_PAL_VSGETPARAMSTX set{0x7005, ids::req_PAL_VSSETPARAMSTX, "req_PAL_VSSETPARAMSTX"};
    // Per row: the host key/value entries, whether the set pointer is null, and the expected
    // coder, flush, VAD and stream-type values.
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> entries;  // empty and null: no set at all
        bool nullSet;
        int coder, flush, vad, streamType;
    } cases[] = {
        // Without the keys every value still has a start value (VAD type 0, stream type 3).
        {"no set", {}, true, 0xFF, 0, 0, 2},
        {"empty set", {}, false, 0xFF, 0, 0, 2},
        {"VAD type wins over VAD on/off", {{0, 1}, {1, 2}}, false, 0xFF, 0, 2, 2},
        {"every key", {{9, 105}, {8, 1}, {7, 1}, {4, -30}, {1, 3}}, false, 7, 1, 3, 0},
        {"unknown values", {{9, 7}, {7, 9}}, false, 0xFF, 0, 0, 0xFF},
    };
    // PalEventId picks which host request struct id is built, and the sent id must be the same
    // translator's TalEventId.
    for (CProcess_req_PAL_VSGETPARAMSTX* translator : {&get, &set}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(translator->Name()) + ": " + c.name);
            auto* req = make<MTCore::Ev_req_PAL_VSGETPARAMSTX>(translator->PalEventId());
            MTCore::IntParameterSet params;
            for (const auto& [key, value] : c.entries) params.set(key, value);
            // The set is a local that outlives only this Send, and the request holding its address
            // is released inside Send.
            req->txParams = c.nullSet ? nullptr : &params;
            const tal::SentEvent sent = Send(*translator, req);
            EXPECT_EQ(sent.id, translator->TalEventId());
            // Flush and VAD go out typed TAL_TYPE_NONE here, whereas the start translator below
            // sends them as bytes.
            ExpectParams(sent, {{0x500028, TAL_TYPE_BYTE, c.coder},
                                {0x50002b, TAL_TYPE_NONE, c.flush},
                                {0x50003a, TAL_TYPE_NONE, c.vad},
                                {0x50003b, TAL_TYPE_BYTE, c.streamType}});
        }
    }
    // Keys outside the table are logged and skipped; the resource handle is one of them here.
    auto* req = make<MTCore::Ev_req_PAL_VSGETPARAMSTX>(ids::req_PAL_VSGETPARAMSTX);
    MTCore::IntParameterSet params;
    params.set(3, 33);
    params.set(10, 5);
    params.set(9, 100);
    req->txParams = &params;
    Send(get, req);
    // Unknown keys 3 and 10 are each logged once with their values. Key 9 is logged by its trace
    // name with the raw host value 100, which the coder table maps to 0.
    EXPECT_EQ(countLines(TRACE_INFO, "Unsupported TX parameter 3, value 33"), 1u);
    EXPECT_EQ(countLines(TRACE_INFO, "Unsupported TX parameter 10, value 5"), 1u);
    EXPECT_EQ(countLines(TRACE_INFO, "MTVSTX_CODER_TYPE 100"), 1u);
}

TEST_F(MediaEvents, TransmitStartParameters) {
    HalTestPeer::ResetStartupValue();
    // Start uses a fifth parameter and different defaults from get/set: coder 0 rather than 0xFF.
    CProcess_req_PAL_VSSTARTTX start{0x7006, ids::req_PAL_VSSTARTTX, "req_PAL_VSSTARTTX"};
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> entries;
        bool nullSet;
        // Key 0 (VAD on/off) drives the VAD byte here and key 1 is ignored, the reverse of
        // get/set. In "every key", 9=12 gives coder 2, 8=1 gives flush 1 and 7=2 gives stream type
        // 1.
        int coder, vad, streamType, flush;
    } cases[] = {
        {"no set: the defaults", {}, true, 0, 0, 2, 0},
        {"VAD on/off, not VAD type", {{0, 1}, {1, 2}}, false, 0, 1, 2, 0},
        {"every key", {{9, 12}, {8, 1}, {7, 2}, {4, -10}}, false, 2, 0, 1, 1},
        {"resource handle changes nothing", {{10, 77}}, false, 0, 0, 2, 0},
        {"a key outside the table changes nothing", {{3, 33}}, false, 0, 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* req = make<MTCore::Ev_req_PAL_VSSTARTTX>(ids::req_PAL_VSSTARTTX);
        MTCore::IntParameterSet params;
        for (const auto& [key, value] : c.entries) params.set(key, value);
        req->txParams = c.nullSet ? nullptr : &params;
        const tal::SentEvent sent = Send(start, req);
        EXPECT_EQ(sent.id, 0x7006u);
        // The order differs from get/set: coder, VAD, stream type, flush, then a fixed INT 2012 in
        // every row.
        ExpectParams(sent, {{0x500028, TAL_TYPE_BYTE, c.coder},
                            {0x50003a, TAL_TYPE_BYTE, c.vad},
                            {0x50003b, TAL_TYPE_BYTE, c.streamType},
                            {0x50002b, TAL_TYPE_BYTE, c.flush},
                            {0x50003c, TAL_TYPE_INT, 2012}});
    }
    // Key 10 gets its own log message naming the value, and the last check shows it never falls
    // into the generic unsupported-key message that key 3 gets.
    EXPECT_EQ(
        countLines(TRACE_INFO, "MTVSTX_STREAM_RESOURCE_HNDL Unsupported TX parameter value 77"),
        1u);
    EXPECT_EQ(countLines(TRACE_INFO, "Unsupported TX parameter 3, value 33"), 1u);
    EXPECT_EQ(countLinesContaining(TRACE_INFO, "Unsupported TX parameter 10"), 0u);
}

TEST_F(MediaEvents, TransmitGetCompletionMovesTheSetAndAddsTheBoardsBytes) {
    // The event is built by hand rather than through Complete, because the act must be the typed
    // request carrying a set.
    CProcess_cmp_TAL_RVSGETPARAMS got{0x107004, ids::cmp_PAL_VSGETPARAMSTX,
                                      "cmp_PAL_VSGETPARAMSTX"};
    MTCore::IntParameterSet params;
    // After completion, key 9 holds the board's coder byte 4 as sent, not mapped back through the
    // coder table.
    params.set(9, 100);  // replaced by the board's byte, unconverted
    params.set(4, -40);  // kept
    auto* req = make<MTCore::Ev_req_PAL_VSGETPARAMSTX>(ids::req_PAL_VSGETPARAMSTX);
    req->txParams = &params;
    // Board values land under host keys: 0x500028 to 9, 0x50002b to 8, 0x50003a to 1 and 0x50003b
    // to 7. That gives the expected map {1:2, 4:-40, 7:1, 8:1, 9:4}. The trailing string reuses
    // 0x50003b and must not overwrite key 7.
    TAL_EVENT event =
        build({0x107004,
               0,
               req,
               {Param::byte(0x500028, 4), Param::none(0x50002b, 1), Param::byte(0x50003a, 2),
                Param::byte(0x50003b, 1), Param::string(0x50003b, "9")}});  // not a value: skipped
    // The request no longer points at the set once the completion has it.
    Core_TransInfo* completion = got.CreatePalEvent(event);
    TAL_Event_Destroy(event);
    auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_VSGETPARAMSTX*>(completion);
    ASSERT_NE(done, nullptr);
    // The completion carries the very set the request pointed at, the same address.
    EXPECT_EQ(done->txParams, &params);
    const std::map<int32_t, int32_t> expected = {{1, 2}, {4, -40}, {7, 1}, {8, 1}, {9, 4}};
    EXPECT_EQ(params.entries(), expected);
    release(completion);

    // A request without a set: nothing to fill, nothing dereferenced.
    auto* bare = make<MTCore::Ev_req_PAL_VSGETPARAMSTX>(ids::req_PAL_VSGETPARAMSTX);
    // A bare request: the translator must handle a null set and pass the null through.
    event = build({0x107004, 0, bare, {Param::byte(0x500028, 4)}});
    completion = got.CreatePalEvent(event);
    TAL_Event_Destroy(event);
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(dynamic_cast<MTCore::Ev_cmp_PAL_VSGETPARAMSTX*>(completion)->txParams, nullptr);
    release(completion);
}

// ---- Signals and digits ------------------------------------------------------------------------

TEST_F(MediaEvents, SignalSendCarriesTheString) {
    // The signal string is sent unchanged as the only parameter.
    CProcess_req_PAL_GSEND gsend{0x9000, ids::req_PAL_GSEND, "req_PAL_GSEND"};
    auto* req = make<MTCore::Ev_req_PAL_GSEND>(ids::req_PAL_GSEND);
    req->signalString = "123#";
    const tal::SentEvent sent = Send(gsend, req);
    EXPECT_EQ(sent.id, 0x9000u);
    ExpectParams(sent, {{0x500040, TAL_TYPE_STRING, 0, "123#"}});
}

// Detection sends three INTs and then, for each host pattern in host order, an id/string pair.
// Slot n uses ids 0x500042 + 2(n-1) and the next id, so slot 3 gives 0x500046 and 0x500047.
// Pattern ids outside 1 to 5 are dropped without stopping the ones that follow.
TEST_F(MediaEvents, DigitDetectionPatternSlots) {
    CProcess_req_PAL_DDETECT detect{0x8000, ids::req_PAL_DDETECT, "req_PAL_DDETECT"};
    using Patterns = std::vector<std::pair<uint32_t, std::string>>;
    const struct {
        const char* name;
        Patterns patterns;
        std::vector<Expected> slots;  // after the three detection values
    } cases[] = {
        {"no patterns", {}, {}},
        {"host order, not id order",
         {{3, "#"}, {1, "*9"}},
         {{0x500046, TAL_TYPE_INT, 3},
          {0x500047, TAL_TYPE_STRING, 0, "#"},
          {0x500042, TAL_TYPE_INT, 1},
          {0x500043, TAL_TYPE_STRING, 0, "*9"}}},
        {"slots 2, 4 and 5",
         {{2, "1"}, {4, "22"}, {5, "333"}},
         {{0x500044, TAL_TYPE_INT, 2},
          {0x500045, TAL_TYPE_STRING, 0, "1"},
          {0x500048, TAL_TYPE_INT, 4},
          {0x500049, TAL_TYPE_STRING, 0, "22"},
          {0x50004a, TAL_TYPE_INT, 5},
          {0x50004b, TAL_TYPE_STRING, 0, "333"}}},
        {"ids outside 1..5 are skipped",
         {{0, "0"}, {6, "6"}, {0xffffffff, "x"}, {1, "#"}},
         {{0x500042, TAL_TYPE_INT, 1}, {0x500043, TAL_TYPE_STRING, 0, "#"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* req = make<MTCore::Ev_req_PAL_DDETECT>(ids::req_PAL_DDETECT);
        req->detectValue36 = 36;
        req->detectValue35 = 35;
        req->detectValue34 = 34;
        req->patterns = c.patterns;
        const tal::SentEvent sent = Send(detect, req);
        EXPECT_EQ(sent.id, 0x8000u);
        // Size is asserted before indexing so a short list cannot read past the end.
        ASSERT_EQ(sent.params.size(), 3 + c.slots.size()) << tal::describe(sent);
        // The three values go out in the order 35, 36, 34, not in field order.
        const std::pair<uint32_t, int32_t> values[] = {
            {0x500035, 35}, {0x500036, 36}, {0x500034, 34}};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sent.params[i].id, values[i].first);
            EXPECT_EQ(sent.params[i].type, uint32_t{TAL_TYPE_INT});
            EXPECT_EQ(sent.params[i].intValue, values[i].second);
        }
        // Checked inline, in the same way as ExpectParams, because the slots are a runtime vector
        // rather than an initializer_list.
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            const Param& p = sent.params[3 + i];
            EXPECT_EQ(p.id, c.slots[i].id);
            EXPECT_EQ(p.type, c.slots[i].type);
            if (c.slots[i].text != nullptr) {
                EXPECT_EQ(p.text, c.slots[i].text);
            } else {
                EXPECT_EQ(p.intValue, c.slots[i].value);
            }
        }
    }
}

// The pattern id is read only as an INT under 0x50004c and the pattern only as a string under
// 0x50004d. A missing id gives 0, and wrong types give 0 and an empty pattern.
TEST_F(MediaEvents, DigitCompletions) {
    CProcess_cmp_TAL_DDETECT detected{0x108000, ids::cmp_PAL_DDETECT, "cmp_PAL_DDETECT"};
    CProcess_cmp_TAL_DGETBUFFER buffer{0x108002, ids::cmp_PAL_DGETBUFFER, "cmp_PAL_DGETBUFFER"};
    const struct {
        std::vector<Param> params;
        uint32_t patternId;
        const char* pattern;
    } cases[] = {
        {{Param::integer(0x50004c, 2), Param::string(0x50004d, "123")}, 2, "123"},
        {{Param::string(0x50004d, "9#")}, 0, "9#"},
        {{Param::byte(0x50004c, 3), Param::integer(0x50004d, 7)}, 0, ""},
    };
    for (const auto& c : cases) {
        auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_DDETECT*>(
            Complete(detected, ids::req_PAL_DDETECT, c.params));
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->eventId, ids::cmp_PAL_DDETECT);
        EXPECT_EQ(done->patternId, c.patternId);
        EXPECT_EQ(done->pattern, c.pattern);
        release(done);
    }
    // The buffer completion never fills anything, whatever the board sends.
    Core_TransInfo* done = Complete(buffer, ids::req_PAL_DGETBUFFER,
                                    {Param::string(0x50004d, "55"), Param::integer(0x50004c, 1)});
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->eventId, ids::cmp_PAL_DGETBUFFER);
    // The typeid check shows the buffer completion is a plain Core_TransInfo and not a derived
    // result type.
    EXPECT_EQ(typeid(*done), typeid(Core_TransInfo));
    release(done);
}

// Each translator names itself on entry (level 7) and exit (level 8).
TEST_F(MediaEvents, TranslatorsTraceTheirEntryAndExitByName) {
    CProcess_req_PAL_PPLAY play{0x6002, ids::req_PAL_PPLAY, "req_PAL_PPLAY"};
    CProcess_req_PAL_PJUMP jump{0x6000, ids::req_PAL_PJUMP, "req_PAL_PJUMP"};
    // Trace names come from the class, not the name passed to the constructor. This object, built
    // with the receive-speed ids, traces as PSPEED, and the volume and txSet objects likewise
    // trace under their class names.
    CProcess_req_PAL_PSPEED speed{0x600a, ids::req_PAL_VSSPEEDRX, "req_PAL_VSSPEEDRX"};
    CProcess_req_PAL_VSVOLUMERX volume{0x6006, ids::req_PAL_PVOLUME, "req_PAL_PVOLUME"};
    CProcess_req_PAL_VSSTARTRX rxStart{0x600b, ids::req_PAL_VSSTARTRX, "req_PAL_VSSTARTRX"};
    CProcess_req_PAL_RRECORD record{0x7001, ids::req_PAL_RRECORD, "req_PAL_RRECORD"};
    CProcess_req_PAL_VSGETPARAMSTX txSet{0x7005, ids::req_PAL_VSSETPARAMSTX,
                                         "req_PAL_VSSETPARAMSTX"};
    CProcess_req_PAL_VSSTARTTX txStart{0x7006, ids::req_PAL_VSSTARTTX, "req_PAL_VSSTARTTX"};
    CProcess_req_PAL_GSEND gsend{0x9000, ids::req_PAL_GSEND, "req_PAL_GSEND"};
    CProcess_req_PAL_DDETECT detect{0x8000, ids::req_PAL_DDETECT, "req_PAL_DDETECT"};
    const std::pair<CSimplePalEvent*, const char*> requests[] = {
        {&play, "CProcess_req_PAL_PPLAY::CreateTalEvent"},
        {&jump, "CProcess_req_PAL_PJUMP::CreateTalEvent"},
        {&speed, "CProcess_req_PAL_PSPEED::CreateTalEvent"},
        {&volume, "CProcess_req_PAL_VSVOLUMERX::CreateTalEvent"},
        {&rxStart, "CProcess_req_PAL_VSSTARTRX::CreateTalEvent"},
        {&record, "CProcess_req_PAL_RRECORD::CreateTalEvent"},
        {&txSet, "CProcess_req_PAL_VSGETPARAMSTX::CreateTalEvent"},
        {&txStart, "CProcess_req_PAL_VSSTARTTX::CreateTalEvent"},
        {&gsend, "CProcess_req_PAL_GSEND::CreateTalEvent"},
        {&detect, "CProcess_req_PAL_DDETECT::CreateTalEvent"},
    };
    CProcess_cmp_TAL_PPLAY played{0x106002, ids::cmp_PAL_PPLAY, "cmp_PAL_PPLAY"};
    CProcess_cmp_TAL_PVSSTART streamed{0x10600b, ids::cmp_PAL_VSSTARTRX, "cmp_PAL_VSSTARTRX"};
    CProcess_cmp_TAL_RRECORD recorded{0x107001, ids::cmp_PAL_RRECORD, "cmp_PAL_RRECORD"};
    CProcess_cmp_TAL_RVSGETPARAMS got{0x107004, ids::cmp_PAL_VSGETPARAMSTX,
                                      "cmp_PAL_VSGETPARAMSTX"};
    CProcess_cmp_TAL_DDETECT detected{0x108000, ids::cmp_PAL_DDETECT, "cmp_PAL_DDETECT"};
    CProcess_cmp_TAL_DGETBUFFER buffer{0x108002, ids::cmp_PAL_DGETBUFFER, "cmp_PAL_DGETBUFFER"};
    const struct {
        CSimpleTalEvent* translator;
        uint32_t requestId;
        const char* name;
    } completions[] = {
        {&played, ids::req_PAL_PPLAY, "CProcess_cmp_TAL_PPLAY::CreatePalEvent"},
        {&streamed, ids::req_PAL_VSSTARTRX, "CProcess_cmp_TAL_PVSSTART::CreatePalEvent"},
        {&recorded, ids::req_PAL_RRECORD, "CProcess_cmp_TAL_RRECORD::CreatePalEvent"},
        {&got, ids::req_PAL_VSGETPARAMSTX, "CProcess_cmp_TAL_RVSGETPARAMS::CreatePalEvent"},
        {&detected, ids::req_PAL_DDETECT, "CProcess_cmp_TAL_DDETECT::CreatePalEvent"},
        {&buffer, ids::req_PAL_DGETBUFFER, "CProcess_cmp_TAL_DGETBUFFER::CreatePalEvent"},
    };

    // Held for the whole test; the entry and exit counts below are taken while it exists.
    const FunctionTraceLevels levels;
    // Each translator must log exactly one entry line and one exit line. Lines are cleared
    // afterwards so the next count covers only the next translator's call.
    auto expectEntryAndExit = [this](const char* name) {
        EXPECT_EQ(countLines(TRACE_FUNCTION_ENTER, name), 1u) << name;
        EXPECT_EQ(countLines(TRACE_FUNCTION_EXIT, name), 1u) << name;
        clearLines();
    };
    for (const auto& [translator, name] : requests) {
        // A bare Core_TransInfo is enough here because only the trace lines are checked.
        Send(*translator, make<Core_TransInfo>(translator->PalEventId()));
        expectEntryAndExit(name);
    }
    for (const auto& c : completions) {
        // No board parameters are sent, and the completion is released right away.
        release(Complete(*c.translator, c.requestId, {}));
        expectEntryAndExit(c.name);
    }
}

// With a null act, every completion translator here returns null. One parameter is still sent so
// that the null result comes from the missing act rather than an empty event. The list adds the
// transmit start and stop completions, which are not used elsewhere in this file.
TEST_F(MediaEvents, CompletionsWithoutActBuildNothing) {
    CProcess_cmp_TAL_PPLAY played{0x106002, ids::cmp_PAL_PPLAY, "cmp_PAL_PPLAY"};
    CProcess_cmp_TAL_PVSSTART streamed{0x10600b, ids::cmp_PAL_VSSTARTRX, "cmp_PAL_VSSTARTRX"};
    CProcess_cmp_TAL_RRECORD recorded{0x107001, ids::cmp_PAL_RRECORD, "cmp_PAL_RRECORD"};
    CProcess_cmp_TAL_RVSGETPARAMS got{0x107004, ids::cmp_PAL_VSGETPARAMSTX,
                                      "cmp_PAL_VSGETPARAMSTX"};
    CProcess_cmp_TAL_VSSTARTTX txStarted{0x107006, ids::cmp_PAL_VSSTARTTX, "cmp_PAL_VSSTARTTX"};
    CProcess_cmp_TAL_VSSTOPTX txStopped{0x107007, ids::cmp_PAL_VSSTOPRX, "cmp_PAL_VSSTOPRX"};
    CProcess_cmp_TAL_DDETECT detected{0x108000, ids::cmp_PAL_DDETECT, "cmp_PAL_DDETECT"};
    CProcess_cmp_TAL_DGETBUFFER buffer{0x108002, ids::cmp_PAL_DGETBUFFER, "cmp_PAL_DGETBUFFER"};
    CSimpleTalEvent* translators[] = {&played,    &streamed,  &recorded, &got,
                                      &txStarted, &txStopped, &detected, &buffer};
    for (CSimpleTalEvent* translator : translators) {
        TAL_EVENT event =
            build({translator->TalEventId(), 0, nullptr, {Param::integer(0x500030, 1)}});
        EXPECT_EQ(translator->CreatePalEvent(event), nullptr) << translator->Name();
        TAL_Event_Destroy(event);
    }
}

}  // namespace
