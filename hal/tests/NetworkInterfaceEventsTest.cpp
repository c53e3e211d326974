// The call control translators one at a time: what each request sends to the board, what each
// completion and notification makes of the board's answer, the tables between host and board
// values, and the call reference table they keep.
#include <functional>
#include <string>
#include <vector>

#include "CallReferenceTable.h"
#include "HalTestPeer.h"
#include "NetworkInterfaceEvents.h"
#include "TalParameters.h"
#include "TranslatorFixture.h"
#include "mtcore/Events.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/ParameterSets.h"

using MTCore::Core_TransInfo;
using tal::Param;
namespace ids = MTCore::ids;

namespace {

// A host line handle: board 1, span 2, line 7.
uint32_t hostLine() {
    // Starts from 0 so that only the bits placed by the four MT_HandleUtils setters are set.
    // sent() expects a request on this handle to reach the board as kLine, and notifications on
    // kLine are expected to come back carrying this value.
    uint32_t h = 0;
    MTCore::MT_HandleUtils::MThutl_SetFullId(h, 7);
    MTCore::MT_HandleUtils::MThutl_SetBoardID(h, 1);
    MTCore::MT_HandleUtils::MThutl_SetSpanID(h, 2);
    MTCore::MT_HandleUtils::MThutl_SetHandleType(h, 0x20000000);
    return h;
}

// The board-side handle that sent() expects in place of hostLine(), and the default line for
// answer() and notify().
const TAL_HANDLE kLine = TAL_Handle_Create(TAL_HT_LINE, 1, 2, 0, 7);
// A second line that is never mapped to a host handle. It shows that call reference entries are
// kept per line: storing, clearing or reading one line leaves the other alone.
const TAL_HANDLE kOtherLine = TAL_Handle_Create(TAL_HT_LINE, 2, 1, 0, 3);

// The table tests below read the same tables the translators use.

TEST(CallTables, BoardCausesBecomeDisconnectReasons) {
    // Pairs of board cause and expected reason. Every cause outside the listed five (1, 17, 18,
    // 21, 22, 27) gives 0, and so do the probes 16, 0, 2 and -1. 18, 22 and 27 all land on 3, so
    // the map is not one to one.
    const std::pair<int32_t, int32_t> cases[] = {{1, 4},  {17, 1}, {18, 3}, {21, 2}, {22, 3},
                                                 {27, 3}, {16, 0}, {0, 0},  {2, 0},  {-1, 0}};
    // The cause is streamed into the failure message, so a failing row names its input.
    for (const auto& [cause, reason] : cases) EXPECT_EQ(hal::CauseToReason(cause), reason) << cause;
}

TEST(CallTables, MediaCodesBecomeHostMediaTypes) {
    // Codes 1 to 5 each map to their own host type. The probes 0, 6, 9 and 255 all give
    // eNI_UNKNOWN.
    const std::pair<uint8_t, int32_t> cases[] = {
        {1, MTCore::eNI_FAX},     {2, MTCore::eNI_FAX_CNG}, {3, MTCore::eNI_FAX_CED},
        {4, MTCore::eNI_PVD},     {5, MTCore::eNI_PAMD},    {0, MTCore::eNI_UNKNOWN},
        {6, MTCore::eNI_UNKNOWN}, {9, MTCore::eNI_UNKNOWN}, {255, MTCore::eNI_UNKNOWN}};
    for (const auto& [code, type] : cases) {
        // int{code} makes a failing uint8_t print as a number rather than as a character.
        EXPECT_EQ(hal::MediaCodeToMediaType(code), type) << int{code};
    }
}

TEST(CallTables, ChannelStatesKeepZeroToThreeBothWaysAndMapTheRestToZero) {
    // 256 + 2 checks that the host value is not cut to a byte before lookup. Truncated, it would
    // become 2 and map to 2, but the expected result is 0.
    const std::pair<int32_t, uint8_t> toBoard[] = {{0, 0}, {1, 1}, {2, 2},  {3, 3},
                                                   {4, 0}, {7, 0}, {-1, 0}, {256 + 2, 0}};
    for (const auto& [host, board] : toBoard) {
        EXPECT_EQ(hal::ChannelStateToBoard(host), board) << host;
    }
    // The reverse table keeps 0 to 3 and sends every other probed byte, up to 255, to 0.
    const std::pair<uint8_t, int32_t> toHost[] = {{0, 0}, {1, 1}, {2, 2},  {3, 3},
                                                  {4, 0}, {9, 0}, {255, 0}};
    for (const auto& [board, host] : toHost) {
        // Widened to int so a failing uint8_t prints as a number.
        EXPECT_EQ(hal::ChannelStateToHost(board), host) << int{board};
    }
}

// The call reference table is one shared instance (CallReferenceTable::Instance()) that outlives a
// single test. The fixture therefore clears it before each test.
class CallTranslators : public TranslatorTest {
  protected:
    void SetUp() override {
        TranslatorTest::SetUp();
        // Runs after the base SetUp. Without it, an entry left by an earlier test could make a
        // CallReference check pass or fail by chance.
        HalTestPeer::ClearCallReferences();
    }

