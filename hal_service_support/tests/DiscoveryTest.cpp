// Discovery through the driver library: which modules make it into the host's map, with what,
// and what is reported when they do not.
#include <tarnwick_store.h>
#include <tarnwick_system.h>

#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "hal_service_support.h"

namespace {

using namespace srvtest;

// Reports received through recordReport, each as "<code> <text>"; SetUp clears it so every test
// starts empty.
std::vector<std::string> g_reports;

// Passed to MTsrv_Init as the report callback; it records the report and returns 0.
int32_t recordReport(int32_t code, const char* text) {
    g_reports.push_back(std::to_string(code) + " " + text);
    return 0;
}

// Warning events of the library's source, as "type id text".
std::vector<std::string> warnings() {
    std::vector<std::string> out;
    // Each event of the source becomes "<type> <id> <first text>", with an empty text when the
    // event carries none.
    TarnwickStore_ReadEvents(
        "RiVirIVOdavovu",
        [](const TarnwickEvent* event, void* context) -> BOOL {
            auto* list = static_cast<std::vector<std::string>*>(context);
            list->push_back(std::to_string(event->eventType) + " " +
                            std::to_string(event->eventId) + " " +
                            (event->numStrings > 0 ? event->strings[0] : ""));
            return TRUE;
        },
        &out);
    return out;
}

class DiscoveryTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        g_reports.clear();
    }
    void TearDown() override {
        // Stops any monitor a discovery started and drops the callback, so neither outlives the
        // test.
        MTsrv_Exit();
        ServiceTest::TearDown();
    }
    // Runs a discovery on this machine; returns the map.
    MTCore::HwInfoMap discover(std::vector<hw::Module> modules, int expectedResult = 0) {
        hw::Description machine;
        machine.modules = std::move(modules);
        // The driver describes a machine with exactly the given modules for the discoveries that
        // follow.
        driver.useDescription(machine);
        MTCore::HwInfoMap boards;
        // A fresh map on each call, so the result and the contents reflect only this discovery.
        EXPECT_EQ(MTsrv_GetHardwareInfo(boards), expectedResult);
        return boards;
    }
    // One entry per board as "key:logicalID/serial/spans[ports,...] ", e.g. "1:1/300/1[30,] " for
    // one module with a single 30-port span.
    static std::string summary(const MTCore::HwInfoMap& boards) {
        std::string out;
        for (const auto& [id, b] : boards) {
            out += std::to_string(id) + ":" + std::to_string(b.logicalID) + "/" + b.serialNo + "/" +
                   std::to_string(b.noOfSpans) + "[";
            for (uint32_t p : b.portsPerSpan) out += std::to_string(p) + ",";
            out += "] ";
        }
        return out;
    }
};

// Without a description the default machine is used: two modules, inserted under logical ids 1 and
// 2 in the order they are found, the second from physical module 5.
TEST_F(DiscoveryTest, DefaultMachineFillsTheMapInLogicalOrder) {
    MTCore::HwInfoMap boards;
    EXPECT_EQ(MTsrv_GetHardwareInfo(boards), 0);
    ASSERT_EQ(boards.size(), 2u);
    const auto& e1 = boards.at(1);
    EXPECT_EQ(e1.logicalID, 1);
    EXPECT_EQ(e1.boardDescription, "TNW-2E1 dual E1 telephony board");
    EXPECT_EQ(e1.serialNo, "3104217");
    EXPECT_EQ(e1.noOfSpans, 2u);
    EXPECT_EQ(e1.portsPerSpan, (std::vector<uint32_t>{30, 30}));
    EXPECT_TRUE(e1.boardEnabled);
    const auto& t1 = boards.at(2);
    EXPECT_EQ(t1.serialNo, "3108852");
    EXPECT_EQ(t1.portsPerSpan, (std::vector<uint32_t>{24, 24, 24, 24}));
    // Each of the two usable modules is attached once.
    EXPECT_EQ(driver.attachCount(), 2u);
    EXPECT_EQ(traced("Adding logicalID 2, physicalID 5"), 1);
    EXPECT_EQ(traced("Number of modules found 2"), 1);
    EXPECT_EQ(traced("Exiting: MTsrv_GetHardwareInfo(0)"), 1);
}

