// The routing table: every row registered under its key, later rows replacing earlier ones, ids
// and names agreeing with the host's, the translators' directions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EventRoutes.h"
#include "HalTestPeer.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"
#include "tal/tal.h"

namespace {

// Builds the two routing maps from the real tables. Registration needs no board, so only logging
// is silenced.
class RoutesTest : public ::testing::Test {
  protected:
    void SetUp() override { TnwkLogSetOutput("none"); }
    // ReleaseTranslators destroys each translator and empties the map, as the counting case
    // checks. This keeps every case from leaking translators.
    void TearDown() override {
        // Translators driven without a pump: the test freed the requests itself.
        HalTestPeer::ForgetRequestsInFlight();
        ReleaseTranslators(m_pal);
        ReleaseTranslators(m_tal);
    }
    // The TAL map is keyed by TAL id and finds a translator for each received event. The PAL map
    // is keyed by PAL id and finds one for each host request.
    void RegisterBoth() {
        RegisterRoutes(m_tal, TalRoutes(), RouteKey::TalId);
        RegisterRoutes(m_pal, PalRoutes(), RouteKey::PalId);
    }
    TranslatorMap m_pal;
    TranslatorMap m_tal;
};

// The map holds one entry per distinct key. For each key the stored translator carries the ids and
// name of the last row with that key, so earlier duplicates lose.
TEST_F(RoutesTest, EveryRowEndsUpUnderItsKeyAsTheLastRowForThatKey) {
    RegisterBoth();
    struct Table {
        std::span<const RouteRow> rows;
        const TranslatorMap& map;
        bool byTal;
    } const tables[] = {{TalRoutes(), m_tal, true}, {PalRoutes(), m_pal, false}};
    for (const Table& t : tables) {
        std::set<uint32_t> keys;
        for (const RouteRow& row : t.rows) keys.insert(t.byTal ? row.talId : row.palId);
        EXPECT_EQ(t.map.size(), keys.size());
        for (const RouteRow& row : t.rows) {
            const uint32_t key = t.byTal ? row.talId : row.palId;
            // The last row with this key is the one that counts.
            const RouteRow* last = nullptr;
            for (const RouteRow& r : t.rows) {
                if ((t.byTal ? r.talId : r.palId) == key) last = &r;
            }
            const auto found = t.map.find(key);
            ASSERT_NE(found, t.map.end()) << row.name;
            EXPECT_EQ(found->second->TalEventId(), last->talId) << row.name;
            EXPECT_EQ(found->second->PalEventId(), last->palId) << row.name;
            EXPECT_STREQ(found->second->Name(), last->name) << row.name;
        }
    }
}

// req_PAL_DETACH is the only PAL id listed twice (distinct ids equal rows minus one). After
// registration the later row wins, with TAL id 0x4001.
TEST_F(RoutesTest, DetachIsListedGenericFirstAndReplacedByItsOwnRow) {
    const auto rows = PalRoutes();
    std::vector<size_t> detachRows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].palId == MTCore::ids::req_PAL_DETACH) detachRows.push_back(i);
    }
    ASSERT_EQ(detachRows.size(), 2u);
    // No other PAL id is listed twice.
    std::set<uint32_t> ids;
    for (const RouteRow& row : rows) ids.insert(row.palId);
    EXPECT_EQ(ids.size(), rows.size() - 1);

    RegisterBoth();
    EXPECT_EQ(m_pal.at(MTCore::ids::req_PAL_DETACH)->TalEventId(), 0x4001u);
}

// Counts constructions and destructions to show what registration keeps and releases.
struct CountingTranslator : CEvent {
    static inline int alive = 0;
    static inline int made = 0;
    CountingTranslator(uint32_t t, uint32_t p, const char* n) : CEvent(t, p, n) {
        ++alive;
        ++made;
    }
    ~CountingTranslator() override { --alive; }
};

// Three rows and two keys: made 3 but alive 2, so registration destroyed the replaced translator
// at once. The key keeps "second", and releasing the map brings alive to 0.
TEST_F(RoutesTest, LaterRowReplacesAndReleasesTheEarlierTranslator) {
    const RouteRow rows[] = {
        {0x4001, 0x3acd0004, "first", &MakeTranslator<CountingTranslator>},
        {0x4002, 0x3acd0006, "other", &MakeTranslator<CountingTranslator>},
        {0x4001, 0x3acd0004, "second", &MakeTranslator<CountingTranslator>},
    };
    CountingTranslator::alive = 0;
    CountingTranslator::made = 0;
    TranslatorMap map;
    RegisterRoutes(map, rows, RouteKey::PalId);
    EXPECT_EQ(CountingTranslator::made, 3);
    EXPECT_EQ(CountingTranslator::alive, 2);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_STREQ(map.at(0x3acd0004)->Name(), "second");
    ReleaseTranslators(map);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(CountingTranslator::alive, 0);
}

// Pairs of PAL request and TAL id for kinds that share a translator class. Each must still be sent
// under its own TAL id.
TEST_F(RoutesTest, SharedClassesGoToTheBoardUnderTheirOwnTalIds) {
    RegisterBoth();
    struct Case {
        uint32_t palId;
        uint32_t talId;
    } const cases[] = {
        {MTCore::ids::req_PAL_PSPEED, 0x6004},        {MTCore::ids::req_PAL_VSSPEEDRX, 0x600a},
        {MTCore::ids::req_PAL_PVOLUME, 0x6006},       {MTCore::ids::req_PAL_VSVOLUMERX, 0x600d},
        {MTCore::ids::req_PAL_VSGETPARAMSTX, 0x7004}, {MTCore::ids::req_PAL_VSSETPARAMSTX, 0x7005},
        {MTCore::ids::req_PAL_ROUTE, 0x4004},         {MTCore::ids::req_PAL_UNLISTEN, 0x4003},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_pal.count(c.palId)) << std::hex << c.palId;
        EXPECT_EQ(m_pal.at(c.palId)->TalEventId(), c.talId) << std::hex << c.palId;
    }
}

