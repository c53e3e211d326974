// Translator bases: handle conversions both ways, the request translator towards the board, the
// completion's ACT round trip, notifications, wrong directions and the board's failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Defines.h"
#include "EventBase.h"
#include "HalTestPeer.h"
#include "TestSupport.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"
#include "tal/tal.h"

using haltest::LogCapture;
using MTCore::Core_TransInfo;
using MTCore::MT_HandleUtils;

namespace {

// Upper bound for each m_board.take that expects a sent event, so a translator that never sends
// fails the case after five seconds instead of hanging it.
constexpr std::chrono::milliseconds kWait{5000};

// Starts from a zero word and packs each field with the MT_HandleUtils setters, so expected host
// handles use the same layout the HAL reads. A field passed as 0 stays 0, which is how board and
// span handles leave line and media empty.
uint32_t MakeHandle(uint32_t type, uint32_t board, uint32_t span, uint32_t line, uint32_t media) {
    uint32_t h = 0;
    MT_HandleUtils::MThutl_SetHandleType(h, type);
    MT_HandleUtils::MThutl_SetBoardID(h, board);
    MT_HandleUtils::MThutl_SetSpanID(h, span);
    MT_HandleUtils::MThutl_SetFullId(h, line);
    MT_HandleUtils::MThutl_SetMediaResourceType(h, media);
    return h;
}

// ---- Host handle -> TAL handle
// -------------------------------------------------------------------

TEST(HandleConversion, HostToTal) {
    // One row per handle kind: name labels a failing row, palHandle is the host handle fed in, and
    // expected holds the decoded TAL fields in the order type, board, span, media mask, id, as the
    // rows show.
    struct Case {
        const char* name;
        uint32_t palHandle;
        tal::HandleFields expected;
    };
    // The TAL type comes out as 0 for a board, 1 for a span, 2 for a line and 3 for a resource. A
    // host type outside these, such as 0x40000000 or 0xf0000000, is sent as type 0 with the board,
    // span and id carried across. Its media bits are still converted: 0x8000 becomes mask 0x01.
    const Case cases[] = {
        {"board", MakeHandle(MTCore::eMT_HANDLE_BOARD, 2, 0, 0, 0), {0, 2, 0, 0, 0}},
        {"span", MakeHandle(MTCore::eMT_HANDLE_SPAN, 1, 3, 0, 0), {1, 1, 3, 0, 0}},
        {"line", MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 2, 23, 0), {2, 1, 2, 0, 23}},
        {"player", MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 5, 0x8800), {3, 1, 0, 0x11, 5}},
        {"recorder", MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 6, 0x4800), {3, 1, 0, 0x12, 6}},
        {"detector", MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 4, 1, 7, 0x2000), {3, 4, 1, 0x04, 7}},
        {"generator", MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 4, 1, 8, 0x1000), {3, 4, 1, 0x08, 8}},
        {"receive stream",
         MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 2047, 0x801),
         {3, 1, 1, 0x10, 2047}},
        {"transmit stream",
         MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 63, 15, 0, 0x802),
         {3, 63, 15, 0x10, 0}},
        {"everything",
         MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 1, 0xf800),
         {3, 1, 1, 0x1f, 1}},
        {"unknown type goes as board", MakeHandle(0x40000000u, 2, 3, 4, 0), {0, 2, 3, 0, 4}},
        {"unknown type keeps its mask",
         MakeHandle(0xf0000000u, 1, 1, 1, 0x8000),
         {0, 1, 1, 0x01, 1}},
    };
    // decodeHandle splits the converted TAL handle back into fields, so a mismatch names the field
    // and the row.
    for (const Case& c : cases) {
        const TAL_HANDLE h = CEvent::ConvertToTalHandle(c.palHandle);
        EXPECT_EQ(tal::decodeHandle(h), c.expected) << c.name;
    }
}

// ---- TAL handle -> host handle
// -------------------------------------------------------------------

