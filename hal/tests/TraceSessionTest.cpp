// The written trace of a whole session, compared with a recorded one: the line layout of the
// logging library and the HAL's event dumps must not change by a byte, whatever the way a line
// takes to the output (written at once or handed to a writer thread).
//
// The session: the running HAL against the virtual board (start, hardware information, handles
// for both boards, an alarm raised and cleared, a route, unsupported requests, handles returned,
// stop), then one object that dumps every kind with a payload text and writes lines that need
// escaping, a panic line and a line too long for the buffer. Levels 0 to 6 are on.
//
// What legitimately differs between runs is replaced before the comparison: the time stamp, the
// thread id (lines are grouped per thread; the groups are compared in sorted order, since the
// pump's threads interleave freely), the source directory and the source line numbers of HAL
// files (they move with every edit of the code).
//
// To record the expected trace again (only when the layout is meant to change), run the test with
// TARNWICK_RECORD_TRACE_SESSION=1: it then writes the file instead of comparing with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Defines.h"
#include "EndToEndFixture.h"
#include "Hal.h"
#include "HalTestPeer.h"
#include "HardwareBoard.h"
#include "TestSupport.h"
#include "TraceObject.h"
#include "mirrdlld/TnwkLog.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"
#include "tarnwick_store.h"

using haltest::kHangGuard;
using MTCore::Core_TransInfo;
using H = MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

namespace {

constexpr int kHighestLevel = TRACE_EVENT_RECEIVED;

uint32_t MakeHandle(uint32_t type, uint32_t board, uint32_t span, uint32_t line, uint32_t media) {
    uint32_t h = 0;
    H::MThutl_SetHandleType(h, type);
    H::MThutl_SetBoardID(h, board);
    H::MThutl_SetSpanID(h, span);
    H::MThutl_SetFullId(h, line);
    H::MThutl_SetMediaResourceType(h, media);
    return h;
}

// Replaces what differs between runs (see the top of the file). Output lines are
// "TIME TID [filter] ...": grouped per thread id, in order within a group.
std::string NormaliseOutput(const std::string& text) {
    // Source files as the compiler was given them (relative to the build directory or absolute).
    const std::regex located(R"((\S*/)?(hal/[A-Za-z0-9_/]+\.(cpp|h)):\d+ )");
    std::map<std::string, std::vector<std::string>> byThread;
    std::vector<std::string> order;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t time = line.find(' ');
        const size_t thread = time == std::string::npos ? time : line.find(' ', time + 1);
        if (thread == std::string::npos) {
            byThread["?"].push_back(line);
            continue;
        }
        const std::string tid = line.substr(time + 1, thread - time - 1);
        byThread[tid].push_back(std::regex_replace(line.substr(thread + 1), located, "$2:# "));
    }
    std::vector<std::vector<std::string>> groups;
    for (auto& [tid, lines] : byThread) groups.push_back(std::move(lines));
    std::sort(groups.begin(), groups.end());
    std::string out;
    for (const auto& group : groups) {
        out += "--- thread\n";
        for (const auto& l : group) out += l + "\n";
    }
    return out;
}

// Panic file lines: "TIME\tFILTER_PANIC\tFILE Line N\tMESSAGE".
std::string NormalisePanicFile(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        out += "TIME" + (tab == std::string::npos ? line : line.substr(tab)) + "\n";
    }
    return out;
}

class SessionObject : public CTraceObject {
  public:
    SessionObject() : CTraceObject(0, "HAL Tests") {
        SetFilterName("%s", "SessionObject");
        AddSetting(TRACE_EVENT_SENT, "FILTER_EVENT_SENT", 1);
    }
};

class TraceSession : public haltest::StandInsTest {
  protected:
    void SetUp() override {
        ::unsetenv("TARNWICK_HARDWARE");
        ASSERT_NO_FATAL_FAILURE(PrepareStandIns());
        for (int level = 0; level <= kHighestLevel; ++level) TnwkLogSetSetting("*", level, 1);
        ASSERT_EQ(TnwkLogSetOutput(("file:" + OutputPath()).c_str()), 0);
    }
    void TearDown() override {
        TnwkLogSetOutput("none");
        TnwkLogClearRules();
        for (Core_TransInfo* posted : m_host.drainPosted()) release(posted);
        ExpectNothingLeftAlive();
        TarnwickStore_Close();
        HalTestPeer::SetLogDirectory(
            CTraceObject::BuildLogDirectory(std::getenv(hal::kLogRootVariable)).c_str());
    }

    std::string OutputPath() const { return m_dir.Path() + "/output.log"; }

    // Submits a request and waits for what is posted next, which must be `expected`.
    void Request(Core_TransInfo* request, uint32_t expected) {
        m_host.submit(request);
        Await(expected);
    }
    void Await(uint32_t expected) {
        Core_TransInfo* posted = m_host.waitPosted(kHangGuard);
        ASSERT_NE(posted, nullptr) << "nothing posted, expected " << std::hex << expected;
        EXPECT_EQ(posted->eventId, expected) << std::hex << posted->eventId;
        release(posted);
    }

