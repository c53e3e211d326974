// Events, parameters, lists and handles through the C API, on one thread (no board running).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "WalkParams.h"
#include "tal/BoardSide.h"
#include "tal/tal.h"

using tal::Param;
using taltest::walkEvent;
using taltest::walkList;

namespace {

// Every test starts and ends with the shared board side reset, and the count of live events and
// lists after the final reset must equal the count taken at the start, so any event or list a test
// forgets to destroy fails in TearDown.
class TalEvents : public ::testing::Test {
  protected:
    // The reset comes before the baseline is read, so objects left behind by an earlier test do
    // not shift the baseline.
    void SetUp() override {
        board().reset();
        events0 = board().liveEvents();
        lists0 = board().liveLists();
    }
    // Reset runs before the counts are compared, so events the library has taken over, such as a
    // sent event still in pendingSent, are freed first; only what remains counts as a leak.
    void TearDown() override {
        board().reset();
        EXPECT_EQ(board().liveEvents(), events0) << "events leaked";
        EXPECT_EQ(board().liveLists(), lists0) << "lists leaked";
    }
    // All tests share the one instance(), which is why SetUp and TearDown both reset it.
    static tal::BoardSide& board() { return tal::BoardSide::instance(); }

    // Baselines of live events and lists taken just after the reset in SetUp.
    std::size_t events0 = 0;
    std::size_t lists0 = 0;
};

// ------------------------------------------------------------------------------------------------
// Value types

struct ScalarCase {
    const char* name;
    uint32_t type;
    uint32_t count;
    // value is what the setter receives and expected is what the walk reads back; they differ only
    // where the type narrows the value, e.g. 0x1ff as a byte reads back as 0xff.
    int value;
    int32_t expected;
};

// Each case is written twice into one event, once through the variadic run and once through the
// cursor setter, and the walk must give two identical parameters, so both paths must store the
// same value.
TEST_F(TalEvents, ScalarTypesRoundTripThroughTheRunsAndTheSingleSetter) {
    // The byte cases show truncation to the low 8 bits: 0x1ff and -1 both read back as 0xff. The
    // last case shows a count given with a scalar is kept as given.
    const ScalarCase cases[] = {
        {"none", TAL_TYPE_NONE, 0, 5, 5},
        {"none negative", TAL_TYPE_NONE, 0, -7, -7},
        {"byte", TAL_TYPE_BYTE, 0, 0xab, 0xab},
        {"byte keeps the low 8 bits", TAL_TYPE_BYTE, 0, 0x1ff, 0xff},
        {"byte from a negative int", TAL_TYPE_BYTE, 0, -1, 0xff},
        {"int min", TAL_TYPE_INT, 0, INT_MIN, INT_MIN},
        {"int max", TAL_TYPE_INT, 0, INT_MAX, INT_MAX},
        {"int with the sender's count", TAL_TYPE_INT, 4, 1234, 1234},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.name);
        Param expected;
        expected.id = 0x500010;
        expected.type = c.type;
        expected.count = c.count;
        expected.intValue = c.expected;

        // A fresh event per case keeps the two stored copies apart from those of the previous
        // case.
        TAL_EVENT ev = TAL_Event_Create(0x2000);
        ASSERT_NE(ev, 0u);
        // The trailing 0 in the id position ends the run of id, type, count, value groups.
        ASSERT_EQ(TAL_Event_SetParameters(ev, 0x500010, c.type, c.count, c.value, 0), TAL_OK);
        uint32_t cursor = 0;
        // The cursor counts only what was added through it, so it reads 1 even though the event
        // now holds two parameters.
        ASSERT_EQ(TAL_Event_SetParameter(ev, &cursor, 0x500010, c.type, c.count, c.value), TAL_OK);
        EXPECT_EQ(cursor, 1u);
        EXPECT_EQ(walkEvent(ev), (std::vector<Param>{expected, expected}));
        EXPECT_EQ(TAL_Event_Destroy(ev), TAL_OK);
    }
}

TEST_F(TalEvents, ArraysAndStringsRoundTrip) {
    // The bytes and ints include the extremes of each type, so sign or width handling mistakes
    // would show in the walk.
    const std::vector<uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff};
    const std::vector<int32_t> ints = {INT_MIN, -1, 0, 1, INT_MAX};
    // The text holds non-ASCII bytes and embedded quotes, so it must be copied byte for byte, not
    // reformatted.
    const char text[] = "Board \xc3\xa9 \"A\"";

    TAL_EVENT ev = TAL_Event_Create(0x500b);
    // Strings take their length from the text: the count of 99 passed with "" still reads back as
    // Param::string(0x500004, ""). Zero-length arrays may come with a nullptr value.
    ASSERT_EQ(TAL_Event_SetParameters(ev,                                              //
                                      0x500001, TAL_TYPE_BYTE_ARRAY, 4, bytes.data(),  //
                                      0x500002, TAL_TYPE_INT_ARRAY, 5, ints.data(),    //
                                      0x500003, TAL_TYPE_STRING, 0, text,              //
                                      0x500004, TAL_TYPE_STRING, 99, "",               //
                                      0x500005, TAL_TYPE_BYTE_ARRAY, 0, nullptr,       //
                                      0x500006, TAL_TYPE_INT_ARRAY, 0, nullptr, 0),
              TAL_OK);
    EXPECT_EQ(walkEvent(ev), (std::vector<Param>{
                                 Param::byteArray(0x500001, bytes),
                                 Param::intArray(0x500002, ints),
                                 Param::string(0x500003, text),
                                 Param::string(0x500004, ""),
                                 Param::byteArray(0x500005, {}),
                                 Param::intArray(0x500006, {}),
                             }));
    TAL_Event_Destroy(ev);
}

