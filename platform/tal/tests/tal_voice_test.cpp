// The virtual board carries voice between the two lines of a call: receive streams, plays,
// recordings, transmit streams, signals and digit detection, through the TAL C API.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "G711.h"
#include "VoiceModel.h"
#include "WalkParams.h"
#include "tal/BoardSide.h"
#include "tal/VirtualBoard.h"
#include "tal/tal.h"

using tal::BoardSide;
using tal::Param;
using tal::SentEvent;
using tal::VoiceModel;
using tal::g711::Law;

namespace {

// The default wait in next(): an expected event that has not come within 20000 ms is treated as
// missing, so one stalled step fails the test instead of hanging it.
constexpr uint32_t kGuardMs = 20000;
// A window of 150 ms is long enough to catch a stray timer event that is due sooner, such as the
// 50 ms poll in NoDataIsPolledAgainOnTheTimer.
constexpr uint32_t kQuietMs = 150;  // how long "nothing more comes" is watched

// Requests.
constexpr uint32_t kAttach = 0x4000;
// The tests expect a request's own completion under its id plus 0x100000: for example, kPlayStop
// 0x6005 completes as 0x106005, and kTxStart 0x7006 completes as 0x107006.
constexpr uint32_t kPlayJump = 0x6000, kPlayPause = 0x6001, kPlay = 0x6002, kPlayResume = 0x6003,
                   kPlayStop = 0x6005, kRxData = 0x6007, kRxPause = 0x6008, kRxResume = 0x6009,
                   kRxStart = 0x600b, kRxStop = 0x600c;
constexpr uint32_t kRecord = 0x7001, kRecordStop = 0x7003, kTxGet = 0x7004, kTxSet = 0x7005,
                   kTxStart = 0x7006, kTxStop = 0x7007;
constexpr uint32_t kDetect = 0x8000, kDigitFlush = 0x8001, kDigitBuffer = 0x8002,
                   kDetectStop = 0x8003, kSignals = 0x9000;
// From the board.
constexpr uint32_t kRxTrigger = 0x206002, kRxAsk = 0x106007, kRxDone = 0x10600b,
                   kPlayDone = 0x106002, kRecordDone = 0x107001, kDetectDone = 0x108000,
                   kTxData = 0x207001, kTxDigit = 0x207002, kTxTrigger = 0x207003;
// Parameters.
constexpr uint32_t kPPeer = 0x500015, kPPoll = 0x500022, kPBlockSize = 0x500025,
                   kPPosition = 0x500026, kPName = 0x500027, kPCoder = 0x500028,
                   kPBargeIn = 0x50002a, kPFlush = 0x50002b, kPEnd = 0x50002e, kPData = 0x50002f,
                   kPBytes = 0x500030, kPTime = 0x500031, kPDigit = 0x500032, kPVad = 0x50003a,
                   kPStreamType = 0x50003b, kPTerm = 0x50003d, kPRecorded = 0x50003e,
                   kPSignals = 0x500040, kPMatched = 0x50004c, kPDigits = 0x50004d;

// The default machine: board 1 is E1 (two spans of 30), board 2 is T1 (four spans of 24).
TAL_HANDLE line(uint32_t board, uint32_t span, uint32_t channel) {
    // The handle fields go in the order board, span, a zero mask and channel, so lines of the same
    // board differ by span and channel.
    return TAL_Handle_Create(TAL_HT_LINE, board, span, 0, channel);
}
// A resource has span 0 and carries its mask. Tests that rebuild a handle with mask 0x10 show that
// the board finds the same resource whatever the mask.
TAL_HANDLE resource(uint32_t board, uint32_t id, uint32_t mask = 0x1f) {
    return TAL_Handle_Create(TAL_HT_RESOURCE, board, 0, mask, id);
}

// Reads an integer parameter. When the parameter is absent, it records a non-fatal failure and
// returns -1, so the caller's comparison fails too and the test goes on.
int32_t intOf(const SentEvent& e, uint32_t id) {
    const Param* p = e.find(id);
    EXPECT_NE(p, nullptr) << std::hex << "parameter 0x" << id << " missing in 0x" << e.id;
    return p != nullptr ? p->intValue : -1;
}

// Builds deterministic test bytes: the same seed always gives the same sequence, so the expected
// output can be rebuilt after the board has handled the input.
std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed;
    for (auto& b : bytes) {
        // This is a linear congruential step, taken modulo 2^32 through unsigned wrap-around. Only
        // the top byte is kept, because the low bits of such a generator repeat quickly. For
        // example, seed 0 gives x = 0x3C6EF35F, so the first byte is 0x3C.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The host's end of the library: sends requests and takes what the board delivers.
class TalVoice : public ::testing::Test {
  protected:
    // Resets the board side and takes a snapshot of its live event count before TAL_Init, so
    // TearDown can tell whether the test left any events undestroyed.
    void SetUp() override {
        unsetenv("TARNWICK_HARDWARE");
        BoardSide::instance().reset();
        events0 = BoardSide::instance().liveEvents();
        ASSERT_EQ(TAL_Init(), TAL_OK);
        VoiceModel::instance().setSettings({});
        VoiceModel::instance().clearContent();
        // The model finds a line's far end through this resolver, which reads the same calls map
        // that connect and hangUp change under callsMu. A line in no call gives nullopt, and its
        // stream then reaches no transmit stream (see WithoutACallTheStreamPlaysIntoNothing).
        VoiceModel::instance().setPeerResolver([this](TAL_HANDLE l) -> std::optional<TAL_HANDLE> {
            std::lock_guard lock(callsMu);
            const auto found = calls.find(l);
            if (found == calls.end()) return std::nullopt;
            return found->second;
        });
    }
    // TAL_Fini comes first so that every operation has ended before the count is checked. The
    // resolver is removed before the fixture it captures goes away.
    void TearDown() override {
        TAL_Fini();
        EXPECT_EQ(VoiceModel::instance().runningOperations(), 0u);
        VoiceModel::instance().setPeerResolver(nullptr);
        VoiceModel::instance().setSettings({});
        BoardSide::instance().reset();
        EXPECT_EQ(BoardSide::instance().liveEvents(), events0) << "events leaked";
    }

    // Joins both directions, so either line resolves to the other. Joining a line again overwrites
    // its earlier partner in the map.
    void connect(TAL_HANDLE a, TAL_HANDLE b) {
        std::lock_guard lock(callsMu);
        calls[a] = b;
        calls[b] = a;
    }
    // Ends every call at once, not just one pair.
    void hangUp() {
        std::lock_guard lock(callsMu);
        calls.clear();
    }

    // The act pointer is only stored on the event. It comes back unchanged in each event the board
    // delivers for this request, and that is how the tests tell streams apart.
    static void send(uint32_t id, TAL_HANDLE handle, void* act,
                     const std::vector<Param>& params = {}) {
        TAL_EVENT ev = TAL_Event_Create(id);
        ASSERT_NE(ev, 0u);
        TAL_Event_SetACT(ev, act);
        TAL_Event_SetHandle(ev, handle);
        // One cursor is passed to every SetParameter call for this event, so the parameters are
        // added in the order given.
        uint32_t cursor = 0;
        for (const Param& p : params) {
            intptr_t value = p.intValue;
            uint32_t count = 0;
            // Byte arrays pass their data pointer and length, and strings pass their C string with
            // a count of 0. Every other type passes intValue directly.
            if (p.type == TAL_TYPE_BYTE_ARRAY) {
                value = reinterpret_cast<intptr_t>(p.bytes.data());
                count = static_cast<uint32_t>(p.bytes.size());
            } else if (p.type == TAL_TYPE_STRING) {
                value = reinterpret_cast<intptr_t>(p.text.c_str());
            }
            // ASSERT inside a void function only returns from send. The test itself goes on, but
            // the failure is recorded.
            ASSERT_EQ(TAL_Event_SetParameter(ev, &cursor, p.id, p.type, count, value), TAL_OK);
        }
        ASSERT_EQ(TAL_SendEvent(ev), TAL_OK);
    }

    // The next event from the board, read back and destroyed; empty when none came in time.
    static std::optional<SentEvent> next(uint32_t timeoutMs = kGuardMs) {
        // A timeout, an error or a zero event all read as "nothing came". Each event that does
        // arrive is copied into a SentEvent and destroyed here, so the callers never own TAL
        // events.
        TAL_EVENT ev = 0;
        if (TAL_WaitEvent(timeoutMs, &ev) != TAL_OK || ev == 0) return std::nullopt;
        SentEvent got;
        got.id = TAL_Event_GetID(ev);
        got.handle = TAL_Event_GetHandle(ev);
        got.handleFields = tal::decodeHandle(got.handle);
        got.act = TAL_Event_GetACT(ev);
        got.params = taltest::walkEvent(ev);
        TAL_Event_Destroy(ev);
        return got;
    }

    // Takes the very next event, whatever it is, and checks both its id and its act. An unrelated
    // event in between therefore fails the check instead of being skipped. If nothing comes, it
    // returns an empty event, and later parameter reads on it fail.
    static SentEvent expectNext(uint32_t id, void* act) {
        std::optional<SentEvent> got = next();
        EXPECT_TRUE(got.has_value()) << std::hex << "waited for 0x" << id;
        if (!got) return {};
        EXPECT_EQ(got->id, id) << std::hex << "got " << tal::describe(*got);
        EXPECT_EQ(got->act, act) << std::hex << "in 0x" << got->id;
        return *got;
    }

    // Fails if any event at all arrives within kQuietMs.
    static void expectQuiet() {
        const std::optional<SentEvent> got = next(kQuietMs);
        EXPECT_FALSE(got.has_value()) << "unexpected " << tal::describe(*got);
    }

    // A request answered by one plain completion.
    static SentEvent ask(uint32_t id, TAL_HANDLE handle, const std::vector<Param>& params = {}) {
        // A single fixed address serves every ask. This works because ask waits for that
        // completion before returning, so two asks are never waiting at once.
        static int act;
        send(id, handle, &act, params);
        return expectNext(tal::VirtualBoard::completionId(id), &act);
    }

    // Joins a resource to a line, passing the line handle as an integer parameter.
    static void attach(TAL_HANDLE res, TAL_HANDLE ln) {
        ask(kAttach, res, {Param::integer(kPPeer, static_cast<int32_t>(ln))});
    }

    // Feeds a receive stream on `res` (started here with `act`) with `blocks`, then the end mark,
    // answering every request for data; collects transmit data that arrives for `txAct`.
    struct StreamRun {
        std::vector<uint8_t> transmitted;
        std::vector<SentEvent> events;  // everything received, in order
        SentEvent done;
    };
    // Loops on every event until the stream's done event arrives. Events for other acts are kept
    // in events but otherwise ignored, and data for txAct is appended to transmitted as it comes.
    static StreamRun feed(TAL_HANDLE res, void* act,
                          const std::vector<std::vector<uint8_t>>& blocks, void* txAct = nullptr) {
        StreamRun run;
        send(kRxStart, res, act);
        std::size_t nextBlock = 0;
        for (;;) {
            std::optional<SentEvent> got = next();
            // If no event comes within kGuardMs, the run is reported as stalled and the partial
            // result is returned.
            if (!got) {
                ADD_FAILURE() << "the stream stalled after block " << nextBlock;
                return run;
            }
            run.events.push_back(*got);
            if (got->id == kTxData && got->act == txAct) {
                const Param* data = got->find(kPData);
                if (data != nullptr) {
                    run.transmitted.insert(run.transmitted.end(), data->bytes.begin(),
                                           data->bytes.end());
                }
            } else if ((got->id == kRxTrigger || got->id == kRxAsk) && got->act == act) {
                EXPECT_EQ(got->handle, res);
                std::vector<Param> params;
                if (nextBlock < blocks.size())
                    params.push_back(Param::byteArray(kPData, blocks[nextBlock]));
                // The end mark is 1 on the last block and on any later answer. For example, with 3
                // blocks, nextBlock 2 gives 2 + 1 >= 3, so the end mark is 1.
                params.push_back(Param::byte(kPEnd, nextBlock + 1 >= blocks.size() ? 1 : 0));
                send(kRxData, res, act, params);
                ++nextBlock;
            } else if (got->id == kRxDone && got->act == act) {
                run.done = *got;
                return run;
            }
        }
    }

    // Compared in TearDown with the live event count after reset.
    std::size_t events0 = 0;
    std::mutex callsMu;
    // Each line maps to the far line of its call, with both directions stored. It is guarded by
    // callsMu because the model's resolver reads it.
    std::map<TAL_HANDLE, TAL_HANDLE> calls;
};

// Odd block sizes adding up to `total` bytes.
std::vector<std::vector<uint8_t>> oddBlocks(const std::vector<uint8_t>& bytes) {
    // Sizes cycle through 1, 159, 161, 320, 7 and 1021, which add up to 1669 per round. The last
    // block is cut to what is left. For 5000 bytes there are two full rounds (3338 bytes), then 1,
    // 159, 161, 320 and 7 (648 bytes), then a last block of 1014: 18 blocks in all.
    std::vector<std::vector<uint8_t>> blocks;
    const std::size_t sizes[] = {1, 159, 161, 320, 7, 1021};
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
        blocks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return blocks;
}

// The law depends on the board: lines on board 1 get A-law and lines on board 2 get µ-law. Board 3
// and any resource handle have no law.
TEST_F(TalVoice, EachLineCarriesTheLawOfItsSpan) {
    auto& model = VoiceModel::instance();
    EXPECT_EQ(model.lawOf(line(1, 1, 1)), Law::ALaw);
    EXPECT_EQ(model.lawOf(line(1, 2, 30)), Law::ALaw);
    EXPECT_EQ(model.lawOf(line(2, 4, 24)), Law::MuLaw);
    EXPECT_EQ(model.lawOf(line(3, 1, 1)), std::nullopt);
    EXPECT_EQ(model.lawOf(resource(1, 1)), std::nullopt);  // resources have span 0
}

// What a receive stream on R1 (joined to line A) sends arrives in order as transmit data on R2
// (joined to B, the far line of A's call), converted only between lines of different laws.
TEST_F(TalVoice, ReceiveStreamReachesTheFarTransmitStream) {
    const struct {
        const char* name;
        TAL_HANDLE a, b;
        uint32_t boardA, boardB;
    } cases[] = {
        {"E1 to E1", line(1, 1, 1), line(1, 2, 5), 1, 1},
        {"E1 to T1", line(1, 1, 2), line(2, 1, 3), 1, 2},
        {"T1 to E1", line(2, 3, 4), line(1, 2, 30), 2, 1},
        {"T1 to T1", line(2, 1, 1), line(2, 4, 24), 2, 2},
    };
    // Each case takes its own resource ids (10+n and 20+n) and a pattern of a different length and
    // seed, so what is left over from one case cannot match the next.
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const TAL_HANDLE r1 = resource(c.boardA, 10 + n), r2 = resource(c.boardB, 20 + n);
        attach(r1, c.a);
        attach(r2, c.b);
        connect(c.a, c.b);
        int rxAct = 0, txAct = 0;
        // The transmit stream has to be started, and its completion consumed, before the receive
        // stream begins. Otherwise the first data would arrive with no stream to take it.
        send(kTxStart, r2, &txAct, {Param::byte(kPCoder, 0)});
        expectNext(0x107006, &txAct);
        const std::vector<uint8_t> fed = pattern(40000 + n, n);
        // The stream is started on a handle with another mask: the board still knows R1.
        const TAL_HANDLE r1AsStream = resource(c.boardA, 10 + n, 0x10);
        StreamRun run = feed(r1AsStream, &rxAct, oddBlocks(fed), &txAct);

        const Law lawA = c.boardA == 1 ? Law::ALaw : Law::MuLaw;
        const Law lawB = c.boardB == 1 ? Law::ALaw : Law::MuLaw;
        EXPECT_EQ(run.transmitted.size(), fed.size());
        // Comparing against converted(lawA, lawB) covers all four cases. Where both lines use the
        // same law, the expected bytes are what converted gives for equal laws.
        EXPECT_TRUE(run.transmitted == tal::g711::converted(lawA, lawB, fed));
        EXPECT_EQ(intOf(run.done, kPBytes), static_cast<int32_t>(fed.size()));
        // The time is the byte count divided by 8, that is 8 bytes per millisecond. For n = 1,
        // 40001 bytes give 5000.
        EXPECT_EQ(intOf(run.done, kPTime), static_cast<int32_t>(fed.size() / 8));
        EXPECT_EQ(intOf(run.done, kPBargeIn), 0);
        // Every request for data asked for the configured block.
        for (const SentEvent& e : run.events) {
            if (e.id == kRxTrigger || e.id == kRxAsk) {
                EXPECT_EQ(intOf(e, kPBlockSize), 160);
            }
        }
        // Only the first request for data is a trigger; every later one is an ask.
        EXPECT_EQ(run.events.front().id, kRxTrigger);

        // A data event for the ended stream is not answered.
        send(kRxData, r1AsStream, &rxAct, {Param::byteArray(kPData, {1, 2, 3})});
        ask(kTxStop, r2);
        expectQuiet();
        // Clears the call before the next case joins other lines.
        hangUp();
    }
}

// Transmit data notifications carry the transmit start as ACT; the issue's sizes are set.
TEST_F(TalVoice, TransmitStreamNotificationsCarryItsStartAndSeeVad) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 1, 2);
    const TAL_HANDLE r1 = resource(1, 1), r2 = resource(1, 2);
    attach(r1, a);
    attach(r2, b);
    connect(a, b);
    // A larger receive block size shows up as the block size in the trigger. Fields not named in
    // the initializer take their defaults.
    VoiceModel::instance().setSettings({.receiveBlockSize = 333});
    int txAct = 0, rxAct = 0;
    // With the VAD parameter set, a transmit trigger comes once before the first transmit data.
    send(kTxStart, r2, &txAct, {Param::byte(kPVad, 1)});
    expectNext(0x107006, &txAct);
    send(kRxStart, r1, &rxAct);
    SentEvent trigger = expectNext(kRxTrigger, &rxAct);
    EXPECT_EQ(intOf(trigger, kPBlockSize), 333);
    send(kRxData, r1, &rxAct, {Param::byteArray(kPData, {9, 8, 7})});
    expectNext(kTxTrigger, &txAct);  // voice activity seen, once, before the first block
    SentEvent data = expectNext(kTxData, &txAct);
    EXPECT_EQ(data.handle, r2);
    ASSERT_NE(data.find(kPData), nullptr);
    EXPECT_EQ(data.find(kPData)->bytes, (std::vector<uint8_t>{9, 8, 7}));
    // The order is fixed: the far transmit data comes before the next ask for data on the receive
    // side.
    expectNext(kRxAsk, &rxAct);
    // The last block carries both data and the end mark. Its data is forwarded first, then the
    // stream completes.
    send(kRxData, r1, &rxAct, {Param::byteArray(kPData, {6}), Param::byte(kPEnd, 1)});
    expectNext(kTxData, &txAct);
    expectNext(kRxDone, &rxAct);

    int stopAct = 0;
    send(kTxStop, r2, &stopAct);
    expectNext(0x107007, &stopAct);
    // Nothing reaches a stopped transmit stream.
    int rx2 = 0;
    // A fresh receive stream after the stop: no event may carry the stopped stream's act, not even
    // a trigger.
    StreamRun run = feed(r1, &rx2, {{1, 2, 3}}, &txAct);
    EXPECT_TRUE(run.transmitted.empty());
    for (const SentEvent& e : run.events) EXPECT_NE(e.act, &txAct) << tal::describe(e);
}

