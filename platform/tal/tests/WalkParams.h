// Reads an event's parameters back through the C walk functions alone, into tal::Param values, so
// tests can compare what the C API hands out with what went in.
#ifndef TARNWICK_PLATFORM_TAL_TESTS_WALKPARAMS_H
#define TARNWICK_PLATFORM_TAL_TESTS_WALKPARAMS_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tal/BoardSide.h"
#include "tal/tal.h"

namespace taltest {

// Declared ahead because walkWith and readValue recurse into each other: a list parameter is read
// by walking the list.
inline tal::Param readValue(uint32_t id, uint32_t type, uint32_t count, const void* value);

// Walks with `next` (bound to an event or a list) until it returns null.
template <class Next>
std::vector<tal::Param> walkWith(Next next) {
    std::vector<tal::Param> params;
    // The cursor starts at 0 and goes back in by address on every call, so the walk function keeps
    // its position there; id, type and count are outputs only.
    uint32_t cursor = 0, id = 0, type = 0, count = 0;
    while (const void* value = next(&cursor, &id, &type, &count)) {
        params.push_back(readValue(id, type, count, value));
        // Past 100000 entries, a walk that never returns null fails the test instead of looping
        // forever.
        if (params.size() > 100000) {
            ADD_FAILURE() << "walk does not end";
            break;
        }
    }
    return params;
}

inline std::vector<tal::Param> walkEvent(TAL_EVENT ev) {
    return walkWith([ev](uint32_t* c, uint32_t* i, uint32_t* t, uint32_t* n) {
        return TAL_Event_GetNextParameter(ev, c, i, t, n);
    });
}

inline std::vector<tal::Param> walkList(const void* list) {
    return walkWith([list](uint32_t* c, uint32_t* i, uint32_t* t, uint32_t* n) {
        return TAL_List_GetNextParameter(list, c, i, t, n);
    });
}

inline tal::Param readValue(uint32_t id, uint32_t type, uint32_t count, const void* value) {
    tal::Param p;
    p.id = id;
    p.type = type;
    p.count = count;
    switch (type) {
        case TAL_TYPE_BYTE:
            p.intValue = TAL_Value_PVOID_To_BYTE(value);
            break;
        // The board test expects Param::none(0x500030, -3) to come back with intValue -3, so none
        // is read as an int.
        case TAL_TYPE_NONE:
        case TAL_TYPE_INT:
            p.intValue = TAL_Value_PVOID_To_INT(value);
            break;
        case TAL_TYPE_BYTE_ARRAY: {
            const uint8_t* bytes = TAL_Value_PVOID_To_PBYTE(value);
            // count is the element count, not a byte length: a byte array set with count 2 yields
            // exactly two bytes.
            p.bytes.assign(bytes, bytes + count);
            break;
        }
        case TAL_TYPE_INT_ARRAY: {
            const int32_t* ints = TAL_Value_PVOID_To_PINT(value);
            p.ints.assign(ints, ints + count);
            break;
        }
        case TAL_TYPE_STRING: {
            const char* text = TAL_Value_PVOID_To_STRING(value);
            EXPECT_EQ(count, 0u) << "a string travels with count 0: its NUL ends it";
            p.text = text;
            break;
        }
        case TAL_TYPE_LIST:
            // Lists inside lists recurse here and come back as nested Param vectors.
            p.list = walkList(value);
            EXPECT_EQ(p.list.size(), count) << "list count is its entries";
            break;
        default:
            ADD_FAILURE() << "unknown type " << type << " in a walk";
    }
    return p;
}

}  // namespace taltest

#endif
