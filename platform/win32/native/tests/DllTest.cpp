// The deliverables' DLLs as a Windows host sees them: their export and import tables read from
// the files, then each loaded by name (LoadLibraryA, GetProcAddress) and driven through its
// exports against the real registry API (a private HKEY_LOCAL_MACHINE per test).
#include <gtest/gtest.h>
#include <tarnwick_store.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PeImage.h"
#include "hal_service_support.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_OEM.h"
#include "tal/BoardSide.h"

namespace {

using Clock = std::chrono::steady_clock;
// Bounds the wait for each answer of the HAL session, so an answer that never comes fails the test
// after ten seconds instead of blocking it.
constexpr auto kHangGuard = std::chrono::milliseconds(10000);

// The folder of this program, where the DLLs are built.
std::string ProgramFolder() {
    // GetModuleFileNameA with a null module gives this program's own path; the length it returns
    // trims the buffer to the path.
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    // find_last_of accepts either separator; for "C:\\build\\DllTest.exe" it keeps "C:\\build\\".
    // With no separator it returns npos, and npos + 1 wraps to 0, giving an empty folder.
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// --- export and import tables --------------------------------------------------------------------

struct DllRow {
    const char* file;
    std::set<std::string> exports;
    // Compared with the imports left after Windows' own DLLs are taken out, so one missing or
    // extra library fails the row.
    std::set<std::string> standIns;  // the outside libraries it must import, by their file names
};

// Google Test finds this overload and shows a failing row by its file name rather than as raw
// bytes.
void PrintTo(const DllRow& row, std::ostream* out) {
    *out << row.file;
}

// Each row becomes one instance of DllTables through ValuesIn below.
const DllRow kDlls[] = {
    {"mt_tarnwick_hal.dll",
     {"hal_Init", "hal_Exit", "hal_GetLogLevel", "hal_SetLogLevel"},
     {"MT_CoreUtils.dll", "MT_OEM.dll", "MT_PalApi.dll", "compthread.dll", "mirrdlld.dll",
      "tnwktald.dll"}},
    {"mt_tarnwick_interface.dll",
     {"MTsrv_Init", "MTsrv_Exit", "MTsrv_GetHardwareInfo", "MTsrv_GetMTCHwSupportDll",
      "MTsrv_SetCfgPath"},
     {"MT_SrvDataDef.dll", "mirrdlld.dll"}},
};

// DLLs that come with every Windows; anything else a deliverable imports must be one of the
// outside libraries it is documented to link (the compiler's runtime is linked in).
const std::set<std::string> kWindowsDlls = {
    "ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll",  "WS2_32.dll",  "USER32.dll",  "SETUPAPI.dll",
    "NEWDEV.dll",   "IPHLPAPI.DLL", "MSWSOCK.dll", "WSOCK32.dll", "NETAPI32.dll"};

class DllTables : public ::testing::TestWithParam<DllRow> {};

TEST_P(DllTables, ExportExactlyTheirFunctionsUndecoratedAndImportOnlyWindowsAndTheirLibraries) {
    const DllRow& row = GetParam();
    // The file is read from the program folder, not loaded, so the tables are checked as they
    // stand in the file.
    const pe::Image image = pe::Read(ProgramFolder() + row.file);
    ASSERT_TRUE(image.ok) << "not a readable 32-bit Windows module";
    // 0x14c is the PE machine value for x86 (IMAGE_FILE_MACHINE_I386).
    EXPECT_EQ(image.machine, 0x14c) << "not built for 32-bit x86";
    EXPECT_EQ(image.exportNames, row.exports);
    // A function exported by ordinal only has no name, so the function count would exceed the
    // number of names.
    EXPECT_EQ(image.exportedFunctions, row.exports.size()) << "exports without a name";

    std::set<std::string> outside;
    for (const std::string& dll : image.importedDlls) {
        // The lookup is exact and case-sensitive: an import spelled "kernel32.dll" instead of
        // "KERNEL32.dll" counts as outside.
        if (kWindowsDlls.count(dll) == 0) outside.insert(dll);
    }
    EXPECT_EQ(outside, row.standIns) << "imports beyond Windows' DLLs and the outside libraries";
}

INSTANTIATE_TEST_SUITE_P(Deliverables, DllTables, ::testing::ValuesIn(kDlls));

// --- a module loaded by name ---------------------------------------------------------------------

class Module {
  public:
    // Without a folder, LoadLibraryA searches Windows' DLL search order, and a name without an
    // extension gets ".dll" appended. The handle is null on failure, and GetLastError then says
    // why.
    explicit Module(const char* name) : m_handle(LoadLibraryA(name)) {}
    ~Module() { Unload(); }
    // Not copyable, so two Modules never free the same handle.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    template <typename Fn>
    Fn Get(const char* name) const {
        // GetProcAddress answers null for a name that is not exported, so callers test each
        // pointer before calling it.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_handle, name)));
    }
    bool Unload() {
        // Nothing loaded or already freed counts as success, so the destructor can always call
        // Unload.
        if (m_handle == nullptr) return true;
        const bool freed = FreeLibrary(m_handle) != FALSE;
        // Cleared even when FreeLibrary fails, so the destructor never frees the handle a second
        // time.
        m_handle = nullptr;
        return freed;
    }

  private:
    HMODULE m_handle;
};

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        TnwkLogSetOutput("none");
        // A fatal failure here skips the test body, but TearDown still runs and closes the store.
        ASSERT_EQ(TarnwickStore_Open(nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    }
    void TearDown() override { TarnwickStore_Close(); }
};

using HalSession = Registry;

TEST_F(HalSession, HostLoadsTheHalByNameAndRunsASession) {
    auto& host = MTCore::HostSide::instance();
    auto& board = tal::BoardSide::instance();
    // Both sides are reset and the board detached. The counts taken next are the baseline the end
    // of the test compares against, so only objects the session leaks show up.
    host.reset();
    board.reset();
    board.detach();
    const size_t liveObjects = host.liveObjects();
    const size_t liveEvents = board.liveEvents();

    // The host service's key, where the HAL keeps its setting.
    HKEY parameters = nullptr;
    // Created empty before the HAL loads; after the session the test reads the poll value start-up
    // wrote into it.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &parameters, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(parameters);

    // Loaded after TarnwickStore_Open, so the HAL's registry calls land in the private
    // HKEY_LOCAL_MACHINE.
    Module hal("mt_tarnwick_hal");
    ASSERT_TRUE(hal.Loaded()) << GetLastError();
    using IntFn = int (*)();
    using SetFn = void (*)(int);
    const auto init = hal.Get<IntFn>("hal_Init");
    const auto exit = hal.Get<IntFn>("hal_Exit");
    const auto getLevel = hal.Get<IntFn>("hal_GetLogLevel");
    const auto setLevel = hal.Get<SetFn>("hal_SetLogLevel");
    ASSERT_TRUE(init && exit && getLevel && setLevel);
    // "_hal_Init" is the name's decorated C form; finding no such export shows the exports are
    // plain names.
    EXPECT_EQ(hal.Get<IntFn>("_hal_Init"), nullptr) << "decorated name exported";

    // Set before hal_Init, the level is not kept: the test expects 1 to be read back.
    setLevel(5);
    EXPECT_EQ(getLevel(), 1);
    ASSERT_EQ(init(), 0);
    MTCore::MT_OEM factory;
    const uint32_t requests[][2] = {
        {MTCore::ids::req_PAL_STARTPAL, MTCore::ids::cmp_PAL_STARTPAL},
        {MTCore::ids::req_PAL_REQHNDLS, MTCore::ids::cmp_PAL_REQHNDLS},
        {MTCore::ids::req_PAL_PSTOP, MTCore::ids::cmp_PAL_PSTOP},
        {MTCore::ids::req_PAL_STOPPAL, MTCore::ids::cmp_PAL_STOPPAL},
    };
    // Each request is submitted and its answer awaited in turn. The answer's eventId must be the
    // matching completion, and the answer goes back through the same factory.
    for (const auto& r : requests) {
        host.submit(factory.MToem_CreateObj(r[0]));
        MTCore::Core_TransInfo* answer = host.waitPosted(kHangGuard);
        // ASSERT stops the loop on a missing answer, so a null answer is never read or deleted.
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->eventId, r[1]);
        factory.MToem_DeleteObj(answer);
    }
    EXPECT_EQ(exit(), 0);
    // A second hal_Exit after a successful one must answer -1.
    EXPECT_EQ(exit(), -1) << "nothing left to undo";
    EXPECT_TRUE(hal.Unload());

    // Equal counts mean the session released every object and event it made.
    EXPECT_EQ(host.liveObjects(), liveObjects);
    EXPECT_EQ(board.liveEvents(), liveEvents);
    EXPECT_EQ(host.liveEndpoints(), 0u);

    // What start-up wrote through the real registry API: the poll setting written back and the
    // event-log source.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD poll = 0;
    // RegQueryValueExA takes the buffer size in and writes the stored size and type out, so a
    // value that is not a 4-byte REG_DWORD fails the checks below.
    DWORD size = sizeof poll;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "RxDataPollDuration", nullptr, &type,
                               reinterpret_cast<BYTE*>(&poll), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(poll, 50u);
    RegCloseKey(key);
    // Only the key's existence is checked: start-up registered the HAL's event source.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                            "TarnwickHal",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// --- the configuration service's library -----------------------------------------------------

constexpr const char* kConfiguration = "SOFTWARE\\Vazivuvovi\\MTC\\Configuration";
constexpr const char* kTelephony = "SOFTWARE\\Vazivuvovi\\Telephony";
constexpr const char* kReady = "SOFTWARE\\Vazivuvovi\\Telephony\\Ready";
constexpr const char* kActive = "SOFTWARE\\Vazivuvovi\\Telephony\\Active";

// RegCreateKeyExA opens the key or creates it, together with any missing parents. On failure the
// handle stays null; the result is not checked.
HKEY CreateKey(const std::string& path) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

// Every value below `path` as "relative\key: name=value" lines in sorted order; DWORDs in
// decimal, strings as they are.
void Walk(HKEY key, const std::string& relative, std::map<std::string, std::string>& out) {
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The sizes are reset on every pass because RegEnumValueA overwrites them with the lengths
        // it wrote.
        DWORD nameSize = sizeof name;
        BYTE data[1024];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        std::string text;
        // Only a value of exactly 4 bytes is read as a DWORD; any other REG_DWORD falls to the
        // "<type N>" text.
        if (type == REG_DWORD && dataSize == 4) {
            DWORD v = 0;
            std::memcpy(&v, data, 4);
            text = std::to_string(v);
        } else if (type == REG_SZ) {
            // strnlen keeps the text within the data even when no terminating NUL was stored, and
            // leaves out the NUL that was.
            text.assign(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), dataSize));
        } else {
            // A binary value, for example, shows as "<type 3>".
            text = "<type " + std::to_string(type) + ">";
        }
        // At the root, relative is empty, so a value reads ": NumberOfBoards"; below key 1 it
        // reads "\\1: SerialNumber". The map keeps every line sorted.
        out[relative + ": " + name] = text;
    }
    // Subkeys are walked after their key's values; a subkey that will not open is skipped and the
    // walk continues.
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        Walk(sub, relative + "\\" + name, out);
        RegCloseKey(sub);
    }
}

