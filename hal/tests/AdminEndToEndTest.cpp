// The administrative families end to end: the running HAL against the virtual board and the
// default hardware description. Start, hardware information, handles for every board with span
// activation, an alarm raised and cleared, a route and an unroute, stop; nothing left alive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EndToEndFixture.h"
#include "Hal.h"
#include "HalTestPeer.h"
#include "HardwareBoard.h"
#include "TestSupport.h"
#include "TraceObject.h"
#include "hardware/Description.h"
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

// Adds nothing to the shared end-to-end fixture; the test relies on its factory and on its
// Request, Await and release helpers.
class AdminEndToEnd : public haltest::HalEndToEnd {};

TEST_F(AdminEndToEnd, AHostLearnsTheDefaultHardwareAndDrivesItsSpans) {
    // The start string is set here so that the completion's echo of it can be checked below.
    auto* start = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_STARTPAL>(ids::req_PAL_STARTPAL);
    start->startString = "end to end";
    auto* started = Request<MTCore::Ev_cmp_PAL_STARTPAL>(start, ids::cmp_PAL_STARTPAL);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->startString, "end to end");
    release(started);

    // Hardware information: two boards with their spans and line counts.
    auto* hw = Request<MTCore::Ev_cmp_PAL_GETHWINFO>(
        m_factory.MToem_CreateObj(ids::req_PAL_GETHWINFO), ids::cmp_PAL_GETHWINFO);
    ASSERT_NE(hw, nullptr);
    ASSERT_EQ(hw->noOfBoards, 2);
    ASSERT_EQ(hw->hwInfoList.size(), 2u);
    // The expected boards: board 1 has two E1 spans of 30 lines each, and board 2 has four T1
    // spans of 24. The span count each board reports must equal the length of its line list.
    const struct {
        int32_t logicalId;
        std::vector<int32_t> lines;
        const char* netType;
    } boards[] = {{1, {30, 30}, "E1"}, {2, {24, 24, 24, 24}, "T1"}};
    // Serial numbers, voice resource counts and handle totals are read from the built-in default
    // description rather than written in as numbers, so the test follows that description if it
    // changes.
    const hw::Description description = hw::builtinDefault();
    for (size_t i = 0; i < 2; ++i) {
        const MTCore::Pal_Ev_HwInfoElem& board = hw->hwInfoList[i];
        EXPECT_EQ(board.logicalID, boards[i].logicalId);
        EXPECT_EQ(board.lines, boards[i].lines);
        EXPECT_EQ(board.boardNetType, boards[i].netType);
        EXPECT_EQ(board.noOfSpans, static_cast<int32_t>(boards[i].lines.size()));
        EXPECT_EQ(board.spanTypes.size(), boards[i].lines.size());
        EXPECT_TRUE(board.boardEnabled);
        EXPECT_EQ(board.serialNo, description.modules[i].serialNumber);
        EXPECT_EQ(board.noOfVoiceResources,
                  static_cast<int32_t>(description.modules[i].voiceResources));
    }
    release(hw);

    // Handles for each board: one per line and voice resource; every span gets activated.
    uint32_t line = 0;
    // Zero means no handle found yet. The first line handle and the first resource handle seen are
    // kept for the route below, and the asserts after the loop require that both were found.
    uint32_t resource = 0;
    for (const auto& board : boards) {
        auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_REQHNDLS>(ids::req_PAL_REQHNDLS);
        req->boardLogicalId = static_cast<uint8_t>(board.logicalId);
        auto* handles = Request<MTCore::Ev_cmp_PAL_REQHNDLS>(req, ids::cmp_PAL_REQHNDLS);
        ASSERT_NE(handles, nullptr);
        const hw::Module* module = description.findByLogicalId(uint32_t(board.logicalId));
        ASSERT_NE(module, nullptr);
        // One handle per line plus one per voice resource, all carrying the board's logical id.
        EXPECT_EQ(handles->handles.size(), module->lines() + module->voiceResources);
        for (uint32_t h : handles->handles) {
            EXPECT_EQ(H::MThutl_GetBoardID(h), uint32_t(board.logicalId));
            // Only the first line handle across both boards is kept, so the route uses a line of
            // board 1.
            if (line == 0 && H::MThutl_GetHandleType(h) == MTCore::eMT_HANDLE_LINE) line = h;
            if (resource == 0 && H::MThutl_GetHandleType(h) == MTCore::eMT_HANDLE_RESOURCE) {
                resource = h;
            }
        }
        release(handles);
        // Spans are numbered from 1. Activation happens after the handles are returned, so each
        // span is polled with WaitUntil, and a failure names the board and span.
        for (uint32_t span = 1; span <= board.lines.size(); ++span) {
            EXPECT_TRUE(haltest::WaitUntil([&] {
                return tal::HardwareBoard::instance().spanActive(uint32_t(board.logicalId), span);
            })) << "board "
                << board.logicalId << " span " << span;
        }
    }
    ASSERT_NE(line, 0u);
    ASSERT_NE(resource, 0u);
    // The route below pairs the line with this resource, which must be a player.
    EXPECT_TRUE(H::MThutl_IsPlayerResource(resource));

    // An alarm raised and cleared on span 2 of board 1; the alarm information reports it.
    auto& model = tal::HardwareBoard::instance();
    // Raises an alarm on span 2 of board 1 with model code 100; the checks that follow expect the
    // host to see code 1000 on a span handle.
    ASSERT_TRUE(model.setAlarm(1, 2, 100, true));
    auto* raised = Await<MTCore::Ev_ntf_PAL_ALARM>(ids::ntf_PAL_ALARM);
    ASSERT_NE(raised, nullptr);
    EXPECT_EQ(raised->alarmCode, 1000);
    EXPECT_TRUE(raised->alarmState);
    EXPECT_EQ(H::MThutl_GetHandleType(raised->handle), MTCore::eMT_HANDLE_SPAN);
    EXPECT_EQ(H::MThutl_GetSpanID(raised->handle), 2u);
    // The span handle is kept so the alarm information request can ask about the same span.
    const uint32_t spanHandle = raised->handle;
    release(raised);

    Core_TransInfo* infoReq = m_factory.MToem_CreateObj(ids::req_PAL_ALARMINFO);
    infoReq->handle = spanHandle;
    auto* info = Request<MTCore::Ev_cmp_PAL_ALARMINFO>(infoReq, ids::cmp_PAL_ALARMINFO);
    ASSERT_NE(info, nullptr);
    // While the alarm is raised, the list holds exactly this one alarm, with flag 1.
    ASSERT_EQ(info->alarmList.size(), 1u);
    EXPECT_EQ(info->alarmList[0].code, 1000);
    EXPECT_EQ(info->alarmList[0].flag, 1);
    release(info);

    // Clearing the alarm produces a second notification whose state is false.
    ASSERT_TRUE(model.setAlarm(1, 2, 100, false));
    auto* cleared = Await<MTCore::Ev_ntf_PAL_ALARM>(ids::ntf_PAL_ALARM);
    ASSERT_NE(cleared, nullptr);
    EXPECT_FALSE(cleared->alarmState);
    release(cleared);

    // A route and an unroute between a line and a voice resource.
    for (uint32_t id : {ids::req_PAL_ROUTE, ids::req_PAL_UNROUTE}) {
        auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_ROUTE>(id);
        req->handle = line;
        req->peerHandle = resource;
        Core_TransInfo* done = Request(req, MTCore::MToem_CompletionId(id));
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->handle, line);
        release(done);
        if (id == ids::req_PAL_ROUTE) {
            const auto connections = model.connections();
            ASSERT_EQ(connections.size(), 1u);
            // After the route, the model holds exactly one connection: a board-1 line with these
            // decoded fields, paired with a resource handle.
            EXPECT_EQ(tal::decodeHandle(connections[0].first),
                      (tal::HandleFields{TAL_HT_LINE, 1, 1, 0, 1}));
            EXPECT_EQ(tal::decodeHandle(connections[0].second).type, uint32_t{TAL_HT_RESOURCE});
        }
    }
    // The unroute has removed the only connection.
    EXPECT_TRUE(model.connections().empty());

    // Stops the HAL; its completion is released without being inspected.
    release(Request(m_factory.MToem_CreateObj(ids::req_PAL_STOPPAL), ids::cmp_PAL_STOPPAL));
}

}  // namespace
