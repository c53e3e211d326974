// Simulated failures: exactly the armed calls fail, with the armed error, and change nothing.
#include <tarnwick_store.h>
#include <windows.h>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::StoreTest;

// Fixture for armed-call tests. TearDown clears any armed failures before the base teardown runs,
// so failures armed by one test never reach StoreTest::TearDown or the next test.
class FaultTest : public StoreTest {
  protected:
    void TearDown() override {
        TarnwickFault_Clear();
        StoreTest::TearDown();
    }
    // Returns the registry call's own code, so tests can compare it with the armed error. The key
    // is closed only on success, because a failed create hands back no key.
    static LONG create(const char* path) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS) RegCloseKey(key);
        return rc;
    }
    static bool exists(const char* path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
};

TEST_F(FaultTest, OnlyTheArmedCallsFailAndChangeNothing) {
    // Calls are counted from 1, and the second argument is a count. So (2, 2) fails the second and
    // third calls, and the fourth runs normally again. Failed then reports 2, and Calls reports
    // all 4.
    TarnwickFault_Arm(2, 2, ERROR_DISK_FULL);
    EXPECT_EQ(create("SOFTWARE\\F1"), ERROR_SUCCESS);
    EXPECT_EQ(create("SOFTWARE\\F2"), ERROR_DISK_FULL);
    EXPECT_EQ(create("SOFTWARE\\F3"), ERROR_DISK_FULL);
    EXPECT_EQ(create("SOFTWARE\\F4"), ERROR_SUCCESS);
    EXPECT_EQ(TarnwickFault_Failed(), 2u);
    EXPECT_EQ(TarnwickFault_Calls(), 4u);
    // Disarms before the lookups, so the RegOpenKeyExA calls in exists run normally and are not
    // counted.
    TarnwickFault_Clear();
    EXPECT_TRUE(exists("SOFTWARE\\F1"));
    EXPECT_FALSE(exists("SOFTWARE\\F2"));
    EXPECT_FALSE(exists("SOFTWARE\\F3"));
    EXPECT_TRUE(exists("SOFTWARE\\F4"));
}

TEST_F(FaultTest, BooleanCallsSetTheLastErrorAndHandleReleaseNeverFails) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // Only the very next call fails. RegisterEventSourceA reports this with a null handle plus the
    // last error, and SetLastError(0) beforehand shows the error really came from the call.
    TarnwickFault_Arm(1, 1, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceA(nullptr, "FaultTest"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // Even with a hundred calls armed, CloseServiceHandle succeeds and Failed stays 0, so
    // releasing a handle does not take part in the armed calls.
    TarnwickFault_Arm(1, 100, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_EQ(TarnwickFault_Failed(), 0u);
}

TEST_F(FaultTest, ArmingWithZeroArmsNothing) {
    // A first call of 0 arms nothing, whatever count follows it.
    TarnwickFault_Arm(0, 5, ERROR_DISK_FULL);
    EXPECT_EQ(create("SOFTWARE\\Z"), ERROR_SUCCESS);
    EXPECT_EQ(TarnwickFault_Failed(), 0u);
}

}  // namespace