TEST_F(TalVoice, WithoutACallTheStreamPlaysIntoNothing) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 1, 2);
    attach(resource(1, 1), a);
    attach(resource(1, 2), b);
    ask(kTxStart, resource(1, 2));
    int rxAct = 0, txAct = 0;
    StreamRun run = feed(resource(1, 1), &rxAct, {{1, 2}, {3}}, &txAct);
    EXPECT_TRUE(run.transmitted.empty());
    // The stream still counts what it received (2 + 1 = 3 bytes), even though none of it reached a
    // line.
    EXPECT_EQ(intOf(run.done, kPBytes), 3);
    ask(kTxStop, resource(1, 2));
}

// A data event without data ("none yet, ask again in n ms") is answered after n milliseconds.
TEST_F(TalVoice, NoDataIsPolledAgainOnTheTimer) {
    int rxAct = 0;
    send(kRxStart, resource(1, 1), &rxAct);
    expectNext(kRxTrigger, &rxAct);
    const auto start = std::chrono::steady_clock::now();
    // A data event with only a poll value and no data makes the board ask again after that many
    // milliseconds, measured here against a steady clock.
    send(kRxData, resource(1, 1), &rxAct, {Param::integer(kPPoll, 60)});
    expectNext(kRxAsk, &rxAct);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    // A stop while a poll is pending: the stream completes, then the stop; the poll never comes.
    send(kRxData, resource(1, 1), &rxAct, {Param::integer(kPPoll, 50)});
    int stopAct = 0;
    send(kRxStop, resource(1, 1), &stopAct);
    SentEvent done = expectNext(kRxDone, &rxAct);
    // No data was ever delivered, so the byte count is 0. The stream's done event comes before the
    // stop's own completion.
    EXPECT_EQ(intOf(done, kPBytes), 0);
    expectNext(0x10600c, &stopAct);
    expectQuiet();
}