TEST(HandleConversion, TalToHost) {
    // talHandle is encoded with tal::encodeHandle before conversion, so each row can give field
    // values that no host handle could hold.
    struct Case {
        const char* name;
        tal::HandleFields talHandle;
        uint32_t expected;
    };
    // Expected values for the rows whose board or span does not fit. With board 0x3f0001 only the
    // full id 5 survives; with span 0xfc00001 board 2 and full id 5 survive, and the out-of-range
    // span does not.
    uint32_t fullIdOnly = 0;
    MT_HandleUtils::MThutl_SetFullId(fullIdOnly, 5);
    uint32_t boardAndFullId = fullIdOnly;
    MT_HandleUtils::MThutl_SetBoardID(boardAndFullId, 2);
    // Mask bits map back to host media: 0x01 gives 0x8800, 0x09 gives 0x9800, and 0x10 alone gives
    // 0. An id of 0x7ff is the largest kept. An id of 0x800 or a TAL type of 4 yields handle 0
    // rather than a partial handle.
    const Case cases[] = {
        {"board", {0, 2, 0, 0, 0}, MakeHandle(MTCore::eMT_HANDLE_BOARD, 2, 0, 0, 0)},
        {"span", {1, 1, 3, 0, 0}, MakeHandle(MTCore::eMT_HANDLE_SPAN, 1, 3, 0, 0)},
        {"line", {2, 1, 2, 0, 23}, MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 2, 23, 0)},
        {"player", {3, 1, 0, 0x01, 5}, MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 5, 0x8800)},
        {"recorder", {3, 1, 0, 0x02, 6}, MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 6, 0x4800)},
        {"detector", {3, 1, 0, 0x04, 7}, MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 7, 0x2000)},
        {"generator", {3, 1, 0, 0x08, 8}, MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 8, 0x1000)},
        {"player and generator",
         {3, 1, 0, 0x09, 9},
         MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 9, 0x9800)},
        {"voice stream alone gives no media",
         {3, 1, 0, 0x10, 10},
         MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 10, 0)},
        {"highest resource id",
         {2, 0, 0, 0, 0x7ff},
         MakeHandle(MTCore::eMT_HANDLE_LINE, 0, 0, 0x7ff, 0)},
        {"resource id 0x800 gives 0", {2, 1, 1, 0, 0x800}, 0},
        {"board id 0x3f0001 keeps only the full id", {2, 0x3f0001, 1, 0x01, 5}, fullIdOnly},
        {"span id 0xfc00001 keeps board and full id", {2, 2, 0xfc00001, 0x01, 5}, boardAndFullId},
        {"unknown handle type gives 0", {4, 1, 1, 0x01, 5}, 0},
    };
    for (const Case& c : cases) {
        const TAL_HANDLE h = tal::encodeHandle(c.talHandle);
        EXPECT_EQ(CEvent::ConvertToPalHandle(h), c.expected) << c.name;
    }
}

// Host to TAL and back must return the same word. Line, span and a player resource are checked;
// the player's 0x8800 goes out as mask 0x11 and comes back as 0x8800.
TEST(HandleConversion, RoundTripKeepsLineAndSpanHandles) {
    for (const uint32_t h : {MakeHandle(MTCore::eMT_HANDLE_LINE, 3, 2, 100, 0),
                             MakeHandle(MTCore::eMT_HANDLE_SPAN, 1, 4, 0, 0),
                             MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 1, 3, 0x8800)}) {
        EXPECT_EQ(CEvent::ConvertToPalHandle(CEvent::ConvertToTalHandle(h)), h);
    }
}

// ---- Translators against the board -------------------------------------------------------------

class TranslatorTest : public ::testing::Test {
  protected:
    // Board state is reset before TAL_Init, and the host state after it. The live object and event
    // counts are read only then, so they are the baselines that TearDown compares against. The
    // HAL's log folder is a temporary one per case.
    void SetUp() override {
        TnwkLogSetOutput("none");
        m_board.reset();
        m_board.attach();
        ASSERT_EQ(TAL_Init(), 0);
        m_host.reset();
        m_liveObjects = m_host.liveObjects();
        m_liveEvents = m_board.liveEvents();
        HalTestPeer::SetLogDirectory(m_logDir.Path().c_str());
    }
    // Requests in flight are forgotten first, because each case freed its own requests. TAL_Fini
    // and the board reset follow. Only then are the counts compared, so any object or event a
    // translator made and kept shows up as a leak.
    void TearDown() override {
        // Translators driven without a pump: the test freed the requests itself.
        HalTestPeer::ForgetRequestsInFlight();
        TAL_Fini();
        m_board.reset();
        m_board.detach();
        // Nothing a translator made or was given may be left alive.
        EXPECT_EQ(m_host.liveObjects(), m_liveObjects);
        EXPECT_EQ(m_board.liveEvents(), m_liveEvents);
    }

