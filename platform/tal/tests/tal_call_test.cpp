// Calls on the virtual board, through the TAL C API as a host library would place them: the number
// plan, a call offered and answered, calls that fail with their causes, drops from either side,
// blind transfer, call information, channel state and network parameter, the notifications the
// board face injects, and the timer behind the no-answer timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BoardTimer.h"
#include "CallModel.h"
#include "WalkParams.h"
#include "hardware/Description.h"
#include "tal/BoardSide.h"
#include "tal/VirtualBoard.h"
#include "tal/tal.h"

using namespace std::chrono_literals;
using tal::BoardSide;
using tal::CallModel;
using tal::CallState;
using tal::Param;
using tal::SentEvent;
using taltest::walkEvent;

namespace {

// Hang guard only: every wait below ends long before it when the code works.
constexpr uint32_t kGuardMs = 20000;

// Request ids.
constexpr uint32_t kAccept = 0x5000, kAnswer = 0x5002, kDisableInbound = 0x5004, kDrop = 0x5005,
                   kEnableInbound = 0x5006, kCallInfo = 0x5007, kGetChState = 0x5008,
                   kGetParams = 0x5009, kMakeCall = 0x500b, kSetChState = 0x500e,
                   kSetParams = 0x500f, kTransfer = 0x5011;
// Notification ids.
constexpr uint32_t kAlerting = 0x205000, kBlocked = 0x205001, kOffered = 0x205002,
                   kDialing = 0x205003, kDisconnect = 0x205004, kMediaDetect = 0x205006,
                   kProceeding = 0x205007, kUnblocked = 0x205008;

// Line handles are built with mask 0; the number-plan test shows the mask does not change which
// line a handle names.
TAL_HANDLE line(uint32_t board, uint32_t span, uint32_t channel) {
    return TAL_Handle_Create(TAL_HT_LINE, board, span, 0, channel);
}

// Distinct ACT values; only their identity matters.
void* act(uintptr_t n) {
    // act(n) is 0x1000 + 16·n, so act(2) is 0x1020; these values are only compared, never
    // dereferenced.
    return reinterpret_cast<void*>(0x1000 + n * 16);
}

// Each test starts from TAL_Init on a reset board and ends with TAL_Fini. The no-answer timeout is
// set back to its default on both ends, because several tests shorten it on the instance() every
// test shares.
class TalCalls : public ::testing::Test {
  public:
    void SetUp() override {
        // Removed before TAL_Init so the environment cannot change the setup; the number-plan test
        // relies on the default machine.
        unsetenv("TARNWICK_HARDWARE");
        board().reset();
        events0 = board().liveEvents();
        ASSERT_EQ(TAL_Init(), TAL_OK);
        model().setNoAnswerTimeout(CallModel::kDefaultNoAnswerTimeout);
    }
    void TearDown() override {
        TAL_Fini();
        model().setNoAnswerTimeout(CallModel::kDefaultNoAnswerTimeout);
        board().reset();
        tal::VirtualBoard::instance().clearHandlers();
        EXPECT_EQ(board().liveEvents(), events0) << "events leaked";
    }
    static BoardSide& board() { return BoardSide::instance(); }
    static CallModel& model() { return CallModel::instance(); }

    // Sends a request with parameters (scalars, strings) through the C API.
    static void send(uint32_t id, TAL_HANDLE handle, void* token,
                     const std::vector<Param>& params = {}) {
        TAL_EVENT ev = TAL_Event_Create(id);
        ASSERT_NE(ev, 0u);
        TAL_Event_SetACT(ev, token);
        TAL_Event_SetHandle(ev, handle);
        // One cursor threads through every SetParameter call, appending the parameters in the
        // order given.
        uint32_t cursor = 0;
        for (const Param& p : params) {
            // Strings travel as a pointer to their text, which stays valid because params outlives
            // the call. Every other type passes its intValue, so array and list Params cannot be
            // sent with this helper.
            const intptr_t value = p.type == TAL_TYPE_STRING
                                       ? reinterpret_cast<intptr_t>(p.text.c_str())
                                       : static_cast<intptr_t>(p.intValue);
            // An ASSERT in a void helper returns only from send. The calling test carries on, and
            // its next expectNext then fails on the missing answer.
            ASSERT_EQ(TAL_Event_SetParameter(ev, &cursor, p.id, p.type, 0, value), TAL_OK);
        }
        ASSERT_EQ(TAL_SendEvent(ev), TAL_OK);
    }

    // The next delivered event, read back and destroyed.
    static SentEvent receive() {
        SentEvent got;
        TAL_EVENT ev = 0;
        const int result = TAL_WaitEvent(kGuardMs, &ev);
        EXPECT_EQ(result, TAL_OK);
        if (result != TAL_OK) return got;
        got.id = TAL_Event_GetID(ev);
        got.handle = TAL_Event_GetHandle(ev);
        got.handleFields = tal::decodeHandle(got.handle);
        got.act = TAL_Event_GetACT(ev);
        got.params = walkEvent(ev);
        // The destroy result is not checked here; TearDown's leak count still catches an event
        // left alive.
        TAL_Event_Destroy(ev);
        return got;
    }