TEST_F(TalVoice, PausedStreamAsksOnlyAfterResume) {
    int rxAct = 0, pauseAct = 0, resumeAct = 0;
    send(kRxStart, resource(1, 1), &rxAct);
    expectNext(kRxTrigger, &rxAct);
    send(kRxPause, resource(1, 1), &pauseAct);
    expectNext(0x106008, &pauseAct);
    // Data delivered while paused draws no ask. The following quiet window proves that.
    send(kRxData, resource(1, 1), &rxAct, {Param::byteArray(kPData, {1})});
    expectQuiet();
    send(kRxResume, resource(1, 1), &resumeAct);
    expectNext(0x106009, &resumeAct);
    expectNext(kRxAsk, &rxAct);
    send(kRxData, resource(1, 1), &rxAct, {Param::byte(kPEnd, 1)});
    // The count of 1 shows that the block sent during the pause was kept, even though no ask
    // followed it.
    EXPECT_EQ(intOf(expectNext(kRxDone, &rxAct), kPBytes), 1);
}

// Every stop first completes what it stops (with what it did so far), then itself; a stop with
// nothing running completes alone.
TEST_F(TalVoice, StopsCompleteTheOperationThenThemselves) {
    // 100000 bytes played 10 at a time every 5 ms would take about 50 s, so the play is surely
    // still running when its stop arrives.
    VoiceModel::instance().putContent("long", pattern(100000, 1));
    VoiceModel::instance().setSettings(
        {.playBlockSize = 10, .playInterval = std::chrono::milliseconds(5)});
    const struct {
        const char* name;
        uint32_t start;
        std::vector<Param> params;
        // Only the receive stream sends something straight away, its trigger. The other starts are
        // not completed until they are stopped.
        uint32_t first;  // what the start delivers at once, or 0
        uint32_t stop;
        uint32_t done;
    } cases[] = {
        {"receive stream", kRxStart, {}, kRxTrigger, kRxStop, kRxDone},
        {"play", kPlay, {Param::string(kPName, "long")}, 0, kPlayStop, kPlayDone},
        {"record", kRecord, {Param::string(kPName, "rec")}, 0, kRecordStop, kRecordDone},
        {"digit detection",
         kDetect,
         {Param::integer(0x500042, 1), Param::string(0x500043, "#")},
         0,
         kDetectStop,
         kDetectDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int opAct = 0, stopAct = 0;
        send(c.start, resource(1, 7), &opAct, c.params);
        if (c.first != 0) expectNext(c.first, &opAct);
        send(c.stop, resource(1, 7), &stopAct);
        expectNext(c.done, &opAct);
        // The stop's completion id is the stop request plus 0x100000, and it always comes after
        // the stopped operation's done event.
        expectNext(c.stop + 0x100000, &stopAct);
        // Stopped again: nothing runs, only the stop completes.
        send(c.stop, resource(1, 7), &stopAct);
        expectNext(c.stop + 0x100000, &stopAct);
        expectQuiet();
    }
    // The recording was stopped before any voice came, so its stored content exists and is empty.
    EXPECT_EQ(VoiceModel::instance().content("rec"), std::vector<uint8_t>{});
}

// A second operation of one kind on a resource replaces the first, which completes first.
TEST_F(TalVoice, ANewOperationReplacesTheRunningOne) {
    int first = 0, second = 0;
    send(kRxStart, resource(1, 3), &first);
    expectNext(kRxTrigger, &first);
    // Starting a second stream on the same resource first completes the first one, then triggers
    // the new one.
    send(kRxStart, resource(1, 3), &second);
    expectNext(kRxDone, &first);
    expectNext(kRxTrigger, &second);
    // Data for the replaced stream's act draws no answer. The final expectQuiet confirms that.
    send(kRxData, resource(1, 3), &first, {Param::byteArray(kPData, {1})});  // stale: ignored
    send(kRxData, resource(1, 3), &second, {Param::byte(kPEnd, 1)});
    expectNext(kRxDone, &second);
    expectQuiet();
}

// Record on R2 what R1 sends, then play the recording on R2 back to R1's transmit stream.
TEST_F(TalVoice, ARecordingCanBePlayedBack) {
    const TAL_HANDLE a = line(1, 2, 7), b = line(2, 2, 9);  // E1 to T1
    const TAL_HANDLE r1 = resource(1, 4), r2 = resource(2, 5);
    attach(r1, a);
    attach(r2, b);
    connect(a, b);
    int recAct = 0, rxAct = 0, stopAct = 0;
    // R2 records what arrives from R1's line. Recording starts before the feed, so it gets every
    // block.
    send(kRecord, r2, &recAct, {Param::string(kPName, "greeting")});
    const std::vector<uint8_t> fed = pattern(5000, 7);
    feed(r1, &rxAct, oddBlocks(fed));
    send(kRecordStop, r2, &stopAct);
    SentEvent done = expectNext(kRecordDone, &recAct);
    EXPECT_EQ(intOf(done, kPTerm), 1);
    EXPECT_EQ(intOf(done, kPRecorded), 5000);
    expectNext(0x107003, &stopAct);
    // The recording is kept in R2's law. R1 is on E1 and R2 on T1, so the expected content is the
    // A-law input converted to µ-law.
    const std::vector<uint8_t> recorded = tal::g711::converted(Law::ALaw, Law::MuLaw, fed);
    EXPECT_EQ(VoiceModel::instance().content("greeting"), recorded);

    int txAct = 0, playAct = 0;
    send(kTxStart, r1, &txAct);
    expectNext(0x107006, &txAct);
    send(kPlay, r2, &playAct, {Param::string(kPName, "greeting")});
    std::vector<uint8_t> heard;
    // Until the play's done event, the only event allowed is transmit data for txAct. Anything
    // else fails at the ASSERT_EQ.
    for (;;) {
        std::optional<SentEvent> got = next();
        ASSERT_TRUE(got.has_value());
        if (got->id == kTxData && got->act == &txAct) {
            heard.insert(heard.end(), got->find(kPData)->bytes.begin(),
                         got->find(kPData)->bytes.end());
        } else {
            ASSERT_EQ(got->id, kPlayDone);
            EXPECT_EQ(got->act, &playAct);
            EXPECT_EQ(intOf(*got, kPBytes), 5000);
            break;
        }
    }
    // The result is compared with the double conversion rather than with fed, so that the check
    // does not assume the A-law to µ-law round trip gives back the same bytes.
    EXPECT_TRUE(heard == tal::g711::converted(Law::MuLaw, Law::ALaw, recorded));
    ask(kTxStop, r1);
}

TEST_F(TalVoice, PlayPositionJumpPauseAndMissingContent) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 1, 2);
    attach(resource(1, 1), a);
    attach(resource(1, 2), b);
    connect(a, b);
    const std::vector<uint8_t> content = pattern(1000, 3);
    VoiceModel::instance().putContent("c", content);
    int txAct = 0;
    send(kTxStart, resource(1, 2), &txAct);
    expectNext(0x107006, &txAct);

    // Plays one request to its end and returns the bytes heard and the byte count it reports. The
    // static act is reused because each call waits for its done event. If the play never ends, the
    // count is -1.
    auto play = [&](const std::vector<Param>& params) {
        static int playAct;
        send(kPlay, resource(1, 1), &playAct, params);
        std::vector<uint8_t> heard;
        for (;;) {
            std::optional<SentEvent> got = next();
            if (!got) {
                ADD_FAILURE() << "play did not end";
                return std::make_pair(heard, -1);
            }
            if (got->id == kTxData) {
                heard.insert(heard.end(), got->find(kPData)->bytes.begin(),
                             got->find(kPData)->bytes.end());
            } else {
                EXPECT_EQ(got->id, kPlayDone);
                return std::make_pair(heard, intOf(*got, kPBytes));
            }
        }
    };
    auto [fromStart, n1] = play({Param::string(kPName, "c")});
    EXPECT_EQ(fromStart, content);
    EXPECT_EQ(n1, 1000);
    // Position 600 of 1000 bytes plays only the last 400.
    auto [fromPosition, n2] = play({Param::string(kPName, "c"), Param::integer(kPPosition, 600)});
    EXPECT_EQ(fromPosition, std::vector<uint8_t>(content.begin() + 600, content.end()));
    EXPECT_EQ(n2, 400);
    auto [missing, n3] = play({Param::string(kPName, "nothing stored")});
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(n3, 0);
    // A start position past the end plays nothing and reports 0, the same as missing content.
    auto [pastEnd, n4] = play({Param::string(kPName, "c"), Param::integer(kPPosition, 5000)});
    EXPECT_EQ(n4, 0);

    // Slow play: pause holds it, a jump moves it, resume goes on from there.
    VoiceModel::instance().setSettings(
        {.playBlockSize = 100, .playInterval = std::chrono::milliseconds(100)});
    int playAct = 0, ctlAct = 0;
    send(kPlay, resource(1, 1), &playAct, {Param::string(kPName, "c")});
    SentEvent firstBlock = expectNext(kTxData, &txAct);
    EXPECT_EQ(firstBlock.find(kPData)->bytes,
              std::vector<uint8_t>(content.begin(), content.begin() + 100));
    send(kPlayPause, resource(1, 1), &ctlAct);
    expectNext(0x106001, &ctlAct);
    // The jump while paused sends nothing. The quiet window shows that nothing is played until the
    // resume.
    send(kPlayJump, resource(1, 1), &ctlAct, {Param::integer(kPPosition, 900)});
    expectNext(0x106000, &ctlAct);
    expectQuiet();
    send(kPlayResume, resource(1, 1), &ctlAct);
    expectNext(0x106003, &ctlAct);
    SentEvent last = expectNext(kTxData, &txAct);
    EXPECT_EQ(last.find(kPData)->bytes, std::vector<uint8_t>(content.begin() + 900, content.end()));
    // The first block (100 bytes) plus the 100 bytes from position 900 to the end give 200.
    EXPECT_EQ(intOf(expectNext(kPlayDone, &playAct), kPBytes), 200);
    ask(kTxStop, resource(1, 2));
}

