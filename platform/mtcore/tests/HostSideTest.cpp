// The host side used from one thread: order, injected failure, ownership. The threaded cases are
// in threads/.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_OEM.h"
#include "mtcore/MT_PalApi.h"

namespace MTCore {
namespace {

using std::chrono::milliseconds;

// HostSide is a process-wide singleton. Each test therefore resets it first and records its live
// object count, and TearDown fails the test if any object made during it was not freed.
class HostSideTest : public testing::Test {
  protected:
    void SetUp() override {
        host.reset();
        baseline = host.liveObjects();
    }
    void TearDown() override {
        host.reset();
        EXPECT_EQ(host.liveObjects(), baseline) << "host objects leaked";
    }

    // The handle is used as a tag so that tests can check the order in which objects come back.
    Core_TransInfo* make(uint32_t id, uint32_t handle = 0) {
        Core_TransInfo* object = oem.MToem_CreateObj(id);
        object->handle = handle;
        return object;
    }

    HostSide& host = HostSide::instance();
    MT_OEM oem;
    std::size_t baseline = 0;
};

TEST_F(HostSideTest, GetsHandOutRequestsInSubmissionOrder) {
    MT_PAL pal;
    host.submit(make(ids::req_PAL_STARTPAL, 1));
    // The pending count below is 3 and not 4, because a null request is never queued.
    host.submit(nullptr);  // ignored
    host.submit(make(ids::req_PAL_GETHWINFO, 2));
    host.submit(make(ids::req_PAL_STOPPAL, 3));
    EXPECT_EQ(host.pendingRequests(), 3u);
    for (uint32_t id : {ids::req_PAL_STARTPAL, ids::req_PAL_GETHWINFO, ids::req_PAL_STOPPAL}) {
        Core_TransInfo* request = pal.MTpal_GetNextEvent();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->eventId, id);
        // The caller owns each request it gets and must delete it.
        oem.MToem_DeleteObj(request);
    }
    EXPECT_EQ(host.pendingRequests(), 0u);
}

TEST_F(HostSideTest, ThrowOnNextGetThrowsOnceAndKeepsTheQueue) {
    MT_PAL pal;
    host.submit(make(ids::req_PAL_STARTPAL));
    host.throwOnNextGet();
    // Only one get throws; the queued request is neither lost nor consumed.
    EXPECT_THROW(pal.MTpal_GetNextEvent(), std::runtime_error);
    EXPECT_EQ(host.pendingRequests(), 1u);
    Core_TransInfo* request = pal.MTpal_GetNextEvent();
    EXPECT_EQ(request->eventId, ids::req_PAL_STARTPAL);
    oem.MToem_DeleteObj(request);
}

// A get takes what is queued in one go; requests taken that way are still the queue's: a throw
// comes before them, they are counted as pending and a reset frees them.
TEST_F(HostSideTest, ThrowComesBeforeRequestsAlreadyTakenInOneGo) {
    MT_PAL pal;
    for (uint32_t handle = 1; handle <= 3; ++handle) host.submit(make(ids::req_PAL_PPLAY, handle));
    // The first get takes handles 1 to 3 in one go and returns 1. Handles 2 and 3 still count as
    // pending, so after 4 is submitted the count is 3.
    MToem_Ptr<> first(pal.MTpal_GetNextEvent());
    EXPECT_EQ(first->handle, 1u);
    host.throwOnNextGet();
    host.submit(make(ids::req_PAL_PPLAY, 4));
    EXPECT_EQ(host.pendingRequests(), 3u);
    EXPECT_THROW(pal.MTpal_GetNextEvent(), std::runtime_error);
    for (uint32_t handle = 2; handle <= 3; ++handle) {
        MToem_Ptr<> next(pal.MTpal_GetNextEvent());
        EXPECT_EQ(next->handle, handle);
    }
    // Only handle 4 is left, because the gets after the throw returned 2 and 3.
    EXPECT_EQ(host.pendingRequests(), 1u);
    host.reset();  // frees the one left (the fixture counts live objects)
    EXPECT_EQ(host.pendingRequests(), 0u);
}

TEST_F(HostSideTest, PostedObjectsComeOutInOrderAndWaitTimesOut) {
    // With nothing posted, the wait ends at its timeout and returns nullptr.
    EXPECT_EQ(host.waitPosted(milliseconds(1)), nullptr);
    MT_PAL pal;
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_STARTPAL, 1));
    pal.MTpal_PostEventToServer(nullptr);  // ignored
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_REQHNDLS, 2));
    EXPECT_EQ(host.postedCount(), 2u);
    MToem_Ptr<> first(host.waitPosted(milliseconds(0)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->eventId, ids::cmp_PAL_STARTPAL);
    MToem_Ptr<> second(host.waitPosted(milliseconds(0)));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->handle, 2u);
    EXPECT_EQ(host.waitPosted(milliseconds(1)), nullptr);
}