    // Nothing more is delivered within `quiet`.
    static void expectNothingWithin(std::chrono::milliseconds quiet) {
        TAL_EVENT ev = 0;
        // The wait lasts the quiet window in milliseconds, and a timeout is the pass.
        const int result = TAL_WaitEvent(static_cast<uint32_t>(quiet.count()), &ev);
        EXPECT_EQ(result, TAL_ERR_TIMEOUT);
        // A stray event is described (without its parameters) and destroyed, so it fails the test
        // without leaking.
        if (result == TAL_OK) {
            SentEvent got;
            got.id = TAL_Event_GetID(ev);
            got.handle = TAL_Event_GetHandle(ev);
            got.handleFields = tal::decodeHandle(got.handle);
            got.act = TAL_Event_GetACT(ev);
            ADD_FAILURE() << "unexpected " << tal::describe(got);
            TAL_Event_Destroy(ev);
        }
    }

    // The next event must be `id` on `handle` with `token`; returns it for further checks.
    static SentEvent expectNext(uint32_t id, TAL_HANDLE handle, void* token = nullptr) {
        SentEvent got = receive();
        // Printed in hex to match describe.
        EXPECT_EQ(got.id, id) << std::hex << "0x" << id << " expected, got " << tal::describe(got);
        EXPECT_EQ(got.handle, handle) << tal::describe(got);
        EXPECT_EQ(got.act, token) << tal::describe(got);
        return got;
    }

    static void expectCause(const SentEvent& disconnect, int32_t cause) {
        // Causes travel in 0x500018 and must come back as an int. The drop cases show that a byte
        // or a text given there is not read.
        const Param* p = disconnect.find(0x500018);
        ASSERT_NE(p, nullptr) << tal::describe(disconnect);
        EXPECT_EQ(p->type, uint32_t{TAL_TYPE_INT});
        EXPECT_EQ(p->intValue, cause);
    }

    static void enableInbound(TAL_HANDLE h) {
        send(kEnableInbound, h, act(900));
        // Each enable is answered under act(900), and only that completion is awaited.
        expectNext(0x105006, h, act(900));
    }

    // h must be a known line, because the pointer from line() is dereferenced at once.
    static std::string numberOf(TAL_HANDLE h) { return model().line(h)->number; }

    static std::vector<Param> dial(const std::string& number, const std::string& callerId = {}) {
        // The dialled number goes first and the caller id only when given, followed by four fixed
        // zero-valued parameters.
        std::vector<Param> params{Param::string(0x50001c, number)};
        if (!callerId.empty()) params.push_back(Param::string(0x50001b, callerId));
        params.push_back(Param::byte(0x50001d, 0));
        params.push_back(Param::byte(0x50001e, 0));
        params.push_back(Param::byte(0x500019, 0));
        params.push_back(Param::integer(0x50001a, 0));
        return params;
    }

    // A calls B (inbound enabled first) until B is offered the call and A hears it ring.
    void ring(TAL_HANDLE a, TAL_HANDLE b, void* makeCallAct, const std::string& callerId = {}) {
        enableInbound(b);
        // Dials numberOf(b), so the call follows whatever plan is installed.
        send(kMakeCall, a, makeCallAct, dial(numberOf(b), callerId));
        // The order the tests rely on: dialing on A, the offer on B, then proceeding and alerting
        // on A, none with an ACT. The make call itself stays open until it is answered or fails.
        expectNext(kDialing, a);
        expectNext(kOffered, b);
        expectNext(kProceeding, a);
        expectNext(kAlerting, a);
    }

    // A calls B and B answers.
    void connect(TAL_HANDLE a, TAL_HANDLE b, void* makeCallAct) {
        ring(a, b, makeCallAct);
        send(kAnswer, b, act(901));
        expectNext(0x105002, b, act(901));
        // The make call completes only once B answers, and it completes under A's ACT.
        const SentEvent done = expectNext(0x10500b, a, makeCallAct);
        EXPECT_NE(done.find(0x500024), nullptr) << "an answered call carries its call progress";
    }

