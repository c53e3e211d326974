// Every administrative flow (start, hardware information, handles, alarms, stop) and the call
// family's single-answer requests on a line run against the
// virtual board once per failure point: for each kind of call that can fail (board event
// creation, board send, host object creation), the flow runs with the 1st, 2nd, ... such call
// failing until a run makes fewer calls than that. Every run starts a fresh HAL and must end with
// the Nth call failed, no crash, no host object or TAL event left alive, and the host holding
// either its answer or the documented trace line of the failure.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CallModel.h"
#include "EndToEndFixture.h"
#include "Hal.h"
#include "HalTestPeer.h"
#include "HardwareBoard.h"
#include "SystemMgr.h"
#include "TestSupport.h"
#include "TraceObject.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"
#include "tarnwick_store.h"

using haltest::LogCapture;
using haltest::WaitUntil;
using MTCore::Core_TransInfo;
using H = MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

namespace {

// The trace lines that document a failure the host gets no answer for.
const char* const kFailureLines[] = {
    "CSimplePalEvent::ProcessPalEvents fail to create TAL event",   // level 1, board creation
    "CSimplePalEvent::ProcessPalEvents fail to send event to TAL",  // level 0, board send
    "createPalEvent fail on Tal event ID",                          // level 5, host object
};

// Where a failure is simulated.
struct FaultKind {
    const char* name;
    std::function<void(unsigned long nth)> arm;
    std::function<unsigned long()> failed;
    std::function<void()> clear;
};

uint32_t SpanHandle(uint32_t board, uint32_t span) {
    uint32_t h = 0;
    H::MThutl_SetHandleType(h, MTCore::eMT_HANDLE_SPAN);
    H::MThutl_SetBoardID(h, board);
    H::MThutl_SetSpanID(h, span);
    return h;
}

class FaultLoop : public haltest::StandInsTest {
  protected:
    using MakeRequest = std::function<Core_TransInfo*()>;

    // One flow: requests that bring the HAL to the flow's starting state (run without faults),
    // then the step under test: a request (made before the fault is armed, so that the test's own
    // object creation is not counted) or, for a notification, what makes the board send it.
    struct Flow {
        const char* name;
        std::vector<MakeRequest> prelude;  // each answered with its completion
        MakeRequest request;               // the request under test, or empty
        std::function<void()> trigger;     // used when there is no request
        uint32_t expected;                 // what the host should get
        bool stops = false;  // the request is req_PAL_STOPPAL: the PAL thread is gone after it
    };

    void SetUp() override {
        ::unsetenv("TARNWICK_HARDWARE");
        TnwkLogSetOutput("none");
        // The pump's thread bodies trace their exit: teardown waits for the PAL thread's.
        TnwkLogSetSetting("ShimPALMgr", TRACE_FUNCTION_EXIT, 1);
        ASSERT_NO_FATAL_FAILURE(PrepareStandIns());
    }

    void TearDown() override {
        m_host.clearFaults();
        m_board.clearFaults();
        TarnwickStore_Close();
        TnwkLogClearRules();
    }

    std::vector<FaultKind> Kinds() {
        return {
            {"board event creation",
             [this](unsigned long n) { m_board.failCalls(tal::BoardSide::Fault::Create, n); },
             [this] { return m_board.failedCalls(tal::BoardSide::Fault::Create); },
             [this] { m_board.clearFaults(); }},
            {"board send",
             [this](unsigned long n) { m_board.failCalls(tal::BoardSide::Fault::Send, n); },
             [this] { return m_board.failedCalls(tal::BoardSide::Fault::Send); },
             [this] { m_board.clearFaults(); }},
            {"host object creation",
             [this](unsigned long n) {
                 m_host.failCalls(MTCore::HostSide::Fault::CreateObject, n);
             },
             [this] { return m_host.failedCalls(MTCore::HostSide::Fault::CreateObject); },
             [this] { m_host.clearFaults(); }},
        };
    }

    Core_TransInfo* Make(uint32_t id) { return m_factory.MToem_CreateObj(id); }

    size_t FailureLines() const {
        size_t n = 0;
        for (const char* line : kFailureLines) {
            for (int level : {TRACE_PANIC, TRACE_ERROR, TRACE_EVENT_SENT}) {
                n += m_log->Count(level, line);
            }
        }
        return n;
    }