    // The caller owns the object. Handle 0 is the default for kinds whose handle does not matter
    // to the case.
    Core_TransInfo* NewObject(uint32_t id, uint32_t handle = 0) {
        Core_TransInfo* e = m_factory.MToem_CreateObj(id);
        e->handle = handle;
        return e;
    }
    // A received TAL event as the pump would hand it over (the caller destroys it).
    static TAL_EVENT Received(uint32_t id, void* act, TAL_HANDLE handle = 0) {
        // Sets the ACT and the handle as the pump would find them. The ACT may be null, which is
        // how the cases test completions without a request.
        const TAL_EVENT ev = TAL_Event_Create(id);
        TAL_Event_SetACT(ev, act);
        TAL_Event_SetHandle(ev, handle);
        return ev;
    }

    tal::BoardSide& m_board = tal::BoardSide::instance();
    MTCore::HostSide& m_host = MTCore::HostSide::instance();
    MTCore::MT_OEM m_factory;
    haltest::TempDir m_logDir;
    // Live counts after SetUp's resets. A case that intends to keep one object alive compares
    // against m_liveObjects + 1.
    size_t m_liveObjects = 0;
    size_t m_liveEvents = 0;
};

// A request translator sends a TAL event with its own TAL id, the request pointer as the ACT, and
// the converted handle. For a player on board 1, id 4, that handle is {3, 1, 0, 0x11, 4}. A pause
// carries no parameters.
TEST_F(TranslatorTest, RequestGoesToTheBoardWithItselfAsActAndItsHandleConverted) {
    CSimplePalEvent translator(0x6001, MTCore::ids::req_PAL_PPAUSE, "req_PAL_PPAUSE");
    const uint32_t handle = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 4, 0x8800);
    Core_TransInfo* request = NewObject(MTCore::ids::req_PAL_PPAUSE, handle);
    translator.ProcessPalEvents(request);

    const auto sent = m_board.take(kWait);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->id, 0x6001u);
    EXPECT_EQ(sent->act, request);
    EXPECT_EQ(sent->handleFields, (tal::HandleFields{3, 1, 0, 0x11, 4}));
    EXPECT_TRUE(sent->params.empty());
    // The request rides as the ACT until its completion is built; here nobody answers it.
    m_factory.MToem_DeleteObj(request);
}

// Type 0x50000000 is no host type, so the request goes out with a board handle (type 0) and keeps
// board 2.
TEST_F(TranslatorTest, RequestWithUnknownHandleTypeGoesAsBoardHandle) {
    CSimplePalEvent translator(0x2000, MTCore::ids::req_PAL_GETHWINFO, "req_PAL_GETHWINFO");
    Core_TransInfo* request =
        NewObject(MTCore::ids::req_PAL_GETHWINFO, MakeHandle(0x50000000u, 2, 1, 9, 0));
    translator.ProcessPalEvents(request);
    const auto sent = m_board.take(kWait);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->handleFields.type, 0u);
    EXPECT_EQ(sent->handleFields.board, 2u);
    m_factory.MToem_DeleteObj(request);
}

// The request is dropped unanswered, so the failure is traced (an error line) rather than silent.
TEST_F(TranslatorTest, EventCreationFailureIsAnErrorLineAndReleasesTheRequest) {
    // failNextCreate makes only the next TAL event creation fail. The translator must free the
    // request (live count back at the baseline) and write exactly one ERROR line naming the TAL id
    // in hex.
    LogCapture capture;
    CSimplePalEvent translator(0x6001, MTCore::ids::req_PAL_PPAUSE, "req_PAL_PPAUSE");
    m_board.failNextCreate();
    translator.ProcessPalEvents(NewObject(MTCore::ids::req_PAL_PPAUSE));
    // A zero wait only checks that nothing is queued, so a case that expects no send does not
    // stall.
    EXPECT_FALSE(m_board.take(std::chrono::milliseconds(0)));
    EXPECT_EQ(m_host.liveObjects(), m_liveObjects);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, TRACE_ERROR);
    EXPECT_EQ(lines[0].text, "CSimplePalEvent::ProcessPalEvents fail to create TAL event 6001");
}