std::map<std::string, std::string> Tree(const std::string& path) {
    std::map<std::string, std::string> out;
    HKEY key = nullptr;
    // An absent key gives an empty map, not a failure.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return out;
    }
    Walk(key, "", out);
    RegCloseKey(key);
    return out;
}

// How many values called `name` below `path` hold `value`, and how many there are.
std::pair<int, int> Count(const std::string& path, const std::string& name,
                          const std::string& value) {
    std::pair<int, int> count{0, 0};
    for (const auto& [where, text] : Tree(path)) {
        // The size test comes first, so the unsigned subtraction cannot wrap. For "ForUse",
        // "\\Boards\\02: ForUse" matches, because its last 8 characters are ": ForUse".
        if (where.size() < name.size() + 2 ||
            where.compare(where.size() - name.size() - 2, std::string::npos, ": " + name) != 0) {
            continue;
        }
        // second counts every value of that name, first only those holding the text.
        ++count.second;
        if (text == value) ++count.first;
    }
    return count;
}

class InterfaceLibrary : public Registry {
  protected:
    void SetUp() override {
        Registry::SetUp();
        // m_library was loaded when the fixture was built, before Registry::SetUp ran
        // TarnwickStore_Open.
        ASSERT_TRUE(m_library.Loaded()) << GetLastError();
        m_discover = m_library.Get<MTsrv_GetHardwareInfoFn>("MTsrv_GetHardwareInfo");
        m_exit = m_library.Get<MTsrv_ExitFn>("MTsrv_Exit");
        ASSERT_TRUE(m_discover && m_exit);
        // The host's roots, as its installation leaves them.
        for (const std::string& root :
             {std::string(kConfiguration), std::string(kReady) + "\\Boards",
              std::string(kActive) + "\\Boards"}) {
            // Only the keys are created; the handles are closed at once.
            RegCloseKey(CreateKey(root));
        }
    }
    void TearDown() override {
        // The library is stopped before it is unloaded, and both happen before the store closes,
        // so its last registry calls still land in the private keys.
        if (m_exit) m_exit();
        m_library.Unload();
        Registry::TearDown();
    }

