// The virtual board's answers from the hardware description: hardware information, handles, span
// activation, alarms, span parameters and TDM routing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "HardwareBoard.h"
#include "WalkParams.h"
#include "hardware/Description.h"
#include "tal/BoardSide.h"
#include "tal/VirtualBoard.h"
#include "tal/tal.h"

using tal::BoardSide;
using tal::HardwareBoard;
using tal::Param;
using tal::SentEvent;
using taltest::walkEvent;

namespace {

// Upper bound in milliseconds on each wait for an answer, so a board that never answers fails the
// test instead of hanging it.
constexpr uint32_t kGuardMs = 20000;

// Each test starts the library, works through ask() and receive() which destroy every event they
// read, and ends by comparing the count of live events with the count taken before the library
// started.
class TalHardware : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the variable unset, TAL_Init() is not pointed at a description file; the death test
        // below sets it to a missing file and expects start-up to fail.
        unsetenv("TARNWICK_HARDWARE");
        BoardSide::instance().reset();
        // Baseline taken after the reset and before TAL_Init(), so any event created during the
        // test and still alive at teardown shows up as a difference.
        events0 = BoardSide::instance().liveEvents();
        ASSERT_EQ(TAL_Init(), TAL_OK);
    }
    void TearDown() override {
        // The library is shut down before the board state is reset and the handlers are cleared;
        // the leak check runs last, once nothing can create events any more.
        TAL_Fini();
        BoardSide::instance().reset();
        tal::VirtualBoard::instance().clearHandlers();
        EXPECT_EQ(BoardSide::instance().liveEvents(), events0) << "events leaked";
    }

    // Sends a request and returns the board's answer, read back and destroyed.
    static SentEvent ask(uint32_t id, TAL_HANDLE handle, const std::vector<Param>& params = {}) {
        // Only its address is used, as the ACT: a static keeps the pointer valid across calls.
        static int act;
        TAL_EVENT ev = TAL_Event_Create(id);
        TAL_Event_SetACT(ev, &act);
        TAL_Event_SetHandle(ev, handle);
        // The cursor is passed to every SetParameter call, so the parameters are written one after
        // another in the order of params.
        uint32_t cursor = 0;
        for (const Param& p : params) {
            intptr_t value = p.intValue;
            // Arrays travel as a pointer into p, with their element count below; scalars carry the
            // value itself and a count of 0.
            if (p.type == TAL_TYPE_INT_ARRAY) value = reinterpret_cast<intptr_t>(p.ints.data());
            if (p.type == TAL_TYPE_BYTE_ARRAY) value = reinterpret_cast<intptr_t>(p.bytes.data());
            const uint32_t count = p.type == TAL_TYPE_INT_ARRAY    ? uint32_t(p.ints.size())
                                   : p.type == TAL_TYPE_BYTE_ARRAY ? uint32_t(p.bytes.size())
                                                                   : 0;
            EXPECT_EQ(TAL_Event_SetParameter(ev, &cursor, p.id, p.type, count, value), TAL_OK);
        }
        EXPECT_EQ(TAL_SendEvent(ev), TAL_OK);
        // The next event waited for is taken as the answer, so a pending unsolicited notification
        // must be read with receive() before calling ask().
        return receive();
    }

    static SentEvent receive() {
        SentEvent got;
        TAL_EVENT ev = 0;
        EXPECT_EQ(TAL_WaitEvent(kGuardMs, &ev), TAL_OK);
        // On a timeout the failure has already been recorded and an empty SentEvent, with no
        // params, comes back.
        if (ev == 0) return got;
        got.id = TAL_Event_GetID(ev);
        got.handle = TAL_Event_GetHandle(ev);
        got.handleFields = tal::decodeHandle(got.handle);
        got.act = TAL_Event_GetACT(ev);
        got.params = walkEvent(ev);
        TAL_Event_Destroy(ev);
        return got;
    }

    static TAL_HANDLE span(uint32_t board, uint32_t number) {
        // A span handle carries only board and span number; the other two fields are 0.
        return TAL_Handle_Create(TAL_HT_SPAN, board, number, 0, 0);
    }

    std::size_t events0 = 0;
};

