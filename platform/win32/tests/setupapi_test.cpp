// Device installation over the store: device sets, setup classes, OEM INF staging, driver
// installation on present devices, device nodes, removal and rescans.
#include <cfgmgr32.h>
#include <newdev.h>
#include <setupapi.h>
#include <tarnwick_system.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::StoreTest;
using tarnwick::testing::writeFile;
namespace fs = std::filesystem;

// Text form of the test class GUID, used inside the INF and in the expected driver key names;
// kClass below must hold the same value, which TheInfClassOfAPackage checks byte for byte.
const char* const kGuid = "{0BAD5EED-0000-4000-8000-00000000B0A2}";
const GUID kClass = {0x0BAD5EED, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0xA2}};
// Registry path of the class key under HKEY_LOCAL_MACHINE; installation writes class values here
// and the first driver's values in its 0000 subkey.
const std::string kClassKey = std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kGuid;

// Package used by most tests: its model entry matches kBoardId, ClassInstall32 gives the class key
// the default value "Test Boards", Install copies tboard.sys to DefaultDestDir 12 (found
// afterwards in System32\drivers) and writes Flavour, and Install.Services adds the tboard service
// with an event-log key holding TypesSupported 7. Editing a section changes what
// UpdatingTheDriverOfPresentDevices expects.
const std::string kInf = std::string(
                             "[Version]\n"
                             "Signature=\"$WINDOWS NT$\"\n"
                             "Class=Boards\n"
                             "ClassGuid=") +
                         kGuid +
                         "\n"
                         "Provider=Maker\n"
                         "[ClassInstall32]\n"
                         "AddReg=ClassReg\n"
                         "[ClassReg]\n"
                         "HKR,,,,\"Test Boards\"\n"
                         "[Manufacturer]\n"
                         "Maker=Models\n"
                         "[Models]\n"
                         "\"Test board\"=Install,PCI\\VEN_AAAA&DEV_0001\n"
                         "[Install]\n"
                         "CopyFiles=Files\n"
                         "AddReg=DriverReg\n"
                         "[DriverReg]\n"
                         "HKR,,Flavour,,\"plain\"\n"
                         "[Install.Services]\n"
                         "AddService=tboard,2,Service,Log\n"
                         "[Service]\n"
                         "ServiceType=1\nStartType=3\nErrorControl=1\n"
                         "ServiceBinary=%12%\\tboard.sys\n"
                         "[Log]\n"
                         "AddReg=LogReg\n"
                         "[LogReg]\n"
                         "HKR,,TypesSupported,0x00010001,7\n"
                         "[DestinationDirs]\n"
                         "DefaultDestDir=12\n"
                         "[Files]\n"
                         "tboard.sys\n";
// The hardware id named by the INF's model entry; in these tests a device listing it as hardware
// or compatible id gets the driver.
const char* const kBoardId = "PCI\\VEN_AAAA&DEV_0001";