    void SetServiceActive(bool active) {
        HKEY key = CreateKey(kConfiguration);
        if (active) {
            const DWORD one = 1;
            RegSetValueExA(key, "MtcServiceActive", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&one), sizeof one);
        } else {
            // Deleting the value, rather than writing 0, leaves the service inactive the way a
            // fresh installation would.
            RegDeleteValueA(key, "MtcServiceActive");
        }
        RegCloseKey(key);
    }

    Module m_library{"mt_tarnwick_interface"};
    MTsrv_GetHardwareInfoFn m_discover = nullptr;
    MTsrv_ExitFn m_exit = nullptr;
};

TEST_F(InterfaceLibrary, NamesTheHalAndWritesTheTreesOfTheBoardsItFinds) {
    std::string hal;
    // The name comes without ".dll", in the form the HAL test passes to LoadLibraryA.
    ASSERT_EQ(m_library.Get<MTsrv_GetMTCHwSupportDllFn>("MTsrv_GetMTCHwSupportDll")(hal), 0);
    EXPECT_EQ(hal, "mt_tarnwick_hal");
    m_library.Get<MTsrv_SetCfgPathFn>("MTsrv_SetCfgPath")("C:\\Vazivuvovi");

    SetServiceActive(true);
    MTCore::HwInfoMap boards;
    ASSERT_EQ(m_discover(boards), 0);
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards.at(1).serialNo, "3104217");
    EXPECT_EQ(boards.at(1).portsPerSpan, (std::vector<uint32_t>{30, 30}));
    EXPECT_EQ(boards.at(2).serialNo, "3108852");
    EXPECT_EQ(boards.at(2).portsPerSpan, (std::vector<uint32_t>{24, 24, 24, 24}));

    const auto configuration = Tree(kConfiguration);
    EXPECT_EQ(configuration.at(": NumberOfBoards"), "2");
    // Subkey 1 of the configuration holds the board whose logical id is 2 and whose serial number
    // is 3108852. map::at throws on a missing line, which fails the test.
    EXPECT_EQ(configuration.at("\\1: BoardLogicalID"), "2");
    EXPECT_EQ(configuration.at("\\1: SerialNumber"), "3108852");
    EXPECT_EQ(configuration.at("\\1: NetworkInterfaceNumber"), "4");
    const auto ready = Tree(kReady);
    EXPECT_EQ(ready.at("\\Boards\\02\\Spans\\0204\\Ports\\02040018: ForUse"), "1");
    EXPECT_EQ(ready.at("\\Boards\\02\\Spans\\0204\\Ports\\02040018: Type"), "1");
    // Compared line by line: every relative key, value name and value must match.
    EXPECT_EQ(Tree(kActive), ready) << "the Active tree is a copy of the Ready tree";
}