TEST_F(DiscoveryTest, NoModuleGivesAnEmptyMapAndOne) {
    // An empty machine leaves the map empty, and the export returns 1.
    const auto boards = discover({}, 1);
    EXPECT_TRUE(boards.empty());
    EXPECT_EQ(traced("Exiting: MTsrv_GetHardwareInfo(1)"), 1);
}

// Which module features rule a module out, and what is reported.
struct FeatureCase {
    const char* name;
    std::vector<hw::Feature> features;
    bool taken;
    const char* warning;  // the event text, or "" for none
};
SRVTEST_PRINTS_NAME(FeatureCase)

class FeatureRules : public DiscoveryTest, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(FeatureRules, SwitchFeaturesDecideTheModule) {
    const FeatureCase& c = GetParam();
    // Module 3 carries the features; module 7 is plain. A rejected module 3 still consumes
    // logical id 1, so module 7 is always logical id 2.
    const auto boards = discover({module(3, "300", {30}, c.features), module(7, "700", {24})});
    // Module 3 is under key 1 only when its features allowed it.
    EXPECT_EQ(boards.count(1), c.taken ? 1u : 0u);
    ASSERT_EQ(boards.count(2), 1u);
    EXPECT_EQ(boards.at(2).serialNo, "700");
    const auto events = warnings();
    // An empty warning text means no event of the source at all.
    if (*c.warning == '\0') {
        EXPECT_TRUE(events.empty());
    } else {
        // Exactly one event, with type 2, id 1 and the case's text.
        EXPECT_EQ(events, std::vector<std::string>{std::string("2 1 ") + c.warning});
        // The walk went on after the rejection: the texts after it were still read.
        EXPECT_EQ(traced("Feature: SerialN = 300"), 1);
    }
}

// AdvSph rejects at 0 and not at 1; V34Enab rejects on any non-zero value, -5 included. A shorter
// name, a different letter case or an Integer feature named AdvSph leaves the module taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureRules,
    ::testing::Values(
        FeatureCase{"NoFullDuplex",
                    {switchFeature("AdvSph", 0)},
                    false,
                    "Module 3 does not support full duplex; module not used."},
        FeatureCase{"FullDuplex", {switchFeature("AdvSph", 1)}, true, ""},
        FeatureCase{"V34Enabled",
                    {switchFeature("V34Enab", 1)},
                    false,
                    "Module 3 has V.34 enabled; module not used."},
        FeatureCase{"V34EnabledAnyNonZero",
                    {switchFeature("V34Enab", -5)},
                    false,
                    "Module 3 has V.34 enabled; module not used."},
        FeatureCase{"V34Disabled", {switchFeature("V34Enab", 0)}, true, ""},
        FeatureCase{"OtherSwitchIgnored", {switchFeature("AdvSp", 0)}, true, ""},
        FeatureCase{"KeysCompareWithCase", {switchFeature("advsph", 0)}, true, ""},
        FeatureCase{"IntegerNotASwitch", {{"AdvSph", hw::FeatureType::Integer, 0, {}}}, true, ""}),
    caseName);

// A module ruled out by both features gets one event per rule; as it was the only module, the
// export returns 1.
TEST_F(DiscoveryTest, BothRejectionsAreReportedAndTheWalkGoesOn) {
    const auto boards = discover(
        {module(4, "400", {30}, {switchFeature("AdvSph", 0), switchFeature("V34Enab", 1)})}, 1);
    EXPECT_TRUE(boards.empty());
    EXPECT_EQ(warnings().size(), 2u);
}

// The presence test on the module-information words and the modules that are skipped before it.
struct PresenceCase {
    const char* name;
    // Prepares the driver before the discovery; the captureless lambdas of the cases convert to
    // this pointer.
    void (*arrange)(vell::DriverSide&);
    bool takesId;  // module 3 consumes logical id 1
};
SRVTEST_PRINTS_NAME(PresenceCase)