    CProcess_req_PAL_MAKECALL makeCall{0x500b, ids::req_PAL_MAKECALL, "req_PAL_MAKECALL"};
    CProcess_req_PAL_DROPCALL dropCall{0x5005, ids::req_PAL_DROPCALL, "req_PAL_DROPCALL"};
    CProcess_req_PAL_TRANSFERBLIND transfer{0x5011, ids::req_PAL_TRANSFERBLIND,
                                            "req_PAL_TRANSFERBLIND"};
    // Completion and notification translators are built with the host's cmp_ and ntf_ ids.
    // answer() and notify() build the incoming board event from TalEventId().
    CProcess_cmp_TAL_MAKECALL makeCallDone{0x10500b, ids::cmp_PAL_MAKECALL, "cmp_PAL_MAKECALL"};
    CProcess_cmp_TAL_DROPCALL dropCallDone{0x105005, ids::cmp_PAL_DROPCALL, "cmp_PAL_DROPCALL"};
    CProcess_ntf_TAL_CALLOFFERED offered{0x205002, ids::ntf_PAL_CALLOFFERED, "ntf_PAL_CALLOFFERED"};
    CProcess_ntf_PAL_DISCONNECT disconnect{0x205004, ids::ntf_PAL_DISCONNECT, "ntf_PAL_DISCONNECT"};
    CProcess_ntf_TAL_MEDIADETECT media{0x205006, ids::ntf_PAL_MEDIADETECT, "ntf_PAL_MEDIADETECT"};
    CProcess_cmp_TAL_GETCALLINFO callInfo{0x105007, ids::cmp_PAL_GETCALLINFO,
                                          "cmp_PAL_GETCALLINFO"};
    CProcess_req_PAL_SETCHSTATE setState{0x500e, ids::req_PAL_SETCHSTATE, "req_PAL_SETCHSTATE"};
    CProcess_cmp_TAL_GETCHSTATE getStateDone{0x105008, ids::cmp_PAL_GETCHSTATE,
                                             "cmp_PAL_GETCHSTATE"};
    CProcess_req_PAL_SETPARAMS setParams{0x500f, ids::req_PAL_SETPARAMS, "req_PAL_SETPARAMS"};
    CProcess_req_PAL_GETPARAMS getParams{0x5009, ids::req_PAL_GETPARAMS, "req_PAL_GETPARAMS"};
    CProcess_cmp_TAL_GETPARAMS getParamsDone{0x105009, ids::cmp_PAL_GETPARAMS, "cmp_PAL_GETPARAMS"};

    // Hands a request to its translator and returns what reached the board. The request rides as
    // the ACT and is freed here, as its completion would.
    tal::SentEvent sent(CSimplePalEvent& translator, Core_TransInfo* request) {
        request->handle = hostLine();
        translator.ProcessPalEvents(request);
        // taken() hands back the event the fixture captured on its way to the board.
        tal::SentEvent out = taken();
        EXPECT_EQ(out.act, request);
        EXPECT_EQ(out.handle, kLine);
        // out keeps the request's address in act. Callers may compare it but must not read through
        // it once this frees the request.
        release(request);
        return out;
    }

    // The board's answer to `request` (its ACT), translated; the TAL event is destroyed here.
    Core_TransInfo* answer(CSimpleTalEvent& translator, Core_TransInfo* request,
                           std::vector<Param> params, TAL_HANDLE line = kLine) {
        // The request rides as the ACT, as it would come back from the board. Because the event is
        // destroyed before any check, every value a test reads must already have been copied out
        // by CreatePalEvent.
        TAL_EVENT event = build({translator.TalEventId(), line, request, std::move(params)});
        Core_TransInfo* out = translator.CreatePalEvent(event);
        TAL_Event_Destroy(event);
        return out;
    }

