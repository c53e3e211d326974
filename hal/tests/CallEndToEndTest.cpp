// Calls end to end: the running HAL against the virtual board and the default hardware. A call
// from offer to drop with each termination code, calls that fail (unknown number, busy line, no
// answer), a blind transfer, channel state and network parameter, the line notifications the
// board injects, and two hundred calls between the E1 and the T1 board. Afterwards the call
// reference table holds nothing for a line without a call, and nothing is left alive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "CallModel.h"
#include "EndToEndFixture.h"
#include "EventBase.h"
#include "Hal.h"
#include "HalTestPeer.h"
#include "TestSupport.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "mtcore/ParameterSets.h"
#include "tal/BoardSide.h"
#include "tarnwick_store.h"

using namespace std::chrono_literals;
using haltest::kHangGuard;
using MTCore::Core_TransInfo;
using H = MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

namespace {

class CallEndToEnd : public haltest::HalEndToEnd {
  protected:
    // Runs before the HAL starts. The call reference table is emptied so that entries left by an
    // earlier test cannot be mistaken for this test's.
    void BeforeHalInit() override {
        HalTestPeer::ClearCallReferences();
        m_leftOversFail = true;
    }
    void AfterHalInit() override { StartAndTakeHandles(); }
    // The call model is a single shared instance, so the no-answer timeout that one test shortens
    // is restored before the next test.
    void BeforeHalExit() override {
        Stop();
        tal::CallModel::instance().setNoAnswerTimeout(tal::CallModel::kDefaultNoAnswerTimeout);
    }

    // Waits for the event with that id on that handle and releases it, for steps whose content is
    // not checked.
    void Expect(uint32_t expected, uint32_t handle) { release(Await(expected, handle)); }

    static TAL_HANDLE Tal(uint32_t line) { return CEvent::ConvertToTalHandle(line); }
    // Reads the number the call model assigns to the line; "?" stands for a line the model does
    // not know.
    static std::string NumberOf(uint32_t line) {
        const auto status = tal::CallModel::instance().line(Tal(line));
        return status ? status->number : std::string("?");
    }

    // Requests on a line.
    template <class T>
    T* On(uint32_t kind, uint32_t line) {
        // The request carries the host handle. Tal converts it only where the call model, which
        // works on TAL handles, is queried.
        T* req = m_factory.MToem_CreateObjAs<T>(kind);
        req->handle = line;
        return req;
    }
    void EnableInbound(uint32_t line) {
        release(Request(On<Core_TransInfo>(ids::req_PAL_ENINBOUND, line), ids::cmp_PAL_ENINBOUND));
    }
    // The request stores only a pointer to params, so the set must outlive the call. Callers keep
    // it in scope, or in a vector sized before the sends in the batch test.
    void SendMakeCall(uint32_t from, const std::string& number, uint32_t cr,
                      MTCore::CallParameterSet& params) {
        params.setText(MTCore::eCP_ANI, "5550100");
        params.setText(MTCore::eCP_PHONE_NUMBER, number);
        auto* req = On<MTCore::Ev_req_PAL_MAKECALL>(ids::req_PAL_MAKECALL, from);
        req->callParams = &params;
        req->CR = cr;
        m_host.submit(req);
    }
    void SendDrop(uint32_t line, uint32_t cr, int32_t terminationCode) {
        auto* req = On<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL, line);
        req->CR = cr;
        req->terminationCode = terminationCode;
        m_host.submit(req);
    }