class SetupApiTest : public StoreTest {
  protected:
    // Each test starts with the package in the sandbox: sandbox_ + "/C" is what the API calls see
    // as drive C:, so the two files appear as C:\pkg\board.inf and C:\pkg\tboard.sys.
    void SetUp() override {
        StoreTest::SetUp();
        char buffer[4096];
        // A zero length means no sandbox path came back, and nothing below could be placed.
        DWORD n = TarnwickSystem_GetSandboxPath(buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        sandbox_ = std::string(buffer, n);
        GetFileAttributesA("C:\\");
        fs::create_directories(sandbox_ + "/C/pkg");
        writeFile(sandbox_ + "/C/pkg/board.inf", kInf);
        writeFile(sandbox_ + "/C/pkg/tboard.sys", "driver image");
    }
    void TearDown() override {
        // Clears any armed fault before the base teardown, so a test that stops early inside a
        // fault loop does not leave one armed.
        TarnwickFault_Clear();
        StoreTest::TearDown();
    }

    // Adds a device with a generated instance id and returns that id; each id becomes a double-NUL
    // multi-string by appending two '\0' characters, and a null compatible list is passed on as
    // null. EXPECT is used because an ASSERT cannot sit in a function returning a value.
    static std::string plug(const char* hardwareId, const char* compatible = nullptr,
                            BOOL present = TRUE) {
        std::string ids = std::string(hardwareId) + '\0' + '\0';
        std::string compat = compatible != nullptr ? std::string(compatible) + '\0' + '\0' : "";
        char instance[256];
        EXPECT_EQ(TarnwickDevice_Add(nullptr, ids.c_str(), compatible ? compat.c_str() : nullptr,
                                     present, instance, sizeof instance),
                  static_cast<DWORD>(ERROR_SUCCESS));
        // The id is built from the hardware id; for PCI\VEN_1 it is PCI\VEN_1\0, as
        // TheDeviceTableOfTheMachine shows.
        return instance;
    }
    // Owned copy of one device-table record: instance id, driver key (empty when no driver is
    // installed), service and presence.
    struct Seen {
        std::string instance, driver, service;
        bool present;
    };
    // Copies the device table's records, in the order the enumeration gives them, through the
    // callback's context pointer.
    static std::vector<Seen> devices() {
        std::vector<Seen> out;
        TarnwickDevice_Enum(
            [](const TarnwickDevice* d, void* context) -> BOOL {
                static_cast<std::vector<Seen>*>(context)->push_back(
                    {d->instanceId, d->driver, d->service, d->present != FALSE});
                return TRUE;
            },
            &out);
        return out;
    }
    // Lists the instance ids of a device set by index until SetupDiEnumDeviceInfo fails; the final
    // check makes sure the loop stopped at the end of the set and not on another error.
    static std::vector<std::string> instancesIn(HDEVINFO set) {
        std::vector<std::string> out;
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
            char id[MAX_DEVICE_ID_LEN];
            EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr));
            out.push_back(id);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        return out;
    }
    // Reads a string value under HKEY_LOCAL_MACHINE; a missing key or value gives nullopt, so a
    // removed value differs from an empty one. The value is taken up to its first NUL and must fit
    // in 512 bytes.
    static std::optional<std::string> text(const std::string& key, const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        char buffer[512];
        DWORD size = sizeof buffer;
        LONG rc =
            RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS) return std::nullopt;
        return std::string(buffer);
    }
    // Returns the service's current state, or nullopt when it cannot be opened or queried.
    static std::optional<DWORD> serviceState(const char* name) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
        std::optional<DWORD> state;
        SERVICE_STATUS status{};
        if (service != nullptr && QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        if (service != nullptr) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return state;
    }

    // Host path of the sandbox root, filled in by SetUp.
    std::string sandbox_;
};