    // A notification from the board on `line`, translated.
    template <class T>
    T* notify(CSimpleNotifyTalEvent& translator, std::vector<Param> params,
              TAL_HANDLE line = kLine) {
        // Notifications come unsolicited, so they carry no ACT.
        TAL_EVENT event = build({translator.TalEventId(), line, nullptr, std::move(params)});
        Core_TransInfo* out = translator.CreatePalEvent(event);
        TAL_Event_Destroy(event);
        // A null result fails here. Then the cast below yields null and the caller's ASSERT_NE
        // stops the test.
        EXPECT_NE(out, nullptr);
        auto* typed = dynamic_cast<T*>(out);
        EXPECT_NE(typed, nullptr) << "wrong payload type";
        // On a type mismatch the payload is freed here, because the caller only gets null back and
        // could not free it.
        if (typed == nullptr) release(out);
        return typed;
    }
};

// ---- Outbound requests -------------------------------------------------------------------------

struct DialCase {
    const char* name;
    // Text entries written into the call parameter set, by key.
    std::vector<std::pair<uint32_t, std::string>> texts;
    // Integer entries written into the call parameter set, by key.
    std::vector<std::pair<uint32_t, int32_t>> ints;
    // When false, the request's callParams is null, and the expected values must then be the empty
    // and zero defaults.
    bool withCallParams;
    // Entries written into the network parameter set.
    std::vector<std::pair<int32_t, int32_t>> net;
    bool withNetParams;
    // Expected string under 0x50001c.
    std::string number;
    // Expected string under 0x50001b.
    std::string callerId;
    // Expected byte under 0x500019.
    int analysis;
    // Expected integer under 0x50001a.
    int32_t network;
};

// Read row by row, these cases give the mapping. Text key 1 becomes the caller id and key 2 the
// number, but key 3 wins over key 2 (111 and 222 send 222). Integer key 13 sends 1 when non-zero
// (5 gives 1) and 0 when zero, while key 17 and other keys change nothing. Network key 4 goes out
// as it is, -77 included. Without key 4 the value is 0.
const DialCase kDialCases[] = {
    {"NoSets", {}, {}, false, {}, false, "", "", 0, 0},
    {"EmptySets", {}, {}, true, {}, true, "", "", 0, 0},
    {"PhoneNumberAndCallerId",
     {{1, "5550100"}, {2, "201001"}},
     {},
     true,
     {},
     false,
     "201001",
     "5550100",
     0,
     0},
    {"DialledNumberWinsOverPhoneNumber",
     {{2, "111"}, {3, "222"}},
     {},
     true,
     {},
     false,
     "222",
     "",
     0,
     0},
    {"DialledNumberAlone", {{3, "333"}}, {}, true, {}, false, "333", "", 0, 0},
    {"AnalysisFiveIsOn", {}, {{13, 5}, {17, 3}}, true, {}, false, "", "", 1, 0},
    {"AnalysisZeroIsOff", {}, {{13, 0}}, true, {}, false, "", "", 0, 0},
    {"OtherTextKeysAreNotSent", {{4, "x"}, {13, "y"}}, {{1, 9}}, true, {}, false, "", "", 0, 0},
    {"NetworkParameterFour", {}, {}, false, {{1, 5}, {4, -77}, {9, 3}}, true, "", "", 0, -77},
    {"NetworkSetWithoutFour", {}, {}, false, {{1, 5}}, true, "", "", 0, 0},
};

// Parameterised so that each DialCase gets a fresh fixture and its own test name.
class MakeCallRequest : public CallTranslators, public ::testing::WithParamInterface<DialCase> {};

// Found by argument-dependent lookup, because DialCase lives in the same namespace. gtest then
// prints the case name instead of the struct's raw bytes.
void PrintTo(const DialCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(MakeCallRequest, SendsNumberCallerIdFlagsAndNetworkParameterInOrder) {
    const DialCase& c = GetParam();
    // Both sets live on the stack, and the requests only point at them. They must outlive both
    // sent() calls below.
    MTCore::CallParameterSet callParams;
    for (const auto& [key, text] : c.texts) callParams.setText(key, text);
    for (const auto& [key, value] : c.ints) callParams.setInt(key, value);
    MTCore::IntParameterSet netParams;
    for (const auto& [key, value] : c.net) netParams.set(key, value);

    auto* req = make<MTCore::Ev_req_PAL_MAKECALL>(ids::req_PAL_MAKECALL);
    req->callParams = c.withCallParams ? &callParams : nullptr;
    req->netParams = c.withNetParams ? &netParams : nullptr;
    const tal::SentEvent out = sent(makeCall, req);
    EXPECT_EQ(out.id, 0x500bu);
    // All six parameters go out in this order on every case, even with no sets. The two bytes
    // 0x50001d and 0x50001e are 0 in every row.
    const std::vector<Param> expected{Param::string(0x50001c, c.number),
                                      Param::string(0x50001b, c.callerId),
                                      Param::byte(0x50001d, 0),
                                      Param::byte(0x50001e, 0),
                                      Param::byte(0x500019, uint8_t(c.analysis)),
                                      Param::integer(0x50001a, c.network)};
    // ASSERT rather than EXPECT, so the indexing below never runs past a short list.
    ASSERT_EQ(out.params.size(), expected.size()) << tal::describe(out);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out.params[i].id, expected[i].id) << i;
        // The type is compared as well, so a number sent as a byte, or a text sent as an integer,
        // fails even when its value matches.
        EXPECT_EQ(out.params[i].type, expected[i].type) << i;
        EXPECT_EQ(out.params[i].text, expected[i].text) << i;
        EXPECT_EQ(out.params[i].intValue, expected[i].intValue) << i;
    }