// A failed send is logged at PANIC, unlike a failed creation. The request is still freed and
// nothing reaches the board.
TEST_F(TranslatorTest, SendFailureIsAPanicLineAndReleasesTheRequest) {
    LogCapture capture;
    CSimplePalEvent translator(0x6001, MTCore::ids::req_PAL_PPAUSE, "req_PAL_PPAUSE");
    m_board.failNextSend();
    translator.ProcessPalEvents(NewObject(MTCore::ids::req_PAL_PPAUSE));
    EXPECT_FALSE(m_board.take(std::chrono::milliseconds(0)));
    EXPECT_EQ(m_host.liveObjects(), m_liveObjects);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, TRACE_PANIC);
    EXPECT_EQ(lines[0].text, "CSimplePalEvent::ProcessPalEvents fail to send event to TAL");
    // Each translator logs under its own kind's name.
    EXPECT_EQ(lines[0].filter, "req_PAL_PPAUSE");
    EXPECT_EQ(lines[0].group, "TIM Events");
}

// The request is the ACT and gives the completion its handle. The TAL event's own handle (2, 9, 9,
// 0, 9) is ignored. The request's resultCode of 5 is not copied, so the completion reports 0 and
// 0. The case deletes only the completion; TearDown's count proves the translator freed the
// request.
TEST_F(TranslatorTest, GenericCompletionAnswersTheRequestInTheActAndReleasesIt) {
    CSimpleTalEvent translator(0x106001, MTCore::ids::cmp_PAL_PPAUSE, "cmp_PAL_PPAUSE");
    const uint32_t handle = MakeHandle(MTCore::eMT_HANDLE_RESOURCE, 1, 0, 4, 0x8800);
    Core_TransInfo* request = NewObject(MTCore::ids::req_PAL_PPAUSE, handle);
    request->resultCode = 5;  // a request's codes are not the completion's
    const TAL_EVENT ev = Received(0x106001, request, TAL_Handle_Create(2, 9, 9, 0, 9));
    Core_TransInfo* completion = translator.CreatePalEvent(ev);
    TAL_Event_Destroy(ev);
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(completion->eventId, MTCore::ids::cmp_PAL_PPAUSE);
    EXPECT_EQ(completion->handle, handle) << "the request's handle, not the TAL event's";
    EXPECT_EQ(completion->resultCode, 0);
    EXPECT_EQ(completion->detailCode, 0);
    m_factory.MToem_DeleteObj(completion);
}

// A stream's start request lives on in the stream translators' hands, not in the generic
// completion's: routed to the generic translator, even a transmit-stream start is freed.
TEST_F(TranslatorTest, GenericCompletionFreesEveryRequestItAnswers) {
    // After CreatePalEvent the live count is the baseline plus one, the completion, so the
    // transmit-start request passed as ACT is gone.
    CSimpleTalEvent translator(0x107006, MTCore::ids::cmp_PAL_VSSTARTTX, "cmp_PAL_VSSTARTTX");
    Core_TransInfo* request = NewObject(MTCore::ids::req_PAL_VSSTARTTX);
    const TAL_EVENT ev = Received(0x107006, request);
    Core_TransInfo* completion = translator.CreatePalEvent(ev);
    TAL_Event_Destroy(ev);
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(completion->eventId, MTCore::ids::cmp_PAL_VSSTARTTX);
    EXPECT_EQ(m_host.liveObjects(), m_liveObjects + 1) << "only the completion is left";
    m_factory.MToem_DeleteObj(completion);
}

// With a null ACT there is nothing to answer, so no completion is made. The bystander keeps the
// count at baseline plus one, which shows that no other live object was freed in its place.
TEST_F(TranslatorTest, GenericCompletionWithoutActYieldsNothingAndFreesNothing) {
    CSimpleTalEvent translator(0x106001, MTCore::ids::cmp_PAL_PPAUSE, "cmp_PAL_PPAUSE");
    Core_TransInfo* bystander = NewObject(MTCore::ids::req_PAL_PPAUSE);
    const TAL_EVENT ev = Received(0x106001, nullptr);
    EXPECT_EQ(translator.CreatePalEvent(ev), nullptr);
    TAL_Event_Destroy(ev);
    EXPECT_EQ(m_host.liveObjects(), m_liveObjects + 1);
    m_factory.MToem_DeleteObj(bystander);
}