TEST_F(SetupApiTest, DeviceSetsFilterByPresenceClassAndEnumerator) {
    // a and c are present; b is plugged but not in the tree.
    std::string a = plug("PCI\\VEN_1&DEV_1");
    std::string b = plug("PCI\\VEN_1&DEV_2", nullptr, FALSE);
    std::string c = plug("USB\\VID_1");
    HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    // Sets list their members in the order the devices were added.
    EXPECT_EQ(instancesIn(all), (std::vector<std::string>{a, b, c}));
    HDEVINFO present =
        SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    EXPECT_EQ(instancesIn(present), (std::vector<std::string>{a, c}));
    // The enumerator is matched without regard to case, and b stays in although it is not present.
    HDEVINFO pci = SetupDiGetClassDevsA(nullptr, "pci", nullptr, DIGCF_ALLCLASSES);
    EXPECT_EQ(instancesIn(pci), (std::vector<std::string>{a, b}));
    HDEVINFO byClass = SetupDiGetClassDevsA(&kClass, nullptr, nullptr, 0);
    // None of these devices has been installed into the test class, so a set for that class is
    // empty.
    EXPECT_TRUE(instancesIn(byClass).empty());
    // DIGCF_PRESENT alone names neither a class nor DIGCF_ALLCLASSES, so no set is made.
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    for (HDEVINFO set : {all, present, pci, byClass})
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // A destroyed set's handle no longer names a set, so a second destroy fails.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(all));

    // Properties: the id lists as REG_MULTI_SZ, with the usual size convention.
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    DWORD type = 0, needed = 0;
    BYTE small[4];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, small,
                                                   sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Worked size: USB\VID_1 is 9 characters, plus its terminator and the list's closing NUL,
    // makes 11.
    EXPECT_EQ(needed, 11u);
    std::vector<BYTE> ids(needed);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, ids.data(),
                                                  needed, nullptr));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(std::string(ids.begin(), ids.end()), std::string("USB\\VID_1\0\0", 11));
    // c was added without compatible ids, so that property fails with ERROR_INVALID_DATA.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_COMPATIBLEIDS, nullptr,
                                                   ids.data(), needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // cbSize must equal the structure's size; any other value is refused before the lookup.
    data.cbSize = 4;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, ADeviceNodeIsCreatedRegisteredAndRemoved) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kClass, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // With DICD_GENERATE_ID the name is a class-style name and the id is built under ROOT with a
    // four-digit counter, ROOT\BOARDS\0000 here.
    ASSERT_TRUE(SetupDiCreateDeviceInfoA(set, "Boards", &kClass, nullptr, nullptr, DICD_GENERATE_ID,
                                         &data));
    const std::string ids = std::string(kBoardId) + '\0' + '\0';
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID,
                                                  reinterpret_cast<const BYTE*>(ids.data()),
                                                  static_cast<DWORD>(ids.size())));
    EXPECT_TRUE(devices().empty());  // not registered yet
    EXPECT_FALSE(SetupDiRemoveDevice(set, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVINFO_NOT_REGISTERED));
    // Registration adds the node to the device table, present, under its generated id.
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data));
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0].instance, "ROOT\\BOARDS\\0000");
    EXPECT_TRUE(devices()[0].present);

    // The next generated id is the next number; an explicit id must be new.
    SP_DEVINFO_DATA second{};
    second.cbSize = sizeof second;
    ASSERT_TRUE(SetupDiCreateDeviceInfoA(set, "Boards", &kClass, nullptr, nullptr, DICD_GENERATE_ID,
                                         &second));
    char id[MAX_DEVICE_ID_LEN];
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &second, id, sizeof id, nullptr));
    EXPECT_STREQ(id, "ROOT\\BOARDS\\0001");
    EXPECT_FALSE(
        SetupDiCreateDeviceInfoA(set, "ROOT\\BOARDS\\0000", &kClass, nullptr, nullptr, 0, &second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVINST_ALREADY_EXISTS));
    EXPECT_FALSE(SetupDiCreateDeviceInfoA(set, "Bad Name", &kClass, nullptr, nullptr,
                                          DICD_GENERATE_ID, &second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DEVINST_NAME));
    GUID other = kClass;
    // Flipping one bit of Data1 gives a class that differs from the one the list was created with.
    other.Data1 ^= 1;
    EXPECT_FALSE(SetupDiCreateDeviceInfoA(set, "Boards", &other, nullptr, nullptr, DICD_GENERATE_ID,
                                          &second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_MISMATCH));

    SP_REMOVEDEVICE_PARAMS removal{};
    removal.ClassInstallHeader.cbSize = sizeof removal.ClassInstallHeader;
    removal.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    removal.Scope = DI_REMOVEDEVICE_GLOBAL;
    // The global removal scope is handed over as class install parameters before DIF_REMOVE runs.
    ASSERT_TRUE(
        SetupDiSetClassInstallParamsA(set, &data, &removal.ClassInstallHeader, sizeof removal));
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_TRUE(devices().empty());  // a device node is deleted
    // The node is gone, so removing it again fails.
    EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, OemInfsAreStagedOnceWithTheirSourceRecorded) {
    char destination[MAX_PATH];
    PSTR component = nullptr;
    // Staging copies the INF under an oemN.inf name, oem0 here as the first one, and returns the
    // full destination; component points at its file-name part.
    ASSERT_TRUE(SetupCopyOEMInfA("C:\\pkg\\board.inf", "C:\\pkg\\board.inf", SPOST_PATH, 0,
                                 destination, sizeof destination, nullptr, &component));
    EXPECT_STREQ(destination, "C:\\WINNT\\inf\\oem0.inf");
    EXPECT_STREQ(component, "oem0.inf");
    EXPECT_EQ(readFile(sandbox_ + "/C/WINNT/inf/oem0.inf"), kInf);
    // The companion .pnf records the INF's source directory as a CRLF-ended line.
    EXPECT_NE(readFile(sandbox_ + "/C/WINNT/inf/oem0.pnf").find("Source=C:\\pkg\r\n"),
              std::string::npos);
    // The same content again: the same OEM INF.
    ASSERT_TRUE(SetupCopyOEMInfA("C:\\pkg\\board.inf", nullptr, SPOST_PATH, 0, destination,
                                 sizeof destination, nullptr, nullptr));
    EXPECT_STREQ(destination, "C:\\WINNT\\inf\\oem0.inf");
    // With SP_COPY_NOOVERWRITE, finding the same content already staged is an error.
    EXPECT_FALSE(SetupCopyOEMInfA("C:\\pkg\\board.inf", nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE,
                                  nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // Another content: the next number; a buffer too small says what it needs.
    writeFile(sandbox_ + "/C/pkg/other.inf", kInf + "; another version\n");
    DWORD needed = 0;
    EXPECT_FALSE(SetupCopyOEMInfA("C:\\pkg\\other.inf", nullptr, SPOST_PATH, 0, destination, 5,
                                  &needed, nullptr));
    // Worked size: C:\WINNT\inf\oem1.inf is 21 characters, so 22 with its terminator.
    EXPECT_EQ(needed, 22u);
    ASSERT_TRUE(SetupCopyOEMInfA("C:\\pkg\\other.inf", nullptr, SPOST_PATH, 0, destination,
                                 sizeof destination, nullptr, nullptr));
    // Different content takes the next number.
    EXPECT_STREQ(destination, "C:\\WINNT\\inf\\oem1.inf");
    // What is not an INF is not staged.
    writeFile(sandbox_ + "/C/pkg/broken.inf", "no section\n");
    EXPECT_FALSE(SetupCopyOEMInfA("C:\\pkg\\broken.inf", nullptr, SPOST_PATH, 0, nullptr, 0,
                                  nullptr, nullptr));
    // A file with no section header fails to parse and nothing is staged, so oem2.inf does not
    // appear.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_EXPECTED_SECTION_NAME));
    EXPECT_FALSE(fs::exists(sandbox_ + "/C/WINNT/inf/oem2.inf"));
}

TEST_F(SetupApiTest, UpdatingTheDriverOfPresentDevices) {
    // reboot starts TRUE to show that a failed call still writes FALSE to it.
    BOOL reboot = TRUE;
    EXPECT_FALSE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 0, &reboot));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    EXPECT_FALSE(reboot);

    // The board's own hardware id adds a subsystem and matches the package only through its
    // compatible id kBoardId.
    std::string board = plug("PCI\\VEN_AAAA&DEV_0001&SUBSYS_5", kBoardId);
    plug(kBoardId, nullptr, FALSE);  // not in the tree: not updated
    EXPECT_FALSE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "pkg\\board.inf", 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // not a full path
    ASSERT_TRUE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 0, &reboot));
    EXPECT_FALSE(reboot);

    std::vector<Seen> seen = devices();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].instance, board);
    // The first driver installed in the class gets driver key kGuid\0000.
    EXPECT_EQ(seen[0].driver, std::string(kGuid) + "\\0000");
    EXPECT_EQ(seen[0].service, "tboard");
    // The second device, not present, was not installed.
    EXPECT_EQ(seen[1].driver, "");
    EXPECT_EQ(text(kClassKey, ""), "Test Boards");
    EXPECT_EQ(text(kClassKey, "Class"), "Boards");
    EXPECT_EQ(text(kClassKey + "\\0000", "DriverDesc"), "Test board");
    // InfPath names the staged copy, not the package file.
    EXPECT_EQ(text(kClassKey + "\\0000", "InfPath"), "oem0.inf");
    EXPECT_EQ(text(kClassKey + "\\0000", "Flavour"), "plain");
    // MatchingDeviceId stores the matched id in lower case.
    EXPECT_EQ(text(kClassKey + "\\0000", "MatchingDeviceId"), "pci\\ven_aaaa&dev_0001");
    EXPECT_EQ(readFile(sandbox_ + "/C/WINNT/System32/drivers/tboard.sys"), "driver image");
    // The service from Install.Services is running after the update.
    EXPECT_EQ(serviceState("tboard"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(text("SYSTEM\\CurrentControlSet\\Services\\tboard", "ImagePath"),
              "\\SystemRoot\\System32\\drivers\\tboard.sys");
    HKEY log = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\tboard", 0,
                            KEY_READ, &log),
              ERROR_SUCCESS);
    DWORD types = 0, size = sizeof types;
    EXPECT_EQ(RegQueryValueExA(log, "TypesSupported", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&types), &size),
              ERROR_SUCCESS);
    // The LogReg entry stores TypesSupported as a four-byte number, read back as 7.
    EXPECT_EQ(types, 7u);
    RegCloseKey(log);

    // The class is found by description and by name.
    DWORD count = 0;
    // Sizing call: with no buffer the call fails and count reports how many classes exist, one
    // after this install.
    EXPECT_FALSE(SetupDiBuildClassInfoList(0, nullptr, 0, &count));
    EXPECT_EQ(count, 1u);
    std::vector<GUID> classes(count);
    ASSERT_TRUE(SetupDiBuildClassInfoList(0, classes.data(), count, &count));
    char name[LINE_LEN];
    ASSERT_TRUE(SetupDiGetClassDescriptionA(&classes[0], name, sizeof name, nullptr));
    EXPECT_STREQ(name, "Test Boards");
    ASSERT_TRUE(SetupDiClassNameFromGuidA(&classes[0], name, sizeof name, nullptr));
    EXPECT_STREQ(name, "Boards");
    GUID missing = kClass;
    missing.Data1 = 0;
    // Zeroing Data1 gives a class with no class key.
    EXPECT_FALSE(SetupDiGetClassDescriptionA(&missing, name, sizeof name, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CLASS));

    // Wrong package for the id.
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "PCI\\VEN_AAAA&DEV_0001&SUBSYS_5",
                                                    "C:\\pkg\\board.inf", 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DRIVER_SELECTED));
    // A flag value the call does not accept is refused.
    EXPECT_FALSE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 8, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(SetupApiTest, AServiceStillGoingAwayNeedsARestart) {
    plug(kBoardId);
    ASSERT_TRUE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 0, nullptr));
    // The running driver is deleted but cannot stop yet.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, "tboard", DELETE);
    ASSERT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    BOOL reboot = FALSE;
    // The reinstall still succeeds, but the running service marked for deletion is reported
    // through reboot.
    ASSERT_TRUE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 0, &reboot));
    EXPECT_TRUE(reboot);
}