TEST_F(TalVoice, APlayStoppedMidwayReportsWhatWasHeard) {
    const TAL_HANDLE a = line(2, 1, 1), b = line(2, 1, 2);
    attach(resource(2, 1), a);
    attach(resource(2, 2), b);
    connect(a, b);
    VoiceModel::instance().putContent("c", pattern(100000, 4));
    // 160 bytes every 2 ms plays the full 100000 bytes in 625 blocks, about 1.25 s, so the stop
    // lands partway through.
    VoiceModel::instance().setSettings(
        {.playBlockSize = 160, .playInterval = std::chrono::milliseconds(2)});
    int txAct = 0, playAct = 0, stopAct = 0;
    send(kTxStart, resource(2, 2), &txAct);
    expectNext(0x107006, &txAct);
    send(kPlay, resource(2, 1), &playAct, {Param::string(kPName, "c")});
    expectNext(kTxData, &txAct);
    send(kPlayStop, resource(2, 1), &stopAct);
    // The count starts at 160 for the block already consumed at the first transmit data. Blocks
    // that come in before the done event are added to it.
    std::size_t heard = 160;
    for (;;) {
        std::optional<SentEvent> got = next();
        ASSERT_TRUE(got.has_value());
        if (got->id == kTxData) {
            heard += got->find(kPData)->bytes.size();
            continue;
        }
        EXPECT_EQ(got->id, kPlayDone);
        EXPECT_EQ(got->act, &playAct);
        // The reported byte count equals the bytes that actually reached the far transmit stream.
        EXPECT_EQ(static_cast<std::size_t>(intOf(*got, kPBytes)), heard);
        EXPECT_LT(heard, 100000u);
        break;
    }
    expectNext(0x106005, &stopAct);
    expectQuiet();
    ask(kTxStop, resource(2, 2));
}