TEST_F(HostSideTest, ExtremeTimeoutsAreAccepted) {
    MT_PAL pal;
    pal.MTpal_PostEventToServer(make(ids::ntf_PAL_DIALING));
    // A maximal timeout must not overflow when the deadline is worked out. The object is already
    // there, so the wait returns at once.
    MToem_Ptr<> posted(host.waitPosted(milliseconds::max()));
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->eventId, ids::ntf_PAL_DIALING);
    // A negative timeout returns nullptr straight away instead of blocking.
    EXPECT_EQ(host.waitPosted(milliseconds::min()), nullptr);
}

TEST_F(HostSideTest, WaitPostedAsKeepsAnObjectOfAnotherType) {
    MT_PAL pal;
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_STOPPAL));
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_MAKECALL));
    // The head of the queue is a STOPPAL completion. The typed wait returns nullptr and leaves
    // that object queued, as postedCount shows.
    EXPECT_EQ(host.waitPostedAs<Ev_cmp_PAL_MAKECALL>(milliseconds(0)), nullptr);
    EXPECT_EQ(host.postedCount(), 2u);
    MToem_Ptr<> stop(host.waitPosted(milliseconds(0)));
    EXPECT_EQ(stop->eventId, ids::cmp_PAL_STOPPAL);
    MToem_Ptr<Ev_cmp_PAL_MAKECALL> call(host.waitPostedAs<Ev_cmp_PAL_MAKECALL>(milliseconds(0)));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->eventId, ids::cmp_PAL_MAKECALL);
}

TEST_F(HostSideTest, DrainTakesEverythingPosted) {
    MT_PAL pal;
    pal.MTpal_PostEventToServer(make(ids::ntf_PAL_ALARM));
    pal.MTpal_PostEventToServer(make(ids::ntf_PAL_ALERTING));
    std::vector<Core_TransInfo*> all = host.drainPosted();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->eventId, ids::ntf_PAL_ALARM);
    EXPECT_EQ(all[1]->eventId, ids::ntf_PAL_ALERTING);
    // Drained objects belong to the caller. release also accepts nullptr, as the last line shows.
    for (Core_TransInfo* object : all) HostSide::release(object);
    EXPECT_TRUE(host.drainPosted().empty());
    HostSide::release(nullptr);
}

TEST_F(HostSideTest, PostHandlerTakesObjectsInsteadOfTheQueue) {
    std::vector<uint32_t> seen;
    // While a handler is set, every posted object goes to it and not to the queue, and the handler
    // owns the object, so it releases it here.
    host.setPostHandler([&](Core_TransInfo* posted) {
        seen.push_back(posted->eventId);
        HostSide::release(posted);
    });
    MT_PAL pal;
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_GSEND));
    EXPECT_EQ(seen, std::vector<uint32_t>{ids::cmp_PAL_GSEND});
    EXPECT_EQ(host.postedCount(), 0u);
    // Clearing the handler with nullptr sends posts back to the queue.
    host.setPostHandler(nullptr);
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_GSTOP));
    EXPECT_EQ(host.postedCount(), 1u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HostSideTest, PostToHalBecomesARequest) {
    MT_PAL pal;
    // A post to the HAL ends up in the request queue, and a null post is ignored there too.
    pal.MTpal_PostEventToHAL(make(ids::req_PAL_DFLUSH));
    pal.MTpal_PostEventToHAL(nullptr);
    EXPECT_EQ(host.pendingRequests(), 1u);
    MToem_Ptr<> request(pal.MTpal_GetNextEvent());
    EXPECT_EQ(request->eventId, ids::req_PAL_DFLUSH);
}

TEST_F(HostSideTest, ResetFreesQueuedRequestsPostedObjectsAndFaults) {
    MT_PAL pal;
    host.submit(make(ids::req_PAL_PPLAY));
    host.submit(make(ids::req_PAL_MAKECALL));
    pal.MTpal_PostEventToServer(make(ids::cmp_PAL_GETHWINFO));
    host.throwOnNextGet();
    host.failNextVsDataBuffer();
    // The 3 live objects are two queued requests and one posted completion. The armed throw and
    // buffer fault add none.
    EXPECT_EQ(host.liveObjects(), baseline + 3);
    host.reset();
    EXPECT_EQ(host.liveObjects(), baseline);
    EXPECT_EQ(host.pendingRequests(), 0u);
    EXPECT_EQ(host.postedCount(), 0u);

    host.submit(make(ids::req_PAL_STOPPAL));
    // If reset had not disarmed throwOnNextGet, this get would throw.
    MToem_Ptr<> request(pal.MTpal_GetNextEvent());  // no throw left
    EXPECT_EQ(request->eventId, ids::req_PAL_STOPPAL);
    MToem_Ptr<Ev_ntf_PAL_VSDATA> data(
        oem.MToem_CreateObjAs<Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA));
    EXPECT_NE(data->dataBuffer, nullptr);  // no fault left
}