TEST_F(SetupApiTest, RemovedBoardsComeBackWithARescanAndGetTheStagedDriver) {
    std::string board = plug(kBoardId);
    ASSERT_TRUE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 0, nullptr));
    HDEVINFO set = SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    // Removing a plugged-in device takes it out of the tree without deleting its record.
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    SetupDiDestroyDeviceInfoList(set);
    std::vector<Seen> seen = devices();
    ASSERT_EQ(seen.size(), 1u);     // the board is still plugged in...
    EXPECT_FALSE(seen[0].present);  // ...but out of the tree, without its driver
    EXPECT_EQ(seen[0].driver, "");
    // The driver key's values go with the driver.
    EXPECT_FALSE(text(kClassKey + "\\0000", "DriverDesc"));

    // The package files move away; the staged INF remembers where they were.
    DEVINST root = 0;
    // A null device id locates the root node, and a synchronous reenumeration from there puts
    // present devices back into the tree.
    ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    ASSERT_EQ(CM_Reenumerate_DevNode(root, CM_REENUMERATE_SYNCHRONOUS), CR_SUCCESS);
    seen = devices();
    EXPECT_TRUE(seen[0].present);
    // The rescan installs the staged driver again, reusing driver key 0000, and the service is
    // running.
    EXPECT_EQ(seen[0].driver, std::string(kGuid) + "\\0000");
    EXPECT_EQ(serviceState("tboard"), static_cast<DWORD>(SERVICE_RUNNING));

    DEVINST node = 0;
    // An instance id locates that device's own node, different from the root.
    EXPECT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>(board.c_str()), 0), CR_SUCCESS);
    EXPECT_NE(node, root);
    EXPECT_EQ(CM_Reenumerate_DevNode(node, 0), CR_SUCCESS);
    // Failures come back as CONFIGRET codes: an unknown id, an unknown node handle and an
    // unsupported flag each have their own.
    EXPECT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>("PCI\\NONE\\0"), 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Reenumerate_DevNode(12345, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Reenumerate_DevNode(root, 0x80), CR_INVALID_FLAG);
}

