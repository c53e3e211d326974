// Validation and renumbering of the board keys before the update: layouts of board keys and the
// boards found, and the board keys they end with.
#include <string>
#include <vector>

#include "ConfigurationTrees.h"
#include "InstallationMonitor.h"
#include "RegistryAccess.h"
#include "ServiceTestSupport.h"

namespace {

using namespace srvtest;

const std::string kConfigurationKey = std::string(kConfiguration) + "\\";

struct OldKey {
    int index;
    int rid;
    bool matches = true;  // false: its serial number differs from the board's
};

struct Layout {
    const char* name;
    std::vector<OldKey> keys;
    std::vector<int> boards;  // logical ids of the map
    const char* after;        // board keys after the update, "name=logical id"
    const char* kept;         // keys that still hold an old configuration, "name:its old id"
    int removed;
    void (*arrange)() = [] {};
};
SRVTEST_PRINTS_NAME(Layout)

// The old configurations carry a value of the host's ("Note" = their logical id), so a test sees
// which configuration ended where.
std::string keptNotes() {
    std::string out;
    for (int i = 0; i < 16; ++i) {
        const std::string note = value(kConfigurationKey + std::to_string(i), "Note");
        if (note == "-") continue;
        if (!out.empty()) out += " ";
        out += std::to_string(i) + ":" + note;
    }
    return out;
}

std::string serialOf(int logicalId) {
    return "S" + std::to_string(logicalId);
}

class Renumbering : public ServiceTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(Renumbering, EndsWithEachBoardAtItsIndex) {
    const Layout& layout = GetParam();
    createHostRoots(true);
    for (const OldKey& key : layout.keys) {
        writeBoardKey(key.index, key.rid, key.matches ? serialOf(key.rid) : "other", {1});
        ASSERT_TRUE(setDword(kConfigurationKey + std::to_string(key.index), "Note",
                             static_cast<DWORD>(key.rid)));
    }
    ASSERT_TRUE(setDword(kConfiguration, "NumberOfBoards", static_cast<DWORD>(layout.keys.size())));
    layout.arrange();
    MTCore::HwInfoMap boards;
    for (int id : layout.boards) boards.emplace(id, board(id, serialOf(id), {1}));