TEST_F(TalHardware, HardwareInformationDescribesEveryModuleInAscendingNumber) {
    // Request 0x2000 goes with a null handle and is answered as 0x102000, the request id plus
    // 0x100000.
    const SentEvent answer = ask(0x2000, 0);
    EXPECT_EQ(answer.id, 0x102000u);
    const Param* groups = answer.find(0x500002);
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->type, uint32_t{TAL_TYPE_LIST});
    const auto boards = groups->findAll(0x50004e);
    ASSERT_EQ(boards.size(), 2u);

    const struct {
        int32_t logicalId;
        std::size_t spans;
        int32_t channels;
        int32_t spanType;
    } expected[] = {{1, 2, 30, 5}, {2, 4, 24, 3}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Param& group = *boards[i];
        ASSERT_NE(group.find(0x500000), nullptr);
        EXPECT_EQ(group.find(0x500000)->type, uint32_t{TAL_TYPE_BYTE});
        EXPECT_EQ(group.find(0x500000)->intValue, expected[i].logicalId);
        EXPECT_EQ(group.find(0x500004)->intValue, static_cast<int32_t>(expected[i].spans));
        const Param* spans = group.find(0x500005);
        ASSERT_NE(spans, nullptr);
        const auto entries = spans->findAll(0x50004e);
        ASSERT_EQ(entries.size(), expected[i].spans);
        for (const Param* s : entries) {
            EXPECT_EQ(s->find(0x50000a)->intValue, expected[i].channels);
            EXPECT_EQ(s->find(0x50000b)->intValue, expected[i].spanType);
        }
        // These text fields are checked for presence and type only, not for content.
        for (uint32_t text : {0x500003u, 0x500007u, 0x500050u, 0x500052u}) {
            ASSERT_NE(group.find(text), nullptr) << std::hex << text;
            EXPECT_EQ(group.find(text)->type, uint32_t{TAL_TYPE_STRING});
        }
    }
}

TEST_F(TalHardware, HandlesCoverEveryLineResourceAndSpanOfTheBoard) {
    // The expected counts come from the built-in description, which matches the board only because
    // SetUp unset the variable naming a description file.
    const hw::Description description = hw::builtinDefault();
    for (uint32_t board : {1u, 2u}) {
        SCOPED_TRACE(board);
        const hw::Module* module = description.findByLogicalId(board);
        ASSERT_NE(module, nullptr);
        const SentEvent answer = ask(0x2001, 0, {Param::byte(0x500000, uint8_t(board))});
        EXPECT_EQ(answer.id, 0x102001u);
        const Param* lines = answer.find(0x50000d);
        const Param* resources = answer.find(0x50000e);
        const Param* spans = answer.find(0x50000f);
        ASSERT_TRUE(lines && resources && spans);
        EXPECT_EQ(lines->ints.size(), module->lines());
        EXPECT_EQ(resources->ints.size(), module->voiceResources);
        EXPECT_EQ(spans->ints.size(), module->trunks.size());

        std::set<int32_t> distinct(lines->ints.begin(), lines->ints.end());
        EXPECT_EQ(distinct.size(), lines->ints.size()) << "every line has its own handle";
        const auto first = tal::decodeHandle(static_cast<TAL_HANDLE>(lines->ints.front()));
        EXPECT_EQ(first, (tal::HandleFields{TAL_HT_LINE, board, 1, 0, 1}));
        const auto resource = tal::decodeHandle(static_cast<TAL_HANDLE>(resources->ints.back()));
        EXPECT_EQ(resource.type, uint32_t{TAL_HT_RESOURCE});
        // The last voice resource handle carries the resource count as its id, e.g. 4 resources
        // give id 4 last.
        EXPECT_EQ(resource.resourceId, module->voiceResources);
        EXPECT_EQ(tal::decodeHandle(static_cast<TAL_HANDLE>(spans->ints.back())),
                  (tal::HandleFields{TAL_HT_SPAN, board, module->trunks.back().number, 0, 0}));
    }

    // A board that is not fitted, or a request without a board, gets no handles.
    EXPECT_TRUE(ask(0x2001, 0, {Param::byte(0x500000, 9)}).params.empty());
    EXPECT_TRUE(ask(0x2001, 0).params.empty());
}

