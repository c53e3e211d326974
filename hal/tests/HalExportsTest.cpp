// The exports and the system manager: ACE counting of hal_Init / hal_Exit, the registry setting
// and the event-log source, a whole session against the virtual board.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Defines.h"
#include "EndToEndFixture.h"
#include "Hal.h"
#include "HalTestPeer.h"
#include "SystemMgr.h"
#include "TestSupport.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"
#include "tal/VirtualBoard.h"
#include "tarnwick_store.h"

using haltest::kHangGuard;
using MTCore::Core_TransInfo;
namespace ids = MTCore::ids;

namespace {

// hal_Init reads RxDataPollDuration from this key; after hal_Exit the tests find it rewritten as
// REG_DWORD, or the key still absent if it never existed.
constexpr const char* kParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters";
// hal_Init creates this event-log source only when the key is absent; an existing key is left
// untouched.
constexpr const char* kSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TarnwickHal";

// found stays false when the key cannot be opened or either query fails; type and data are the
// value as stored, byte for byte.
struct RegValue {
    bool found = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Two-step query: the first call with a null buffer only reports the size in bytes, then the
// buffer is sized to it and read. Once the key is open, it is closed on every path.
RegValue ReadValue(const char* keyPath, const char* name) {
    RegValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return value;
    }
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        value.found = RegQueryValueExA(key, name, nullptr, &value.type, value.data.data(), &size) ==
                      ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return value;
}

// Returns 0 unless exactly four bytes were read, so a missing value or one of another size reads
// as 0; for example {120,0,0,0} gives 120 on little-endian Windows.
DWORD AsDword(const RegValue& v) {
    DWORD d = 0;
    if (v.data.size() == sizeof d) std::memcpy(&d, v.data.data(), sizeof d);
    return d;
}

// True only if the key opens for reading; the handle is closed straight away.
bool KeyExists(const char* keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// RegCreateKeyExA also opens a key that already exists. A failed ASSERT_EQ returns only from this
// helper, so the calling test continues.
void CreateKey(const char* keyPath) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        static_cast<LPSECURITY_ATTRIBUTES>(nullptr), &key, nullptr),
        static_cast<LSTATUS>(ERROR_SUCCESS));
    RegCloseKey(key);
}

// Creates any missing keys on the path, then sets one value of the given type; the same ASSERT
// caveat as CreateKey applies.
void WriteValue(const char* keyPath, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        static_cast<LPSECURITY_ATTRIBUTES>(nullptr), &key, nullptr),
        static_cast<LSTATUS>(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    RegCloseKey(key);
}

class HalExportsTest : public haltest::StandInsTest {
  protected:
    void SetUp() override {
        TnwkLogSetOutput("none");
        ASSERT_NO_FATAL_FAILURE(PrepareStandIns());
    }
    void TearDown() override {
        // Answers a test left posted are freed first so that ExpectNothingLeftAlive does not count
        // them.
        for (Core_TransInfo* posted : m_host.drainPosted()) release(posted);
        ExpectNothingLeftAlive();
        EXPECT_EQ(m_host.liveEndpoints(), 0u);
        EXPECT_FALSE(CSystemMgr::IsSystemCreated());
        TarnwickStore_Close();
        TnwkLogClearRules();
    }

    // Submits a request and returns what the host gets back.
    Core_TransInfo* RoundTrip(uint32_t id) {
        // Waits at most kHangGuard, so a request that is never answered gives nullptr instead of
        // hanging.
        m_host.submit(m_factory.MToem_CreateObj(id));
        return m_host.waitPosted(kHangGuard);
    }
    void ExpectRoundTrip(uint32_t id, uint32_t answerId, int32_t result = 0) {
        Core_TransInfo* answer = RoundTrip(id);
        // On failure this returns before the delete, since there is nothing to free.
        ASSERT_NE(answer, nullptr) << std::hex << id;
        EXPECT_EQ(answer->eventId, answerId);
        EXPECT_EQ(answer->resultCode, result);
        m_factory.MToem_DeleteObj(answer);
    }
    // req_PAL_STOPPAL as the host sends it before unloading; waits until its completion has gone
    // through the pump (delivered, or held while the PAL thread was still running).
    void StopPal() {
        // The capture starts before the submit, so an error traced while the request is handled is
        // counted.
        haltest::LogCapture log;
        m_host.submit(m_factory.MToem_CreateObj(ids::req_PAL_STOPPAL));
        ASSERT_TRUE(haltest::WaitUntil([&] {
            return m_host.postedCount() > 0 ||
                   log.Count(TRACE_ERROR, "Unable to send cmp_PAL_STOPPAL") > 0;
        }));
        // The completion is freed here so that TearDown finds nothing posted.
        for (Core_TransInfo* posted : m_host.drainPosted()) m_factory.MToem_DeleteObj(posted);
    }
};