    std::size_t events0 = 0;
};

// ------------------------------------------------------------------------------------------------
// Number plan

TEST_F(TalCalls, EveryLineOfTheDefaultMachineHasItsNumber) {
    // Each case pairs a number with its line; "202017", for example, names board 1, span 2,
    // channel 17. Every listed line must start idle with inbound disabled.
    const struct {
        const char* number;
        TAL_HANDLE line;
    } cases[] = {
        {"201001", line(1, 1, 1)}, {"201030", line(1, 1, 30)}, {"202017", line(1, 2, 17)},
        {"501001", line(2, 1, 1)}, {"504024", line(2, 4, 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(model().lineForNumber(c.number), c.line);
        ASSERT_TRUE(model().line(c.line));
        EXPECT_EQ(model().line(c.line)->number, c.number);
        EXPECT_EQ(model().line(c.line)->state, CallState::Idle);
        EXPECT_FALSE(model().line(c.line)->inboundEnabled);
    }
    // Numbers right beside the plan: channel 31 after channel 30, span 3 on board 1, span 5 on
    // board 2, a five-digit number, and the empty string.
    for (const char* unknown : {"", "201031", "203001", "505001", "20100"}) {
        EXPECT_FALSE(model().lineForNumber(unknown)) << unknown;
    }
    EXPECT_FALSE(model().line(line(1, 1, 31)));
    EXPECT_FALSE(model().line(TAL_Handle_Create(TAL_HT_SPAN, 1, 1, 0, 1))) << "a span is no line";
    EXPECT_EQ(model().line(TAL_Handle_Create(TAL_HT_LINE, 1, 1, 0x10, 1))->number, "201001")
        << "the mask is not part of a line's identity";
}

TEST_F(TalCalls, ADescriptionMayGiveNumbersOfItsOwn) {
    // One module with three channels and two numbers. Channels 1 and 2 take the numbers in order,
    // and channel 3, left without one, is expected under "901003". The module's number 9 does not
    // show in the handles, which still name board 1.
    hw::Description d = hw::parse(R"({"modules": [
        {"number": 9, "serialNumber": "1", "product": "p",
         "trunks": [{"type": "T1", "channels": 3, "numbers": ["5550100", "5550101"]}]}]})",
                                  "numbers.json");
    // install replaces the whole plan, so the default numbers stop resolving.
    model().install(d);
    EXPECT_EQ(model().lineForNumber("5550100"), line(1, 1, 1));
    EXPECT_EQ(model().lineForNumber("5550101"), line(1, 1, 2));
    EXPECT_EQ(model().lineForNumber("901003"), line(1, 1, 3));
    EXPECT_FALSE(model().lineForNumber("201001")) << "the lines of the earlier install are gone";

    enableInbound(line(1, 1, 2));
    // No caller id is dialled here, so the offer carries the caller's own number.
    send(kMakeCall, line(1, 1, 3), act(1), dial("5550101"));
    expectNext(kDialing, line(1, 1, 3));
    const SentEvent offered = expectNext(kOffered, line(1, 1, 2));
    ASSERT_NE(offered.find(0x500016), nullptr);
    EXPECT_EQ(offered.find(0x500016)->text, "901003") << "no caller id sent: the caller's number";
    EXPECT_EQ(offered.find(0x500017)->text, "5550101");
}

// ------------------------------------------------------------------------------------------------
// A call from offer to drop

TEST_F(TalCalls, ACallIsOfferedAnsweredAndDroppedWithEveryLineStateOnTheWay) {
    const TAL_HANDLE a = line(1, 1, 3), b = line(2, 2, 7);
    enableInbound(b);
    EXPECT_TRUE(model().line(b)->inboundEnabled);

    send(kMakeCall, a, act(1), dial("502007", "5550100"));
    expectNext(kDialing, a);
    const SentEvent offered = expectNext(kOffered, b);
    // An offer carries exactly two parameters: the caller id given in dial, then the dialled
    // number.
    ASSERT_EQ(offered.params.size(), 2u) << tal::describe(offered);
    EXPECT_EQ(offered.params[0].id, 0x500016u);
    EXPECT_EQ(offered.params[0].type, uint32_t{TAL_TYPE_STRING});
    EXPECT_EQ(offered.params[0].text, "5550100");
    EXPECT_EQ(offered.params[1].id, 0x500017u);
    EXPECT_EQ(offered.params[1].text, "502007");
    expectNext(kProceeding, a);
    expectNext(kAlerting, a);
    EXPECT_EQ(model().line(a)->state, CallState::Alerting);
    EXPECT_EQ(model().line(b)->state, CallState::Offered);
    EXPECT_EQ(model().line(b)->peer, a);
    EXPECT_FALSE(model().farLine(a)) << "not connected yet";

    // Call information on both sides: the caller id and the dialled number of the call.
    for (TAL_HANDLE h : {a, b}) {
        // Both sides report the same call information while the call rings.
        send(kCallInfo, h, act(2));
        const SentEvent info = expectNext(0x105007, h, act(2));
        ASSERT_NE(info.find(0x500016), nullptr);
        EXPECT_EQ(info.find(0x500016)->text, "5550100");
        EXPECT_EQ(info.find(0x500017)->text, "502007");
    }

    // Accepting gets its own completion but leaves the called line alerting, and nothing reaches
    // the caller.
    send(kAccept, b, act(3));
    expectNext(0x105000, b, act(3));
    EXPECT_EQ(model().line(b)->state, CallState::Alerting);

    send(kAnswer, b, act(4));
    expectNext(0x105002, b, act(4));
    // The make call, open since dialing, completes only now, with the call-progress parameter
    // 0x500024 as an int.
    const SentEvent done = expectNext(0x10500b, a, act(1));
    ASSERT_NE(done.find(0x500024), nullptr);
    EXPECT_EQ(done.find(0x500024)->type, uint32_t{TAL_TYPE_INT});
    EXPECT_EQ(model().line(a)->state, CallState::Connected);
    EXPECT_EQ(model().line(b)->state, CallState::Connected);
    EXPECT_EQ(model().farLine(a), b);
    EXPECT_EQ(model().farLine(b), a);

    // The cause given to the drop, 17, reaches the peer's disconnect unchanged. The dropping side
    // gets only the drop's completion.
    send(kDrop, a, act(5), {Param::integer(0x500018, 17)});
    expectNext(0x105005, a, act(5));
    expectCause(expectNext(kDisconnect, b), 17);
    EXPECT_TRUE(model().busyLines().empty());
    EXPECT_FALSE(model().farLine(a));
    send(kCallInfo, b, act(6));
    EXPECT_TRUE(expectNext(0x105007, b, act(6)).params.empty()) << "no call, no call information";
    expectNothingWithin(50ms);
}