// A null return from GetNextParameter marks the end of the walk, so even a zero-length value must
// give a non-null pointer; otherwise the parameter 0x500002 after it could never be reached.
TEST_F(TalEvents, EmptyValuesStillGiveAValuePointerSoTheWalkDoesNotEndEarly) {
    TAL_EVENT ev = TAL_Event_Create(1);
    ASSERT_EQ(TAL_Event_SetParameters(ev, 0x500001, TAL_TYPE_BYTE_ARRAY, 0, nullptr,  //
                                      0x500002, TAL_TYPE_INT, 0, 9, 0),
              TAL_OK);
    // count starts at 99 so the test can see the walk overwrite it with 0.
    uint32_t cursor = 0, id = 0, type = 0, count = 99;
    EXPECT_NE(TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count), nullptr);
    EXPECT_EQ(id, 0x500002u);
    TAL_Event_Destroy(ev);
}

// Every kind of value is copied when it is set: after the sources are overwritten, and the list is
// grown and destroyed, the event still reads the original contents.
TEST_F(TalEvents, ValuesAreCopiedSoTheSenderKeepsNoReference) {
    std::array<uint8_t, 3> bytes = {1, 2, 3};
    std::array<int32_t, 2> ints = {10, 20};
    char text[] = "abc";
    TAL_LIST list = TAL_List_Create();
    ASSERT_EQ(TAL_List_SetParameters(list, 0x50000a, TAL_TYPE_INT, 0, 24, 0), TAL_OK);

    TAL_EVENT ev = TAL_Event_Create(1);
    ASSERT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_BYTE_ARRAY, 3, bytes.data(),  //
                                      2, TAL_TYPE_INT_ARRAY, 2, ints.data(),        //
                                      3, TAL_TYPE_STRING, 0, text,                  //
                                      4, TAL_TYPE_LIST, 0, list, 0),
              TAL_OK);
    // Overwrite every source after the event was filled; none of these changes may reach the
    // event.
    bytes.fill(0);
    ints.fill(0);
    std::strcpy(text, "xyz");
    // The entry 0x50000b added to the list after the copy must not appear in the event's copy of
    // the list.
    ASSERT_EQ(TAL_List_SetParameters(list, 0x50000b, TAL_TYPE_BYTE, 0, 3, 0), TAL_OK);
    ASSERT_EQ(TAL_List_Destroy(list), TAL_OK);

    EXPECT_EQ(walkEvent(ev), (std::vector<Param>{
                                 Param::byteArray(1, {1, 2, 3}),
                                 Param::intArray(2, {10, 20}),
                                 Param::string(3, "abc"),
                                 Param::listOf(4, {Param::integer(0x50000a, 24)}),
                             }));
    TAL_Event_Destroy(ev);
}

// Value pointers handed out by the walk must stay valid while more parameters are appended: 200
// strings of 2000 bytes, about 400 KB, would move any single growing buffer, yet the first pointer
// must still read "first".
TEST_F(TalEvents, ValuePointersSurviveLaterAppends) {
    TAL_EVENT ev = TAL_Event_Create(1);
    ASSERT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_STRING, 0, "first", 0), TAL_OK);
    uint32_t cursor = 0, id, type, count;
    const void* first = TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count);
    ASSERT_NE(first, nullptr);
    const std::string big(2000, 'x');
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(TAL_Event_SetParameters(ev, 2, TAL_TYPE_STRING, 0, big.c_str(), 0), TAL_OK);
    }
    EXPECT_STREQ(TAL_Value_PVOID_To_STRING(first), "first");
    TAL_Event_Destroy(ev);
}

// ------------------------------------------------------------------------------------------------
// Lists