TEST_F(HalExportsTest, ExitWithoutInitOnlyCountsAce) {
    // With nothing initialised, exit returns -1 and neither registers the event-log source nor
    // starts the board.
    EXPECT_EQ(hal_Exit(), -1);
    EXPECT_FALSE(KeyExists(kSourceKey));
    EXPECT_FALSE(tal::VirtualBoard::instance().running());
}

TEST_F(HalExportsTest, SessionAgainstTheVirtualBoardWithASecondInit) {
    ASSERT_EQ(hal_Init(), 0);
    EXPECT_TRUE(CSystemMgr::IsSystemCreated());
    // A second init changes nothing but the ACE count.
    EXPECT_EQ(hal_Init(), -1);
    EXPECT_TRUE(CSystemMgr::IsSystemCreated());

    ExpectRoundTrip(ids::req_PAL_STARTPAL, ids::cmp_PAL_STARTPAL);
    ExpectRoundTrip(ids::req_PAL_GETHWINFO, ids::cmp_PAL_GETHWINFO);
    ExpectRoundTrip(ids::req_PAL_REQHNDLS, ids::cmp_PAL_REQHNDLS);
    ExpectRoundTrip(ids::req_PAL_PPAUSE, ids::cmp_PAL_PPAUSE);
    ExpectRoundTrip(ids::req_PAL_ACTIVATEPORT, ids::cmp_PAL_ACTIVATEPORT);
    // An id given only as a number still gets an answer, here with a negative result code instead
    // of 0.
    ExpectRoundTrip(0x3a000077, 0x3c000078, -102021);
    ExpectRoundTrip(ids::req_PAL_STOPPAL, ids::cmp_PAL_STOPPAL);

    // One initialisation is still outstanding after the first exit.
    EXPECT_EQ(hal_Exit(), 1);
    // The system is already torn down even though one init is still counted.
    EXPECT_FALSE(CSystemMgr::IsSystemCreated());
    EXPECT_FALSE(tal::VirtualBoard::instance().running());
    // The exit results count down what is outstanding: 1, then 0, then -1 once nothing is left,
    // the same value as an exit without init.
    EXPECT_EQ(hal_Exit(), 0);
    EXPECT_EQ(hal_Exit(), -1);
}

TEST_F(HalExportsTest, InitAfterExitStartsAgain) {
    // Two rounds show that after a full exit the next init returns 0 again. StopPal precedes each
    // exit, as the host sends it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(hal_Init(), 0) << round;
        ExpectRoundTrip(ids::req_PAL_STARTPAL, ids::cmp_PAL_STARTPAL);
        StopPal();
        EXPECT_EQ(hal_Exit(), 0) << round;
    }
}

TEST_F(HalExportsTest, MissingPollValueIsCreatedWithItsDefault) {
    // The key exists but the value does not, so init falls back to the default of 50 and creates
    // the value.
    CreateKey(kParametersKey);
    ASSERT_EQ(hal_Init(), 0);
    EXPECT_EQ(CSystemMgr::RxDataPollDuration(), 50u);
    StopPal();
    EXPECT_EQ(hal_Exit(), 0);
    const RegValue v = ReadValue(kParametersKey, "RxDataPollDuration");
    ASSERT_TRUE(v.found);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(AsDword(v), 50u);
}