TEST_F(TalCalls, ADropCarriesItsCauseToThePeerWhicheverSideDrops) {
    const TAL_HANDLE a = line(1, 2, 1), b = line(2, 1, 1);
    const struct {
        bool callerDrops;
        std::vector<Param> cause;
        int32_t expected;
    } cases[] = {
        {true, {Param::integer(0x500018, 1)}, 1},
        {true, {Param::integer(0x500018, 21)}, 21},
        {false, {Param::integer(0x500018, 18)}, 18},
        {false, {Param::integer(0x500018, 0)}, 0},
        {true, {}, 16},                               // no cause: normal clearing
        {false, {Param::byte(0x500018, 17)}, 16},     // a cause of another type is not read
        {true, {Param::string(0x500018, "17")}, 16},  // nor a text
    };
    // Each round uses two ACTs: connect takes act(n) and the drop takes act(n + 1).
    uintptr_t n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "caller drops " << c.callerDrops << " expected " << c.expected);
        // Every case connects a fresh call on the same two lines, so the previous drop must have
        // left both lines idle.
        connect(a, b, act(n++));
        const TAL_HANDLE dropper = c.callerDrops ? a : b;
        send(kDrop, dropper, act(n), c.cause);
        expectNext(0x105005, dropper, act(n++));
        expectCause(expectNext(kDisconnect, c.callerDrops ? b : a), c.expected);
        EXPECT_TRUE(model().busyLines().empty());
    }
}

// ------------------------------------------------------------------------------------------------
// Calls that cannot be placed: the make call completes without call progress, then the caller is
// disconnected with the cause.

struct FailedCall {
    // setup puts the lines into the failing state before dialing, number picks what A dials from
    // the two handles, and cause is the disconnect cause A must receive.
    const char* name;
    std::function<void(TAL_HANDLE a, TAL_HANDLE b)> setup;
    std::function<std::string(TAL_HANDLE a, TAL_HANDLE b)> number;
    int32_t cause;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const FailedCall& c, std::ostream* out) {
    *out << c.name;
}

class TalFailedCalls : public TalCalls, public ::testing::WithParamInterface<FailedCall> {};

TEST_P(TalFailedCalls, CompleteWithoutCallProgressThenDisconnectTheCaller) {
    const FailedCall& c = GetParam();
    const TAL_HANDLE a = line(1, 1, 1), b = line(2, 3, 5);
    enableInbound(b);
    // setup runs after B's inbound is enabled, so InboundDisabled has to turn it off again.
    c.setup(a, b);
    send(kMakeCall, a, act(1), dial(c.number(a, b), "5550100"));
    expectNext(kDialing, a);
    // The make call completes right after dialing, with no offer, proceeding or alerting in
    // between, and it carries no call progress.
    const SentEvent done = expectNext(0x10500b, a, act(1));
    EXPECT_EQ(done.find(0x500024), nullptr) << tal::describe(done);
    // A is then disconnected with the case's cause and left idle.
    expectCause(expectNext(kDisconnect, a), c.cause);
    EXPECT_EQ(model().line(a)->state, CallState::Idle);
    expectNothingWithin(20ms);
}

// The setup for cases that need nothing beforehand.
void none(TAL_HANDLE, TAL_HANDLE) {}
std::string bsNumber(TAL_HANDLE, TAL_HANDLE b) {
    return CallModel::instance().line(b)->number;
}