TEST_F(TalVoice, RecordingStopsAtTheSizeLimit) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 1, 2);
    attach(resource(1, 1), a);
    attach(resource(1, 2), b);
    connect(a, b);
    // Recording ends by itself after 1000 bytes, even though 3000 are fed.
    VoiceModel::instance().setSettings({.recordLimit = 1000});
    int recAct = 0, rxAct = 0;
    send(kRecord, resource(1, 2), &recAct, {Param::string(kPName, "r")});
    const std::vector<uint8_t> fed = pattern(3000, 5);
    StreamRun run = feed(resource(1, 1), &rxAct, oddBlocks(fed));
    std::optional<SentEvent> done;
    // The record's done event comes in while the feed is still running, so it is found among the
    // events feed collected, not waited for afterwards.
    for (const SentEvent& e : run.events) {
        if (e.id == kRecordDone) done = e;
    }
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->act, &recAct);
    // This done event ends with the value 2, while the explicit stop in ARecordingCanBePlayedBack
    // ends with 1.
    EXPECT_EQ(intOf(*done, kPTerm), 2);
    EXPECT_EQ(intOf(*done, kPRecorded), 1000);
    // Both lines are on E1, so the stored bytes are the first 1000 fed, not converted.
    EXPECT_EQ(VoiceModel::instance().content("r"),
              std::vector<uint8_t>(fed.begin(), fed.begin() + 1000));
}

