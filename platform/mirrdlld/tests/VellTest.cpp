// The driver library stand-in's module queries: answers from the hardware description, the
// test face's changes, session bookkeeping and simulated failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/Description.h"
#include "mirrdlld/DriverSide.h"
#include "mirrdlld/Vell.h"

namespace {

// Tests share the single driver instance, so SetUp and TearDown reset it. TearDown fails any test
// that leaves a session attached.
class VellTest : public ::testing::Test {
  protected:
    void SetUp() override { driver.reset(); }
    void TearDown() override {
        EXPECT_EQ(driver.openSessions(), 0u);
        driver.reset();
    }

    static VELL_SESSION attach(uint32_t module) {
        // moduleNumber is a uint8_t, so a module above 255 would be truncated here; the
        // out-of-range test fills its block directly.
        VellAttachBlock block{};
        block.attachMode = 1;
        block.moduleNumber = static_cast<uint8_t>(module);
        block.sessionFlags = 1;
        return VellSessionAttach(&block);
    }
    static void detach(VELL_SESSION session) {
        VellDetachBlock block{};
        EXPECT_EQ(VellSessionDetach(session, &block), VELL_SUCCESS);
    }
    // Every feature of one walk as "key type value text".
    static std::vector<std::string> walk(VELL_SESSION session, int limit = 20) {
        std::vector<std::string> out;
        // limit bounds a walk that never ends; a failing query records "error" and stops, and an
        // empty key marks the normal end.
        for (int i = 0; i < limit; ++i) {
            VellFeatureBlock block{};
            if (VellFeatureSetQuery(session, &block) != VELL_SUCCESS) {
                out.push_back("error");
                break;
            }
            // Key and text are fixed fields that may be full without a NUL, so strnlen keeps each
            // read inside its field.
            const std::string key(block.key, strnlen(block.key, sizeof block.key));
            if (key.empty()) break;
            // A feature with empty text keeps the trailing space, for example "SerialN = 3108852
            // ".
            out.push_back(key + " " + static_cast<char>(block.type) + " " +
                          std::to_string(block.value) + " " +
                          std::string(block.text, strnlen(block.text, sizeof block.text)));
        }
        return out;
    }
    static std::string errorText(VELL_SESSION session) {
        VellErrorText out{};
        // The session may be null, which is how the message of a failed attach is read.
        EXPECT_EQ(VellErrorMessage(session, nullptr, &out), VELL_SUCCESS);
        return std::string(out.text, strnlen(out.text, sizeof out.text));
    }

    // A reference to a process-wide object, so changes made by one test last until the next reset.
    vell::DriverSide& driver = vell::DriverSide::instance();
};

TEST_F(VellTest, TheDefaultMachineAnswersFromItsDescription) {
    // Module 3 is absent from the default description, so attach fails and leaves its reason
    // readable through a null session.
    EXPECT_EQ(attach(3), nullptr);
    EXPECT_EQ(errorText(nullptr), "Module 3 is not fitted");
    VELL_SESSION session = attach(5);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->moduleNumber, 5);
    EXPECT_EQ(driver.openSessions(), 1u);

    VellLineResetBlock reset{};
    reset.configText = "twcall text";
    EXPECT_EQ(VellLineReset(session, &reset), VELL_SUCCESS);
    // The line-reset text is recorded per module number and read back through the driver.
    EXPECT_EQ(driver.lineResetText(5), std::optional<std::string>("twcall text"));

    VellModuleInfoBlock info{};
    info.moduleNumber = 5;
    EXPECT_EQ(VellModuleInfo(session, &info), VELL_SUCCESS);
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(info.statusWordA, 2u);
    EXPECT_EQ(info.statusWordB, 0u);

    EXPECT_EQ(walk(session),
              (std::vector<std::string>{"Product $ 0 TNW-4T1 quad T1 telephony board",
                                        "SerialN = 3108852 ", "AdvSph # 1 ", "V34Enab # 0 ",
                                        "DspCnt = 8 ", "Region $ 0 NA"}));

    VellTrunkInfoBlock trunks{};
    EXPECT_EQ(VellTrunkInfoGet(session, &trunks), VELL_SUCCESS);
    EXPECT_EQ(trunks.status, 0u);
    ASSERT_EQ(trunks.entryCount, 4u);
    EXPECT_EQ(trunks.entries[3].trunkNumber, 4u);
    EXPECT_EQ(trunks.entries[3].channels, 24u);
    detach(session);
    // attachCount counts attaches made, not open ones, so it stays 1 after the detach.
    EXPECT_EQ(driver.attachCount(), 1u);
    VellDetachBlock block{};
    // The stale handle is refused by both detach and queries.
    EXPECT_EQ(VellSessionDetach(session, &block), VELL_ERR_BAD_SESSION) << "detached already";
    EXPECT_EQ(VellModuleInfo(session, &info), VELL_ERR_BAD_SESSION);
}