TEST_F(TalEvents, NestedListsRoundTripLikeAHardwareTree) {
    // event: 0x500001, 0x500002 = list of groups; group = attributes + list of spans.
    TAL_LIST span1 = TAL_List_Create();
    // The tree is built from the leaves up, and each list is filled before it is added to its
    // parent, because adding copies the list as it is at that moment.
    TAL_LIST span2 = TAL_List_Create();
    TAL_LIST spans = TAL_List_Create();
    TAL_LIST group = TAL_List_Create();
    TAL_LIST groups = TAL_List_Create();
    ASSERT_NE(span1, 0u);
    ASSERT_EQ(TAL_List_SetParameters(span1, 0x50000a, TAL_TYPE_INT, 0, 24,  //
                                     0x50000b, TAL_TYPE_BYTE, 0, 3, 0),
              TAL_OK);
    ASSERT_EQ(TAL_List_SetParameters(span2, 0x50000a, TAL_TYPE_INT, 0, 30,  //
                                     0x50000c, TAL_TYPE_BYTE, 0, 5, 0),
              TAL_OK);
    ASSERT_EQ(TAL_List_SetParameters(spans, 0x50004e, TAL_TYPE_LIST, 0, span1,  //
                                     0x50004e, TAL_TYPE_LIST, 0, span2, 0),
              TAL_OK);
    ASSERT_EQ(TAL_List_SetParameters(group, 0x500000, TAL_TYPE_BYTE, 0, 0x80,      //
                                     0x500003, TAL_TYPE_STRING, 0, "Tarnwick Q4",  //
                                     0x500005, TAL_TYPE_LIST, 0, spans,            //
                                     0x500006, TAL_TYPE_INT, 0, 120, 0),
              TAL_OK);
    // The same group is added twice, giving two copies that must read back alike.
    ASSERT_EQ(TAL_List_SetParameters(groups, 0x50004e, TAL_TYPE_LIST, 0, group,  //
                                     0x50004e, TAL_TYPE_LIST, 0, group, 0),
              TAL_OK);

    // The event takes an integer and then the whole tree through the cursor setter.
    TAL_EVENT ev = TAL_Event_Create(0x102000);
    uint32_t cursor = 0;
    ASSERT_EQ(TAL_Event_SetParameter(ev, &cursor, 0x500001, TAL_TYPE_INT, 0, 0), TAL_OK);
    ASSERT_EQ(TAL_Event_SetParameter(ev, &cursor, 0x500002, TAL_TYPE_LIST, 0, groups), TAL_OK);
    // All five lists can be destroyed at once because the event holds its own copies; the
    // fixture's list count would flag any copy the event leaves behind.
    for (TAL_LIST l : {span1, span2, spans, group, groups}) ASSERT_EQ(TAL_List_Destroy(l), TAL_OK);

    // The expected tree mirrors the build: one group holding a byte, a string, a list of two spans
    // and an integer.
    const Param expectedGroup = Param::listOf(
        0x50004e,
        {Param::byte(0x500000, 0x80), Param::string(0x500003, "Tarnwick Q4"),
         Param::listOf(
             0x500005,
             {Param::listOf(0x50004e, {Param::integer(0x50000a, 24), Param::byte(0x50000b, 3)}),
              Param::listOf(0x50004e, {Param::integer(0x50000a, 30), Param::byte(0x50000c, 5)})}),
         Param::integer(0x500006, 120)});
    EXPECT_EQ(walkEvent(ev), (std::vector<Param>{
                                 Param::integer(0x500001, 0),
                                 Param::listOf(0x500002, {expectedGroup, expectedGroup}),
                             }));
    EXPECT_EQ(TAL_Event_Destroy(ev), TAL_OK);
}

// A list inside an event is the event's own copy: through its handle it can be read but neither
// changed nor destroyed, and it is freed together with the event.
TEST_F(TalEvents, ListsInsideAnEventAreReadOnlyAndGoWithTheEvent) {
    TAL_LIST list = TAL_List_Create();
    ASSERT_EQ(TAL_List_SetParameters(list, 1, TAL_TYPE_INT, 0, 1, 0), TAL_OK);
    TAL_EVENT ev = TAL_Event_Create(1);
    ASSERT_EQ(TAL_Event_SetParameters(ev, 9, TAL_TYPE_LIST, 0, list, 0), TAL_OK);
    ASSERT_EQ(TAL_List_Destroy(list), TAL_OK);

    uint32_t cursor = 0, id, type, count;
    const void* value = TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count);
    ASSERT_NE(value, nullptr);
    TAL_LIST inner;
    // The value pointer of a list parameter points at the list handle; memcpy copies the handle
    // out of those bytes.
    std::memcpy(&inner, value, sizeof inner);
    // Both calls refuse with TAL_ERR_INVALID, so the caller cannot free or change what the event
    // owns.
    EXPECT_EQ(TAL_List_Destroy(inner), TAL_ERR_INVALID);
    EXPECT_EQ(TAL_List_SetParameters(inner, 2, TAL_TYPE_INT, 0, 2, 0), TAL_ERR_INVALID);
    // walkList takes the value pointer itself, the same form the walk returned.
    EXPECT_EQ(walkList(value), (std::vector<Param>{Param::integer(1, 1)}));

    EXPECT_EQ(TAL_Event_Destroy(ev), TAL_OK);
    // The copy went with its event: the old value pointer's list is unknown now.
    cursor = 0;
    // After the event is gone, the copied handle names no list any more, so the walk gives null at
    // once.
    EXPECT_EQ(TAL_List_GetNextParameter(&inner, &cursor, &id, &type, &count), nullptr);
}