TEST_F(TalHardware, SpanActivationIsAnsweredAndRemembered) {
    auto& model = HardwareBoard::instance();
    EXPECT_FALSE(model.spanActive(2, 3));
    const SentEvent answer = ask(0x3000, span(2, 3));
    EXPECT_EQ(answer.id, 0x103000u);
    EXPECT_EQ(answer.handle, span(2, 3));
    // Activation is remembered per span: only (2, 3) becomes active, and its neighbour (2, 4)
    // stays inactive.
    EXPECT_TRUE(model.spanActive(2, 3));
    EXPECT_FALSE(model.spanActive(2, 4));
}

TEST_F(TalHardware, AlarmsAreNotifiedAndReportedPerSpan) {
    auto& model = HardwareBoard::instance();
    // Raising an alarm on the model sends an unsolicited 0x203000 on the span handle, with the
    // alarm code in 0x500010 and 1 for raised in 0x500011.
    ASSERT_TRUE(model.setAlarm(1, 2, 101, true));
    const SentEvent raised = receive();
    EXPECT_EQ(raised.id, 0x203000u);
    EXPECT_EQ(raised.handle, span(1, 2));
    ASSERT_NE(raised.find(0x500010), nullptr);
    EXPECT_EQ(raised.find(0x500010)->intValue, 101);
    EXPECT_EQ(raised.find(0x500011)->intValue, 1);

    ASSERT_TRUE(model.setAlarm(1, 2, 5, true));
    ASSERT_TRUE(model.setAlarm(1, 2, 5, false));
    // Raising and clearing alarm 5 gives two notifications in that order, 1 then 0, and leaves
    // only 101 raised.
    EXPECT_EQ(receive().find(0x500011)->intValue, 1);
    EXPECT_EQ(receive().find(0x500011)->intValue, 0);
    EXPECT_EQ(model.raisedAlarms(1, 2), std::vector<int32_t>{101});

    const SentEvent info = ask(0x3001, span(1, 2));
    EXPECT_EQ(info.id, 0x103001u);
    ASSERT_NE(info.find(0x500012), nullptr);
    // The report keeps alarm 5 after it was cleared: codes sorted ascending, {5, 101}, with their
    // current states {0, 1}.
    EXPECT_EQ(info.find(0x500012)->ints, (std::vector<int32_t>{5, 101}));
    EXPECT_EQ(info.find(0x500013)->bytes, (std::vector<uint8_t>{0, 1}));

    // Another span knows nothing of them; an unknown span cannot raise.
    EXPECT_TRUE(ask(0x3001, span(1, 1)).find(0x500012)->ints.empty());
    // Board 1 has only spans 1 and 2, and board 3 is not fitted.
    EXPECT_FALSE(model.setAlarm(1, 7, 1, true));
    EXPECT_FALSE(model.setAlarm(3, 1, 1, true));
}

TEST_F(TalHardware, AlarmConfigurationIsKeptAndReadBack) {
    const SentEvent set = ask(0x3005, span(2, 1),
                              {Param::intArray(0x500012, {300, 1, 403}),
                               Param::byteArray(0x500056, {1, 0})});  // one flag short
    EXPECT_EQ(set.id, 0x103005u);
    const SentEvent got = ask(0x3003, span(2, 1));
    EXPECT_EQ(got.id, 0x103003u);
    // Codes come back sorted and each flag stays with its code: 300 had flag 1, code 1 had 0, and
    // 403, with no flag sent, gets 0, giving {0, 1, 0}.
    EXPECT_EQ(got.find(0x500012)->ints, (std::vector<int32_t>{1, 300, 403}));
    EXPECT_EQ(got.find(0x500056)->bytes, (std::vector<uint8_t>{0, 1, 0}))
        << "a missing flag counts as not configured";
}