    mtsrv::UpdateVazivuvoviRegistry(boards);
    EXPECT_EQ(boardKeys(), layout.after);
    EXPECT_EQ(keptNotes(), layout.kept);
    EXPECT_EQ(traced("Removing Configuration"), layout.removed);
    EXPECT_EQ(value(kConfiguration, "NumberOfBoards"), std::to_string(layout.boards.size()));
    // Every board has its Ready key, with the configuration key of its index.
    int index = 0;
    for (int id : layout.boards) {
        const std::string ready =
            std::string(kReady) + "\\" + (id < 10 ? "0" : "") + std::to_string(id);
        EXPECT_EQ(value(ready, "MTCRegKey"), kConfigurationKey + std::to_string(index++));
    }
}

std::vector<OldKey> consecutive(int count) {
    std::vector<OldKey> keys;
    for (int i = 0; i < count; ++i) keys.push_back({i, i + 1});
    return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Renumbering,
    ::testing::Values(
        // Keys 0 (id 2) and 1 (id 4); the boards with ids 1 and 3 are new.
        Layout{"WorkedExample", {{0, 2}, {1, 4}}, {1, 2, 3, 4}, "0=1 1=2 2=3 3=4", "1:2 3:4", 0},
        Layout{"Unchanged", {{0, 1}, {1, 2}}, {1, 2}, "0=1 1=2", "0:1 1:2", 0},
        Layout{"RemovedAtTheFront", {{0, 1}, {1, 2}, {2, 3}}, {2, 3}, "0=2 1=3", "0:2 1:3", 1},
        Layout{"RemovedInTheMiddle", {{0, 1}, {1, 2}, {2, 3}}, {1, 3}, "0=1 1=3", "0:1 1:3", 1},
        Layout{"AddedInFront", {{0, 2}, {1, 3}}, {1, 2, 3}, "0=1 1=2 2=3", "1:2 2:3", 0},
        Layout{"AddedInTheMiddle", {{0, 1}, {1, 3}}, {1, 2, 3}, "0=1 1=2 2=3", "0:1 2:3", 0},
        Layout{"AddedAtTheEnd", {{0, 1}, {1, 2}}, {1, 2, 3}, "0=1 1=2 2=3", "0:1 1:2", 0},
        Layout{"SerialChanged", {{0, 1, false}, {1, 2}}, {1, 2}, "0=1 1=2", "1:2", 1},
        Layout{"BoardGone", {{0, 1}, {1, 2}}, {1}, "0=1", "0:1", 1},
        Layout{"TwelveKeysFourthRemoved",
               consecutive(12),
               {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12},
               "0=1 1=2 2=3 3=5 4=6 5=7 6=8 7=9 8=10 9=11 10=12",
               "0:1 1:2 2:3 3:5 4:6 5:7 6:8 7:9 8:10 9:11 10:12",
               1},
        Layout{"NoFirstSpanKeyStillKept",
               {{0, 1}},
               {1},
               "0=1",
               "0:1",
               0,
               [] { ASSERT_TRUE(deleteTree(kConfigurationKey + "0\\1")); }},
        Layout{"CountAboveTheKeys",
               {{0, 1}, {1, 2}},
               {1, 2},
               "0=1 1=2",
               "0:1 1:2",
               0,
               [] { ASSERT_TRUE(setDword(kConfiguration, "NumberOfBoards", 5)); }},
        // "NumberOfBoards" says 1, but key 1 is there and belongs to no board: it is validated.
        Layout{"CountBelowTheKeys",
               {{0, 1}, {1, 9}},
               {1, 2},
               "0=1 1=2",
               "0:1",
               1,
               [] { ASSERT_TRUE(setDword(kConfiguration, "NumberOfBoards", 1)); }},
        // Keys 0 and 2: nothing is removed, but the keys are renumbered before the update, so
        // logical id 2 does not end with two keys.
        Layout{"GapInTheKeys", {{0, 1}, {2, 2}}, {1, 2}, "0=1 1=2", "0:1 1:2", 0},
        Layout{"TwoKeysOneLogicalId", {{0, 1}, {1, 1}}, {1, 2}, "0=1 1=2", "0:1", 1},
        Layout{"KeysOutOfOrder", {{0, 2}, {1, 1}}, {1, 2}, "0=1 1=2", "1:2", 1}),
    caseName);

TEST_F(ServiceTest, TheHostsOtherSubkeysAreNeverRenumbered) {
    createHostRoots(true);
    writeBoardKey(0, 9, "other", {1});  // removed: forces the renumbering
    writeBoardKey(1, 2, serialOf(2), {1});
    ASSERT_TRUE(setText(kConfigurationKey + "Settings", "Mode", "host"));
    ASSERT_TRUE(setText(kConfigurationKey + "01", "Mode", "host"));
    mtsrv::UpdateVazivuvoviRegistry(
        boardMap({board(1, serialOf(1), {1}), board(2, serialOf(2), {1})}));
    EXPECT_EQ(boardKeys(), "Settings=- 0=1 01=- 1=2");
    EXPECT_EQ(value(kConfigurationKey + "Settings", "Mode"), "host");
    EXPECT_EQ(value(kConfigurationKey + "01", "Mode"), "host");
}

TEST_F(ServiceTest, RemovedBoardsLoseTheirTelephonyKeysAndRepeatedIdsKeepThem) {
    createHostRoots(true);
    writeBoardKey(0, 1, serialOf(1), {1});
    writeBoardKey(1, 1, serialOf(1), {1});  // repeats id 1
    writeBoardKey(2, 3, "other", {1});      // changed board
    for (const char* id : {"01", "03"}) {
        ASSERT_TRUE(setDword(std::string(kActive) + "\\" + id, "HostOnly", 1));
        ASSERT_TRUE(setDword(std::string(kReady) + "\\" + id, "ForUse", 1));
    }
    mtsrv::RemoveModifiedBoardFromRegistry(
        boardMap({board(1, serialOf(1), {1}), board(3, serialOf(3), {1})}));
    EXPECT_EQ(boardKeys(), "0=1");
    EXPECT_EQ(value(std::string(kActive) + "\\01", "HostOnly"), "1");
    EXPECT_FALSE(keyExists(std::string(kActive) + "\\03"));
    EXPECT_FALSE(keyExists(std::string(kReady) + "\\03"));
    EXPECT_EQ(
        traced("Configuration <SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\1> repeats logical id 1"),
        1);
}

TEST_F(ServiceTest, ARenameOntoAnExistingKeyNeverMerges) {
    createHostRoots(true);
    writeBoardKey(0, 1, serialOf(1), {1});
    writeBoardKey(1, 2, serialOf(2), {1});
    ASSERT_TRUE(setDword(kConfigurationKey + "0", "Note", 1));
    mtsrv::Key root;
    ASSERT_TRUE(root.open(HKEY_LOCAL_MACHINE, kConfiguration, KEY_ALL_ACCESS));
    mtsrv::MoveBoardsInRegistry(root.get(), 0, 1);  // 0 -> 1, but 1 exists
    EXPECT_EQ(boardKeys(), "0=1 1=2");
    EXPECT_EQ(value(kConfigurationKey + "1", "Note"), "-");
    EXPECT_EQ(traced("exists already"), 1);
}

}  // namespace