// Adding a list to itself copies the content it had before the add, so the nested entry holds only
// the integer 7, not a reference back to the list.
TEST_F(TalEvents, AListAddedToItselfGetsItsFormerContentAndTheNestingIsBounded) {
    TAL_LIST list = TAL_List_Create();
    ASSERT_EQ(TAL_List_SetParameters(list, 1, TAL_TYPE_INT, 0, 7, 0), TAL_OK);
    ASSERT_EQ(TAL_List_SetParameters(list, 2, TAL_TYPE_LIST, 0, list, 0), TAL_OK);
    EXPECT_EQ(walkList(&list), (std::vector<Param>{
                                   Param::integer(1, 7),
                                   Param::listOf(2, {Param::integer(1, 7)}),
                               }));

    // Each self-add doubles the tree and nests it one level deeper: it must stop with an error,
    // not exhaust the machine.
    int result = TAL_OK;
    // The loop stops at the first result that is not TAL_OK; 200 tries is far more than the
    // doubling tree can take.
    for (int i = 0; i < 200 && result == TAL_OK; ++i) {
        result = TAL_List_SetParameters(list, 2, TAL_TYPE_LIST, 0, list, 0);
    }
    // The failure must be TAL_ERR_NO_MEMORY, and the list must still be destroyable afterwards.
    EXPECT_EQ(result, TAL_ERR_NO_MEMORY);
    EXPECT_EQ(TAL_List_Destroy(list), TAL_OK);
}

// ------------------------------------------------------------------------------------------------
// The walk

TEST_F(TalEvents, AWalkEndsCleanlyAndKeepsReturningNullPastTheEnd) {
    // The outputs start non-zero so the test can check what the walk writes.
    TAL_EVENT ev = TAL_Event_Create(1);
    uint32_t cursor = 0, id = 1, type = 1, count = 1;
    EXPECT_EQ(TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count), nullptr)
        << "an event without parameters";
    // An empty event gives null at once and leaves the cursor at 0.
    EXPECT_EQ(cursor, 0u);

    ASSERT_EQ(TAL_Event_SetParameters(ev, 0x500001, TAL_TYPE_INT, 0, 1, 0), TAL_OK);
    ASSERT_NE(TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count), nullptr);
    // Past the end, each further call gives null, keeps the cursor at 1 and writes 0 into id, type
    // and count, every time, not only on the first call.
    for (int i = 0; i < 3; ++i) {
        id = type = count = 77;
        EXPECT_EQ(TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count), nullptr);
        EXPECT_EQ(cursor, 1u);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(type, 0u);
        EXPECT_EQ(count, 0u);
    }
    // A cursor far past the end gives null as well and does not wrap round to the start.
    uint32_t farCursor = 0xffffffffu;
    EXPECT_EQ(TAL_Event_GetNextParameter(ev, &farCursor, &id, &type, &count), nullptr);

    // The same for a list.
    TAL_LIST list = TAL_List_Create();
    cursor = 0;
    // The list walk takes a pointer to the handle, like the value pointer a list parameter gives,
    // and ends the same way as the event walk.
    EXPECT_EQ(TAL_List_GetNextParameter(&list, &cursor, &id, &type, &count), nullptr);
    ASSERT_EQ(TAL_List_SetParameters(list, 5, TAL_TYPE_BYTE, 0, 1, 0), TAL_OK);
    ASSERT_NE(TAL_List_GetNextParameter(&list, &cursor, &id, &type, &count), nullptr);
    EXPECT_EQ(TAL_List_GetNextParameter(&list, &cursor, &id, &type, &count), nullptr);
    EXPECT_EQ(TAL_List_GetNextParameter(&list, &cursor, &id, &type, &count), nullptr);
    TAL_List_Destroy(list);
    TAL_Event_Destroy(ev);
}

// ------------------------------------------------------------------------------------------------
// Bad input