// The last argument names each instance after its case, so gtest shows, for example,
// Causes/TalFailedCalls.CompleteWithoutCallProgressThenDisconnectTheCaller/OwnNumber.
INSTANTIATE_TEST_SUITE_P(
    Causes, TalFailedCalls,
    ::testing::Values(
        FailedCall{"UnknownNumber", none, [](TAL_HANDLE, TAL_HANDLE) { return std::string("999"); },
                   1},
        FailedCall{"NoNumber", none, [](TAL_HANDLE, TAL_HANDLE) { return std::string(); }, 1},
        FailedCall{"OwnNumber", none,
                   [](TAL_HANDLE a, TAL_HANDLE) { return CallModel::instance().line(a)->number; },
                   17},
        FailedCall{"InboundDisabled",
                   [](TAL_HANDLE, TAL_HANDLE b) {
                       // send and expectNext are static, so the setup lambdas can call them
                       // without a fixture.
                       TalCalls::send(kDisableInbound, b, act(50));
                       TalCalls::expectNext(0x105004, b, act(50));
                   },
                   bsNumber, 21},
        FailedCall{"CalledLineBlocked",
                   [](TAL_HANDLE, TAL_HANDLE b) {
                       // setBlocked answers true for a known line and injects a blocked
                       // notification, which must be drained before dialing.
                       ASSERT_TRUE(CallModel::instance().setBlocked(b, true));
                       TalCalls::expectNext(kBlocked, b);
                   },
                   bsNumber, 27},
        FailedCall{"CallingLineBlocked",
                   [](TAL_HANDLE a, TAL_HANDLE) {
                       ASSERT_TRUE(CallModel::instance().setBlocked(a, true));
                       TalCalls::expectNext(kBlocked, a);
                   },
                   bsNumber, 27}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TalCalls, ACallToABusyLineFailsWithUserBusyAndLeavesTheOtherCallAlone) {
    const TAL_HANDLE a = line(1, 1, 1), b = line(2, 1, 1), c = line(1, 1, 2);
    connect(a, b, act(1));
    // C dials B while B is in a call. C gets cause 17, and the call between A and B stays
    // untouched.
    send(kMakeCall, c, act(2), dial(numberOf(b)));
    expectNext(kDialing, c);
    EXPECT_EQ(expectNext(0x10500b, c, act(2)).find(0x500024), nullptr);
    expectCause(expectNext(kDisconnect, c), 17);
    EXPECT_EQ(model().farLine(b), a);

    // A line already in a call only gets its make call completed.
    send(kMakeCall, a, act(3), dial(numberOf(c)));
    // No dialing notification comes before this completion and no disconnect follows it; A keeps B
    // as its far line.
    EXPECT_EQ(expectNext(0x10500b, a, act(3)).find(0x500024), nullptr);
    EXPECT_EQ(model().farLine(a), b);
    expectNothingWithin(20ms);
}

TEST_F(TalCalls, ACallNotAnsweredInTimeEndsWithNoUserRespondingOnTheTimerNotTheBoardThread) {
    const TAL_HANDLE a = line(1, 1, 4), b = line(2, 1, 4);
    // Shortened so that the ringing call ends by timeout within the test.
    model().setNoAnswerTimeout(150ms);
    ring(a, b, act(1));

    // The board keeps answering while the call rings.
    send(kGetChState, a, act(2));
    // A channel-state request is still answered while the timeout is pending, so the board is not
    // held up waiting out the timer.
    expectNext(0x105008, a, act(2));

    // On the timeout, the make call completes without progress, then A is disconnected with 18 and
    // B with 16, in that order.
    EXPECT_EQ(expectNext(0x10500b, a, act(1)).find(0x500024), nullptr);
    expectCause(expectNext(kDisconnect, a), 18);
    expectCause(expectNext(kDisconnect, b), 16);
    EXPECT_TRUE(model().busyLines().empty());

    // Answering afterwards finds nothing to answer.
    send(kAnswer, b, act(3));
    // After the timeout B has no call, so the answer only gets its completion.
    expectNext(0x105002, b, act(3));
    expectNothingWithin(50ms);
}

TEST_F(TalCalls, AnAnsweredOrDroppedCallIsNotEndedByItsTimeoutLater) {
    const TAL_HANDLE a = line(1, 1, 5), b = line(2, 1, 5), c = line(1, 1, 6), d = line(2, 1, 6);
    // Both calls would run into this 100 ms timeout unless they are answered or dropped first.
    model().setNoAnswerTimeout(100ms);
    connect(a, b, act(1));
    ring(c, d, act(2));
    send(kDrop, c, act(3));  // the caller gives up first: its make call ends before its drop
    EXPECT_EQ(expectNext(0x10500b, c, act(2)).find(0x500024), nullptr);
    expectNext(0x105005, c, act(3));
    expectCause(expectNext(kDisconnect, d), 16);
    // Neither timeout may act, nor may anything carry the make call's ACT any more.
    expectNothingWithin(300ms);
    EXPECT_EQ(model().farLine(a), b);
}

TEST_F(TalCalls, TheCalledSideRejectsAnOfferedCallByDroppingIt) {
    const TAL_HANDLE a = line(1, 2, 9), b = line(2, 4, 9);
    ring(a, b, act(1));
    // B rejects with cause 21; A's make call then completes without progress and A hears 21.
    send(kDrop, b, act(2), {Param::integer(0x500018, 21)});
    expectNext(0x105005, b, act(2));
    EXPECT_EQ(expectNext(0x10500b, a, act(1)).find(0x500024), nullptr);
    expectCause(expectNext(kDisconnect, a), 21);
    EXPECT_TRUE(model().busyLines().empty());
}

TEST_F(TalCalls, AnAnswerRacingTheTimeoutEndsTheMakeCallExactlyOnce) {
    const TAL_HANDLE a = line(1, 1, 7), b = line(2, 1, 7);
    enableInbound(b);
    // A 1 ms timeout makes the answer and the timer race in every round.
    model().setNoAnswerTimeout(1ms);
    for (uintptr_t round = 0; round < 40; ++round) {
        send(kMakeCall, a, act(round), dial(numberOf(b)));
        send(kAnswer, b, act(1000 + round));
        // Whatever wins, the make call completes once: with call progress when answered first,
        // without it (then disconnects) when the timeout came first.
        int completions = 0;
        bool answered = false;
        // Timeout first: the answer's completion arrives after the make call completed, so
        // completions is 1. Answer first: the make call's completion with progress comes last. An
        // id of 0 means receive failed, and the round ends instead of looping.
        while (true) {
            const SentEvent got = receive();
            if (got.id == 0x10500b) {
                ++completions;
                EXPECT_EQ(got.act, act(round));
                answered = got.find(0x500024) != nullptr;
            }
            if (got.id == 0x105002) {
                EXPECT_EQ(got.act, act(1000 + round));
            }
            // Timeout first: completion, both disconnects, then the answer finds nothing to
            // answer. Answer first: the answer's completion, then the make call's, last.
            if (got.id == 0x105002 && completions == 1) break;
            if (got.id == 0x10500b && answered) break;
            if (got.id == 0) break;
        }
        EXPECT_EQ(completions, 1);
        // Only an answered call is still up and needs dropping; a timed-out one has already left
        // both lines idle.
        if (answered) {
            send(kDrop, a, act(2000 + round));
            expectNext(0x105005, a, act(2000 + round));
            expectNext(kDisconnect, b);
        }
        // The ASSERT stops the loop at the first round that leaves a line busy.
        ASSERT_TRUE(model().busyLines().empty()) << "round " << round;
    }
    expectNothingWithin(20ms);
}

// ------------------------------------------------------------------------------------------------
// Blind transfer

TEST_F(TalCalls, ABlindTransferCompletesDisconnectsTheTransferrerAndOffersTheCallOn) {
    const TAL_HANDLE a = line(1, 1, 10), b = line(2, 1, 10), c = line(2, 2, 10);
    connect(a, b, act(1));
    enableInbound(c);
    // The transfer's caller id, 5559999, becomes the caller id of the new offer.
    send(kTransfer, b, act(2), dial(numberOf(c), "5559999"));
    expectNext(0x105010, b, act(2));
    // The transfer completes, then B, the transferrer, is disconnected with 16 before C is offered
    // the call.
    expectCause(expectNext(kDisconnect, b), 16);
    const SentEvent offered = expectNext(kOffered, c);
    EXPECT_EQ(offered.find(0x500016)->text, "5559999");
    EXPECT_EQ(offered.find(0x500017)->text, numberOf(c));
    // A, the party left on the call, hears proceeding and alerting again, with no ACT.
    expectNext(kProceeding, a);
    expectNext(kAlerting, a);

    send(kAnswer, c, act(3));
    expectNext(0x105002, c, act(3));
    // After C answers, A and C are each other's far line and B is idle.
    EXPECT_EQ(model().farLine(a), c);
    EXPECT_EQ(model().farLine(c), a);
    EXPECT_EQ(model().line(b)->state, CallState::Idle);
    expectNothingWithin(20ms);  // A's make call completed long ago: nothing more carries its ACT
}

TEST_F(TalCalls, ABlindTransferToNowhereStillCompletesAndTheStayingPartyHearsWhy) {
    const TAL_HANDLE a = line(1, 1, 11), b = line(2, 1, 11);
    connect(a, b, act(1));
    send(kTransfer, b, act(2), dial("12345"));
    expectNext(0x105010, b, act(2));
    expectCause(expectNext(kDisconnect, b), 16);
    // An unknown target ends A's call with cause 1, the same cause the UnknownNumber case gets.
    expectCause(expectNext(kDisconnect, a), 1);
    EXPECT_TRUE(model().busyLines().empty());

    // A line without a connected call: the transfer only completes.
    send(kTransfer, a, act(3), dial(numberOf(b)));
    expectNext(0x105010, a, act(3));
    expectNothingWithin(20ms);
}

// ------------------------------------------------------------------------------------------------
// Settings per line

TEST_F(TalCalls, ChannelStateAndNetworkParameterAreKeptPerLineAndReadBack) {
    const TAL_HANDLE a = line(1, 1, 12), b = line(1, 1, 13);
    // Each step sends one setting and then reads both settings back; channelState and network are
    // what the reads must show after that step.
    const struct {
        Param given;
        uint8_t channelState;
        int32_t network;
    } steps[] = {
        {Param::byte(0x500021, 2), 2, 0},
        {Param::byte(0x500021, 9), 9, 0},     // the board keeps the byte it was given
        {Param::integer(0x500021, 3), 9, 0},  // another type is not read
        {Param::integer(0x50001a, -7), 9, -7},
        {Param::byte(0x50001a, 5), 9, -7},
    };
    uintptr_t n = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(tal::describe(step.given));
        // Channel-state parameters go with kSetChState, and the network parameter goes with
        // kSetParams.
        const uint32_t request = step.given.id == 0x500021 ? kSetChState : kSetParams;
        send(request, a, act(n), {step.given});
        // The completion id is the request plus 0x100000, so 0x500e gives 0x10500e.
        expectNext(request + 0x100000, a, act(n++));

        send(kGetChState, a, act(n));
        const SentEvent state = expectNext(0x105008, a, act(n++));
        ASSERT_NE(state.find(0x500021), nullptr);
        EXPECT_EQ(state.find(0x500021)->type, uint32_t{TAL_TYPE_BYTE});
        // The byte read back is the last byte given; the int-typed step leaves it at 9.
        EXPECT_EQ(state.find(0x500021)->intValue, step.channelState);

        send(kGetParams, a, act(n));
        const SentEvent params = expectNext(0x105009, a, act(n++));
        ASSERT_NE(params.find(0x50001a), nullptr);
        EXPECT_EQ(params.find(0x50001a)->type, uint32_t{TAL_TYPE_INT});
        // Likewise, the byte-typed step leaves the network parameter at -7.
        EXPECT_EQ(params.find(0x50001a)->intValue, step.network);
    }
    // Line b was never set, so both of its fields stay 0.
    EXPECT_EQ(model().line(b)->channelState, 0) << "another line keeps its own";
    EXPECT_EQ(model().line(b)->networkParameter, 0);
}