    void RunHalSession();
    void DumpEveryPayloadKind();
};

void TraceSession::RunHalSession() {
    ASSERT_EQ(hal_Init(), 0);
    auto* start = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_STARTPAL>(ids::req_PAL_STARTPAL);
    start->startString = "recorded session";
    Request(start, ids::cmp_PAL_STARTPAL);
    Request(m_factory.MToem_CreateObj(ids::req_PAL_GETHWINFO), ids::cmp_PAL_GETHWINFO);
    uint32_t line = 0;
    uint32_t resource = 0;
    const uint32_t spans[] = {2, 4};
    for (uint8_t board = 1; board <= 2; ++board) {
        auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_REQHNDLS>(ids::req_PAL_REQHNDLS);
        req->boardLogicalId = board;
        m_host.submit(req);
        auto* handles = m_host.waitPostedAs<MTCore::Ev_cmp_PAL_REQHNDLS>(kHangGuard);
        ASSERT_NE(handles, nullptr);
        for (uint32_t h : handles->handles) {
            if (line == 0 && H::MThutl_GetHandleType(h) == MTCore::eMT_HANDLE_LINE) line = h;
            if (resource == 0 && H::MThutl_GetHandleType(h) == MTCore::eMT_HANDLE_RESOURCE) {
                resource = h;
            }
        }
        release(handles);
        // The spans are activated by the TAL thread after the completion: wait, so that the
        // next request does not race with them.
        for (uint32_t span = 1; span <= spans[board - 1]; ++span) {
            ASSERT_TRUE(haltest::WaitUntil(
                [&] { return tal::HardwareBoard::instance().spanActive(board, span); }));
        }
    }

    auto& model = tal::HardwareBoard::instance();
    ASSERT_TRUE(model.setAlarm(1, 2, 100, true));
    Await(ids::ntf_PAL_ALARM);
    ASSERT_TRUE(model.setAlarm(1, 2, 100, false));
    Await(ids::ntf_PAL_ALARM);

    auto* route = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_ROUTE>(ids::req_PAL_ROUTE);
    route->handle = line;
    route->peerHandle = resource;
    Request(route, ids::cmp_PAL_ROUTE);

    // An id no translator will ever have, and a silent one.
    Core_TransInfo* unknown = m_factory.MToem_CreateObj(0x3ac800fe);
    ASSERT_NE(unknown, nullptr);
    unknown->handle = line;
    m_host.submit(unknown);
    Core_TransInfo* answer = m_host.waitPosted(kHangGuard);
    ASSERT_NE(answer, nullptr);
    release(answer);
    Request(m_factory.MToem_CreateObj(ids::req_PAL_GETVERSION), ids::cmp_PAL_GETVERSION);

    auto* give = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_RETHNDLS>(ids::req_PAL_RETHNDLS);
    give->boardLogicalId = 1;
    Request(give, ids::cmp_PAL_RETHNDLS);
    Request(m_factory.MToem_CreateObj(ids::req_PAL_STOPPAL), ids::cmp_PAL_STOPPAL);
    ASSERT_EQ(hal_Exit(), 0);
}