TEST_F(TalEvents, UnknownEventValuesAreRefused) {
    // The unknown values are 0, an arbitrary number, all ones, a destroyed event and a list
    // handle, so a list handle is never taken as an event.
    TAL_EVENT destroyed = TAL_Event_Create(1);
    TAL_Event_Destroy(destroyed);
    TAL_LIST list = TAL_List_Create();

    const TAL_EVENT unknown[] = {0, 12345, 0xffffffffu, destroyed, list};
    // Every event call must refuse each value: setters and actions give TAL_ERR_INVALID, getters
    // give 0 or null, and the cursor is not advanced.
    for (const TAL_EVENT ev : unknown) {
        SCOPED_TRACE(ev);
        uint32_t cursor = 0, id, type, count;
        EXPECT_EQ(TAL_Event_Destroy(ev), TAL_ERR_INVALID);
        EXPECT_EQ(TAL_SendEvent(ev), TAL_ERR_INVALID);
        EXPECT_EQ(TAL_Event_GetID(ev), 0u);
        EXPECT_EQ(TAL_Event_SetACT(ev, &cursor), TAL_ERR_INVALID);
        EXPECT_EQ(TAL_Event_GetACT(ev), nullptr);
        EXPECT_EQ(TAL_Event_SetHandle(ev, 5), TAL_ERR_INVALID);
        EXPECT_EQ(TAL_Event_GetHandle(ev), 0u);
        EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_INT, 0, 1, 0), TAL_ERR_INVALID);
        EXPECT_EQ(TAL_Event_SetParameter(ev, &cursor, 1, TAL_TYPE_INT, 0, 1), TAL_ERR_INVALID);
        EXPECT_EQ(cursor, 0u);
        EXPECT_EQ(TAL_Event_GetNextParameter(ev, &cursor, &id, &type, &count), nullptr);
        // The board side also refuses to deliver a value that names no live event.
        EXPECT_FALSE(board().deliverRaw(ev));
    }
    // And list values that are not lists.
    TAL_EVENT ev = TAL_Event_Create(1);
    // List values that are not lists: 0, a live event's handle and 0x80000000. None may be walked,
    // changed, destroyed or added to an event.
    for (const TAL_LIST bad : {TAL_LIST{0}, TAL_LIST{ev}, TAL_LIST{0x80000000u}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TAL_List_Destroy(bad), TAL_ERR_INVALID);
        EXPECT_EQ(TAL_List_SetParameters(bad, 1, TAL_TYPE_INT, 0, 1, 0), TAL_ERR_INVALID);
        // A refused list parameter adds nothing to ev, as the empty walk of ev further down
        // checks.
        EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_LIST, 0, bad, 0), TAL_ERR_INVALID);
        uint32_t cursor = 0, id, type, count;
        EXPECT_EQ(TAL_List_GetNextParameter(&bad, &cursor, &id, &type, &count), nullptr);
    }
    EXPECT_EQ(TAL_List_Destroy(list), TAL_OK);
    // A destroyed list handle is unknown, so a second destroy is refused.
    EXPECT_EQ(TAL_List_Destroy(list), TAL_ERR_INVALID) << "destroyed twice";
    EXPECT_TRUE(walkEvent(ev).empty());
    TAL_Event_Destroy(ev);
}

// A destroyed event's value must never name a new event: 20000 create and destroy cycles must
// neither return the stale value nor let it reach the new event.
TEST_F(TalEvents, AStaleEventValueStaysUnknownAcrossManyCreateDestroyCycles) {
    TAL_EVENT stale = TAL_Event_Create(0xabc);
    ASSERT_EQ(TAL_Event_Destroy(stale), TAL_OK);
    std::set<TAL_EVENT> seen;
    for (int i = 0; i < 20000; ++i) {
        TAL_EVENT ev = TAL_Event_Create(static_cast<uint32_t>(i));
        ASSERT_NE(ev, 0u);
        ASSERT_NE(ev, stale) << "a freed value came back after " << i << " cycles";
        seen.insert(ev);
        // Checked while the new event lives, in case it took the stale value's slot.
        ASSERT_EQ(TAL_Event_GetID(stale), 0u) << "the stale value names event " << i;
        ASSERT_EQ(TAL_Event_Destroy(stale), TAL_ERR_INVALID);
        ASSERT_EQ(TAL_Event_Destroy(ev), TAL_OK);
    }
    // More than 1000 distinct values over the cycles shows a freed value is not handed out again
    // straight away.
    EXPECT_GT(seen.size(), 1000u) << "values are recycled too quickly";
}

TEST_F(TalEvents, WrongValueTypesStopTheRunAndKeepWhatCameBefore) {
    // Each of these type values is refused. Since the run cannot be parsed past an unknown type,
    // the call stops there: parameter 1, set before it, stays and parameter 3 is never added.
    for (const uint32_t badType : {2u, 4u, 5u, 10u, 0xffffffffu}) {
        SCOPED_TRACE(badType);
        TAL_EVENT ev = TAL_Event_Create(1);
        // After the bad type the run cannot be read further: the later parameter is not added.
        EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_INT, 0, 11,  //
                                          2, badType, 0, 22,           //
                                          3, TAL_TYPE_INT, 0, 33, 0),
                  TAL_ERR_INVALID);
        uint32_t cursor = 0;
        EXPECT_EQ(TAL_Event_SetParameter(ev, &cursor, 4, badType, 0, 44), TAL_ERR_INVALID);
        // A refused single set leaves the cursor at 0.
        EXPECT_EQ(cursor, 0u);
        EXPECT_EQ(walkEvent(ev), (std::vector<Param>{Param::integer(1, 11)}));
        TAL_Event_Destroy(ev);
    }
}