    // Runs the flow once with the nth call of the kind failing; returns how many calls failed.
    unsigned long RunOnce(const Flow& flow, const FaultKind& kind, unsigned long nth) {
        SCOPED_TRACE(std::string(flow.name) + ", " + kind.name + " call " + std::to_string(nth));
        m_log = std::make_unique<LogCapture>();
        EXPECT_EQ(hal_Init(), 0);

        // The flow's starting state, without faults.
        for (const auto& make : flow.prelude) {
            Core_TransInfo* request = make();
            const uint32_t expected = MTCore::MToem_CompletionId(request->eventId);
            m_host.submit(request);
            Core_TransInfo* answer = m_host.waitPosted(haltest::kHangGuard);
            EXPECT_NE(answer, nullptr) << "prelude " << std::hex << expected;
            if (answer != nullptr) {
                EXPECT_EQ(answer->eventId, expected);
            }
            m_factory.MToem_DeleteObj(answer);
        }

        // The step under test: the host gets its answer or the failure is traced.
        const size_t linesBefore = FailureLines();
        Core_TransInfo* request = flow.request ? flow.request() : nullptr;
        kind.arm(nth);
        if (request != nullptr) {
            m_host.submit(request);
        } else {
            flow.trigger();
        }
        EXPECT_TRUE(WaitUntil([&] {
            return m_host.postedCount() > 0 || FailureLines() > linesBefore;
        })) << "neither an answer nor a failure line";
        kind.clear();
        const unsigned long failed = kind.failed();
        const bool traced = FailureLines() > linesBefore;
        std::vector<Core_TransInfo*> posted = m_host.drainPosted();
        if (traced) {
            EXPECT_TRUE(posted.empty()) << "a failure was traced and an answer posted";
        } else {
            EXPECT_EQ(posted.size(), 1u);
            if (!posted.empty()) {
                EXPECT_EQ(posted.front()->eventId, flow.expected) << std::hex;
            }
        }
        if (failed == 0) {
            EXPECT_FALSE(traced) << "a failure line without a failure";
        }
        for (Core_TransInfo* object : posted) m_factory.MToem_DeleteObj(object);

        StopHal(flow.stops);
        EXPECT_EQ(m_host.liveObjects(), m_liveObjects) << "host objects left alive";
        EXPECT_EQ(m_board.liveEvents(), m_liveEvents) << "TAL events left alive";
        m_log.reset();
        return failed;
    }

    // The host's way down: req_PAL_STOPPAL (unless the flow sent it), its completion handled,
    // then hal_Exit. Waiting for the completion keeps its request from being dropped unanswered.
    void StopHal(bool stopSent) {
        if (!stopSent) {
            m_host.submit(Make(ids::req_PAL_STOPPAL));
            EXPECT_TRUE(m_log->WaitFor(TRACE_FUNCTION_EXIT, "CShimPalMgr::ProcessEvents"));
            EXPECT_TRUE(WaitUntil([&] {
                return m_host.postedCount() > 0 ||
                       m_log->Count(TRACE_ERROR, "Unable to send cmp_PAL_STOPPAL") > 0;
            }));
        } else {
            // The stop's completion (or its failure) has been seen by the step already.
            EXPECT_TRUE(m_log->WaitFor(TRACE_FUNCTION_EXIT, "CShimPalMgr::ProcessEvents"));
        }
        EXPECT_EQ(hal_Exit(), 0);
        for (Core_TransInfo* object : m_host.drainPosted()) m_factory.MToem_DeleteObj(object);
    }

    // The loop: one run per failure point of each kind.
    void Loop(const Flow& flow) {
        unsigned long points = 0;
        for (const FaultKind& kind : Kinds()) {
            unsigned long nth = 1;
            for (;; ++nth) {
                const unsigned long failed = RunOnce(flow, kind, nth);
                if (failed == 0) break;
                ASSERT_EQ(failed, 1u) << flow.name << ", " << kind.name << " call " << nth;
                ASSERT_LT(nth, 64u) << "runaway loop";
                if (HasFatalFailure()) return;
            }
            RecordProperty(std::string(flow.name) + " / " + kind.name, static_cast<int>(nth - 1));
            points += nth - 1;
        }
        EXPECT_GT(points, 0u) << flow.name << " reached no failure point";
    }