// Rows with PAL id 0 exist only on the TAL side and have no host name to compare.
TEST_F(RoutesTest, NamesAgreeWithTheHostsNamesForTheirIds) {
    for (const auto rows : {TalRoutes(), PalRoutes()}) {
        for (const RouteRow& row : rows) {
            if (row.palId == 0) continue;  // TAL-only kind
            EXPECT_STREQ(MTCore::oem_ReturnEvtIdString(row.palId), row.name)
                << std::hex << row.palId;
        }
    }
}

// Every TAL id shifted right by 20 must be 1 (completion) or 2 (notification). Each PAL row's TAL
// id plus 0x100000 must be a TAL row, for example 0x6001 to 0x106001. The one exception is 0x5011,
// whose completion is 0x105010.
TEST_F(RoutesTest, TalIdsFollowTheCompletionRule) {
    for (const RouteRow& row : TalRoutes()) {
        if ((row.talId >> 20) == 0x2) continue;  // notification
        ASSERT_EQ(row.talId >> 20, 0x1u) << row.name;
    }
    // Every request sent to the board has a translator for its completion.
    std::set<uint32_t> completions;
    for (const RouteRow& row : TalRoutes()) completions.insert(row.talId);
    for (const RouteRow& row : PalRoutes()) {
        const uint32_t completion = row.talId == 0x5011 ? 0x105010 : row.talId + 0x100000;
        EXPECT_TRUE(completions.count(completion)) << row.name;
    }
}

// Every PAL entry is a request translator. Every TAL entry is a completion translator, and it is a
// notification translator exactly when its id shifted right by 20 is 2. Some ids are checked to
// have no entry at all.
TEST_F(RoutesTest, TranslatorsWorkInTheirRowsDirection) {
    RegisterBoth();
    for (const auto& [id, translator] : m_pal) {
        EXPECT_NE(dynamic_cast<CSimplePalEvent*>(translator), nullptr) << translator->Name();
    }
    for (const auto& [id, translator] : m_tal) {
        const bool notification = (id >> 20) == 0x2;
        EXPECT_NE(dynamic_cast<CSimpleTalEvent*>(translator), nullptr) << translator->Name();
        EXPECT_EQ(dynamic_cast<CSimpleNotifyTalEvent*>(translator) != nullptr, notification)
            << translator->Name();
    }
    // The span-activation completions have no row: the pump discards them.
    EXPECT_EQ(m_tal.count(0x103000), 0u);
    EXPECT_EQ(m_tal.count(0x103002), 0u);
    // The two silent administrative requests have no row either.
    EXPECT_EQ(m_pal.count(MTCore::ids::req_PAL_GETVERSION), 0u);
    EXPECT_EQ(m_pal.count(MTCore::ids::req_PAL_SETCONFIG), 0u);
}

// TAL completion 0x107007 is reported to the host as cmp_PAL_VSSTOPRX. The 0x106007 row has PAL id
// 0 and a name marking it TAL-only.
TEST_F(RoutesTest, TransmitStopCompletesAsReceiveStop) {
    RegisterBoth();
    ASSERT_TRUE(m_tal.count(0x107007));
    EXPECT_EQ(m_tal.at(0x107007)->PalEventId(), MTCore::ids::cmp_PAL_VSSTOPRX);
    EXPECT_STREQ(m_tal.at(0x107007)->Name(), "cmp_PAL_VSSTOPRX");
    EXPECT_EQ(m_tal.at(0x106007)->PalEventId(), 0u);
    EXPECT_STREQ(m_tal.at(0x106007)->Name(), "cmp_TAL_PVSDATA TAL: event only");
}

// The receive stream's data request carries the running stream's start request as its ACT: its
// translator must neither answer that request nor free it, however often the board asks (an ask
// without a size takes nothing either).
TEST_F(RoutesTest, DataRequestRowLeavesTheStreamsRequestAlone) {
    // The board is reset and attached so that the delivered events can be read back with
    // TAL_WaitEvent. It is reset and detached again at the end.
    RegisterBoth();
    auto& board = tal::BoardSide::instance();
    board.reset();
    board.attach();
    MTCore::MT_OEM factory;
    MTCore::Core_TransInfo* stream = factory.MToem_CreateObj(MTCore::ids::req_PAL_VSSTARTRX);
    // Read after the stream request exists, so the loop checks that the translator neither creates
    // nor frees any object.
    const size_t live = MTCore::MT_OEM::MToem_LiveObjects();
    for (int i = 0; i < 2; ++i) {
        // Delivered twice with the stream's start request as ACT and empty params. Both rounds
        // must leave that request alive and unanswered.
        ASSERT_TRUE(board.deliver({.id = 0x106007, .handle = 0, .act = stream, .params = {}}));
        TAL_EVENT event = 0;
        ASSERT_EQ(TAL_WaitEvent(10000, &event), TAL_OK);
        EXPECT_EQ(m_tal.at(0x106007)->CreatePalEvent(event), nullptr);
        TAL_Event_Destroy(event);
        EXPECT_EQ(MTCore::MT_OEM::MToem_LiveObjects(), live) << "nothing made, nothing freed";
    }
    EXPECT_EQ(stream->eventId, MTCore::ids::req_PAL_VSSTARTRX);  // still the live request
    factory.MToem_DeleteObj(stream);
    board.reset();
    board.detach();
}

}  // namespace