// As on Windows, the configuration manager says why it failed through its result only: a caller
// reading the last error after a failure finds whatever was there before.
TEST_F(SetupApiTest, ConfigurationManagerFailuresLeaveTheLastErrorAlone) {
    // Each case names an error to inject and the results expected from locating an unknown id and
    // reenumerating an unknown node.
    struct Case {
        const char* name;
        DWORD injected;  // ERROR_SUCCESS: none
        CONFIGRET locate;
        CONFIGRET reenumerate;
    };
    const Case cases[] = {
        {"no injected failure", ERROR_SUCCESS, CR_NO_SUCH_DEVNODE, CR_INVALID_DEVNODE},
        {"out of memory", ERROR_OUTOFMEMORY, CR_OUT_OF_MEMORY, CR_OUT_OF_MEMORY},
        {"access denied", ERROR_ACCESS_DENIED, CR_ACCESS_DENIED, CR_ACCESS_DENIED},
        {"any other error", ERROR_DISK_FULL, CR_FAILURE, CR_FAILURE},
    };
    // Marker written just before each call; finding it unchanged afterwards shows the call left
    // the last error alone.
    constexpr DWORD kBefore = 0x1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEVINST node = 0;
        if (c.injected != ERROR_SUCCESS) TarnwickFault_Arm(1, 1, c.injected);
        SetLastError(kBefore);
        EXPECT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>("PCI\\NONE\\0"), 0), c.locate);
        EXPECT_EQ(GetLastError(), kBefore);
        // Armed again, with the same arguments, so the reenumeration is checked under the same
        // injected error as the lookup.
        if (c.injected != ERROR_SUCCESS) TarnwickFault_Arm(1, 1, c.injected);
        SetLastError(kBefore);
        EXPECT_EQ(CM_Reenumerate_DevNode(12345, 0), c.reenumerate);
        EXPECT_EQ(GetLastError(), kBefore);
        // Cleared at the end of each case so the next one starts unarmed.
        TarnwickFault_Clear();
    }
}