    // A calls B: B is offered the call (its CR returned), A hears progress.
    uint32_t Ring(uint32_t a, uint32_t b, uint32_t crA, MTCore::CallParameterSet& params) {
        // The order awaited is dialing on A, then the offer on B, then proceeding and alerting on
        // A.
        SendMakeCall(a, NumberOf(b), crA, params);
        Expect(ids::ntf_PAL_DIALING, a);
        auto* offered = Await<MTCore::Ev_ntf_PAL_CALLOFFERED>(ids::ntf_PAL_CALLOFFERED, b);
        // Stays 0 if no offer arrives, which callers reject with ASSERT_NE.
        uint32_t crB = 0;
        if (offered != nullptr) {
            EXPECT_EQ(offered->callerId, "5550100");
            EXPECT_EQ(offered->phoneNumber, NumberOf(b));
            crB = offered->CR;
            release(offered);
        }
        Expect(ids::ntf_PAL_PROCEEDING, a);
        Expect(ids::ntf_PAL_ALERTING, a);
        return crB;
    }
    // B answers: B's answer completes, then A's make call with call progress and A's CR.
    void Answer(uint32_t a, uint32_t b, uint32_t crA) {
        // B's answer completes first. Then A's make call completes with call progress 11 and A's
        // own CR.
        m_host.submit(On<Core_TransInfo>(ids::req_PAL_ANSWERCALL, b));
        Expect(ids::cmp_PAL_ANSWERCALL, b);
        auto* done = Await<MTCore::Ev_cmp_PAL_MAKECALL>(ids::cmp_PAL_MAKECALL, a);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->cpInfo, 11);
        EXPECT_EQ(done->CR, crA);
        release(done);
    }
    // A call that fails: the make call completes without progress, A is disconnected.
    void ExpectFailure(uint32_t a, uint32_t crA, int32_t reason) {
        // A failed call still completes the make call, with call progress 0, before A's disconnect
        // arrives carrying the reason.
        auto* done = Await<MTCore::Ev_cmp_PAL_MAKECALL>(ids::cmp_PAL_MAKECALL, a);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->cpInfo, 0) << "no call progress";
        EXPECT_EQ(done->CR, crA);
        release(done);
        ExpectDisconnect(a, crA, reason);
    }
    void ExpectDisconnect(uint32_t line, uint32_t cr, int32_t reason) {
        auto* ended = Await<MTCore::Ev_ntf_PAL_DISCONNECT>(ids::ntf_PAL_DISCONNECT, line);
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->CR, cr);
        EXPECT_EQ(ended->reason, reason);
        release(ended);
    }

    // No entry of the call reference table names a line without a call.
    void ExpectNoStaleCallReference() {
        // An entry with CR 0 has been cleared and is skipped. Any other entry must name a line
        // that busyLines reports.
        const auto busy = tal::CallModel::instance().busyLines();
        for (const auto& [line, cr] : HalTestPeer::CallReferences()) {
            if (cr == 0) continue;
            bool inCall = false;
            for (const auto& status : busy) inCall = inCall || status.handle == line;
            EXPECT_TRUE(inCall) << "stale CR " << cr << " for line " << std::hex << line;
        }
    }
};

TEST_F(CallEndToEnd, ACallIsOfferedAnsweredAndDroppedWithEachTerminationCode) {
    // A comes from m_lines[1] and B from m_lines[2], so the call crosses between the two lists.
    const uint32_t a = m_lines[1][0], b = m_lines[2][5];
    EnableInbound(b);
    // Termination codes 1 to 4, with crA running from 1001 to 1004, so each round's events carry
    // their own CR.
    for (int32_t code = 1; code <= 4; ++code) {
        SCOPED_TRACE(code);
        const uint32_t crA = 1000 + static_cast<uint32_t>(code);
        MTCore::CallParameterSet params;
        const uint32_t crB = Ring(a, b, crA, params);
        ASSERT_NE(crB, 0u);

        // Call info on B returns the caller id and the number dialed in A's make call.
        auto* info = Request<MTCore::Ev_cmp_PAL_GETCALLINFO>(
            On<Core_TransInfo>(ids::req_PAL_GETCALLINFO, b), ids::cmp_PAL_GETCALLINFO);
        ASSERT_NE(info, nullptr);
        std::string text;
        EXPECT_TRUE(info->callParams->getText(MTCore::eCP_ANI, text));
        EXPECT_EQ(text, "5550100");
        EXPECT_TRUE(info->callParams->getText(MTCore::eCP_PHONE_NUMBER, text));
        EXPECT_EQ(text, NumberOf(b));
        release(info);

        Answer(a, b, crA);
        // While connected, the table holds each side's own CR: A's from the make call and B's from
        // the offer.
        EXPECT_EQ(HalTestPeer::CallReference(Tal(a)), crA);
        EXPECT_EQ(HalTestPeer::CallReference(Tal(b)), crB);

        // The drop on A completes on A with crA and disconnects B with crB.
        SendDrop(a, crA, code);
        auto* dropped = Await<MTCore::Ev_cmp_PAL_DROPCALL>(ids::cmp_PAL_DROPCALL, a);
        ASSERT_NE(dropped, nullptr);
        EXPECT_EQ(dropped->CR, crA);
        release(dropped);
        // The termination code goes to the board as a cause and comes back as the same reason.
        ExpectDisconnect(b, crB, code);
        // After the disconnect both entries are back to 0, which ExpectNoStaleCallReference treats
        // as cleared.
        EXPECT_EQ(HalTestPeer::CallReference(Tal(a)), 0u);
        EXPECT_EQ(HalTestPeer::CallReference(Tal(b)), 0u);
    }
    ExpectNoStaleCallReference();
}