// Signals sent on R1 arrive on the far side as digits: transmit digit notifications, and input
// for a digit detection.
TEST_F(TalVoice, SignalsBecomeDigitsOnTheFarSide) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(2, 1, 1);
    attach(resource(1, 1), a);
    attach(resource(2, 1), b);
    connect(a, b);
    int txAct = 0, sendAct = 0;
    send(kTxStart, resource(2, 1), &txAct);
    expectNext(0x107006, &txAct);
    // Of "1,2a w*#", only 1, 2, a, * and # reach the far side as digits, and a arrives as 'A'. The
    // comma, space and w produce no digit.
    send(kSignals, resource(1, 1), &sendAct, {Param::string(kPSignals, "1,2a w*#")});
    std::string digits;
    for (int i = 0; i < 5; ++i) {
        SentEvent d = expectNext(kTxDigit, &txAct);
        EXPECT_EQ(d.find(kPDigit)->type, uint32_t{TAL_TYPE_BYTE});
        digits += static_cast<char>(intOf(d, kPDigit));
    }
    EXPECT_EQ(digits, "12A*#");
    // The signals request completes only after all five digits have been delivered.
    expectNext(0x109000, &sendAct);
    ask(kTxStop, resource(2, 1));
    // The digits also went to the far resource's digit buffer (no detection ran).
    EXPECT_EQ(ask(kDigitBuffer, resource(2, 1)).find(kPDigits)->text, "12A*#");
    ask(kDigitFlush, resource(2, 1));
    EXPECT_EQ(ask(kDigitBuffer, resource(2, 1)).find(kPDigits)->text, "");
}

