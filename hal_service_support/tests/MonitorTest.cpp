// The installation monitor: it waits for the host's READY key, then enables every board, span
// and port; MTsrv_Exit and a later discovery stop and join it promptly in every state.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "InstallationMonitor.h"
#include "ServiceTestSupport.h"
#include "hal_service_support.h"

namespace {

using namespace srvtest;
using Clock = std::chrono::steady_clock;

const std::string kReadyRoot = std::string(kTelephony) + "\\Ready";
const std::string kPort = std::string(kReady) + "\\01\\Spans\\0101\\Ports\\01010001";

// Long enough for any prompt return, far below the monitor's 2 s probe and 3 s pause.
constexpr auto kPrompt = std::chrono::milliseconds(1000);

class MonitorTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The host's installation has written its configuration, switched off, and not yet its
        // telephony READY tree; its configuration service has not been active.
        createHostRoots(false);
        ASSERT_TRUE(deleteTree(kReadyRoot));
        writeBoardKey(0, 1, "11", {1, 1});
        setAll(kConfiguration, "Active", 0);
        ASSERT_TRUE(setDword(std::string(kActive) + "\\01", "ForUse", 0));
        ASSERT_TRUE(createKey(std::string(kActive) + "\\01\\Spans"));  // no value: none added
    }
    void TearDown() override {
        MTsrv_Exit();
        EXPECT_FALSE(mtsrv::MonitorStarted());
        ServiceTest::TearDown();
    }
    static void startMonitor() {
        mtsrv::UpdateVazivuvoviRegistry(boardMap({board(1, "11", {1, 1})}));
        ASSERT_TRUE(mtsrv::MonitorStarted());
    }
    static void createReadyTree() {
        ASSERT_TRUE(setDword(std::string(kReady) + "\\01", "ForUse", 0));
        ASSERT_TRUE(setDword(kPort, "ForUse", 0));
    }
    static bool allEnabled() {
        return countValues(kConfiguration, "Active", 1) == std::make_pair(2, 2) &&
               countValues(kTelephony, "ForUse", 1) == std::make_pair(3, 3);
    }
    static Clock::duration timeExit() {
        const auto start = Clock::now();
        MTsrv_Exit();
        return Clock::now() - start;
    }
};

TEST_F(MonitorTest, EnablesEveryBoardSpanAndPortOnceTheReadyKeyAppears) {
    startMonitor();
    EXPECT_EQ(traced("Entering: RemoveModifiedBoardFromRegistry"), 0) << "no update meanwhile";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    createReadyTree();
    const auto created = Clock::now();
    while (!allEnabled() && Clock::now() - created < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(allEnabled());
    EXPECT_GE(Clock::now() - created, std::chrono::milliseconds(2900)) << "it lets the host settle";
    EXPECT_EQ(value(std::string(kActive) + "\\01\\Spans", "ForUse"), "-");
    EXPECT_EQ(value(std::string(kConfiguration), "Active"), "-");
    EXPECT_LT(timeExit(), kPrompt);
}

TEST_F(MonitorTest, ExitWhileWaitingReturnsAtOnceAndWritesNothing) {
    startMonitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(timeExit(), kPrompt);
    EXPECT_FALSE(mtsrv::MonitorStarted());
    EXPECT_EQ(countValues(kConfiguration, "Active", 0), std::make_pair(2, 2));
    EXPECT_EQ(traced("Exiting: ThreadStart:: MonitorInstallation"), 1);
}

TEST_F(MonitorTest, ExitWhilePausingReturnsAtOnceAndTheWalkIsDone) {
    createReadyTree();
    startMonitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(timeExit(), kPrompt);
    EXPECT_TRUE(allEnabled());
}

TEST_F(MonitorTest, AMonitorThatEndedByItselfIsJoinedByExit) {
    createReadyTree();
    startMonitor();
    const auto start = Clock::now();
    while (traced("Exiting: ThreadStart:: MonitorInstallation") == 0 &&
           Clock::now() - start < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(allEnabled());
    EXPECT_TRUE(mtsrv::MonitorStarted()) << "ended, not yet joined";
    EXPECT_LT(timeExit(), kPrompt);
    EXPECT_FALSE(mtsrv::MonitorStarted());
}

TEST_F(MonitorTest, ALaterDiscoveryStopsTheMonitorBeforeItUpdates) {
    startMonitor();
    // Past the monitor's first probe (it probes as soon as it starts, then every 2 s), so that the
    // Ready tree below is only seen at its next probe.
    const auto started = Clock::now();
    while (traced("Entering: ThreadStart:: MonitorInstallation") == 0 &&
           Clock::now() - started < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    createReadyTree();  // the monitor would enable at its next probe
    ASSERT_TRUE(setDword(kConfiguration, "MtcServiceActive", 1));
    const auto start = Clock::now();
    mtsrv::UpdateVazivuvoviRegistry(boardMap({board(1, "11", {1, 1})}));
    EXPECT_LT(Clock::now() - start, kPrompt);
    EXPECT_FALSE(mtsrv::MonitorStarted());
    EXPECT_EQ(traced("Entering: UpdateRegistry"), 1);
    EXPECT_EQ(traced("Entering: EnableAllBoardRegistry"), 0);
}

TEST_F(ServiceTest, TheValueListComesDepthFirstAndASubtreeWithoutTheValueEndsItsSiblings) {
    const std::string root = "SOFTWARE\\Walk";
    ASSERT_TRUE(setDword(root + "\\A", "ForUse", 0));
    ASSERT_TRUE(setDword(root + "\\A\\X", "ForUse", 0));
    ASSERT_TRUE(setText(root + "\\A\\Y", "ForUse", "0"));  // not a DWORD: not listed
    ASSERT_TRUE(createKey(root + "\\B\\Z"));               // no value anywhere below B
    ASSERT_TRUE(setDword(root + "\\C", "ForUse", 0));      // not reached
    ASSERT_TRUE(setDword(root, "ForUse", 0));

    std::vector<std::string> list;
    EXPECT_TRUE(mtsrv::GetValueDWORDList(root.c_str(), "ForUse", list));
    EXPECT_EQ(list, (std::vector<std::string>{root + "\\A\\X", root + "\\A", root}));
    EXPECT_TRUE(mtsrv::SetValueDWORDList("ForUse", 1, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(value(root + "\\A\\X", "ForUse"), "1");
    EXPECT_EQ(value(root, "ForUse"), "1");
    EXPECT_EQ(value(root + "\\A\\Y", "ForUse"), "0");
    EXPECT_EQ(value(root + "\\C", "ForUse"), "0");

    // A key that cannot be opened stops the writing; its path stays in the list.
    list = {root + "\\A", root + "\\Gone", root + "\\C"};
    EXPECT_FALSE(mtsrv::SetValueDWORDList("ForUse", 7, list));
    EXPECT_EQ(list, (std::vector<std::string>{root + "\\A", root + "\\Gone"}));
    EXPECT_EQ(value(root + "\\C", "ForUse"), "7");
    EXPECT_EQ(value(root + "\\A", "ForUse"), "1");
}

}  // namespace