TEST_F(CallEndToEnd, CallsThatCannotBeCompletedEndWithTheirReasons) {
    const uint32_t a = m_lines[1][1], b = m_lines[2][1], c = m_lines[1][2], d = m_lines[2][2];
    // B and D must accept inbound calls before they can be rung.
    EnableInbound(b);
    EnableInbound(d);

    // Unknown number: reason 4.
    MTCore::CallParameterSet unknown;
    // No line has this number, so the call fails after dialing with no offer and reason 4.
    SendMakeCall(a, "999999", 2001, unknown);
    Expect(ids::ntf_PAL_DIALING, a);
    ExpectFailure(a, 2001, 4);

    // Busy line: C is talking to B when A calls B: reason 1; C's call goes on.
    MTCore::CallParameterSet first;
    const uint32_t crB = Ring(c, b, 2002, first);
    Answer(c, b, 2002);
    MTCore::CallParameterSet busy;
    SendMakeCall(a, NumberOf(b), 2003, busy);
    Expect(ids::ntf_PAL_DIALING, a);
    ExpectFailure(a, 2003, 1);
    // B drops C's call with code 2, which reaches C as reason 2.
    SendDrop(b, crB, 2);
    Expect(ids::cmp_PAL_DROPCALL, b);
    ExpectDisconnect(c, 2002, 2);

    // Never answered: the caller hears reason 3, the line that rang is cleared normally.
    tal::CallModel::instance().setNoAnswerTimeout(100ms);
    MTCore::CallParameterSet ringing;
    const uint32_t crD = Ring(a, d, 2004, ringing);
    ExpectFailure(a, 2004, 3);
    // The line that rang gets reason 0, with its own CR.
    ExpectDisconnect(d, crD, 0);
    ExpectNoStaleCallReference();
}

TEST_F(CallEndToEnd, ABlindTransferHandsTheCallToAThirdLine) {
    const uint32_t a = m_lines[1][3], b = m_lines[2][3], c = m_lines[2][40];
    EnableInbound(b);
    EnableInbound(c);
    MTCore::CallParameterSet params;
    const uint32_t crB = Ring(a, b, 3001, params);
    Answer(a, b, 3001);

    MTCore::CallParameterSet target;
    // The target is given only as the dialed number; no caller id is set in this set.
    target.setText(MTCore::eCP_DIALED_NUMBER, NumberOf(c));
    auto* req = On<MTCore::Ev_req_PAL_TRANSFERBLIND>(ids::req_PAL_TRANSFERBLIND, b);
    req->callParams = &target;
    req->CR = crB;
    m_host.submit(req);
    // B's transfer completes and B leaves the call with reason 0, while A stays connected to the
    // new leg.
    Expect(ids::cmp_PAL_TRANSFERBLIND, b);
    ExpectDisconnect(b, crB, 0);
    auto* offered = Await<MTCore::Ev_ntf_PAL_CALLOFFERED>(ids::ntf_PAL_CALLOFFERED, c);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->phoneNumber, NumberOf(c));
    EXPECT_EQ(offered->callerId, NumberOf(a)) << "no caller id given: the staying party's number";
    const uint32_t crC = offered->CR;
    release(offered);
    // A hears proceeding and alerting again for the new leg, still under its CR 3001.
    Expect(ids::ntf_PAL_PROCEEDING, a);
    Expect(ids::ntf_PAL_ALERTING, a);

    release(Request(On<Core_TransInfo>(ids::req_PAL_ANSWERCALL, c), ids::cmp_PAL_ANSWERCALL));
    // After C answers, the model connects A to C.
    EXPECT_EQ(tal::CallModel::instance().farLine(Tal(a)), Tal(c));
    SendDrop(c, crC, 1);
    Expect(ids::cmp_PAL_DROPCALL, c);
    // A's disconnect carries its original CR 3001 and C's code 1.
    ExpectDisconnect(a, 3001, 1);
    ExpectNoStaleCallReference();
}