TEST_F(TalVoice, DigitDetectionEndsOnItsPatterns) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 2, 1);
    attach(resource(1, 1), a);
    attach(resource(1, 2), b);
    connect(a, b);
    // Slot n takes its id at 0x500040 + 2n and its text at 0x500041 + 2n. For slot 5 that is
    // 0x50004a and 0x50004b.
    auto slot = [](uint32_t n, int32_t id, const std::string& text) {
        return std::vector<Param>{Param::integer(0x500040 + 2 * n, id),
                                  Param::string(0x500041 + 2 * n, text)};
    };
    // Puts the same three zero-valued integers before the slot parameters in every request, except
    // the last case, which leaves them out.
    auto join = [](std::initializer_list<std::vector<Param>> parts) {
        std::vector<Param> all = {Param::integer(0x500035, 0), Param::integer(0x500036, 0),
                                  Param::integer(0x500034, 0)};
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Where a pattern matches, the matched slot's id is reported. The digits collected are all
    // those buffered up to the match, typed-ahead digits included.
    const struct {
        const char* name;
        std::vector<Param> request;
        std::string typedAhead;  // digits that arrive before the detection starts
        std::string sent;
        std::optional<int32_t> matched;  // nothing: the detection is still running
        std::string collected;
    } cases[] = {
        {"pound ends", join({slot(1, 1, "#")}), "", "123#", 1, "123#"},
        {"slot 5", join({slot(5, 5, "99")}), "", "1299", 5, "1299"},
        {"first pattern sent wins", join({slot(3, 3, "#"), slot(1, 1, "3#")}), "", "123#", 3,
         "123#"},
        {"later pattern matches first", join({slot(2, 2, "*9"), slot(4, 4, "#")}), "", "1*9", 2,
         "1*9"},
        {"typed ahead digits count", join({slot(1, 1, "#")}), "45", "#", 1, "45#"},
        {"no match keeps running", join({slot(1, 1, "#")}), "", "1234", std::nullopt, "1234"},
        {"no patterns never ends", join({}), "", "#", std::nullopt, "#"},
        {"text without id takes its slot", {Param::string(0x500047, "7")}, "", "77", 3, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int detAct = 0, sendAct = 0;
        // Typed-ahead digits go through ask, so they reach the buffer before the detection is
        // started.
        if (!c.typedAhead.empty())
            ask(kSignals, resource(1, 1), {Param::string(kPSignals, c.typedAhead)});
        send(kDetect, resource(1, 2), &detAct, c.request);
        send(kSignals, resource(1, 1), &sendAct, {Param::string(kPSignals, c.sent)});
        SentEvent done;
        // On a match, the detection's done event comes before the completion of the signals
        // request that caused it.
        if (c.matched) {
            done = expectNext(kDetectDone, &detAct);
            expectNext(0x109000, &sendAct);
            EXPECT_EQ(intOf(done, kPMatched), *c.matched);
        } else {
            // A detection that is still running has to be stopped. Its done event then has no
            // matched parameter, but it still carries the digits.
            expectNext(0x109000, &sendAct);
            int stopAct = 0;
            send(kDetectStop, resource(1, 2), &stopAct);
            done = expectNext(kDetectDone, &detAct);
            EXPECT_EQ(done.find(kPMatched), nullptr);
            expectNext(0x108003, &stopAct);
        }
        ASSERT_NE(done.find(kPDigits), nullptr);
        EXPECT_EQ(done.find(kPDigits)->text, c.collected);
        // Empties the far resource's digit buffer, so digits left from one case do not reach the
        // next case's detection.
        ask(kDigitFlush, resource(1, 2));
    }
}

// A digit reaching a resource ends a play or receive stream there that enabled barge-in.
TEST_F(TalVoice, DigitsBargeIn) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 1, 2);
    attach(resource(1, 1), a);
    attach(resource(1, 2), b);
    connect(a, b);
    VoiceModel::instance().putContent("c", pattern(100000, 6));
    // One byte every 50 ms keeps the play running until the digit comes.
    VoiceModel::instance().setSettings(
        {.playBlockSize = 1, .playInterval = std::chrono::milliseconds(50)});
    int playAct = 0, rxAct = 0, quietAct = 0;
    send(kPlay, resource(1, 2), &playAct, {Param::string(kPName, "c"), Param::byte(kPBargeIn, 1)});
    // The receive stream uses the same resource under mask 0x10, so a play and a receive stream
    // run side by side there.
    send(kRxStart, resource(1, 2, 0x10), &rxAct, {Param::byte(kPBargeIn, 1)});
    expectNext(kRxTrigger, &rxAct);
    send(kSignals, resource(1, 1), &quietAct, {Param::string(kPSignals, "5")});
    // One digit ends both operations that enabled barge-in. Each reports 1, and both done events
    // come before the signals completion.
    EXPECT_EQ(intOf(expectNext(kPlayDone, &playAct), kPBargeIn), 1);
    EXPECT_EQ(intOf(expectNext(kRxDone, &rxAct), kPBargeIn), 1);
    expectNext(0x109000, &quietAct);
    // Without barge-in a digit leaves the play running.
    send(kPlay, resource(1, 2), &playAct, {Param::string(kPName, "c")});
    ask(kSignals, resource(1, 1), {Param::string(kPSignals, "5")});
    // The signals ask has completed, so the digit has been delivered. The play without barge-in is
    // still the one running operation.
    EXPECT_EQ(VoiceModel::instance().runningOperations(), 1u);
    int stopAct = 0;
    send(kPlayStop, resource(1, 2), &stopAct);
    EXPECT_EQ(intOf(expectNext(kPlayDone, &playAct), kPBargeIn), 0);
    expectNext(0x106005, &stopAct);
}