TEST_F(SetupApiTest, TheInfClassOfAPackage) {
    GUID guid{};
    char name[MAX_CLASS_NAME_LEN];
    // The class name and GUID come from the INF's Version section.
    ASSERT_TRUE(SetupDiGetINFClassA("C:\\pkg\\board.inf", &guid, name, sizeof name, nullptr));
    EXPECT_STREQ(name, "Boards");
    EXPECT_EQ(std::memcmp(&guid, &kClass, sizeof guid), 0);
    EXPECT_FALSE(SetupDiGetINFClassA("C:\\pkg\\none.inf", &guid, name, sizeof name, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    writeFile(sandbox_ + "/C/pkg/noclass.inf", "[Version]\nClass=Boards\n");
    // A Class entry without ClassGuid gives ERROR_NO_ASSOCIATED_CLASS.
    EXPECT_FALSE(SetupDiGetINFClassA("C:\\pkg\\noclass.inf", &guid, name, sizeof name, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATED_CLASS));
}

TEST_F(SetupApiTest, TheDeviceTableOfTheMachine) {
    std::string ids = std::string("PCI\\VEN_1") + '\0' + '\0';
    char out[64];
    // An explicit instance id is kept as given and returned.
    ASSERT_EQ(TarnwickDevice_Add("PCI\\VEN_1\\A", ids.c_str(), nullptr, TRUE, out, sizeof out),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_STREQ(out, "PCI\\VEN_1\\A");
    // The same id in other case already exists: instance ids are compared without regard to case.
    EXPECT_EQ(TarnwickDevice_Add("pci\\ven_1\\a", ids.c_str(), nullptr, TRUE, nullptr, 0),
              static_cast<DWORD>(ERROR_DEVINST_ALREADY_EXISTS));
    // An empty hardware id list and an id containing a space are both refused.
    EXPECT_EQ(TarnwickDevice_Add(nullptr, "", nullptr, TRUE, nullptr, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::string spaced = std::string("has space") + '\0' + '\0';
    EXPECT_EQ(TarnwickDevice_Add(nullptr, spaced.c_str(), nullptr, TRUE, nullptr, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // With a null instance id one is generated from the hardware id.
    ASSERT_EQ(TarnwickDevice_Add(nullptr, ids.c_str(), nullptr, TRUE, out, sizeof out),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_STREQ(out, "PCI\\VEN_1\\0");
    EXPECT_EQ(TarnwickDevice_Remove("PCI\\VEN_1\\A"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TarnwickDevice_Remove("PCI\\VEN_1\\A"), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    // Only the generated device is left.
    EXPECT_EQ(devices().size(), 1u);
}

TEST_F(SetupApiTest, SimulatedFailuresOfTheDriverUpdate) {
    plug(kBoardId);
    // Every step of the update can fail; each failure is reported, none crashes, and a run
    // without failure completes.
    for (unsigned long n = 1;; ++n) {
        TarnwickFault_Arm(n, 1, ERROR_DISK_FULL);
        BOOL ok =
            UpdateDriverForPlugAndPlayDevicesA(nullptr, kBoardId, "C:\\pkg\\board.inf", 0, nullptr);
        // Captured straight after the update, before the fault functions run.
        DWORD error = GetLastError();
        unsigned long failed = TarnwickFault_Failed();
        TarnwickFault_Clear();
        if (failed == 0) {
            EXPECT_TRUE(ok);
            break;
        }
        // A pass whose fault fired may still succeed; only a failed call must carry an error.
        if (!ok) {
            EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS)) << "call " << n;
        }
        // An OEM INF is never left without its companion.
        EXPECT_EQ(fs::exists(sandbox_ + "/C/WINNT/inf/oem0.inf"),
                  fs::exists(sandbox_ + "/C/WINNT/inf/oem0.pnf"))
            << "call " << n;
    }
}

}  // namespace