TEST_F(InterfaceLibrary, TheMonitorEnablesEverythingOnceTheHostIsReady) {
    // A first update writes the trees; then the host reinstalls: everything switched off, its
    // configuration service not active yet, and no Ready tree until its installation is done.
    SetServiceActive(true);
    MTCore::HwInfoMap first;
    ASSERT_EQ(m_discover(first), 0);
    // Kept so the Ready tree can be rebuilt later, as the host's installation would.
    const auto ready = Tree(kReady);
    ASSERT_FALSE(ready.empty());
    SetServiceActive(false);
    // RegDeleteTreeA removes the key together with all its subkeys and values.
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kReady), ERROR_SUCCESS);
    for (const auto& [where, value] : Tree(kTelephony)) {
        const auto colon = where.find(": ");
        // Every line contains ": ", so colon is always found. The prefix is the key's path below
        // Telephony, for example "\\Active\\Boards\\02".
        if (where.compare(colon + 2, std::string::npos, "ForUse") != 0) continue;
        HKEY key = CreateKey(std::string(kTelephony) + where.substr(0, colon));
        const DWORD zero = 0;
        RegSetValueExA(key, "ForUse", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
        RegCloseKey(key);
    }

    MTCore::HwInfoMap boards;
    ASSERT_EQ(m_discover(boards), 0);
    // Gives the monitor time to act too early before the test checks that it did not.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(kActive, "ForUse", "1").first, 0) << "enabled before the host was ready";

    // The host's installation ends: its Ready tree appears, still switched off.
    for (const auto& [where, value] : ready) {
        const auto colon = where.find(": ");
        // Every key of the saved tree is recreated, but only its ForUse values are written, all as
        // 0.
        HKEY key = CreateKey(std::string(kReady) + where.substr(0, colon));
        const std::string name = where.substr(colon + 2);
        if (name == "ForUse") {
            const DWORD zero = 0;
            RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                           4);
        }
        RegCloseKey(key);
    }
    // 2 boards, 6 spans (2 + 4) and 156 ports (30 + 30 + 4 × 24) make 164 ForUse values per tree.
    // Doubled to 328, this covers both Ready and Active under Telephony.
    const int boardsSpansPorts = 2 + (2 + 4) + (30 + 30 + 4 * 24);
    const auto start = Clock::now();
    // Polls every 100 ms until all 328 values are enabled, or 15 seconds pass.
    while (Count(kTelephony, "ForUse", "1").first < 2 * boardsSpansPorts &&
           Clock::now() - start < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The pair shows that all 328 values are 1 and that no other ForUse value exists.
    EXPECT_EQ(Count(kTelephony, "ForUse", "1"),
              std::make_pair(2 * boardsSpansPorts, 2 * boardsSpansPorts));
    const auto exitStart = Clock::now();
    m_exit();
    // MTsrv_Exit must stop the running monitor within a second.
    EXPECT_LT(Clock::now() - exitStart, std::chrono::seconds(1));
}

}  // namespace
