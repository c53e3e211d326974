// Discovery with every driver query, then every registry call, failing once: each run ends
// without a crash, with every driver session detached and no monitor thread left once
// MTsrv_Exit has returned, and the Nth call did fail.
#include <tarnwick_store.h>

#include <string>

#include "InstallationMonitor.h"
#include "ServiceTestSupport.h"
#include "hal_service_support.h"

namespace {

using namespace srvtest;

const std::string kConfigurationKey = std::string(kConfiguration) + "\\";

class FaultLoop : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Three modules: 3 is rejected by a feature, 5 and 9 are taken as logical ids 2 and 3.
        hw::Description machine;
        machine.modules = {module(3, "300", {1}, {switchFeature("AdvSph", 0)}),
                           module(5, "500", {1, 2}), module(9, "900", {1})};
        driver.useDescription(machine);
    }

    // The registry as the host left it: a key for id 3 that still matches, one for a board
    // gone (so validation removes, renumbers and makes room), and the host service's setting.
    static void arrangeRegistry(bool serviceActive) {
        deleteTree("SOFTWARE\\Vazivuvovi");
        createHostRoots(serviceActive);
        writeBoardKey(0, 3, "900", {1});
        writeBoardKey(1, 7, "700", {1});
        ASSERT_TRUE(setDword(kConfiguration, "NumberOfBoards", 2));
        ASSERT_TRUE(setText(kParameters, "twcall", "cfg"));
    }

    // One discovery and the host's exit; checks what every run must leave.
    void runOnce(const char* what, unsigned long n) {
        MTCore::HwInfoMap boards;
        const int32_t result = MTsrv_GetHardwareInfo(boards);
        EXPECT_EQ(result, boards.empty() ? 1 : 0) << what << " " << n;
        EXPECT_EQ(driver.openSessions(), 0u) << what << " " << n;
        for (const auto& [id, element] : boards) EXPECT_EQ(id, element.logicalID);
        MTsrv_Exit();
        EXPECT_FALSE(mtsrv::MonitorStarted()) << what << " " << n;
    }
};

TEST_F(FaultLoop, EveryDriverQueryFailingOnce) {
    unsigned long n = 1;
    for (; n < 1000; ++n) {
        arrangeRegistry(true);
        driver.failQueries(n, 1);
        runOnce("driver query", n);
        driver.failQueries(0, 0);
        if (driver.failedQueries() == 0) break;
    }
    EXPECT_GT(n, 10u) << "the loop reached every query";
    EXPECT_LT(n, 1000u);
    // Without faults the same discovery finds both boards.
    arrangeRegistry(true);
    MTCore::HwInfoMap boards;
    EXPECT_EQ(MTsrv_GetHardwareInfo(boards), 0);
    EXPECT_EQ(boards.size(), 2u);
    EXPECT_EQ(boardKeys(), "0=2 1=3");
}

TEST_F(FaultLoop, EveryRegistryCallFailingOnce) {
    for (const bool serviceActive : {true, false}) {
        unsigned long n = 1;
        for (; n < 5000; ++n) {
            arrangeRegistry(serviceActive);
            TarnwickFault_Arm(n, 1, ERROR_NOT_ENOUGH_MEMORY);
            runOnce(serviceActive ? "registry call (update)" : "registry call (monitor)", n);
            TarnwickFault_Clear();
            if (TarnwickFault_Failed() == 0) break;
        }
        // The monitor's own calls run on its thread and may or may not come before MTsrv_Exit.
        EXPECT_GT(n, serviceActive ? 50u : 5u);
        EXPECT_LT(n, 5000u);
    }
}

TEST_F(FaultLoop, EveryRegistryCallOfTheEnablingWalkFailingOnce) {
    unsigned long n = 1;
    for (; n < 5000; ++n) {
        arrangeRegistry(true);
        setAll(kConfiguration, "Active", 0);
        ASSERT_TRUE(setDword(std::string(kActive) + "\\02", "ForUse", 0));
        ASSERT_TRUE(setDword(std::string(kReady) + "\\02", "ForUse", 0));
        TarnwickFault_Arm(n, 1, ERROR_NOT_ENOUGH_MEMORY);
        mtsrv::EnableAllBoardRegistry();
        TarnwickFault_Clear();
        if (TarnwickFault_Failed() == 0) break;
    }
    EXPECT_GT(n, 10u);
    EXPECT_EQ(countValues(kConfiguration, "Active", 1), std::make_pair(2, 2));
    EXPECT_EQ(value(std::string(kActive) + "\\02", "ForUse"), "1");
    EXPECT_EQ(value(std::string(kReady) + "\\02", "ForUse"), "1");
}

}  // namespace