TEST_F(HalExportsTest, ExistingPollValueIsTakenAsThirtyTwoBitsAndWrittenBackAsDword) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        DWORD expected;
    };
    // Each case overwrites the value before init. Four little-endian bytes {0x10,0x01,0,0} read as
    // 0x110 = 272; the single byte {7} fills only the low byte, giving 7; the eight-byte string
    // keeps the default of 50.
    const Case cases[] = {
        {"dword", REG_DWORD, {120, 0, 0, 0}, 120},
        {"binary of four bytes", REG_BINARY, {0x10, 0x01, 0, 0}, 0x110},
        {"short binary fills the low bytes", REG_BINARY, {7}, 7},
        {"string too long for the buffer keeps the default",
         REG_SZ,
         {'1', '2', '3', '4', '5', '6', '7', 0},
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteValue(kParametersKey, "RxDataPollDuration", c.type, c.data.data(),
                   static_cast<DWORD>(c.data.size()));
        ASSERT_EQ(hal_Init(), 0);
        EXPECT_EQ(CSystemMgr::RxDataPollDuration(), c.expected);
        StopPal();
        EXPECT_EQ(hal_Exit(), 0);
        const RegValue v = ReadValue(kParametersKey, "RxDataPollDuration");
        // Whatever type was stored, exit writes back a REG_DWORD holding the value in use, so the
        // string case reads back 50.
        EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(AsDword(v), c.expected);
    }
}

TEST_F(HalExportsTest, MissingParametersKeyKeepsTheDefaultAndWritesNothing) {
    // A value in the parent service key makes the parent exist while Parameters does not; init
    // keeps the default and does not create Parameters.
    const DWORD odd = 7;
    WriteValue("SYSTEM\\CurrentControlSet\\Services\\mirrservice", "Other", REG_DWORD, &odd,
               sizeof odd);
    ASSERT_EQ(hal_Init(), 0);
    EXPECT_EQ(CSystemMgr::RxDataPollDuration(), 50u);
    StopPal();
    EXPECT_EQ(hal_Exit(), 0);
    EXPECT_FALSE(KeyExists(kParametersKey));
}

TEST_F(HalExportsTest, NewEventLogSourceGetsItsMessageFileAndTypes) {
    // Precondition: the source must be absent before init, or this test would only see values left
    // by an earlier registration.
    ASSERT_FALSE(KeyExists(kSourceKey));
    ASSERT_EQ(hal_Init(), 0);
    StopPal();
    EXPECT_EQ(hal_Exit(), 0);
    const RegValue file = ReadValue(kSourceKey, "EventMessageFile");
    ASSERT_TRUE(file.found);
    EXPECT_EQ(file.type, static_cast<DWORD>(REG_EXPAND_SZ));
    const std::string expected = "%RAVI_PATH%\\sys\\mt_tarnwick_hal.dll";
    // The stored size counts the terminating null, hence one byte more than the string.
    ASSERT_EQ(file.data.size(), expected.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data.data())), expected);
    const RegValue types = ReadValue(kSourceKey, "TypesSupported");
    ASSERT_TRUE(types.found);
    EXPECT_EQ(types.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(AsDword(types), 7u);
}

TEST_F(HalExportsTest, ExistingEventLogSourceIsLeftAsItIs) {
    // sizeof custom includes the terminating null, so the stored REG_SZ is terminated.
    const char custom[] = "C:\\custom\\messages.dll";
    WriteValue(kSourceKey, "EventMessageFile", REG_SZ, custom, sizeof custom);
    const DWORD other = 3;
    WriteValue(kSourceKey, "CategoryCount", REG_DWORD, &other, sizeof other);
    ASSERT_EQ(hal_Init(), 0);
    StopPal();
    EXPECT_EQ(hal_Exit(), 0);
    const RegValue file = ReadValue(kSourceKey, "EventMessageFile");
    EXPECT_EQ(file.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data.data())), custom);
    EXPECT_EQ(AsDword(ReadValue(kSourceKey, "CategoryCount")), 3u);
    // The absence of TypesSupported shows that init wrote nothing into an existing source, beyond
    // keeping the two values it found.
    EXPECT_FALSE(ReadValue(kSourceKey, "TypesSupported").found);
}

// This uses no fixture and no init: the getter returns 1 whatever level was set before it.
TEST(HalLogLevel, IsAlwaysOne) {
    EXPECT_EQ(hal_GetLogLevel(), 1);
    hal_SetLogLevel(7);
    EXPECT_EQ(hal_GetLogLevel(), 1);
    hal_SetLogLevel(0);
    EXPECT_EQ(hal_GetLogLevel(), 1);
}

}  // namespace