TEST_F(TalVoice, TransmitParametersAreKeptPerResource) {
    // A resource never set reports coder 0, flush 0, VAD 0 and stream type 2.
    SentEvent defaults = ask(kTxGet, resource(1, 9));
    EXPECT_EQ(intOf(defaults, kPCoder), 0);
    EXPECT_EQ(intOf(defaults, kPFlush), 0);
    EXPECT_EQ(intOf(defaults, kPVad), 0);
    EXPECT_EQ(intOf(defaults, kPStreamType), 2);
    // Values sent as byte or as none-typed parameters are both stored, and they are read back as
    // byte type.
    ask(kTxSet, resource(1, 9),
        {Param::byte(kPCoder, 4), Param::none(kPFlush, 1), Param::none(kPVad, 3),
         Param::byte(kPStreamType, 1)});
    // Reading through the 0x10-mask handle gives back what was set through the default mask, so
    // the values belong to the resource, not to the handle.
    SentEvent got = ask(kTxGet, resource(1, 9, 0x10));
    const std::pair<uint32_t, int32_t> expected[] = {
        {kPCoder, 4}, {kPFlush, 1}, {kPVad, 3}, {kPStreamType, 1}};
    for (const auto& [id, value] : expected) {
        ASSERT_NE(got.find(id), nullptr);
        EXPECT_EQ(got.find(id)->type, uint32_t{TAL_TYPE_BYTE});
        EXPECT_EQ(got.find(id)->intValue, value);
    }
    // A text where a number belongs is not read as one.
    ask(kTxSet, resource(1, 9), {Param::string(kPCoder, "7")});
    EXPECT_EQ(intOf(ask(kTxGet, resource(1, 9)), kPCoder), 4);
    // Resource 8 was never set, so it still has the defaults.
    EXPECT_EQ(intOf(ask(kTxGet, resource(1, 8)), kPCoder), 0);
}

// TAL_Fini ends every operation and the timer: nothing leaks, recordings keep what they had, and
// the next TAL_Init starts clean.
TEST_F(TalVoice, FiniDropsRunningOperations) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(1, 1, 2);
    attach(resource(1, 1), a);
    attach(resource(1, 2), b);
    connect(a, b);
    VoiceModel::instance().putContent("c", pattern(100000, 6));
    VoiceModel::instance().setSettings(
        {.playBlockSize = 1, .playInterval = std::chrono::milliseconds(50)});
    int playAct = 0, rxAct = 0, recAct = 0, txAct = 0, detAct = 0;
    send(kRecord, resource(1, 2), &recAct, {Param::string(kPName, "kept")});
    send(kTxStart, resource(1, 2), &txAct);
    expectNext(0x107006, &txAct);
    send(kDetect, resource(1, 2), &detAct);
    // Resource 5 is joined to no line, so this play reaches no transmit stream but still counts as
    // running.
    send(kPlay, resource(1, 5), &playAct, {Param::string(kPName, "c")});  // plays into nothing
    send(kRxStart, resource(1, 1, 0x10), &rxAct);
    expectNext(kRxTrigger, &rxAct);
    send(kRxData, resource(1, 1), &rxAct, {Param::byteArray(kPData, {1, 2})});
    expectNext(kTxData, &txAct);
    expectNext(kRxAsk, &rxAct);
    // A poll of 5000 ms leaves a timer pending when TAL_Fini runs.
    send(kRxData, resource(1, 1), &rxAct, {Param::integer(kPPoll, 5000)});  // a poll left pending
    // The flush completion is a barrier: once it has come, the board has taken every request sent
    // before it, so the count of five running operations (record, transmit, detection, play and
    // receive stream) is settled.
    ask(kDigitFlush, resource(1, 3));  // the board has taken everything sent before
    EXPECT_EQ(VoiceModel::instance().runningOperations(), 5u);

    TAL_Fini();
    EXPECT_EQ(VoiceModel::instance().runningOperations(), 0u);
    // The recording keeps the two bytes that reached R2 before TAL_Fini ended it.
    EXPECT_EQ(VoiceModel::instance().content("kept"), (std::vector<uint8_t>{1, 2}));
    ASSERT_EQ(TAL_Init(), TAL_OK);
    EXPECT_EQ(VoiceModel::instance().runningOperations(), 0u);
    // After the new TAL_Init, no event is left over from before, including from the pending poll.
    expectQuiet();
}

}  // namespace