// Notifications have no ACT. Their handle is converted from the TAL event's line handle (board 1,
// span 3, id 17) into the matching host line handle, and the codes are 0.
TEST_F(TranslatorTest, GenericNotificationCarriesItsKindAndTheConvertedHandle) {
    CSimpleNotifyTalEvent translator(0x205000, MTCore::ids::ntf_PAL_ALERTING, "ntf_PAL_ALERTING");
    const TAL_EVENT ev = Received(0x205000, nullptr, TAL_Handle_Create(2, 1, 3, 0, 17));
    Core_TransInfo* notification = translator.CreatePalEvent(ev);
    TAL_Event_Destroy(ev);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->eventId, MTCore::ids::ntf_PAL_ALERTING);
    EXPECT_EQ(notification->handle, MakeHandle(MTCore::eMT_HANDLE_LINE, 1, 3, 17, 0));
    EXPECT_EQ(notification->resultCode, 0);
    EXPECT_EQ(notification->detailCode, 0);
    m_factory.MToem_DeleteObj(notification);
}

// A request translator given a received TAL event returns null. A completion translator given a
// host request sends nothing and leaves the request with the caller, who deletes it. Each wrong
// use writes exactly one PANIC line.
TEST_F(TranslatorTest, WrongDirectionsProduceNothingAndSayWhy) {
    LogCapture capture;
    CSimplePalEvent request(0x2004, MTCore::ids::req_PAL_STOPPAL, "req_PAL_STOPPAL");
    const TAL_EVENT ev = Received(0x102004, nullptr);
    EXPECT_EQ(request.CreatePalEvent(ev), nullptr);
    TAL_Event_Destroy(ev);

    CSimpleTalEvent completion(0x102004, MTCore::ids::cmp_PAL_STOPPAL, "cmp_PAL_STOPPAL");
    Core_TransInfo* stop = NewObject(MTCore::ids::req_PAL_STOPPAL);
    completion.ProcessPalEvents(stop);
    EXPECT_FALSE(m_board.take(std::chrono::milliseconds(0)));
    m_factory.MToem_DeleteObj(stop);

    EXPECT_EQ(capture.Count(TRACE_PANIC,
                            "The class only process PAL ==> TAL events process, "
                            "wrong direction ID 102004"),
              1u);
    EXPECT_EQ(capture.Count(TRACE_PANIC,
                            "The class only process TAL ==> PAL events process, wrong direction"),
              1u);
}

// The base class only stores its two ids and name. Every processing method does nothing: no send,
// TAL event 0, no host object, and the request is not freed.
TEST_F(TranslatorTest, BaseEventDoesNothing) {
    CEvent base(1, 2, "base");
    EXPECT_EQ(base.TalEventId(), 1u);
    EXPECT_EQ(base.PalEventId(), 2u);
    EXPECT_STREQ(base.Name(), "base");
    Core_TransInfo* request = NewObject(MTCore::ids::req_PAL_STOPPAL);
    base.ProcessPalEvents(request);
    EXPECT_EQ(base.CreateTalEvent(request), 0u);
    EXPECT_FALSE(m_board.take(std::chrono::milliseconds(0)));
    const TAL_EVENT ev = Received(0x102004, request);
    EXPECT_EQ(base.CreatePalEvent(ev), nullptr);
    TAL_Event_Destroy(ev);
    m_factory.MToem_DeleteObj(request);
}

// Entry and exit tracing is switched on per filter name, which here is the translator's kind name.
// The rules are cleared right after, because TearDown does not clear them.
TEST_F(TranslatorTest, EntryAndExitAreTracedWhenWanted) {
    LogCapture capture;
    CSimpleNotifyTalEvent translator(0x205001, MTCore::ids::ntf_PAL_BLOCKED, "ntf_PAL_BLOCKED");
    TnwkLogSetSetting("ntf_PAL_BLOCKED", TRACE_FUNCTION_ENTER, 1);
    TnwkLogSetSetting("ntf_PAL_BLOCKED", TRACE_FUNCTION_EXIT, 1);
    const TAL_EVENT ev = Received(0x205001, nullptr);
    m_factory.MToem_DeleteObj(translator.CreatePalEvent(ev));
    TAL_Event_Destroy(ev);
    TnwkLogClearRules();
    EXPECT_EQ(capture.Count(TRACE_FUNCTION_ENTER, "CSimpleNotifyTalEvent::CreatePalEvent"), 1u);
    EXPECT_EQ(capture.Count(TRACE_FUNCTION_EXIT, "CSimpleNotifyTalEvent::CreatePalEvent"), 1u);
}

}  // namespace