TEST_F(HostSideTest, FailedDataBufferHitsOnlyTheNextDataObject) {
    host.failNextVsDataBuffer();
    // Objects that are not voice data objects do not use up the armed buffer fault.
    MToem_Ptr<> other(oem.MToem_CreateObj(ids::ntf_PAL_VSDTMF));  // not a data object
    MToem_Ptr<Ev_ntf_PAL_VSDATA> failed(
        oem.MToem_CreateObjAs<Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA));
    // A failed buffer leaves the object in place with a null buffer and a size of 0.
    EXPECT_EQ(failed->dataBuffer, nullptr);
    EXPECT_EQ(failed->dataBufferSize, 0u);
    MToem_Ptr<Ev_ntf_PAL_VSDATA> next(
        oem.MToem_CreateObjAs<Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA));
    EXPECT_NE(next->dataBuffer, nullptr);
}

// failCalls(kind, nth, count): calls nth .. nth+count-1 of the factory fail, whichever creation
// function they come through; a failed object creation leaves nothing behind.
TEST_F(HostSideTest, FactoryFailsTheNthCallForCountCalls) {
    using Fault = HostSide::Fault;
    // fails lists, in call order, whether the plain, completion and typed creations are expected
    // to fail. Example {2, 2}: call 1 succeeds and calls 2 and 3 fail. With nth 0 nothing fails,
    // even with a count of 5.
    struct Case {
        unsigned long nth;
        unsigned long count;
        std::vector<bool> fails;  // calls 1, 2, ... after arming
    } const cases[] = {
        {1, 1, {true, false, false}},
        {2, 1, {false, true, false}},
        {2, 2, {false, true, true}},
        {0, 5, {false, false, false}},
    };
    // Made before any faults are armed, so this request counts toward no case and the completion
    // calls can copy it.
    MToem_Ptr<> request(oem.MToem_CreateObj(ids::req_PAL_PPAUSE));
    for (const Case& c : cases) {
        SCOPED_TRACE("nth " + std::to_string(c.nth) + " count " + std::to_string(c.count));
        const std::size_t live = host.liveObjects();
        host.failCalls(Fault::CreateObject, c.nth, c.count);
        MToem_Ptr<> plain(oem.MToem_CreateObj(ids::ntf_PAL_ALERTING));
        MToem_Ptr<> completion(oem.MToem_CreateCompletionObj(request.get()));
        MToem_Ptr<Ev_ntf_PAL_ALARM> typed(
            oem.MToem_CreateObjAs<Ev_ntf_PAL_ALARM>(ids::ntf_PAL_ALARM));
        EXPECT_EQ(plain == nullptr, c.fails[0]);
        EXPECT_EQ(completion == nullptr, c.fails[1]);
        EXPECT_EQ(typed == nullptr, c.fails[2]);
        // Example {2, 2}: made is 1 and failures is 2, so the live count grows by one object only.
        std::size_t made = 0;
        unsigned long failures = 0;
        for (bool f : c.fails) {
            made += f ? 0 : 1;
            failures += f ? 1 : 0;
        }
        EXPECT_EQ(host.liveObjects(), live + made);
        EXPECT_EQ(host.failedCalls(Fault::CreateObject), failures);
        // Disarms the fault and restarts its counters, so each case counts from call 1 again.
        host.clearFaults();
    }

    // Voice buffers: only data objects that are made count.
    host.failCalls(Fault::VoiceBuffer, 2, 1);
    MToem_Ptr<Ev_ntf_PAL_VSDATA> first(
        oem.MToem_CreateObjAs<Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA));
    MToem_Ptr<> other(oem.MToem_CreateObj(ids::ntf_PAL_VSDTMF));
    MToem_Ptr<Ev_ntf_PAL_VSDATA> second(
        oem.MToem_CreateObjAs<Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA));
    MToem_Ptr<Ev_ntf_PAL_VSDATA> third(
        oem.MToem_CreateObjAs<Ev_ntf_PAL_VSDATA>(ids::ntf_PAL_VSDATA));
    EXPECT_NE(first->dataBuffer, nullptr);
    EXPECT_EQ(second->dataBuffer, nullptr);
    EXPECT_EQ(second->dataBufferSize, 0u);
    EXPECT_NE(third->dataBuffer, nullptr);
    EXPECT_EQ(host.countedCalls(Fault::VoiceBuffer), 3u);
    EXPECT_EQ(host.failedCalls(Fault::VoiceBuffer), 1u);
    host.clearFaults();
}

// Each live MT_PAL counts as one endpoint, and its destructor takes it off the count again.
TEST_F(HostSideTest, EndpointsAreCounted) {
    const std::size_t before = host.liveEndpoints();
    {
        MT_PAL a;
        MT_PAL b;
        EXPECT_EQ(host.liveEndpoints(), before + 2);
    }
    EXPECT_EQ(host.liveEndpoints(), before);
}

}  // namespace
}  // namespace MTCore