TEST_F(CallEndToEnd, ChannelStateNetworkParameterAndInjectedNotificationsReachTheHost) {
    const uint32_t line = m_lines[1][10];
    auto* set = On<MTCore::Ev_req_PAL_SETCHSTATE>(ids::req_PAL_SETCHSTATE, line);
    set->channelState = 2;
    release(Request(set, ids::cmp_PAL_SETCHSTATE));
    auto* state = Request<MTCore::Ev_cmp_PAL_GETCHSTATE>(
        On<Core_TransInfo>(ids::req_PAL_GETCHSTATE, line), ids::cmp_PAL_GETCHSTATE);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->channelState, 2);
    release(state);

    MTCore::IntParameterSet given;
    // Parameter 4 is set to 77, then read back with a request that asks for parameters 1 and 4.
    given.set(4, 77);
    auto* setParams = On<MTCore::Ev_req_PAL_SETPARAMS>(ids::req_PAL_SETPARAMS, line);
    setParams->netParams = &given;
    release(Request(setParams, ids::cmp_PAL_SETPARAMS));
    MTCore::IntParameterSet asked;
    asked.set(1, 1);
    asked.set(4, 0);
    auto* getParams = On<MTCore::Ev_req_PAL_GETPARAMS>(ids::req_PAL_GETPARAMS, line);
    getParams->netParams = &asked;
    auto* got = Request<MTCore::Ev_cmp_PAL_GETPARAMS>(getParams, ids::cmp_PAL_GETPARAMS);
    ASSERT_NE(got, nullptr);
    // The completion points at the caller's own set and fills it: entry 4 now holds 77 and entry 1
    // keeps 1.
    EXPECT_EQ(got->netParams, &asked);
    EXPECT_EQ(asked.entries(), (MTCore::IntParameterSet::Entries{{1, 1}, {4, 77}}));
    release(got);

    auto& model = tal::CallModel::instance();
    // The model can change line state by itself, and each change reaches the host as a
    // notification on that line.
    ASSERT_TRUE(model.setBlocked(Tal(line), true));
    Expect(ids::ntf_PAL_BLOCKED, line);
    ASSERT_TRUE(model.setBlocked(Tal(line), false));
    Expect(ids::ntf_PAL_UNBLOCKED, line);
    // The media code given to the model arrives at the host as eNI_PVD.
    ASSERT_TRUE(model.detectMedia(Tal(line), 4));
    auto* media = Await<MTCore::Ev_ntf_PAL_MEDIADETECT>(ids::ntf_PAL_MEDIADETECT, line);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->mediaType, MTCore::eNI_PVD);
    release(media);
}