class Presence : public DiscoveryTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(Presence, DecidesWhetherTheModuleTakesALogicalId) {
    GetParam().arrange(driver);
    const auto boards = discover({module(3, "300", {30}), module(7, "700", {24})});
    // Module 7 takes id 2 when module 3 consumed id 1, otherwise id 1.
    const int32_t idOf7 = GetParam().takesId ? 2 : 1;
    ASSERT_EQ(boards.size(), GetParam().takesId ? 2u : 1u);
    EXPECT_EQ(boards.at(idOf7).serialNo, "700");
}

// A failing attach and an absent module are skipped without an id. Of the status words, a first
// word of 1, or 0 with a non-zero second word, leaves module 3 without an id, while 0/0 and 2/9
// let it take one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Presence,
    ::testing::Values(
        PresenceCase{"Usable", [](vell::DriverSide&) {}, true},
        PresenceCase{"AttachFails", [](vell::DriverSide& d) { d.failAttach(3); }, false},
        PresenceCase{"Absent", [](vell::DriverSide& d) { d.reportAbsent(3); }, false},
        PresenceCase{"WordAOne", [](vell::DriverSide& d) { d.setStatusWords(3, 1, 0); }, false},
        PresenceCase{"WordAZeroWordBSet", [](vell::DriverSide& d) { d.setStatusWords(3, 0, 4); },
                     false},
        PresenceCase{"BothZero", [](vell::DriverSide& d) { d.setStatusWords(3, 0, 0); }, true},
        PresenceCase{"WordATwoWordBSet", [](vell::DriverSide& d) { d.setStatusWords(3, 2, 9); },
                     true}),
    caseName);

// A failed feature walk on module 3 and a failed trunk query on module 5 drop both modules, yet
// they hold ids 1 and 2, so module 7 is inserted under 3.
TEST_F(DiscoveryTest, RejectedModulesStillConsumeTheirLogicalId) {
    driver.failFeatureWalk(3, 2, "DSP not responding");
    driver.failTrunkQuery(5);
    const auto boards =
        discover({module(3, "300", {30}), module(5, "500", {30}), module(7, "700", {24})});
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards.at(3).serialNo, "700");
    EXPECT_EQ(traced("Unable to request module 5 info"), 1);
}

TEST_F(DiscoveryTest, FeatureQueryFailureIsTracedAndReportedToTheHost) {
    // No host service exists in this fixture, so MTsrv_Init returns 1 at once yet keeps the
    // callback.
    ASSERT_EQ(MTsrv_Init(recordReport), 1);  // no host service here: answers at once
    // The '%' sequences in the driver text must reach both the report and the trace unchanged,
    // showing that the text is never used as a format.
    driver.failFeatureWalk(3, 3, "DSP %s not responding %n");
    discover({module(3, "300", {30})}, 1);
    EXPECT_EQ(g_reports,
              std::vector<std::string>{"-987 KvaFeatureSetQuery: DSP %s not responding %n"});
    EXPECT_EQ(traced("KvaFeatureSetQuery: DSP %s not responding %n"), 1);
    MTsrv_Exit();
    g_reports.clear();
    // After MTsrv_Exit the same failure reaches no callback.
    discover({module(3, "300", {30})}, 1);
    EXPECT_TRUE(g_reports.empty()) << "MTsrv_Exit forgets the callback";
}

TEST_F(DiscoveryTest, TextsAreReadWithinTheirFields) {
    const std::string product(132, 'P');  // fills its field: no NUL
    const std::string error(200, 'E');    // longer than the error field
    // Module 3's product fills all 132 characters of its field and still arrives whole; the
    // unknown type 'x' (120) is traced and the walk goes on.
    driver.setRawFeatures(3, {{"Product", '$', 0, product},
                              {"SerialN", '=', 42, ""},
                              {"SerialNX9", '=', 7, ""},  // nine characters, no NUL: not SerialN
                              {"Odd", 'x', 0, ""}});
    // A negative number is read as signed, giving the serial "-3".
    driver.setRawFeatures(4, {{"Product", '$', 0, "ok"}, {"SerialN", '=', -3, ""}});
    // Module 5's walk fails with a 200-character text; the report carries only its first 129
    // characters, and the module is left out of the map.
    driver.failFeatureWalk(5, 1, error);
    ASSERT_EQ(MTsrv_Init(recordReport), 1);
    const auto boards =
        discover({module(3, "1", {30}), module(4, "2", {30}), module(5, "3", {30})});
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards.at(1).boardDescription, product);
    EXPECT_EQ(boards.at(1).serialNo, "42");
    EXPECT_EQ(boards.at(2).serialNo, "-3");
    EXPECT_EQ(traced("Feature error, key Odd unknown type 120"), 1);
    EXPECT_EQ(g_reports,
              std::vector<std::string>{"-987 KvaFeatureSetQuery: " + error.substr(0, 129)});
}