    // The blind transfer sends the same but the network parameter: five parameters, never
    // 0x50001a, whatever the request's sets hold.
    auto* move = make<MTCore::Ev_req_PAL_TRANSFERBLIND>(ids::req_PAL_TRANSFERBLIND);
    // Only the call set is attached. The five expected parameters match the first five of the
    // make-call list, so the transfer reads the same keys.
    move->callParams = c.withCallParams ? &callParams : nullptr;
    const tal::SentEvent moved = sent(transfer, move);
    EXPECT_EQ(moved.id, 0x5011u);
    ASSERT_EQ(moved.params.size(), 5u) << tal::describe(moved);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(moved.params[i].id, expected[i].id) << i;
        EXPECT_EQ(moved.params[i].text, expected[i].text) << i;
        EXPECT_EQ(moved.params[i].intValue, expected[i].intValue) << i;
    }
}

// gtest test names may hold only letters, digits and underscores, which every name in kDialCases
// keeps to.
INSTANTIATE_TEST_SUITE_P(Table, MakeCallRequest, ::testing::ValuesIn(kDialCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(CallTranslators, DropCallSendsTheCauseOfItsTerminationCode) {
    // Chained through CauseToReason, each listed code returns to itself: 1 goes to cause 17 and
    // reason 1, 2 to 21 and 2, 3 to 18 and 3, and 4 to 1 and 4. Codes outside 1 to 4 send cause 0.
    const std::pair<int32_t, int32_t> cases[] = {{1, 17}, {2, 21}, {3, 18}, {4, 1},
                                                 {0, 0},  {5, 0},  {9, 0},  {-1, 0}};
    for (const auto& [code, cause] : cases) {
        // Tags every failure inside the loop with the code being tried.
        SCOPED_TRACE(code);
        // The conversion is checked directly, then through a full request, so that the sent
        // parameter is known to come from this conversion.
        EXPECT_EQ(dropCall.ConvertTerminationCode(code), cause);
        auto* req = make<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
        req->terminationCode = code;
        const tal::SentEvent out = sent(dropCall, req);
        EXPECT_EQ(out.id, 0x5005u);
        ASSERT_EQ(out.params.size(), 1u);
        EXPECT_EQ(out.params[0].id, 0x500018u);
        EXPECT_EQ(out.params[0].type, uint32_t{TAL_TYPE_INT});
        EXPECT_EQ(out.params[0].intValue, cause);
    }
}

// ---- Outbound completions and the call reference table -----------------------------------------

TEST_F(CallTranslators, MakeCallCompletionSetsCallProgressOnlyWhenTheBoardSentIt) {
    // Any parameter with id 0x500024 sets cpInfo to 11, whatever its value or type. Without one,
    // cpInfo stays 0.
    const struct {
        const char* name;
        std::vector<Param> params;
        int32_t cpInfo;
    } cases[] = {
        {"progress", {Param::integer(0x500024, 1)}, 11},
        {"progress 0 still counts", {Param::integer(0x500024, 0)}, 11},
        {"progress of another type still counts", {Param::byte(0x500024, 0)}, 11},
        {"no progress", {Param::integer(0x500018, 17)}, 0},
        {"nothing", {}, 0},
    };
    uint32_t cr = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* req = make<MTCore::Ev_req_PAL_MAKECALL>(ids::req_PAL_MAKECALL);
        // The completion takes its CR from the request found through the ACT.
        req->CR = ++cr;
        Core_TransInfo* out = answer(makeCallDone, req, c.params);
        auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_MAKECALL*>(out);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->eventId, ids::cmp_PAL_MAKECALL);
        EXPECT_EQ(done->cpInfo, c.cpInfo);
        EXPECT_EQ(done->CR, cr);
        // Both codes are 0 as the factory made them: the line's CR is stored, answered or not.
        EXPECT_EQ(HalTestPeer::CallReference(kLine), cr);
        release(out);
    }
}

TEST_F(CallTranslators, DropCallCompletionCarriesTheCrAndClearsTheLinesEntry) {
    // Two lines hold entries, so the check can show that the completion clears only the line it
    // arrived on.
    hal::CallReferenceTable::Instance().Store(kLine, 42);
    hal::CallReferenceTable::Instance().Store(kOtherLine, 43);
    auto* req = make<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
    req->CR = 42;
    Core_TransInfo* out = answer(dropCallDone, req, {});
    auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_DROPCALL*>(out);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->CR, 42u);
    EXPECT_EQ(HalTestPeer::CallReference(kLine), 0u);
    EXPECT_EQ(HalTestPeer::CallReference(kOtherLine), 43u) << "another line keeps its entry";
    release(out);

    // A line without an entry still completes, and keeps a 0 entry.
    req = make<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
    req->CR = 7;
    // This handle was never stored, so the table has nothing to take for it.
    const TAL_HANDLE fresh = TAL_Handle_Create(TAL_HT_LINE, 1, 1, 0, 30);
    out = answer(dropCallDone, req, {}, fresh);
    ASSERT_NE(out, nullptr);
    // The completion still carries 7, which shows its CR comes from the request and not from the
    // table.
    EXPECT_EQ(dynamic_cast<MTCore::Ev_cmp_PAL_DROPCALL*>(out)->CR, 7u);
    EXPECT_EQ(HalTestPeer::CallReference(fresh), 0u);
    release(out);
}