// Every line of the E1 board calls a line of the T1 board, all sixty at once, until two hundred
// calls were placed, answered and dropped: every event arrives, each with its call's CR.
TEST_F(CallEndToEnd, TwoHundredCallsBetweenTheBoardsCompleteWithoutLoss) {
    const std::vector<uint32_t>& callers = m_lines[1];
    const std::vector<uint32_t>& called = m_lines[2];
    // Every called line accepts inbound calls before the first round.
    for (uint32_t line : called) EnableInbound(line);

    constexpr uint32_t kCalls = 200;
    uint32_t placed = 0;
    uint32_t round = 0;
    while (placed < kCalls) {
        // batch is the remaining count capped at the number of callers. If the caller list held 60
        // lines, the rounds would place 60, 60, 60 and 20 calls.
        const uint32_t batch = std::min<uint32_t>(kCalls - placed, uint32_t(callers.size()));
        std::map<uint32_t, uint32_t> calleeOf;  // caller host handle -> callee host handle
        std::map<uint32_t, uint32_t> crOf;      // line -> its CR in this call
        std::vector<MTCore::CallParameterSet> params(batch);
        for (uint32_t i = 0; i < batch; ++i) {
            const uint32_t a = callers[i];
            // The round * 7 offset shifts which callee each caller reaches from round to round; in
            // round 1, caller 0 calls called[7].
            const uint32_t b = called[(i + round * 7) % called.size()];
            calleeOf[a] = b;
            // CRs start at 10000 and grow with placed, so none repeats across rounds; for example,
            // after a first round of 60, round 1 starts at 10060.
            crOf[a] = 10000 + placed + i;
            SendMakeCall(a, NumberOf(b), crOf[a], params[i]);
        }
        // Each call: dialing, offered, proceeding, alerting. Answer each offered call as it comes.
        uint32_t offered = 0, answered = 0, completed = 0;
        // Events from all calls interleave. Only offers, answer completions and make call
        // completions are counted; dialing, proceeding and alerting are released unchecked.
        while (completed < batch) {
            Core_TransInfo* posted = m_host.waitPosted(kHangGuard);
            ASSERT_NE(posted, nullptr)
                << "lost: " << offered << " offered, " << completed << " completed of " << batch;
            // The offer gives the callee its own CR, which is stored for its later disconnect. The
            // answer is sent at once, so calls progress while others are still being offered.
            if (auto* call = dynamic_cast<MTCore::Ev_ntf_PAL_CALLOFFERED*>(posted)) {
                crOf[call->handle] = call->CR;
                ++offered;
                m_host.submit(On<Core_TransInfo>(ids::req_PAL_ANSWERCALL, call->handle));
            } else if (posted->eventId == ids::cmp_PAL_ANSWERCALL) {
                ++answered;
            } else if (auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_MAKECALL*>(posted)) {
                EXPECT_EQ(done->cpInfo, 11);
                // crOf[done->handle] is the caller's CR, stored at send time.
                EXPECT_EQ(done->CR, crOf[done->handle]);
                ++completed;
            }
            release(posted);
        }
        EXPECT_EQ(offered, batch);
        EXPECT_EQ(answered, batch) << "each answer completes before its make call";
        // Every caller drops; every callee hears of it with its own CR.
        for (uint32_t i = 0; i < batch; ++i) SendDrop(callers[i], crOf[callers[i]], 1);
        uint32_t drops = 0, disconnects = 0;
        // In this phase only drop completions and disconnects may arrive; anything else fails the
        // test.
        while (drops < batch || disconnects < batch) {
            Core_TransInfo* posted = m_host.waitPosted(kHangGuard);
            ASSERT_NE(posted, nullptr)
                << "lost: " << drops << " drops, " << disconnects << " disconnects of " << batch;
            if (auto* dropped = dynamic_cast<MTCore::Ev_cmp_PAL_DROPCALL*>(posted)) {
                EXPECT_EQ(dropped->CR, crOf[dropped->handle]);
                ++drops;
            } else if (auto* ended = dynamic_cast<MTCore::Ev_ntf_PAL_DISCONNECT*>(posted)) {
                EXPECT_EQ(ended->CR, crOf[ended->handle]);
                EXPECT_EQ(ended->reason, 1);
                ++disconnects;
            } else {
                ADD_FAILURE() << "unexpected " << std::hex << posted->eventId;
            }
            release(posted);
        }
        placed += batch;
        ++round;
    }
    // After all rounds no line is busy, and every call reference entry is cleared.
    EXPECT_TRUE(tal::CallModel::instance().busyLines().empty());
    for (const auto& [line, cr] : HalTestPeer::CallReferences()) {
        EXPECT_EQ(cr, 0u) << "line " << std::hex << line;
    }
}

}  // namespace