TEST_F(TalHardware, SpanParametersComeAsKeyValuePairs) {
    // The span is activated first so that its last pair reports active as 1.
    ask(0x3000, span(1, 1));
    const SentEvent answer = ask(0x3004, span(1, 1));
    EXPECT_EQ(answer.id, 0x103004u);
    const auto params = answer.findAll(0x500014);
    ASSERT_EQ(params.size(), 4u);
    for (const Param* p : params) {
        EXPECT_EQ(p->type, uint32_t{TAL_TYPE_INT_ARRAY});
        ASSERT_EQ(p->ints.size(), 2u);
    }
    // Board 1's spans have 30 channels, matching the description checked above.
    EXPECT_EQ(params[0]->ints, (std::vector<int32_t>{tal::kSpanParamChannels, 30}));
    EXPECT_EQ(params[3]->ints, (std::vector<int32_t>{tal::kSpanParamActive, 1}));
    EXPECT_TRUE(ask(0x3004, span(1, 9)).params.empty());
}

TEST_F(TalHardware, TdmRequestsKeepTheRoutingTable) {
    auto& model = HardwareBoard::instance();
    const TAL_HANDLE a = TAL_Handle_Create(TAL_HT_LINE, 1, 1, 0, 1);
    const TAL_HANDLE b = TAL_Handle_Create(TAL_HT_RESOURCE, 1, 0, tal::kVoiceResourceMask, 1);
    const TAL_HANDLE c = TAL_Handle_Create(TAL_HT_LINE, 2, 1, 0, 4);
    // The peer handle travels as an integer in 0x500015.
    auto peer = [](TAL_HANDLE h) { return Param::integer(0x500015, static_cast<int32_t>(h)); };

    const struct {
        uint32_t request;
        TAL_HANDLE first;
        std::optional<TAL_HANDLE> second;
        uint32_t completion;
        std::size_t connections;
    } steps[] = {
        {0x4004, a, b, 0x104003, 1},  // route, answered under the id its catalogue expects
        {0x4000, c, b, 0x104000, 2},  // attach
        {0x4002, b, a, 0x104002, 3},  // listen
        {0x4003, b, std::nullopt, 0x104004, 2},  // unlisten: handle only
        {0x4005, a, c, 0x104005, 2},             // unroute of a route that does not exist
        {0x4005, a, b, 0x104005, 1},             // unroute
        {0x4001, c, b, 0x104001, 0},             // detach
    };
    // Connection counts through the steps: route a-b 1, attach c-b 2, listen b-a 3, unlisten b 2,
    // unroute of a-c stays 2, unroute a-b 1, detach c-b 0.
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.request));
        std::vector<Param> params;
        if (step.second) params.push_back(peer(*step.second));
        const SentEvent answer = ask(step.request, step.first, params);
        EXPECT_EQ(answer.id, step.completion);
        // Every answer carries the handle the request was sent on.
        EXPECT_EQ(answer.handle, step.first);
        EXPECT_EQ(model.connections().size(), step.connections);
    }
}

TEST(TalHardwareDescription, ABrokenDescriptionFileStopsTheLibraryFromStarting) {
    // loadCurrent() reads the environment once per process: run in a freshly started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 3 when TAL_Init() fails; the test also requires the file name to appear
    // in the child's error output. _Exit skips the child's static destructors and exit handlers.
    EXPECT_EXIT(
        {
            setenv("TARNWICK_HARDWARE", "/nonexistent/tarnwick-hardware.json", 1);
            std::_Exit(TAL_Init() == TAL_OK ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "tarnwick-hardware.json");
}

}  // namespace