// A null value pointer for a string, or for an array with a nonzero count, is refused with
// TAL_ERR_INVALID before anything is stored.
TEST_F(TalEvents, NullPointersAndOversizedValuesAreRefused) {
    TAL_EVENT ev = TAL_Event_Create(1);
    uint32_t cursor = 0, id, type, count;
    const uint8_t few[2] = {1, 2};
    EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_STRING, 0, nullptr, 0), TAL_ERR_INVALID);
    EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_BYTE_ARRAY, 3, nullptr, 0), TAL_ERR_INVALID);
    EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_INT_ARRAY, 1, nullptr, 0), TAL_ERR_INVALID);
    // A count that cannot be meant is refused before anything is read from the pointer.
    EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_BYTE_ARRAY, 0xffffffffu, few, 0),
              TAL_ERR_NO_MEMORY);
    // The oversized counts give TAL_ERR_NO_MEMORY without reading few, which holds only 2 bytes:
    // 0x40000000 ints of 4 bytes each is 0x100000000 bytes, one past the 32-bit range.
    EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_INT_ARRAY, 0x40000000u, few, 0),
              TAL_ERR_NO_MEMORY);
    // The cursor setter needs a cursor, and a string value of 0 is a null pointer, so both are
    // refused.
    EXPECT_EQ(TAL_Event_SetParameter(ev, nullptr, 1, TAL_TYPE_INT, 0, 1), TAL_ERR_INVALID);
    EXPECT_EQ(TAL_Event_SetParameter(ev, &cursor, 1, TAL_TYPE_STRING, 0, 0), TAL_ERR_INVALID);
    // None of the refused calls may have left a parameter behind.
    EXPECT_TRUE(walkEvent(ev).empty());

    ASSERT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_INT, 0, 1, 0), TAL_OK);
    // A null cursor or null list pointer makes the walk return null at once.
    EXPECT_EQ(TAL_Event_GetNextParameter(ev, nullptr, &id, &type, &count), nullptr);
    EXPECT_EQ(TAL_List_GetNextParameter(nullptr, &cursor, &id, &type, &count), nullptr);
    TAL_LIST list = TAL_List_Create();
    EXPECT_EQ(TAL_List_GetNextParameter(&list, nullptr, &id, &type, &count), nullptr);
    TAL_List_Destroy(list);
    // The outputs are optional.
    EXPECT_NE(TAL_Event_GetNextParameter(ev, &cursor, nullptr, nullptr, nullptr), nullptr);
    // TAL_WaitEvent needs somewhere to put the event, so a null out pointer is refused.
    EXPECT_EQ(TAL_WaitEvent(0, nullptr), TAL_ERR_INVALID);

    // Each value converter gives 0 or null for a null value pointer.
    EXPECT_EQ(TAL_Value_PVOID_To_BYTE(nullptr), 0);
    EXPECT_EQ(TAL_Value_PVOID_To_INT(nullptr), 0);
    EXPECT_EQ(TAL_Value_PVOID_To_PBYTE(nullptr), nullptr);
    EXPECT_EQ(TAL_Value_PVOID_To_PINT(nullptr), nullptr);
    EXPECT_EQ(TAL_Value_PVOID_To_STRING(nullptr), nullptr);
    TAL_Event_Destroy(ev);
}

// ------------------------------------------------------------------------------------------------
// Event fields and ownership

TEST_F(TalEvents, IdActAndHandleAreKept) {
    // The ACT is an opaque pointer that is stored and returned as given; it is null until set.
    int request = 0;
    TAL_EVENT ev = TAL_Event_Create(0x3acf0008);
    EXPECT_EQ(TAL_Event_GetID(ev), 0x3acf0008u);
    EXPECT_EQ(TAL_Event_GetACT(ev), nullptr);
    EXPECT_EQ(TAL_Event_SetACT(ev, &request), TAL_OK);
    EXPECT_EQ(TAL_Event_SetHandle(ev, 0x80000001u), TAL_OK);
    EXPECT_EQ(TAL_Event_GetACT(ev), &request);
    EXPECT_EQ(TAL_Event_GetHandle(ev), 0x80000001u);
    TAL_Event_Destroy(ev);
}

// Sending hands the event to the library: the value becomes unknown to the caller, so a second
// send, destroy, set and GetID are all refused while the event waits in pendingSent.
TEST_F(TalEvents, ASentEventBelongsToTheLibrary) {
    TAL_EVENT ev = TAL_Event_Create(0x2000);
    ASSERT_EQ(TAL_SendEvent(ev), TAL_OK);
    EXPECT_EQ(TAL_SendEvent(ev), TAL_ERR_INVALID) << "sent twice";
    EXPECT_EQ(TAL_Event_Destroy(ev), TAL_ERR_INVALID);
    EXPECT_EQ(TAL_Event_SetParameters(ev, 1, TAL_TYPE_INT, 0, 1, 0), TAL_ERR_INVALID);
    EXPECT_EQ(TAL_Event_GetID(ev), 0u);
    EXPECT_FALSE(board().deliverRaw(ev));
    EXPECT_EQ(board().pendingSent(), 1u);
    // TearDown's reset frees it; the leak check there proves it.
}

