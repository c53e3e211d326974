// The HAL tests' fixtures over the stand-ins. StandInsTest prepares them as a host process finds
// them; HalEndToEnd runs the HAL on them as a host drives it: hal_Init before each case, hal_Exit
// after it, and a check that no host object or TAL event is left alive then. A case submits
// requests and awaits what the HAL posts; a fixture adds what its family needs through the four
// hooks around hal_Init and hal_Exit.
#ifndef TARNWICK_HAL_TESTS_ENDTOENDFIXTURE_H
#define TARNWICK_HAL_TESTS_ENDTOENDFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Hal.h"
#include "HalTestPeer.h"
#include "TestSupport.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"
#include "tarnwick_store.h"

namespace haltest {

// The stand-ins as a host process finds them before hal_Init: a throw-away system store (and the
// HAL's log folder) in a temporary folder, the host side and the board library reset, the virtual
// board answering; what was alive then, for ExpectNothingLeftAlive().
class StandInsTest : public ::testing::Test {
  protected:
    using Core_TransInfo = MTCore::Core_TransInfo;

    // From SetUp, under ASSERT_NO_FATAL_FAILURE.
    void PrepareStandIns() {
        ASSERT_FALSE(m_dir.Path().empty());
        const std::string store = m_dir.Path() + "/system.db";
        ::setenv("TARNWICK_SYSTEM_DB", store.c_str(), 1);
        ASSERT_EQ(TarnwickStore_Open(store.c_str()), 0u);
        HalTestPeer::SetLogDirectory(m_dir.Path().c_str());
        m_host.reset();
        m_board.reset();
        m_board.detach();  // the virtual board answers
        m_liveObjects = m_host.liveObjects();
        m_liveEvents = m_board.liveEvents();
    }
    void ExpectNothingLeftAlive() {
        EXPECT_EQ(m_host.liveObjects(), m_liveObjects) << "host objects left alive";
        EXPECT_EQ(m_board.liveEvents(), m_liveEvents) << "TAL events left alive";
    }

    void release(Core_TransInfo* object) { m_factory.MToem_DeleteObj(object); }

    TempDir m_dir;
    MTCore::HostSide& m_host = MTCore::HostSide::instance();
    tal::BoardSide& m_board = tal::BoardSide::instance();
    MTCore::MT_OEM m_factory;
    size_t m_liveObjects = 0;
    size_t m_liveEvents = 0;
};

class HalEndToEnd : public StandInsTest {
  protected:
    void SetUp() override {
        ::unsetenv("TARNWICK_HARDWARE");
        TnwkLogSetOutput("none");
        ASSERT_NO_FATAL_FAILURE(PrepareStandIns());
        BeforeHalInit();
        ASSERT_EQ(hal_Init(), 0);
        AfterHalInit();
    }
    void TearDown() override {
        BeforeHalExit();
        EXPECT_EQ(hal_Exit(), 0);
        AfterHalExit();
        for (Core_TransInfo* posted : m_host.drainPosted()) {
            if (m_leftOversFail) ADD_FAILURE() << "left over: " << std::hex << posted->eventId;
            release(posted);
        }
        ExpectNothingLeftAlive();
        TarnwickStore_Close();
    }

    // Around hal_Init (after the store and the stand-ins are ready) and hal_Exit.
    virtual void BeforeHalInit() {}
    virtual void AfterHalInit() {}
    virtual void BeforeHalExit() {}
    virtual void AfterHalExit() {}

    // Submits a request and waits for the posted object of `expected` (the caller frees it).
    template <class T = Core_TransInfo>
    T* Request(Core_TransInfo* request, uint32_t expected) {
        m_host.submit(request);
        return Await<T>(expected);
    }
    // The next posted object, which must be `expected` (on `handle` when given); null, with a
    // failure, when it is not (the caller frees what it gets).
    template <class T = Core_TransInfo>
    T* Await(uint32_t expected, uint32_t handle = 0) {
        Core_TransInfo* posted = m_host.waitPosted(kHangGuard);
        EXPECT_NE(posted, nullptr) << "nothing posted, expected " << std::hex << expected;
        if (posted == nullptr) return nullptr;
        EXPECT_EQ(posted->eventId, expected) << std::hex << posted->eventId;
        if (handle != 0) {
            EXPECT_EQ(posted->handle, handle) << std::hex << posted->eventId;
        }
        T* typed = dynamic_cast<T*>(posted);
        EXPECT_NE(typed, nullptr);
        if (typed == nullptr || posted->eventId != expected) {
            release(posted);
            return nullptr;
        }
        return typed;
    }

    // Started, handles taken for both boards of the default hardware: every kind of traffic
    // flows. Their lines and other resources by board.
    void StartAndTakeHandles() {
        release(Request(m_factory.MToem_CreateObj(MTCore::ids::req_PAL_STARTPAL),
                        MTCore::ids::cmp_PAL_STARTPAL));
        for (const uint8_t board : {uint8_t{1}, uint8_t{2}}) {
            auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_REQHNDLS>(
                MTCore::ids::req_PAL_REQHNDLS);
            req->boardLogicalId = board;
            auto* handles =
                Request<MTCore::Ev_cmp_PAL_REQHNDLS>(req, MTCore::ids::cmp_PAL_REQHNDLS);
            ASSERT_NE(handles, nullptr);
            for (uint32_t h : handles->handles) {
                if (MTCore::MT_HandleUtils::MThutl_GetHandleType(h) == MTCore::eMT_HANDLE_LINE) {
                    m_lines[board].push_back(h);
                } else {
                    m_resources[board].push_back(h);
                }
            }
            release(handles);
        }
        ASSERT_EQ(m_lines[1].size(), 60u);
        ASSERT_EQ(m_lines[2].size(), 96u);
    }
    // The stop request and its completion.
    void Stop() {
        release(Request(m_factory.MToem_CreateObj(MTCore::ids::req_PAL_STOPPAL),
                        MTCore::ids::cmp_PAL_STOPPAL));
    }

    // Whether an object still posted at the end fails the case (else it is freed quietly).
    bool m_leftOversFail = false;
    std::map<uint8_t, std::vector<uint32_t>> m_lines, m_resources;
};

}  // namespace haltest

#endif