TEST_F(TalCalls, EveryRequestIsAnsweredWithItsOwnHandleAndActAlsoForNoLine) {
    // Board 3 has no lines in the default plan, a span handle is no line, and the third entry is
    // handle 0.
    const TAL_HANDLE nowhere[] = {line(3, 1, 1), TAL_Handle_Create(TAL_HT_SPAN, 1, 1, 0, 0), 0};
    const struct {
        uint32_t request;
        uint32_t completion;
    } cases[] = {
        {kAccept, 0x105000},     {kAnswer, 0x105002},        {kDisableInbound, 0x105004},
        {kDrop, 0x105005},       {kEnableInbound, 0x105006}, {kCallInfo, 0x105007},
        {kGetChState, 0x105008}, {kGetParams, 0x105009},     {kMakeCall, 0x10500b},
        {kSetChState, 0x10500e}, {kSetParams, 0x10500f},     {kTransfer, 0x105010},
    };
    uintptr_t n = 1;
    for (const TAL_HANDLE h : nowhere) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.request << " on " << h);
            // Every request, make call and drop included, must be answered with no parameters and
            // nothing else.
            send(c.request, h, act(n));
            const SentEvent answer = expectNext(c.completion, h, act(n++));
            EXPECT_TRUE(answer.params.empty()) << tal::describe(answer);
        }
    }
    expectNothingWithin(20ms);
}