TEST_F(CallTranslators, CompletionsWithoutActProduceNothingAndFreeNothing) {
    CSimpleTalEvent* completions[] = {&makeCallDone, &dropCallDone, &callInfo, &getStateDone,
                                      &getParamsDone};
    for (CSimpleTalEvent* translator : completions) {
        SCOPED_TRACE(translator->Name());
        // A null ACT yields no event, so nothing is released, even though a usable parameter is
        // present.
        EXPECT_EQ(answer(*translator, nullptr, {Param::integer(0x500024, 1)}), nullptr);
    }
    // The make-call completion stores no CR either when it has no request to read one from.
    EXPECT_TRUE(HalTestPeer::CallReferences().empty());
}

// ---- Inbound notifications --------------------------------------------------------------------

TEST_F(CallTranslators, CallOfferedFillsCallerIdAndNumberAndStoresItsCr) {
    auto* first = notify<MTCore::Ev_ntf_PAL_CALLOFFERED>(
        offered, {Param::string(0x500016, "5550100"), Param::string(0x500017, "502007")});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->eventId, ids::ntf_PAL_CALLOFFERED);
    EXPECT_EQ(first->handle, hostLine());
    EXPECT_EQ(first->callerId, "5550100");
    EXPECT_EQ(first->phoneNumber, "502007");
    // The CR is not supplied by the board; the translator makes it and stores it under the line.
    EXPECT_NE(first->CR, 0u);
    EXPECT_EQ(HalTestPeer::CallReference(kLine), first->CR);

    // A second call offered on the line overwrites the entry with its own CR.
    auto* second = notify<MTCore::Ev_ntf_PAL_CALLOFFERED>(offered, {});
    ASSERT_NE(second, nullptr);
    // Each offered call gets a CR of its own, so a later call cannot reuse an earlier one.
    EXPECT_NE(second->CR, first->CR);
    EXPECT_EQ(HalTestPeer::CallReference(kLine), second->CR);
    EXPECT_EQ(second->callerId, "") << "missing texts leave the strings as the host made them";
    release(first);
    release(second);
}

TEST_F(CallTranslators, TextsOfAnotherTypeAreSkippedNeverRead) {
    // An integer where a text belongs would be read as a pointer to characters.
    auto* call = notify<MTCore::Ev_ntf_PAL_CALLOFFERED>(
        offered, {Param::integer(0x500016, 0x41414141), Param::byte(0x500017, 0x41),
                  Param::intArray(0x500016, {0x41414141})});
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->callerId, "");
    EXPECT_EQ(call->phoneNumber, "");
    release(call);

    // Call information with the wrong types is checked through the completion path as well.
    auto* req = make<Core_TransInfo>(ids::req_PAL_GETCALLINFO);
    Core_TransInfo* out =
        answer(callInfo, req, {Param::integer(0x500016, 1), Param::byteArray(0x500017, {0x41})});
    auto* info = dynamic_cast<MTCore::Ev_cmp_PAL_GETCALLINFO*>(out);
    ASSERT_NE(info, nullptr);
    // callParams is present even when nothing was written, since the test dereferences it. It is
    // simply left empty.
    EXPECT_TRUE(info->callParams->empty());
    release(out);
}

TEST_F(CallTranslators, ReceivedTextsEndAtTheirNulAndNoFurtherThanTheirCount) {
    // A board text without its NUL inside the count: only the counted characters are taken.
    const char unterminated[] = {'5', '5', '5', '0', 'X', 'Y'};
    // Built by hand so that count and value can disagree in ways a built event would not produce.
    hal::TalParameter p;
    p.id = 0x500016;
    p.type = TAL_TYPE_STRING;
    // 4 of the 6 characters are counted, so "XY" and anything past the array are never read.
    p.count = 4;
    p.value = unterminated;
    EXPECT_EQ(p.String(), "5550");
    // Six characters, with the NUL in the third place; count 5 covers it.
    const char terminated[] = "55\0XY";
    p.value = terminated;
    p.count = 5;
    EXPECT_EQ(p.String(), "55") << "a NUL inside the count still ends the text";
    // Strings travel with count 0: the text is all of it up to the NUL, not nothing.
    p.value = "5551234";
    // Count 0 means the text is read up to its NUL.
    p.count = 0;
    EXPECT_EQ(p.String(), "5551234");
    p.value = "";
    EXPECT_EQ(p.String(), "");
}