TEST_F(VellTest, TheFaceChangesOneModule) {
    // The attach fault applies to module 2 only; module 5 still attaches below.
    driver.failAttach(2, "busy");
    EXPECT_EQ(attach(2), nullptr);
    EXPECT_EQ(errorText(nullptr), "busy");

    driver.reportAbsent(5);
    driver.setStatusWords(5, 0, 7);
    // The second feature query fails, so the walk yields the first feature and then "error". The
    // 200-character message comes back as the first 129 characters, filling the text field with no
    // NUL.
    driver.failFeatureWalk(5, 2, std::string(200, 'x'));
    driver.failTrunkQuery(5, "no trunks");
    VELL_SESSION session = attach(5);
    ASSERT_NE(session, nullptr);
    VellModuleInfoBlock info{};
    info.moduleNumber = 5;
    // The result is not checked; present reads 0 only because reportAbsent changes the reported
    // answer, while attach still succeeded.
    VellModuleInfo(session, &info);
    EXPECT_EQ(info.present, 0u);
    EXPECT_EQ(info.statusWordB, 7u);
    EXPECT_EQ(walk(session),
              (std::vector<std::string>{"Product $ 0 TNW-4T1 quad T1 telephony board", "error"}));
    EXPECT_EQ(errorText(session), std::string(129, 'x')) << "cut at the field, without NUL";
    VellTrunkInfoBlock trunks{};
    EXPECT_EQ(VellTrunkInfoGet(session, &trunks), VELL_ERR_FAILED);
    EXPECT_EQ(trunks.status, static_cast<uint32_t>(VELL_ERR_FAILED));
    EXPECT_EQ(errorText(session), "no trunks");
    detach(session);

    // reset drops every change made to module 5 before raw data replaces module 2's answers.
    driver.reset();
    // entryCount is reported as 40 even though only two entries are given.
    driver.setRawTrunks(2, 40, {{1, 30}, {3, 9}});
    // The last argument makes the walk repeat, so with a limit of 3 all three lines are this one
    // feature. Its 140-character text comes back as 132.
    driver.setRawFeatures(2, {{"LongKey99", '#', 1, std::string(140, 't')}}, true);
    session = attach(2);
    trunks = VellTrunkInfoBlock{};
    VellTrunkInfoGet(session, &trunks);
    EXPECT_EQ(trunks.entryCount, 40u);
    EXPECT_EQ(trunks.entries[1].trunkNumber, 3u);
    const auto features = walk(session, 3);
    ASSERT_EQ(features.size(), 3u) << "an endless walk starts over";
    EXPECT_EQ(features[2], "LongKey99 # 1 " + std::string(132, 't'));
    detach(session);
}

TEST_F(VellTest, TheNthQueryFailsForMQueries) {
    VELL_SESSION session = attach(2);
    ASSERT_NE(session, nullptr);
    // Calls 2 and 3 after arming fail: the second info query and the attach of module 5.
    driver.failQueries(2, 2);
    VellModuleInfoBlock info{};
    info.moduleNumber = 2;
    EXPECT_EQ(VellModuleInfo(session, &info), VELL_SUCCESS);
    EXPECT_EQ(VellModuleInfo(session, &info), VELL_ERR_FAILED);
    EXPECT_EQ(attach(5), nullptr);
    VellDetachBlock block{};
    // Detach succeeds while queries are still failing.
    EXPECT_EQ(VellSessionDetach(session, &block), VELL_SUCCESS) << "detach never fails";
    session = attach(5);
    EXPECT_NE(session, nullptr);
    // Disarms the failures but keeps the counters, which the next two checks read as 2 failed out
    // of 4 calls.
    driver.failQueries(0, 0);
    EXPECT_EQ(driver.failedQueries(), 2u);
    EXPECT_EQ(driver.queryCalls(), 4u);
    detach(session);
}

TEST_F(VellTest, AMachineOfTheTestsOwnReplacesTheDescription) {
    hw::Description machine;
    hw::Module module;
    module.number = 127;
    module.serialNumber = "1";
    module.product = "p";
    machine.modules.push_back(module);
    // The test's description replaces the default whole, so module 2 is no longer fitted.
    driver.useDescription(machine);
    EXPECT_EQ(attach(2), nullptr);
    VELL_SESSION session = attach(127);
    ASSERT_NE(session, nullptr);
    detach(session);
    VellAttachBlock outside{};
    outside.moduleNumber = 128;
    // 128 is refused and a null block returns null instead of a session.
    EXPECT_EQ(VellSessionAttach(&outside), nullptr);
    EXPECT_EQ(VellSessionAttach(nullptr), nullptr);
}

}  // namespace