// failCalls(kind, nth, count): exactly calls nth .. nth+count-1 of that kind fail, counted from the
// moment of arming; the other kind and events the board side makes are not counted.
TEST_F(TalEvents, NthCallFailsForCountCalls) {
    using Fault = tal::BoardSide::Fault;
    // fails lists, for each of the four calls after arming, whether that call must fail.
    struct Case {
        unsigned long nth;
        unsigned long count;
        std::vector<bool> fails;  // calls 1, 2, ... after arming
    } const cases[] = {
        {1, 1, {true, false, false, false}},  {3, 1, {false, false, true, false}},
        {2, 2, {false, true, true, false}},   {1, 100, {true, true, true, true}},
        {0, 1, {false, false, false, false}},  // nothing armed
        {2, 0, {false, false, false, false}},
    };
    // Each case first arms event creation, then sending, with the same nth and count, so both
    // kinds must show the same failure pattern.
    for (const Case& c : cases) {
        SCOPED_TRACE("nth " + std::to_string(c.nth) + " count " + std::to_string(c.count));
        // Event creation.
        board().failCalls(Fault::Create, c.nth, c.count);
        // deliver makes an event on the board side while the fault is armed; it must succeed and
        // must not use up a counted call.
        ASSERT_TRUE(board().deliver({.id = 7, .handle = 0, .act = nullptr, .params = {}}))
            << "the board side's own events are not counted";
        std::vector<TAL_EVENT> made;
        unsigned long expectedFailures = 0;
        for (size_t i = 0; i < c.fails.size(); ++i) {
            const TAL_EVENT ev = TAL_Event_Create(100 + static_cast<uint32_t>(i));
            EXPECT_EQ(ev == 0, c.fails[i]) << "create " << i + 1;
            if (ev != 0) made.push_back(ev);
            // expectedFailures tallies the true entries of fails, e.g. nth 2, count 2 gives 2.
            expectedFailures += c.fails[i] ? 1 : 0;
        }
        EXPECT_EQ(board().failedCalls(Fault::Create), expectedFailures);
        // Calls are counted only while a fault is armed: all four creates with a live arming, none
        // when nth or count is 0.
        EXPECT_EQ(board().countedCalls(Fault::Create), c.nth != 0 && c.count != 0 ? 4u : 0u);
        board().clearFaults();
        TAL_EVENT drained = 0;
        // The event the board side delivered is taken and destroyed so it does not leak into the
        // next case.
        ASSERT_EQ(TAL_WaitEvent(1000, &drained), TAL_OK);
        TAL_Event_Destroy(drained);

        // Send, on events made while nothing was armed.
        for (TAL_EVENT ev : made) TAL_Event_Destroy(ev);
        std::vector<TAL_EVENT> toSend;
        for (size_t i = 0; i < c.fails.size(); ++i) toSend.push_back(TAL_Event_Create(200));
        board().failCalls(Fault::Send, c.nth, c.count);
        const std::size_t live = board().liveEvents();
        for (size_t i = 0; i < toSend.size(); ++i) {
            EXPECT_EQ(TAL_SendEvent(toSend[i]) != TAL_OK, c.fails[i]) << "send " << i + 1;
        }
        EXPECT_EQ(board().failedCalls(Fault::Send), expectedFailures);
        // clearFaults disarms but keeps the failure tally of the create fault.
        EXPECT_EQ(board().failedCalls(Fault::Create), expectedFailures) << "kept after clear";
        // A failed send frees the event, so live events drop by exactly the number of failures.
        EXPECT_EQ(board().liveEvents(), live - expectedFailures) << "failed sends free the event";
        board().clearFaults();
        // reset frees the events that were sent successfully before the next case.
        board().reset();
    }
}

// failNextCreate and failNextSend each make exactly one following call fail.
TEST_F(TalEvents, InjectedFaultsHitOnceEach) {
    board().failNextCreate();
    EXPECT_EQ(TAL_Event_Create(1), 0u);
    TAL_EVENT ev = TAL_Event_Create(1);
    EXPECT_NE(ev, 0u);

    board().failNextSend();
    const std::size_t live = board().liveEvents();
    // A failed send returns TAL_ERR_FAILED, frees the event and queues nothing.
    EXPECT_EQ(TAL_SendEvent(ev), TAL_ERR_FAILED);
    EXPECT_EQ(board().liveEvents(), live - 1) << "a failed send frees the event";
    EXPECT_EQ(board().pendingSent(), 0u);

    ev = TAL_Event_Create(2);
    EXPECT_EQ(TAL_SendEvent(ev), TAL_OK);
    EXPECT_EQ(board().pendingSent(), 1u);

    board().failNextCreate();
    board().failNextSend();
    // reset drops injections that were armed but not used, so the next create and send succeed;
    // the sent event is freed by TearDown's reset.
    board().reset();
    ev = TAL_Event_Create(3);
    EXPECT_NE(ev, 0u) << "reset clears the injections";
    EXPECT_EQ(TAL_SendEvent(ev), TAL_OK);
}

// ------------------------------------------------------------------------------------------------
// Handles

struct HandleCase {
    // fields holds the five values one handle is built from.
    const char* name;
    tal::HandleFields fields;
};