TEST_F(CallTranslators, DisconnectMapsTheCauseAndTakesTheLinesCr) {
    // These rows repeat the CauseToReason table through the notification. A byte or a string under
    // the cause id falls back to 0.
    const struct {
        std::vector<Param> params;
        int32_t reason;
    } cases[] = {
        {{Param::integer(0x500018, 1)}, 4},   {{Param::integer(0x500018, 17)}, 1},
        {{Param::integer(0x500018, 18)}, 3},  {{Param::integer(0x500018, 21)}, 2},
        {{Param::integer(0x500018, 22)}, 3},  {{Param::integer(0x500018, 27)}, 3},
        {{Param::integer(0x500018, 16)}, 0},  {{}, 0},
        {{Param::byte(0x500018, 17)}, 0},  // a byte is not read as four bytes
        {{Param::string(0x500018, "17")}, 0},
    };
    uint32_t cr = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.empty() ? std::string("none") : tal::describe(c.params[0]));
        // A fresh CR is stored before each notification, so each case checks that it took its own
        // entry.
        hal::CallReferenceTable::Instance().Store(kLine, ++cr);
        auto* ended = notify<MTCore::Ev_ntf_PAL_DISCONNECT>(disconnect, c.params);
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->reason, c.reason);
        EXPECT_EQ(ended->CR, cr);
        // Taking the CR clears the line's entry.
        EXPECT_EQ(HalTestPeer::CallReference(kLine), 0u);
        release(ended);
    }
    // A line whose entry was taken, or never stored, reports CR 0.
    for (TAL_HANDLE h : {kLine, kOtherLine}) {
        auto* ended = notify<MTCore::Ev_ntf_PAL_DISCONNECT>(disconnect, {}, h);
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->CR, 0u);
        release(ended);
    }
}

TEST_F(CallTranslators, MediaDetectMapsTheCodeOrLeavesTheFactorysValue) {
    // Byte codes go through MediaCodeToMediaType. With no parameter, or an integer, mediaType
    // stays as the event was made, which is checked as a plain 0 apart from eNI_UNKNOWN.
    const struct {
        std::vector<Param> params;
        int32_t mediaType;
    } cases[] = {
        {{Param::byte(0x500019, 1)}, MTCore::eNI_FAX},
        {{Param::byte(0x500019, 4)}, MTCore::eNI_PVD},
        {{Param::byte(0x500019, 5)}, MTCore::eNI_PAMD},
        {{Param::byte(0x500019, 9)}, MTCore::eNI_UNKNOWN},
        {{}, 0},
        {{Param::integer(0x500019, 4)}, 0},  // another type is skipped
    };
    for (const auto& c : cases) {
        auto* detected = notify<MTCore::Ev_ntf_PAL_MEDIADETECT>(media, c.params);
        ASSERT_NE(detected, nullptr);
        EXPECT_EQ(detected->mediaType, c.mediaType);
        release(detected);
    }
}

TEST_F(CallTranslators, CallInformationSetsTextEntriesOneAndTwo) {
    // Each call builds its own request and hands back the typed completion, or null.
    auto run = [&](std::vector<Param> params) {
        auto* req = make<Core_TransInfo>(ids::req_PAL_GETCALLINFO);
        return dynamic_cast<MTCore::Ev_cmp_PAL_GETCALLINFO*>(
            answer(callInfo, req, std::move(params)));
    };
    auto* both = run({Param::string(0x500016, "5550100"), Param::string(0x500017, "502007")});
    ASSERT_NE(both, nullptr);
    std::string text;
    // getText reports whether the key exists and writes the text out. 0x500016 lands under eCP_ANI
    // and 0x500017 under eCP_PHONE_NUMBER.
    EXPECT_TRUE(both->callParams->getText(MTCore::eCP_ANI, text));
    EXPECT_EQ(text, "5550100");
    EXPECT_TRUE(both->callParams->getText(MTCore::eCP_PHONE_NUMBER, text));
    EXPECT_EQ(text, "502007");
    release(both);

    auto* numberOnly = run({Param::string(0x500017, "502007")});
    ASSERT_NE(numberOnly, nullptr);
    // A missing parameter leaves no entry at all, rather than an empty one.
    EXPECT_FALSE(numberOnly->callParams->getText(MTCore::eCP_ANI, text));
    EXPECT_TRUE(numberOnly->callParams->getText(MTCore::eCP_PHONE_NUMBER, text));
    release(numberOnly);
}

// ---- Channel state and network parameter ------------------------------------------------------

TEST_F(CallTranslators, ChannelStateGoesOutAsABoardByteAndComesBackThroughTheTable) {
    // 2 and 3 pass through ChannelStateToBoard unchanged; 7 falls outside 0 to 3 and goes out as
    // 0.
    for (const auto& [host, board] : std::vector<std::pair<int32_t, int>>{{2, 2}, {3, 3}, {7, 0}}) {
        auto* req = make<MTCore::Ev_req_PAL_SETCHSTATE>(ids::req_PAL_SETCHSTATE);
        req->channelState = host;
        const tal::SentEvent out = sent(setState, req);
        EXPECT_EQ(out.id, 0x500eu);
        ASSERT_EQ(out.params.size(), 1u);
        EXPECT_EQ(out.params[0].id, 0x500021u);
        EXPECT_EQ(out.params[0].type, uint32_t{TAL_TYPE_BYTE});
        EXPECT_EQ(out.params[0].intValue, board) << host;
    }
    const struct {
        std::vector<Param> params;
        int32_t state;
    } cases[] = {{{Param::byte(0x500021, 1)}, 1},
                 {{Param::byte(0x500021, 9)}, 0},
                 {{}, 0},
                 {{Param::integer(0x500021, 2)}, 0}};  // another type is skipped
    for (const auto& c : cases) {
        auto* req = make<Core_TransInfo>(ids::req_PAL_GETCHSTATE);
        Core_TransInfo* out = answer(getStateDone, req, c.params);
        auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_GETCHSTATE*>(out);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->eventId, ids::cmp_PAL_GETCHSTATE);
        EXPECT_EQ(done->channelState, c.state);
        release(out);
    }
}