void TraceSession::DumpEveryPayloadKind() {
    SessionObject object;
    std::vector<std::unique_ptr<Core_TransInfo>> events;
    auto add = [&](Core_TransInfo* e) { events.emplace_back(e); };

    auto* gsend = new MTCore::Ev_req_PAL_GSEND;
    gsend->eventId = ids::req_PAL_GSEND;
    gsend->handle = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 3, 0x1000);
    gsend->signalString = "12#\t*";
    add(gsend);

    auto* ddetect = new MTCore::Ev_req_PAL_DDETECT;
    ddetect->eventId = ids::req_PAL_DDETECT;
    ddetect->handle = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 4, 0x2000);
    ddetect->patterns = {{2, "1*"}, {1, "#"}};
    add(ddetect);

    auto* ddetectDone = new MTCore::Ev_cmp_PAL_DDETECT;
    ddetectDone->eventId = ids::cmp_PAL_DDETECT;
    ddetectDone->resultCode = MTCore::eMT_ERR_NOT_HANDLED_BY_HAL;
    ddetectDone->patternId = 3;
    ddetectDone->pattern = "55";
    add(ddetectDone);

    auto* record = new MTCore::Ev_cmp_PAL_RRECORD;
    record->eventId = ids::cmp_PAL_RRECORD;
    record->handle = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 2, 3, 17, 0x4000);
    record->term = 2;
    record->bytes = 8000;
    record->silLen = -1;
    add(record);

    auto* play = new MTCore::Ev_cmp_PAL_PPLAY;
    play->eventId = ids::cmp_PAL_PPLAY;
    play->handle = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 2, 3, 18, 0x8000);
    play->bargeIn = 1;
    play->bytes = 4000;
    play->time = 500;
    add(play);

    MTCore::CallParameterSet callParams;
    callParams.setText(MTCore::eCP_ANI, "5551000");
    callParams.setText(MTCore::eCP_DIALED_NUMBER, "5552003");
    callParams.setInt(MTCore::eCP_ANALYSIS, 9);
    auto* makeCall = new MTCore::Ev_req_PAL_MAKECALL;
    makeCall->eventId = ids::req_PAL_MAKECALL;
    makeCall->handle = MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 2, 29, 0);
    makeCall->callParams = &callParams;
    makeCall->CR = 0x1f;
    add(makeCall);

    auto* made = new MTCore::Ev_cmp_PAL_MAKECALL;
    made->eventId = ids::cmp_PAL_MAKECALL;
    made->detailCode = -5;
    made->cpInfo = 3;
    made->reason = -2;
    made->CR = 0xab;
    add(made);

    auto* drop = new MTCore::Ev_req_PAL_DROPCALL;
    drop->eventId = ids::req_PAL_DROPCALL;
    drop->terminationCode = 4;
    drop->CR = 0x10;
    add(drop);

    auto* dropped = new MTCore::Ev_cmp_PAL_DROPCALL;
    dropped->eventId = ids::cmp_PAL_DROPCALL;
    dropped->CR = 0x11;
    add(dropped);

    auto* disconnect = new MTCore::Ev_ntf_PAL_DISCONNECT;
    disconnect->eventId = ids::ntf_PAL_DISCONNECT;
    disconnect->reason = 0x81;
    disconnect->CR = 0x12;
    add(disconnect);

    auto* offered = new MTCore::Ev_ntf_PAL_CALLOFFERED;
    offered->eventId = ids::ntf_PAL_CALLOFFERED;
    offered->CR = 0x13;
    add(offered);

    for (int mediaType : {1, 10, 11}) {
        auto* media = new MTCore::Ev_ntf_PAL_MEDIADETECT;
        media->eventId = ids::ntf_PAL_MEDIADETECT;
        media->mediaType = mediaType;
        add(media);
    }

    // Handle kinds: board, span, the stream resources, an unnamed media type, an unknown type,
    // and a handle printed as a negative number.
    for (uint32_t handle : {MakeHandle(MTCore::eMT_HANDLE_BOARD, 2, 0, 0, 0),
                            MakeHandle(MTCore::eMT_HANDLE_SPAN, 2, 4, 0, 0),
                            MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 1, 0x801),
                            MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 2, 0x802),
                            MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 5, 0x8800), 0x50000000u,
                            0xfc00001u, 0x80000000u}) {
        auto* e = new Core_TransInfo(ids::cmp_PAL_PSTOP);
        e->handle = handle;
        add(e);
    }
    add(new Core_TransInfo(0x3cc800ff));  // an id the host's table does not know

    // A handle list longer than the line: cut at the buffer.
    auto* many = new MTCore::Ev_cmp_PAL_REQHNDLS;
    many->eventId = ids::cmp_PAL_REQHNDLS;
    for (uint32_t i = 0; i < 400; ++i) {
        many->handles.push_back(MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 1 + i / 100, i % 100, 0));
    }
    add(many);

    for (const auto& e : events) object.TraceEvent("session.cpp", 7, TRACE_EVENT_SENT, e.get());
    object.TraceEvent("session.cpp", 8, TRACE_EVENT_SENT, nullptr);

    object.Trace("session.cpp", 9, TRACE_ERROR, "text with %s", "\ttab, new\nline and \x01");
    object.Trace("session.cpp", 10, TRACE_WARNING, "%s", "100% literal %s %n");
    object.Trace(nullptr, 0, TRACE_INFO, "no file");
    object.Trace("session.cpp", 11, TRACE_PANIC, "panic %d", 1);
    object.Trace("session.cpp", 12, TRACE_INFO, "%s", std::string(9000, 'x').c_str());
}

TEST_F(TraceSession, WrittenLinesAreTheRecordedOnes) {
    RunHalSession();
    // Once hal_Exit has returned, every line the HAL traced is in the file (no flush here).
    EXPECT_NE(haltest::ReadFile(OutputPath()).find("cmp_PAL_STOPPAL(0, 0)"), std::string::npos);
    DumpEveryPayloadKind();
    // Switching the output away ends the writes to the file.
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);

    const std::string output = NormaliseOutput(haltest::ReadFile(OutputPath()));
    const std::string panic =
        NormalisePanicFile(haltest::ReadFile(m_dir.Path() + "/" + hal::kPanicFileName));
    const std::string recorded = output + "=== panic file\n" + panic;

    const std::string expectedPath = TRACE_SESSION_EXPECTED;
    if (const char* record = std::getenv("TARNWICK_RECORD_TRACE_SESSION");
        record != nullptr && std::string(record) == "1") {
        std::ofstream(expectedPath, std::ios::binary) << recorded;
        GTEST_SKIP() << "recorded " << expectedPath;
    }
    const std::string expected = haltest::ReadFile(expectedPath);
    ASSERT_FALSE(expected.empty()) << expectedPath;
    if (recorded != expected) {
        // Show the first differing line rather than two walls of text.
        std::istringstream a(recorded), b(expected);
        std::string la, lb;
        int n = 1;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
        ADD_FAILURE() << "line " << n << " differs\n  written:  " << la << "\n  recorded: " << lb;
    }
}

}  // namespace