// A handle must carry all five fields: distinct field sets give distinct values, the same fields
// give the same value, and each getter returns its field.
TEST_F(TalEvents, EveryHandleFieldCombinationComesBack) {
    // The compact-limits case uses 127, 31, 0x1f and 4095, each one below a power of two; the
    // cases just past them (board 128, span 32, mask 0x3f, resource id 0x1000) and all ones must
    // round-trip too.
    const HandleCase cases[] = {
        {"all zero", {0, 0, 0, 0, 0}},
        {"line", {TAL_HT_LINE, 1, 2, 0, 17}},
        {"compact limits", {TAL_HT_RESOURCE, 127, 31, 0x1f, 4095}},
        {"resource id 0x800", {TAL_HT_RESOURCE, 0, 0, TAL_RES_PLAYER, 0x800}},
        {"resource id above 12 bits", {TAL_HT_LINE, 0, 0, 0, 0x1000}},
        {"board 0x3f0001", {TAL_HT_BOARD, 0x3f0001, 0, 0, 3}},
        {"board 128", {TAL_HT_SPAN, 128, 0, 0, 0}},
        {"span 32", {TAL_HT_SPAN, 1, 32, 0, 0}},
        {"span 0xfc00001", {TAL_HT_SPAN, 1, 0xfc00001, 0, 0}},
        {"unknown type", {7, 1, 1, 0, 1}},
        {"wide mask", {TAL_HT_RESOURCE, 1, 1, 0x3f, 1}},
        {"all ones", {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}},
    };
    std::set<TAL_HANDLE> values;
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tal::HandleFields& f = c.fields;
        const TAL_HANDLE h = TAL_Handle_Create(f.type, f.board, f.span, f.mask, f.resourceId);
        EXPECT_TRUE(values.insert(h).second) << "two field sets share a value";
        EXPECT_EQ(TAL_Handle_Create(f.type, f.board, f.span, f.mask, f.resourceId), h)
            << "the same fields give the same value";
        EXPECT_EQ(TAL_Handle_GetHandleType(h), f.type);
        EXPECT_EQ(TAL_Handle_GetBoardID(h), f.board);
        EXPECT_EQ(TAL_Handle_GetSpanID(h), f.span);
        EXPECT_EQ(TAL_Handle_GetResourceMask(h), f.mask);
        EXPECT_EQ(TAL_Handle_GetResourceID(h), f.resourceId);
        // decodeHandle gives all five fields at once and must agree with the single getters.
        EXPECT_EQ(tal::decodeHandle(h), f);
    }
}

// Each predicate follows one mask bit: a mask of 0 gives all false, one flag sets only its
// predicate, 0x1f sets all five.
TEST_F(TalEvents, ResourcePredicatesFollowTheMaskBits) {
    const struct {
        uint32_t mask;
        int player, recorder, detector, generator, stream;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {TAL_RES_PLAYER, 1, 0, 0, 0, 0},
        {TAL_RES_RECORDER, 0, 1, 0, 0, 0},
        {TAL_RES_SIGNAL_DETECTOR, 0, 0, 1, 0, 0},
        {TAL_RES_SIGNAL_GENERATOR, 0, 0, 0, 1, 0},
        {TAL_RES_VOICE_STREAM | TAL_RES_PLAYER, 1, 0, 0, 0, 1},
        {0x1f, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // Board 1 and board 0x3f0001 cover both handle forms, so the mask must be read the same
        // from either.
        for (const uint32_t board : {1u, 0x3f0001u}) {  // compact and interned values
            const TAL_HANDLE h = TAL_Handle_Create(TAL_HT_RESOURCE, board, 0, c.mask, 1);
            EXPECT_EQ(TAL_Handle_HasPlayer(h) != 0, c.player != 0);
            EXPECT_EQ(TAL_Handle_HasRecorder(h) != 0, c.recorder != 0);
            EXPECT_EQ(TAL_Handle_HasSignalDetector(h) != 0, c.detector != 0);
            EXPECT_EQ(TAL_Handle_HasSignalGenerator(h) != 0, c.generator != 0);
            EXPECT_EQ(TAL_Handle_HasVoiceStream(h) != 0, c.stream != 0);
        }
    }
}

TEST_F(TalEvents, AnUnknownInternedHandleReadsAsZero) {
    // The value is read without ever being produced by TAL_Handle_Create in this test; every
    // getter and predicate must then give 0 rather than fail.
    const TAL_HANDLE unknown = 0xfffffff0u;
    EXPECT_EQ(TAL_Handle_GetHandleType(unknown), 0u);
    EXPECT_EQ(TAL_Handle_GetBoardID(unknown), 0u);
    EXPECT_EQ(TAL_Handle_GetSpanID(unknown), 0u);
    EXPECT_EQ(TAL_Handle_GetResourceID(unknown), 0u);
    EXPECT_EQ(TAL_Handle_GetResourceMask(unknown), 0u);
    EXPECT_EQ(TAL_Handle_HasPlayer(unknown), 0);
}

}  // namespace