TEST_F(CallTranslators, NetworkParameterRequestsSendEntryFourOnly) {
    // Both the set and the get request send exactly one parameter: the integer under 0x50001a,
    // taken from key 4 of netParams.
    const struct {
        CNetworkParameterRequest* translator;
        uint32_t kind;
        uint32_t talId;
    } requests[] = {{&setParams, ids::req_PAL_SETPARAMS, 0x500f},
                    {&getParams, ids::req_PAL_GETPARAMS, 0x5009}};
    for (const auto& r : requests) {
        for (const bool withKeyFour : {true, false}) {
            MTCore::IntParameterSet set;
            // Key 1 is always present, to show that keys other than 4 are never sent.
            set.set(1, 11);
            if (withKeyFour) set.set(4, 44);
            // Both requests are built as the set-params event type with only the id changed, and
            // the get translator reads netParams from it as well.
            auto* req = make<MTCore::Ev_req_PAL_SETPARAMS>(r.kind);
            req->netParams = &set;
            const tal::SentEvent out = sent(*r.translator, req);
            EXPECT_EQ(out.id, r.talId);
            ASSERT_EQ(out.params.size(), 1u) << tal::describe(out);
            EXPECT_EQ(out.params[0].id, 0x50001au);
            EXPECT_EQ(out.params[0].type, uint32_t{TAL_TYPE_INT});
            // When key 4 is missing, 0 is sent in its place.
            EXPECT_EQ(out.params[0].intValue, withKeyFour ? 44 : 0);
        }
        auto* bare = make<MTCore::Ev_req_PAL_SETPARAMS>(r.kind);
        // at(0) throws if nothing was sent, so a missing parameter fails the test instead of
        // reading past the list.
        EXPECT_EQ(sent(*r.translator, bare).params.at(0).intValue, 0) << "no set: 0";
    }
}

// The completion carries the request's own set, changed in place. Only key 4 takes the board's
// value (44 becomes -5); keys 1 and 9 are untouched.
TEST_F(CallTranslators, GetParametersReturnsTheRequestsOwnSetWithEntryFourReplaced) {
    MTCore::IntParameterSet set;
    set.set(1, 11);
    set.set(4, 44);
    set.set(9, 99);
    auto* req = make<MTCore::Ev_req_PAL_GETPARAMS>(ids::req_PAL_GETPARAMS);
    req->netParams = &set;
    Core_TransInfo* out = answer(getParamsDone, req, {Param::integer(0x50001a, -5)});
    auto* done = dynamic_cast<MTCore::Ev_cmp_PAL_GETPARAMS*>(out);
    ASSERT_NE(done, nullptr);
    // Compared by address, which shows the set is not copied.
    EXPECT_EQ(done->netParams, &set);
    EXPECT_EQ(set.entries(), (MTCore::IntParameterSet::Entries{{1, 11}, {4, -5}, {9, 99}}));
    release(out);

    // A value of another type is skipped; a request without a set gives a completion without one.
    req = make<MTCore::Ev_req_PAL_GETPARAMS>(ids::req_PAL_GETPARAMS);
    req->netParams = &set;
    // A byte under 0x50001a is skipped, so key 4 keeps the -5 written by the first completion.
    out = answer(getParamsDone, req, {Param::byte(0x50001a, 3)});
    EXPECT_EQ(set.entries().at(4), -5);
    release(out);
    req = make<MTCore::Ev_req_PAL_GETPARAMS>(ids::req_PAL_GETPARAMS);
    // No set on the request gives a completion whose netParams is null.
    out = answer(getParamsDone, req, {Param::integer(0x50001a, 3)});
    ASSERT_NE(dynamic_cast<MTCore::Ev_cmp_PAL_GETPARAMS*>(out), nullptr);
    EXPECT_EQ(dynamic_cast<MTCore::Ev_cmp_PAL_GETPARAMS*>(out)->netParams, nullptr);
    release(out);
}

// ---- Trace lines
// ---------------------------------------------------------------------------------