TEST_F(DiscoveryTest, AModuleWithoutProductOrSerialIsTakenWithEmptyTexts) {
    // A walk with no features yields an empty description and serial, and the module is still
    // taken.
    driver.setRawFeatures(3, {});
    const auto boards = discover({module(3, "300", {30})});
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards.at(1).boardDescription, "");
    EXPECT_EQ(boards.at(1).serialNo, "");
}

TEST_F(DiscoveryTest, AFeatureWalkThatNeverEndsIsCutOff) {
    // The final argument makes the walk never end; module 3 is cut off and dropped but still
    // consumes id 1, so module 7 is id 2.
    driver.setRawFeatures(3, {{"Region", '$', 0, "EU"}}, true);
    const auto boards = discover({module(3, "300", {30}), module(7, "700", {24})});
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards.count(2), 1u);
    EXPECT_EQ(traced("Feature walk of module 3 cut off"), 1);
}

// Trunk answers: gaps, and what a handle or a span cannot carry.
struct TrunkCase {
    const char* name;
    uint32_t count;
    std::vector<vell::RawTrunk> entries;
    bool taken;
    std::vector<uint32_t> ports;
};
SRVTEST_PRINTS_NAME(TrunkCase)

class Trunks : public DiscoveryTest, public ::testing::WithParamInterface<TrunkCase> {};

TEST_P(Trunks, BecomeSpansOrFailTheModule) {
    const TrunkCase& c = GetParam();
    // count is the number of trunks the driver reports; entries are the records it hands back.
    driver.setRawTrunks(3, c.count, c.entries);
    const auto boards = discover({module(3, "300", {30})}, c.taken ? 0 : 1);
    if (!c.taken) {
        EXPECT_EQ(traced("Unable to request module 3 info"), 1);
        return;
    }
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards.at(1).portsPerSpan, c.ports);
    EXPECT_EQ(boards.at(1).noOfSpans, c.ports.size());
}

// Inclusive range: numbered(1, 12, 8) gives trunks 1 to 12 with 8 channels each.
std::vector<vell::RawTrunk> numbered(uint32_t from, uint32_t to, uint32_t channels) {
    std::vector<vell::RawTrunk> out;
    for (uint32_t t = from; t <= to; ++t) out.push_back({t, channels});
    return out;
}

// Trunk numbers are 1-based spans: {1,30},{3,30} give 30, 0, 30, and a missing trunk 1 gives a
// leading 0. From 12 entries, 10 spans are kept. Span 15 and 255 channels are the largest taken;
// span 16, 0xFFFFFFFF, 256 channels, or {15,1} followed by {1,1} fail the module.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trunks,
    ::testing::Values(
        TrunkCase{"GapFilledWithZeroChannelSpan", 2, {{1, 30}, {3, 30}}, true, {30, 0, 30}},
        TrunkCase{"LeadingGap", 1, {{2, 24}}, true, {0, 24}},
        TrunkCase{"NoTrunks", 0, {}, true, {}},
        TrunkCase{"MoreEntriesThanFitAreCut", 50, numbered(1, 12, 8), true,
                  std::vector<uint32_t>(10, 8)},
        TrunkCase{"HighestSpanAHandleCarries",
                  1,
                  {{15, 1}},
                  true,
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        TrunkCase{"SpanNumberBeyondHandles", 1, {{16, 30}}, false, {}},
        TrunkCase{"HugeSpanNumber", 1, {{0xFFFFFFFFu, 30}}, false, {}},
        TrunkCase{"MostChannelsASpanHas", 1, {{1, 255}}, true, {255}},
        TrunkCase{"TooManyChannels", 1, {{1, 256}}, false, {}},
        TrunkCase{"OutOfOrderEntriesBeyondHandles", 2, {{15, 1}, {1, 1}}, false, {}}),
    caseName);