// ------------------------------------------------------------------------------------------------
// What the board face injects

TEST_F(TalCalls, TheBoardFaceInjectsBlockingMediaDetectionAndTheNetworkEndingACall) {
    const TAL_HANDLE a = line(1, 2, 20), b = line(2, 2, 20);
    // setBlocked injects the notification itself and updates the line's blocked flag.
    ASSERT_TRUE(model().setBlocked(a, true));
    expectNext(kBlocked, a);
    EXPECT_TRUE(model().line(a)->blocked);
    ASSERT_TRUE(model().setBlocked(a, false));
    expectNext(kUnblocked, a);
    EXPECT_FALSE(model().line(a)->blocked);

    for (const uint8_t code : {uint8_t{1}, uint8_t{5}, uint8_t{9}}) {
        // The detected code travels as a byte in 0x500019.
        ASSERT_TRUE(model().detectMedia(a, code));
        const SentEvent got = expectNext(kMediaDetect, a);
        ASSERT_NE(got.find(0x500019), nullptr);
        EXPECT_EQ(got.find(0x500019)->type, uint32_t{TAL_TYPE_BYTE});
        EXPECT_EQ(got.find(0x500019)->intValue, code);
    }

    // With no call on A, clearCall does nothing and returns false.
    EXPECT_FALSE(model().clearCall(a, 27)) << "no call to end";
    ring(a, b, act(1));
    // Clearing from B's side: B hears 27 first. Then A's still-open make call completes without
    // progress, and A is disconnected with the same cause.
    ASSERT_TRUE(model().clearCall(b, 27));
    expectCause(expectNext(kDisconnect, b), 27);
    EXPECT_EQ(expectNext(0x10500b, a, act(1)).find(0x500024), nullptr);
    expectCause(expectNext(kDisconnect, a), 27);

    // Board 9 is not in the plan, so every injection reports false and delivers nothing.
    const TAL_HANDLE nowhere = line(9, 1, 1);
    EXPECT_FALSE(model().setBlocked(nowhere, true));
    EXPECT_FALSE(model().detectMedia(nowhere, 1));
    EXPECT_FALSE(model().clearCall(nowhere, 16));
    expectNothingWithin(20ms);
}