// Each translator names itself on entry (level 7) and exit (level 8); the notifications write the
// exit line only, and the termination code conversion gives its result on exit.
TEST_F(CallTranslators, TranslatorsTraceTheirEntryAndExitByName) {
    const FunctionTraceLevels levels;
    // Each helper returns a runner for one case. The inner lambda captures this explicitly because
    // it calls fixture members.
    const auto request = [&](CSimplePalEvent& translator, uint32_t kind) {
        return [&translator, kind, this] { sent(translator, make<Core_TransInfo>(kind)); };
    };
    const auto completion = [&](CSimpleTalEvent& translator, uint32_t kind) {
        return [&translator, kind, this] {
            // The request is passed as the ACT; only the result is freed here.
            release(answer(translator, make<Core_TransInfo>(kind), {}));
        };
    };
    const auto notification = [&](CSimpleNotifyTalEvent& translator) {
        // Core_TransInfo accepts any payload, since this test only counts trace lines.
        return [&translator, this] { release(notify<Core_TransInfo>(translator, {})); };
    };
    // Built outside the table so its termination code can be set to 1. sent() frees it, and the
    // loop runs each case once.
    auto* dropRequest = make<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
    dropRequest->terminationCode = 1;
    // The two drop-call cases count different lines from one kind of run. The first expects the
    // conversion's entry line and an exit line carrying its result: code 1 gives 17, as in the
    // termination table. The second expects the CreateTalEvent lines.
    const struct {
        std::function<void()> run;
        const char* entry;  // nullptr: no entry line
        const char* exit;
    } cases[] = {
        {request(makeCall, ids::req_PAL_MAKECALL), "CProcess_req_PAL_MAKECALL::CreateTalEvent",
         "CProcess_req_PAL_MAKECALL::CreateTalEvent"},
        {[&] { sent(dropCall, dropRequest); }, "CProcess_req_PAL_DROPCALL::ConvertTerminationCode",
         "CProcess_req_PAL_DROPCALL::ConvertTerminationCode(17)"},
        {request(dropCall, ids::req_PAL_DROPCALL), "CProcess_req_PAL_DROPCALL::CreateTalEvent",
         "CProcess_req_PAL_DROPCALL::CreateTalEvent"},
        {request(transfer, ids::req_PAL_TRANSFERBLIND),
         "CProcess_req_PAL_TRANSFERBLIND::CreateTalEvent",
         "CProcess_req_PAL_TRANSFERBLIND::CreateTalEvent"},
        {request(setState, ids::req_PAL_SETCHSTATE), "CProcess_req_PAL_SETCHSTATE::CreateTalEvent",
         "CProcess_req_PAL_SETCHSTATE::CreateTalEvent"},
        {request(setParams, ids::req_PAL_SETPARAMS), "CProcess_req_PAL_SETPARAMS::CreateTalEvent",
         "CProcess_req_PAL_SETPARAMS::CreateTalEvent"},
        {request(getParams, ids::req_PAL_GETPARAMS), "CProcess_req_PAL_GETPARAMS::CreateTalEvent",
         "CProcess_req_PAL_GETPARAMS::CreateTalEvent"},
        {completion(makeCallDone, ids::req_PAL_MAKECALL),
         "CProcess_cmp_TAL_MAKECALL::CreatePalEvent", "CProcess_cmp_TAL_MAKECALL::CreatePalEvent"},
        {completion(dropCallDone, ids::req_PAL_DROPCALL),
         "CProcess_cmp_TAL_DROPCALL::CreatePalEvent", "CProcess_cmp_TAL_DROPCALL::CreatePalEvent"},
        {completion(callInfo, ids::req_PAL_GETCALLINFO),
         "CProcess_cmp_TAL_GETCALLINFO::CreatePalEvent",
         "CProcess_cmp_TAL_GETCALLINFO::CreatePalEvent"},
        {completion(getStateDone, ids::req_PAL_GETCHSTATE),
         "CProcess_cmp_TAL_GETCHSTATE::CreatePalEvent",
         "CProcess_cmp_TAL_GETCHSTATE::CreatePalEvent"},
        {completion(getParamsDone, ids::req_PAL_GETPARAMS),
         "CProcess_cmp_TAL_GETPARAMS::CreatePalEvent",
         "CProcess_cmp_TAL_GETPARAMS::CreatePalEvent"},
        {notification(offered), nullptr, "CProcess_ntf_TAL_CALLOFFERED::CreatePalEvent"},
        {notification(disconnect), nullptr, "CProcess_ntf_PAL_DISCONNECT::CreatePalEvent"},
        {notification(media), nullptr, "CProcess_ntf_TAL_MEDIADETECT::CreatePalEvent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        // Clears the captured lines so each count covers only this case's run.
        clearLines();
        c.run();
        // Notifications write no entry line, so entry lines are counted under the exit name and
        // must be 0.
        const std::string name = c.entry != nullptr ? c.entry : c.exit;
        EXPECT_EQ(countLines(TRACE_FUNCTION_ENTER, name), c.entry != nullptr ? 1u : 0u);
        // Exactly one exit line per case, so a translator that traced twice would fail here.
        EXPECT_EQ(countLines(TRACE_FUNCTION_EXIT, c.exit), 1u);
    }
}

}  // namespace