TEST_F(DiscoveryTest, TheLineResetGetsTheTwcallText) {
    // The twcall text reaches the line reset unchanged, '%' sequences included; a 300-character
    // text or a missing key gives an empty text instead.
    ASSERT_TRUE(setText(kParameters, "twcall", "line=2;%s;%n"));
    discover({module(3, "300", {30})});
    EXPECT_EQ(driver.lineResetText(3), std::optional<std::string>("line=2;%s;%n"));

    ASSERT_TRUE(setText(kParameters, "twcall", std::string(300, 'x')));  // does not fit
    discover({module(3, "300", {30})});
    EXPECT_EQ(driver.lineResetText(3), std::optional<std::string>(""));

    ASSERT_TRUE(deleteTree(kParameters));
    discover({module(3, "300", {30})});
    EXPECT_EQ(driver.lineResetText(3), std::optional<std::string>(""));
}

// The wait for the host service: one status query a second for at most ten seconds (the
// sleeps are counted, not slept).
struct ServiceWaitCase {
    const char* name;
    bool installed;
    DWORD state;
    int32_t result;
    // Number of traced status lines, one per query; slept is the total of the counted sleeps in
    // ms.
    int queries;
    unsigned long long slept;
    const char* line;  // traced lineCount times
    int lineCount;
};
SRVTEST_PRINTS_NAME(ServiceWaitCase)

class ServiceWait : public DiscoveryTest, public ::testing::WithParamInterface<ServiceWaitCase> {
  protected:
    void TearDown() override {
        // Restored before the base TearDown, so later tests sleep for real.
        TarnwickSleep_SetVirtual(FALSE);
        DiscoveryTest::TearDown();
    }
};

TEST_P(ServiceWait, QueriesOnceASecondForAtMostTenSeconds) {
    const ServiceWaitCase& c = GetParam();
    if (c.installed) {
        ASSERT_NO_FATAL_FAILURE(installHostService(c.state));
    }
    TarnwickSleep_SetVirtual(TRUE);
    EXPECT_EQ(MTsrv_Init(nullptr), c.result);
    EXPECT_EQ(TarnwickSleep_Total(), c.slept);
    EXPECT_EQ(traced("mirrservice service is currently in state"), c.queries);
    EXPECT_EQ(traced(c.line), c.lineCount);
    EXPECT_EQ(traced("Exiting: MTsrv_Init(" + std::to_string(c.result) + ")"), 1);
}

// Not installed: the open fails, with no query and no sleep. Stopped: ten queries and 10000 ms,
// with state 1 traced each time. Running: one query, no sleep, result 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWait,
    ::testing::Values(ServiceWaitCase{"NotInstalled", false, 0, 1, 0, 0,
                                      "Failed to open mirrservice service.", 1},
                      ServiceWaitCase{"NeverRuns", true, SERVICE_STOPPED, 1, 10, 10000,
                                      "mirrservice service is currently in state 1", 10},
                      ServiceWaitCase{"AlreadyRunning", true, SERVICE_RUNNING, 0, 1, 0,
                                      "mirrservice service is running.", 1}),
    caseName);

TEST_F(DiscoveryTest, SmallExportsAnswerWhateverCameBefore) {
    // The text is replaced whatever it held before.
    std::string name = "something else entirely";
    EXPECT_EQ(MTsrv_GetMTCHwSupportDll(name), 0);
    EXPECT_EQ(name, "mt_tarnwick_hal");
    MTsrv_SetCfgPath("C:\\Program Files\\%s%n%x");
    // A null path is traced as an empty text, so only the first call matches the line checked
    // below.
    MTsrv_SetCfgPath(nullptr);
    EXPECT_EQ(traced("Vazivuvovi Installation - C:\\Program Files\\%s%n%x"), 1);
    EXPECT_EQ(traced("HAL DLL - mt_tarnwick_hal"), 1);
    MTsrv_Exit();  // without a discovery: nothing to stop
    EXPECT_EQ(traced("Exiting: MTsrv_Exit"), 1);
}

}  // namespace
