// The host's configuration, Ready and Active trees as the update writes them, and the registry
// reads that must not take a value of the wrong kind or a path that was cut.
#include <string>
#include <vector>

#include "ConfigurationTrees.h"
#include "InstallationMonitor.h"
#include "RegistryAccess.h"
#include "ServiceTestSupport.h"

namespace {

using namespace srvtest;

const std::string kConfigurationKey = std::string(kConfiguration) + "\\";

// Two boards: logical id 1 with one span of 2 ports, logical id 2 with spans of 1 and 2 ports.
MTCore::HwInfoMap twoBoards() {
    return boardMap({board(1, "11", {2}), board(2, "22", {1, 2})});
}

// This is the configuration tree as tree() renders it. Board keys are named from 0 in map order
// and span keys from 1. NetworkInterfaceNumber holds the span count, so board 2 with two spans
// shows 2.
const char* const kTwoBoardsConfiguration =
    "0: BoardLogicalID=1 BoardState=1 NetworkInterfaceNumber=1 SerialNumber=11\n"
    "0\\1: Active=1 NumberOfPorts=2\n"
    "1: BoardLogicalID=2 BoardState=1 NetworkInterfaceNumber=2 SerialNumber=22\n"
    "1\\1: Active=1 NumberOfPorts=1\n"
    "1\\2: Active=1 NumberOfPorts=2\n";

// Ready keys are named by the two-digit logical id, spans by that id plus a two-digit span number
// (0202), and ports by the span name plus a four-digit port number. Keys without values show only
// their path and colon. Each board and span points back to its configuration key through
// MTCRegKey, and Alias is written as empty text.
const char* const kTwoBoardsReady =
    "01: ForUse=1 MTCRegKey=SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\0 "
    "NetworkInterfaceNumber=1 SerialNumber=11\n"
    "01\\Spans:\n"
    "01\\Spans\\0101: Alias= ForUse=1 MTCRegKey=SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\0\\1 "
    "NumberOfPorts=2\n"
    "01\\Spans\\0101\\Ports:\n"
    "01\\Spans\\0101\\Ports\\01010001: ForUse=1 Type=1\n"
    "01\\Spans\\0101\\Ports\\01010002: ForUse=1 Type=1\n"
    "02: ForUse=1 MTCRegKey=SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\1 "
    "NetworkInterfaceNumber=2 SerialNumber=22\n"
    "02\\Spans:\n"
    "02\\Spans\\0201: Alias= ForUse=1 MTCRegKey=SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\1\\1 "
    "NumberOfPorts=1\n"
    "02\\Spans\\0201\\Ports:\n"
    "02\\Spans\\0201\\Ports\\02010001: ForUse=1 Type=1\n"
    "02\\Spans\\0202: Alias= ForUse=1 MTCRegKey=SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\1\\2 "
    "NumberOfPorts=2\n"
    "02\\Spans\\0202\\Ports:\n"
    "02\\Spans\\0202\\Ports\\02020001: ForUse=1 Type=1\n"
    "02\\Spans\\0202\\Ports\\02020002: ForUse=1 Type=1\n";

// Adds nothing to ServiceTest; ValueKinds derives from it to join this suite.
class RegistryTest : public ServiceTest {};

// With the roots present and the service flag set, the first update writes all three trees, and
// Active comes out identical to Ready.
TEST_F(RegistryTest, FirstInstallationWritesTheThreeTrees) {
    createHostRoots(true);
    mtsrv::UpdateVazivuvoviRegistry(twoBoards());
    EXPECT_EQ(value(kConfiguration, "NumberOfBoards"), "2");
    EXPECT_EQ(tree(kConfiguration), kTwoBoardsConfiguration);
    EXPECT_EQ(tree(kReady), kTwoBoardsReady);
    EXPECT_EQ(tree(kActive), kTwoBoardsReady);
    EXPECT_EQ(traced("Creating <SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\1>"), 1);
    EXPECT_EQ(traced("Exiting: UpdateTelephonyActiveRegistry(1)"), 1);
}

// The second update finds both board keys matching, so it creates, removes and renames nothing. A
// host value on a board key survives. Ready is rewritten: Alias returns to empty and the deleted
// port comes back with Type 1, but a DWORD Type of 3 is kept and copied into Active. A key that
// exists only in Active is left as it was.
TEST_F(RegistryTest, UnchangedHardwareKeepsTheHostsValuesAndRewritesTelephony) {
    createHostRoots(true);
    mtsrv::UpdateVazivuvoviRegistry(twoBoards());
    ASSERT_TRUE(setText(kConfigurationKey + "1", "HostNote", "kept"));
    ASSERT_TRUE(setText(std::string(kReady) + "\\02\\Spans\\0201", "Alias", "Trunk A"));
    ASSERT_TRUE(setDword(std::string(kReady) + "\\02\\Spans\\0202\\Ports\\02020001", "Type", 3));
    ASSERT_TRUE(deleteTree(std::string(kReady) + "\\02\\Spans\\0202\\Ports\\02020002"));
    ASSERT_TRUE(setDword(std::string(kActive) + "\\07", "ForUse", 0));  // only in Active
    clearTrace();

    mtsrv::UpdateVazivuvoviRegistry(twoBoards());
    EXPECT_EQ(traced("Found <SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\"), 2);
    EXPECT_EQ(traced("Creating <"), 0);
    EXPECT_EQ(traced("Removing"), 0);
    EXPECT_EQ(traced("Renaming"), 0);
    EXPECT_EQ(value(kConfigurationKey + "1", "HostNote"), "kept");
    EXPECT_EQ(value(std::string(kReady) + "\\02\\Spans\\0201", "Alias"), "");
    EXPECT_EQ(value(std::string(kReady) + "\\02\\Spans\\0202\\Ports\\02020001", "Type"), "3");
    EXPECT_EQ(value(std::string(kReady) + "\\02\\Spans\\0202\\Ports\\02020002", "Type"), "1");
    EXPECT_EQ(value(std::string(kActive) + "\\02\\Spans\\0202\\Ports\\02020001", "Type"), "3");
    EXPECT_EQ(value(std::string(kActive) + "\\07", "ForUse"), "0");
}

// Boards 1 and 2 get configuration keys but board 3 does not, and board 2's key has no span key.
// Neither telephony tree gets any key.
TEST_F(RegistryTest, ABoardWithoutSpansStopsTheConfigurationWalkAndTheTelephonyUpdate) {
    createHostRoots(true);
    mtsrv::UpdateVazivuvoviRegistry(
        boardMap({board(1, "11", {2}), board(2, "22", {}), board(3, "33", {1})}));
    EXPECT_EQ(boardKeys(), "0=1 1=2");
    EXPECT_FALSE(keyExists(kConfigurationKey + "1\\1"));
    EXPECT_EQ(tree(kReady), "");
    EXPECT_EQ(tree(kActive), "");
}

// All three spans of board 1 are written to the configuration, the empty one with NumberOfPorts 0.
// Ready stops after the empty span's Ports key, so span 0103 and board 02 are missing, and Active
// is not copied at all.
TEST_F(RegistryTest, AZeroChannelSpanStopsTheReadyUpdateAndTheActiveCopy) {
    createHostRoots(true);
    mtsrv::UpdateVazivuvoviRegistry(boardMap({board(1, "11", {1, 0, 1}), board(2, "22", {1})}));
    EXPECT_EQ(boardKeys(), "0=1 1=2");
    EXPECT_EQ(value(kConfigurationKey + "0\\2", "NumberOfPorts"), "0");
    EXPECT_EQ(value(kConfigurationKey + "0\\3", "NumberOfPorts"), "1");
    EXPECT_TRUE(keyExists(std::string(kReady) + "\\01\\Spans\\0102\\Ports"));
    EXPECT_FALSE(keyExists(std::string(kReady) + "\\01\\Spans\\0103"));
    EXPECT_FALSE(keyExists(std::string(kReady) + "\\02"));
    EXPECT_EQ(tree(kActive), "");
}

// With no MtcServiceActive value and no roots, nothing is written. Once the flag is set, which
// also creates the configuration root, the board keys are written, but Ready and Active are still
// not created.
TEST_F(RegistryTest, RootsAreNeverCreated) {
    mtsrv::UpdateVazivuvoviRegistry(twoBoards());
    EXPECT_FALSE(keyExists(kConfiguration));
    EXPECT_FALSE(keyExists(kReady));

    ASSERT_TRUE(setDword(kConfiguration, "MtcServiceActive", 1));
    mtsrv::UpdateVazivuvoviRegistry(twoBoards());
    EXPECT_EQ(boardKeys(), "0=1 1=2");
    EXPECT_FALSE(keyExists(kReady));
    EXPECT_FALSE(keyExists(kActive));
}

// Values read as DWORDs count only as 4-byte REG_DWORDs; "MtcServiceActive" counts whatever it
// is.
struct KindCase {
    const char* name;
    // Runs after board key 0 (logical id 1, one 2-port span) is written and before the update. It
    // returns void so it can use ASSERT_*.
    void (*arrange)();
    bool removed;  // the configuration was found not to match and written afresh
    // Only the case without MtcServiceActive expects the update to leave the monitor running.
    bool monitorStarted;
};
SRVTEST_PRINTS_NAME(KindCase)

class ValueKinds : public RegistryTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ValueKinds, DecideAsDocumented) {
    createHostRoots(true);
    writeBoardKey(0, 1, "11", {2});
    GetParam().arrange();
    mtsrv::UpdateVazivuvoviRegistry(boardMap({board(1, "11", {2})}));
    EXPECT_EQ(mtsrv::MonitorStarted(), GetParam().monitorStarted);
    // Ends a monitor the update may have started before the trace and keys are checked.
    mtsrv::StopMonitor();
    EXPECT_EQ(traced("Removing Configuration"), GetParam().removed ? 1 : 0);
    EXPECT_EQ(traced("Creating <"), GetParam().removed ? 1 : 0);
    // Every case ends with key 0 for logical id 1, whether it was kept or written afresh.
    EXPECT_EQ(boardKeys(), "0=1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueKinds,
    ::testing::Values(
        KindCase{"Matching", [] {}, false, false},
        KindCase{"LogicalIdAsText",
                 [] { ASSERT_TRUE(setText(kConfigurationKey + "0", "BoardLogicalID", "1")); }, true,
                 false},
        KindCase{"PortsAsFourBinaryBytes",
                 [] {
                     // The same four bytes a matching REG_DWORD holds; only the value's kind
                     // differs, and that alone makes the key a mismatch.
                     const DWORD two = 2;
                     ASSERT_TRUE(setValue(kConfigurationKey + "0\\1", "NumberOfPorts", REG_BINARY,
                                          &two, 4));
                 },
                 true, false},
        KindCase{"SpanCountAsQword",
                 [] {
                     // Holds the right count, 1 span, but in eight bytes as REG_QWORD, so it does
                     // not match.
                     const unsigned long long one = 1;
                     ASSERT_TRUE(setValue(kConfigurationKey + "0", "NetworkInterfaceNumber",
                                          REG_QWORD, &one, 8));
                 },
                 true, false},
        KindCase{"ServiceActiveAsEmptyText",
                 [] { ASSERT_TRUE(setValue(kConfiguration, "MtcServiceActive", REG_SZ, "", 1)); },
                 false, false},
        KindCase{"ServiceActiveAsNoBytes",
                 [] {
                     // A REG_BINARY with no bytes still counts as the service being active, so no
                     // monitor starts.
                     ASSERT_TRUE(
                         setValue(kConfiguration, "MtcServiceActive", REG_BINARY, nullptr, 0));
                 },
                 false, false},
        KindCase{"ServiceNotActive",
                 [] { ASSERT_TRUE(deleteValue(kConfiguration, "MtcServiceActive")); }, false,
                 true}),
    caseName);

TEST_F(RegistryTest, APortTypeThatIsNoDwordIsReplaced) {
    createHostRoots(true);
    const std::string port = std::string(kReady) + "\\01\\Spans\\0101\\Ports\\01010001";
    // A REG_SZ Type is overwritten with DWORD 1, whereas a DWORD Type of 3 is kept in the
    // unchanged-hardware test.
    ASSERT_TRUE(setText(port, "Type", "3"));
    mtsrv::UpdateVazivuvoviRegistry(boardMap({board(1, "11", {1})}));
    EXPECT_EQ(value(port, "Type"), "1");
}

TEST_F(RegistryTest, APathThatDoesNotFitFailsItsStepInsteadOfNamingAnotherKey) {
    // Below board key 0 a host key with a long name has a subkey: the subkey's full path does
    // not fit a path buffer. Cut, it would name another key.
    const std::string board0 = kConfigurationKey + "0";
    // The configuration path has 37 characters, so board0 has 39, and the deep key's path, 39 + 1
    // + 240 + 2 = 282 characters, does not fit.
    const std::string longName(240, 'L');
    ASSERT_TRUE(setDword(board0 + "\\" + longName + "\\1", "Active", 0));

    // Deleting board key 0 fails and leaves the deep key in place, with at least one trace line
    // naming the long path.
    EXPECT_FALSE(mtsrv::DeleteKeyTree(kConfiguration, "0"));
    EXPECT_TRUE(keyExists(board0 + "\\" + longName + "\\1"));
    EXPECT_GE(traced("Registry path too long"), 1);

    // A sibling named like the cut path: the enabling walk lists it once, as itself, and never
    // a cut path.
    const std::string cutName = longName.substr(0, 259 - board0.size() - 1);
    // cutName has 259 - 39 - 1 = 219 characters, so this sibling's path is exactly the deep key's
    // path cut to 259 characters.
    ASSERT_TRUE(setDword(board0 + "\\" + cutName, "Active", 0));
    std::vector<std::string> found;
    // Returns false because the long subtree cannot be walked, yet found holds only the real
    // sibling, once.
    EXPECT_FALSE(mtsrv::GetValueDWORDList(board0.c_str(), "Active", found));
    EXPECT_EQ(found, std::vector<std::string>{board0 + "\\" + cutName});
}

}  // namespace