    Core_TransInfo* Start() { return Make(ids::req_PAL_STARTPAL); }
    Core_TransInfo* Handles(uint8_t board) {
        auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_REQHNDLS>(ids::req_PAL_REQHNDLS);
        req->boardLogicalId = board;
        return req;
    }
    Core_TransInfo* OnSpan(Core_TransInfo* request) {
        request->handle = SpanHandle(1, 2);
        return request;
    }

    std::unique_ptr<LogCapture> m_log;
};

TEST_F(FaultLoop, Start) {
    Loop({"start", {}, [this] { return Start(); }, {}, ids::cmp_PAL_STARTPAL});
}

TEST_F(FaultLoop, HardwareInformation) {
    Loop({"hardware information",
          {[this] { return Start(); }},
          [this] { return Make(ids::req_PAL_GETHWINFO); },
          {},
          ids::cmp_PAL_GETHWINFO});
}

TEST_F(FaultLoop, Handles) {
    // Board 1 has two spans: the completion also sends two span activations.
    Loop({"request handles",
          {[this] { return Start(); }},
          [this] { return Handles(1); },
          {},
          ids::cmp_PAL_REQHNDLS});
    Loop({"return handles",
          {[this] { return Start(); }, [this] { return Handles(1); }},
          [this] {
              auto* req =
                  m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_RETHNDLS>(ids::req_PAL_RETHNDLS);
              req->boardLogicalId = 1;
              return req;
          },
          {},
          ids::cmp_PAL_RETHNDLS});
}

TEST_F(FaultLoop, Alarms) {
    const std::vector<MakeRequest> handlesHeld = {[this] { return Start(); },
                                                  [this] { return Handles(1); }};
    Loop({"alarm raised",
          handlesHeld,
          {},
          [] { ASSERT_TRUE(tal::HardwareBoard::instance().setAlarm(1, 2, 100, true)); },
          ids::ntf_PAL_ALARM});
    Loop({"alarm information",
          handlesHeld,
          [this] { return OnSpan(Make(ids::req_PAL_ALARMINFO)); },
          {},
          ids::cmp_PAL_ALARMINFO});
    Loop({"alarm configuration set",
          handlesHeld,
          [this] {
              auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_SETALRMCONF>(
                  ids::req_PAL_SETALRMCONF);
              req->alarmList = {{1000, 1}, {1001, 0}};
              return OnSpan(req);
          },
          {},
          ids::cmp_PAL_SETALRMCONF});
    Loop({"alarm configuration read",
          handlesHeld,
          [this] { return OnSpan(Make(ids::req_PAL_GETALRMCONF)); },
          {},
          ids::cmp_PAL_GETALRMCONF});
}

// The call family's requests on an idle line that end in one answer each, and a notification.
TEST_F(FaultLoop, LineRequests) {
    const std::vector<MakeRequest> handlesHeld = {[this] { return Start(); },
                                                  [this] { return Handles(1); }};
    auto onLine = [this](Core_TransInfo* request) {
        uint32_t h = 0;
        H::MThutl_SetHandleType(h, MTCore::eMT_HANDLE_LINE);
        H::MThutl_SetBoardID(h, 1);
        H::MThutl_SetSpanID(h, 1);
        H::MThutl_SetFullId(h, 3);
        request->handle = h;
        return request;
    };
    static MTCore::IntParameterSet netParams;
    netParams.set(MTCore::eNIP_NETWORK_PARAM_4, 5);
    const struct {
        const char* name;
        uint32_t request;
        uint32_t expected;
    } requests[] = {
        {"channel state set", ids::req_PAL_SETCHSTATE, ids::cmp_PAL_SETCHSTATE},
        {"channel state read", ids::req_PAL_GETCHSTATE, ids::cmp_PAL_GETCHSTATE},
        {"network parameter read", ids::req_PAL_GETPARAMS, ids::cmp_PAL_GETPARAMS},
        {"call information", ids::req_PAL_GETCALLINFO, ids::cmp_PAL_GETCALLINFO},
        {"drop of no call", ids::req_PAL_DROPCALL, ids::cmp_PAL_DROPCALL},
    };
    for (const auto& r : requests) {
        Loop({r.name,
              handlesHeld,
              [&, r] {
                  Core_TransInfo* req = onLine(Make(r.request));
                  if (auto* params = dynamic_cast<MTCore::Ev_req_PAL_GETPARAMS*>(req)) {
                      params->netParams = &netParams;
                  }
                  return req;
              },
              {},
              r.expected});
    }
    Loop({"media detected",
          handlesHeld,
          {},
          [] {
              ASSERT_TRUE(tal::CallModel::instance().detectMedia(
                  TAL_Handle_Create(TAL_HT_LINE, 1, 1, 0, 3), 2));
          },
          ids::ntf_PAL_MEDIADETECT});
}

// Media requests answered at once by the board (a play of nothing stored, signals on a resource
// joined to no line, the transmit parameters): each failure point ends cleanly too.
TEST_F(FaultLoop, Media) {
    const std::vector<MakeRequest> handlesHeld = {[this] { return Start(); },
                                                  [this] { return Handles(1); }};
    uint32_t resource = 0;
    H::MThutl_SetHandleType(resource, MTCore::eMT_HANDLE_RESOURCE);
    H::MThutl_SetBoardID(resource, 1);
    H::MThutl_SetFullId(resource, 3);
    Loop({"play",
          handlesHeld,
          [this, resource] {
              auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_PPLAY>(ids::req_PAL_PPLAY);
              req->handle = resource;
              req->text = "nothing stored";
              return req;
          },
          {},
          ids::cmp_PAL_PPLAY});
    Loop({"signals",
          handlesHeld,
          [this, resource] {
              auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_GSEND>(ids::req_PAL_GSEND);
              req->handle = resource;
              req->signalString = "12#";
              return req;
          },
          {},
          ids::cmp_PAL_GSEND});
    Loop({"transmit parameters",
          handlesHeld,
          [this, resource] {
              Core_TransInfo* req = Make(ids::req_PAL_VSGETPARAMSTX);
              req->handle = resource;
              return req;
          },
          {},
          ids::cmp_PAL_VSGETPARAMSTX});
}

TEST_F(FaultLoop, Stop) {
    Loop({"stop",
          {[this] { return Start(); }},
          [this] { return Make(ids::req_PAL_STOPPAL); },
          {},
          ids::cmp_PAL_STOPPAL,
          /*stops=*/true});
}

// Start-up reads and writes back the receive-poll setting and registers the event-log source;
// registry failures are silent and the defaults stand, so every run still starts.
TEST_F(FaultLoop, StartUpSurvivesEveryRegistryFailure) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              0);
    const DWORD configured = 77;
    ASSERT_EQ(RegSetValueExA(key, "RxDataPollDuration", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&configured), sizeof configured),
              0);
    RegCloseKey(key);

    unsigned long nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE("registry call " + std::to_string(nth));
        m_log = std::make_unique<LogCapture>();
        TarnwickFault_Arm(nth, 1, ERROR_ACCESS_DENIED);
        ASSERT_EQ(hal_Init(), 0);
        TarnwickFault_Clear();
        const unsigned long failed = TarnwickFault_Failed();
        const uint32_t poll = CSystemMgr::RxDataPollDuration();
        EXPECT_TRUE(poll == configured || poll == 50) << poll;

        m_host.submit(Start());
        Core_TransInfo* started = m_host.waitPosted(haltest::kHangGuard);
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->eventId, ids::cmp_PAL_STARTPAL);
        m_factory.MToem_DeleteObj(started);
        StopHal(false);
        EXPECT_EQ(m_host.liveObjects(), m_liveObjects) << "host objects left alive";
        EXPECT_EQ(m_board.liveEvents(), m_liveEvents) << "TAL events left alive";
        m_log.reset();
        if (failed == 0) break;
        ASSERT_EQ(failed, 1u);
        ASSERT_LT(nth, 64u) << "runaway loop";
    }
    EXPECT_GT(nth, 1u) << "start-up made no registry call";
    RecordProperty("start-up / registry call", static_cast<int>(nth - 1));
}

}  // namespace
