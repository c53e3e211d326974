// tarnwickctl dev and restart: the devices of the simulated machine and the restart requests
// programs made, as an administrator sees them.
#include <tarnwick_system.h>
#include <windows.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::RunResult;
using tarnwick::testing::StoreTest;

// The tool under test is run from this path, and the tests judge it only by the exit code and the
// out and err text in each RunResult.
const std::string kCtl = TARNWICKCTL_PATH;

class DevTest : public StoreTest {
  protected:
    // Every run sets TARNWICK_SYSTEM_DB to this fixture's store, so successive calls in one test
    // see the devices and restart requests that earlier calls recorded.
    RunResult ctl(const std::vector<std::string>& args) {
        return tarnwick::testing::runProgram(kCtl, args, {{"TARNWICK_SYSTEM_DB", storePath()}});
    }
};

TEST_F(DevTest, AddListAndRemoveDevices) {
    // Both plain `dev` and `dev list` list devices, and an empty store gives this one line with
    // exit code 0.
    RunResult empty = ctl({"dev"});
    EXPECT_EQ(empty.out, "No devices.\n");
    EXPECT_EQ(empty.exitCode, 0);

    RunResult added = ctl({"dev", "add", "PCI\\VEN_7A4E&DEV_0104&SUBSYS_01017A4E", "--compatible",
                           "PCI\\VEN_7A4E&DEV_0104"});
    // Without --instance, the instance id is the hardware id plus "\0". Here that is
    // PCI\VEN_7A4E&DEV_0104&SUBSYS_01017A4E\0.
    EXPECT_EQ(added.out, "Added device PCI\\VEN_7A4E&DEV_0104&SUBSYS_01017A4E\\0.\n");
    EXPECT_EQ(added.exitCode, 0);
    // --instance replaces that derived id. --absent stores the device as not present, which both
    // the add message and the later listing report.
    EXPECT_EQ(ctl({"dev", "add", "ISA\\X", "--instance", "ISA\\X\\7", "--absent"}).out,
              "Added device ISA\\X\\7 (not present).\n");

    // Each device opens with a blank line and its instance id, followed by eight indented fields;
    // unset fields read "(none)". The PCI device, added first, comes before ISA\X\7, and one extra
    // blank line ends the listing.
    RunResult list = ctl({"dev", "list"});
    EXPECT_EQ(list.out,
              "\nPCI\\VEN_7A4E&DEV_0104&SUBSYS_01017A4E\\0\n"
              "    Present:         yes\n"
              "    Hardware IDs:    PCI\\VEN_7A4E&DEV_0104&SUBSYS_01017A4E\n"
              "    Compatible IDs:  PCI\\VEN_7A4E&DEV_0104\n"
              "    Class:           (none)\n"
              "    Description:     (none)\n"
              "    Driver:          (none)\n"
              "    Service:         (none)\n"
              "\nISA\\X\\7\n"
              "    Present:         no\n"
              "    Hardware IDs:    ISA\\X\n"
              "    Compatible IDs:  (none)\n"
              "    Class:           (none)\n"
              "    Description:     (none)\n"
              "    Driver:          (none)\n"
              "    Service:         (none)\n\n");
    EXPECT_EQ(list.exitCode, 0);

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Instance ids clash regardless of case, so "isa\x\7" is refused while ISA\X\7 exists. Every
    // failure here writes to the error stream and exits with 1.
    const Case errors[] = {
        {{"dev", "add", "ISA\\X", "--instance", "isa\\x\\7"},
         "ERROR: a device \"isa\\x\\7\" exists already.\n"},
        {{"dev", "add", "has space"},
         "ERROR: device ids are printable text without spaces, at most 199 characters.\n"},
        {{"dev", "remove", "PCI\\NONE\\0"}, "ERROR: there is no device \"PCI\\NONE\\0\".\n"},
    };
    for (const auto& e : errors) {
        RunResult r = ctl(e.args);
        EXPECT_EQ(r.err, e.err);
        EXPECT_EQ(r.exitCode, 1);
    }

    RunResult removed = ctl({"dev", "remove", "ISA\\X\\7"});
    EXPECT_EQ(removed.out, "Removed device ISA\\X\\7.\n");
    EXPECT_EQ(removed.exitCode, 0);
    // Once removed, the device's id appears nowhere in the plain dev listing.
    EXPECT_EQ(ctl({"dev"}).out.find("ISA\\X"), std::string::npos);
}

TEST_F(DevTest, RestartRequestsAreShownAndCleared) {
    EXPECT_EQ(ctl({"restart"}).out, "No restart requested.\n");
    HANDLE token = nullptr;
    // ExitWindowsEx needs the shutdown privilege enabled in the process token, so the test enables
    // it before requesting a reboot.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    CloseHandle(token);
    // The request should succeed and be stored as a restart request. Its reason code is expected
    // back verbatim in tarnwickctl's report below.
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0x80030002));

    RunResult shown = ctl({"restart", "--clear"});
    EXPECT_EQ(shown.exitCode, 0);
    // The report names the requesting program, its process id and the reason in hex, then --clear
    // reports how many requests it removed.
    std::string expectedTail =
        "  restart requested by " + std::string(program_invocation_short_name) + " (process " +
        std::to_string(GetCurrentProcessId()) + ", reason 0x80030002)\nCleared 1 request(s).\n";
    EXPECT_TRUE(shown.out.ends_with(expectedTail)) << shown.out;
    // "YYYY-MM-DD HH:MM:SS" is 19 characters long, so " UTC" at index 19 pins the timestamp to the
    // very start of the output.
    EXPECT_EQ(shown.out.find(" UTC  restart"), 19u);  // "YYYY-MM-DD HH:MM:SS UTC"
    // The --clear above emptied the list, so a later plain query finds nothing.
    EXPECT_EQ(ctl({"restart"}).out, "No restart requested.\n");
}

}  // namespace