TEST_F(TalCalls, FiniStopsARingingCallsTimerAndNothingIsDeliveredAfterwards) {
    const TAL_HANDLE a = line(1, 1, 21), b = line(2, 1, 21);
    // The 200 ms timer armed by ring() must not deliver after Fini; the 300 ms sleep outlasts it.
    model().setNoAnswerTimeout(200ms);
    ring(a, b, act(1));
    TAL_Fini();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board().pendingDelivered(), 0u);

    // A new life starts with every line idle.
    ASSERT_EQ(TAL_Init(), TAL_OK);
    // TAL_Init starts again with every line idle, so ringing the same two lines works again.
    EXPECT_TRUE(model().busyLines().empty());
    ring(a, b, act(2));
    send(kAnswer, b, act(3));
    expectNext(0x105002, b, act(3));
    expectNext(0x10500b, a, act(2));
}

// Queries are safe while the board and the timer change the state: the voice model asks for the
// far line from its own thread.
TEST_F(TalCalls, TheFarLineCanBeAskedFromAnyThreadWhileCallsComeAndGo) {
    const TAL_HANDLE a = line(1, 1, 22), b = line(2, 1, 22);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    // The asker reads farLine in a tight loop while calls connect and drop. The only allowed
    // answers are empty or b.
    std::thread asker([&] {
        while (!done.load()) {
            const auto far = model().farLine(a);
            if (far && *far != b) ++wrong;
        }
    });
    enableInbound(b);
    for (uintptr_t round = 0; round < 30; ++round) {
        send(kMakeCall, a, act(round), dial(numberOf(b)));
        send(kAnswer, b, act(100 + round));
        send(kDrop, b, act(200 + round));
        // Eight events per round: dialing, offer, proceeding and alerting; the answer's and the
        // make call's completions; then the drop's completion and A's disconnect.
        for (int i = 0; i < 8; ++i) receive();
    }
    done = true;
    asker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(model().busyLines().empty());
}

// ------------------------------------------------------------------------------------------------
// The board's timer

TEST(BoardTimer, RunsTasksInDueOrderAndTasksMayScheduleMore) {
    tal::BoardTimer timer;
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> ran{0};
    auto note = [&](int n) {
        std::lock_guard lock(mu);
        order.push_back(n);
        ++ran;
    };
    // Far enough behind the others that a loaded machine running task 1 late keeps the order.
    ASSERT_TRUE(timer.schedule(2s, [&] { note(3); }));
    // Task 1 schedules task 2, 10 ms later, from inside its own run.
    ASSERT_TRUE(timer.schedule(20ms, [&] {
        note(1);
        timer.schedule(10ms, [&] { note(2); });
    }));
    // A throwing task is dropped. Task 3 still running later shows the timer survives the
    // exception.
    ASSERT_TRUE(timer.schedule(20ms, [&] { throw std::runtime_error("dropped"); }));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The 20 s deadline only guards against a hang; the order check then reports what ran.
    while (ran.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    timer.stop();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(BoardTimer, StopDropsWhatIsNotDueJoinsAndALaterScheduleStartsAgain) {
    tal::BoardTimer timer;
    std::atomic<int> ran{0};
    // Ten minutes never comes due during the test, so stop drops the task without running it.
    ASSERT_TRUE(timer.schedule(10min, [&] { ++ran; }));
    EXPECT_EQ(timer.pending(), 1u);
    timer.stop();
    EXPECT_EQ(timer.pending(), 0u);
    EXPECT_EQ(ran.load(), 0);

    // Stopped from inside a task: the thread ends after it, and the timer can start again.
    std::atomic<bool> stopped{false};
    // stop() called from inside a task must not wait on its own thread, and a later schedule
    // starts the timer again.
    ASSERT_TRUE(timer.schedule(0ms, [&] {
        timer.stop();
        stopped = true;
    }));
    while (!stopped.load()) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(timer.schedule(0ms, [&] { ++ran; }));
    while (ran.load() == 0) std::this_thread::sleep_for(1ms);
    timer.stop();
}

// A task still running while stop() waits for it (a play block scheduling the next one, say)
// cannot start the timer again: no thread of the timer outlives the stop.
TEST(BoardTimer, ATaskRunningWhileTheTimerStopsCannotStartItAgain) {
    tal::BoardTimer timer;
    std::atomic<bool> started{false};
    std::atomic<int> scheduledAgain{-1};
    // stop drops this task, so pending reaching 0 tells the running task that stop has begun.
    ASSERT_TRUE(timer.schedule(10min, [] {}));  // dropped by stop(): the running task sees it go
    ASSERT_TRUE(timer.schedule(0ms, [&] {
        started = true;
        while (timer.pending() != 0) std::this_thread::sleep_for(1ms);
        // Scheduling while stop waits for this task is refused. scheduledAgain records 0 for
        // refused and 1 for accepted.
        scheduledAgain = timer.schedule(10min, [] {}) ? 1 : 0;
    }));
    while (!started.load()) std::this_thread::sleep_for(1ms);
    timer.stop();
    EXPECT_EQ(scheduledAgain.load(), 0);
    EXPECT_EQ(timer.pending(), 0u);

    std::atomic<bool> ran{false};
    // Once stop has returned, schedule works again.
    ASSERT_TRUE(timer.schedule(0ms, [&] { ran = true; }));
    while (!ran.load()) std::this_thread::sleep_for(1ms);
    timer.stop();
}

}  // namespace
