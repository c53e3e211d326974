// The library as the host's configuration service uses it: loaded by name, exactly its five
// exports, a whole start-up against the default machine, read back with tarnwickctl; a second
// run after a module is gone; the installation monitor; MTsrv_Exit and unloading in every state.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <tarnwick_store.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "hal_service_support.h"

namespace {

using namespace srvtest;
using Clock = std::chrono::steady_clock;
using tarnwick::testing::RunResult;

const std::string kCtl = TARNWICKCTL_PATH;
const std::string kPluginPath = PLUGIN_PATH;
constexpr auto kPrompt = std::chrono::milliseconds(1000);

// Names of the symbols a 64-bit ELF shared object defines in its dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::set<std::string> names;
    Elf64_Ehdr header;
    if (file.size() < sizeof header) return names;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > file.size()) {
        return names;
    }
    for (std::size_t s = 0; s < header.e_shnum; ++s) {
        Elf64_Shdr table;
        std::memcpy(&table, file.data() + header.e_shoff + s * sizeof table, sizeof table);
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= header.e_shnum) continue;
        Elf64_Shdr strings;
        std::memcpy(&strings, file.data() + header.e_shoff + table.sh_link * sizeof strings,
                    sizeof strings);
        if (table.sh_offset + table.sh_size > file.size() ||
            strings.sh_offset + strings.sh_size > file.size()) {
            continue;
        }
        for (std::size_t i = 0; i < table.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + table.sh_offset + i * sizeof symbol, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
                symbol.st_name >= strings.sh_size) {
                continue;
            }
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            names.emplace(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
    }
    return names;
}

int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The thread count once it is `expected`, or what it is after a few seconds. A joined thread is
// still listed for a moment after join() returns: the kernel wakes the joiner before it removes
// the thread from the process.
int threadCountOnceItIs(int expected) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int count = threadCount();
    while (count != expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadCount();
    }
    return count;
}

// The library, loaded by name as the host loads it.
class Library {
  public:
    Library() {
        m_handle = dlopen("mt_tarnwick_interface.so", RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        init = reinterpret_cast<MTsrv_InitFn>(dlsym(m_handle, "MTsrv_Init"));
        exit = reinterpret_cast<MTsrv_ExitFn>(dlsym(m_handle, "MTsrv_Exit"));
        discover =
            reinterpret_cast<MTsrv_GetHardwareInfoFn>(dlsym(m_handle, "MTsrv_GetHardwareInfo"));
        halName = reinterpret_cast<MTsrv_GetMTCHwSupportDllFn>(
            dlsym(m_handle, "MTsrv_GetMTCHwSupportDll"));
        setCfgPath = reinterpret_cast<MTsrv_SetCfgPathFn>(dlsym(m_handle, "MTsrv_SetCfgPath"));
    }
    ~Library() { unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const {
        return m_handle != nullptr && init && exit && discover && halName && setCfgPath;
    }
    int unload() {
        const int rc = m_handle != nullptr ? dlclose(m_handle) : 0;
        m_handle = nullptr;
        return rc;
    }

    MTsrv_InitFn init = nullptr;
    MTsrv_ExitFn exit = nullptr;
    MTsrv_GetHardwareInfoFn discover = nullptr;
    MTsrv_GetMTCHwSupportDllFn halName = nullptr;
    MTsrv_SetCfgPathFn setCfgPath = nullptr;

  private:
    void* m_handle = nullptr;
};

class EndToEnd : public ServiceTest {
  protected:
    RunResult ctl(const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {}) {
        env["TARNWICK_SYSTEM_DB"] = storePath();
        return tarnwick::testing::runProgram(kCtl, args, env);
    }
    std::string query(const std::string& key) {
        const RunResult r = ctl({"reg", "query", "HKLM\\" + key, "/s"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    std::string machineFile(const hw::Description& machine) {
        const std::string path = dir().file("machine.json");
        tarnwick::testing::writeFile(path, hw::toJson(machine));
        return path;
    }
};

TEST(Plugin, ExportsExactlyTheFiveEntryPoints) {
    EXPECT_EQ(definedDynamicSymbols(kPluginPath),
              (std::set<std::string>{"MTsrv_Init", "MTsrv_Exit", "MTsrv_GetHardwareInfo",
                                     "MTsrv_GetMTCHwSupportDll", "MTsrv_SetCfgPath"}));
}

TEST_F(EndToEnd, AHostStartsUpDiscoversAndRenumbersAfterAModuleIsRemoved) {
    // The host service is starting; another thread reports it running between the third and
    // the fourth status query (they come one second apart).
    ASSERT_NO_FATAL_FAILURE(installHostService(SERVICE_START_PENDING));
    std::thread starter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        TarnwickStore_SetServiceState("mirrservice", SERVICE_RUNNING);
    });

    // The default machine plus two modules the features rule out.
    hw::Description machine = hw::builtinDefault();
    machine.modules.push_back(module(9, "900", {30}, {switchFeature("AdvSph", 0)}));
    machine.modules.push_back(module(11, "1100", {30}, {switchFeature("V34Enab", 1)}));
    driver.useDescription(machine);
    createHostRoots(true);

    Library library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    const auto start = Clock::now();
    EXPECT_EQ(library.init(nullptr), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2900));
    starter.join();
    EXPECT_EQ(traced("mirrservice service is currently in state"), 4);
    library.setCfgPath("C:\\Vazivuvovi");
    MTCore::HwInfoMap boards;
    EXPECT_EQ(library.discover(boards), 0);
    std::string hal;
    EXPECT_EQ(library.halName(hal), 0);
    EXPECT_EQ(hal, "mt_tarnwick_hal");
    library.exit();
    EXPECT_EQ(library.unload(), 0);

    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards.at(1).boardDescription, "TNW-2E1 dual E1 telephony board");
    EXPECT_EQ(boards.at(1).serialNo, "3104217");
    EXPECT_EQ(boards.at(1).portsPerSpan, (std::vector<uint32_t>{30, 30}));
    EXPECT_EQ(boards.at(2).boardDescription, "TNW-4T1 quad T1 telephony board");
    EXPECT_EQ(boards.at(2).serialNo, "3108852");
    EXPECT_EQ(boards.at(2).noOfSpans, 4u);
    EXPECT_EQ(boards.at(2).portsPerSpan, (std::vector<uint32_t>{24, 24, 24, 24}));

    const std::string configuration = query(kConfiguration);
    EXPECT_NE(configuration.find("Configuration\\1\n    BoardLogicalID    REG_DWORD    0x2\n"
                                 "    BoardState    REG_DWORD    0x1\n"
                                 "    NetworkInterfaceNumber    REG_DWORD    0x4\n"
                                 "    SerialNumber    REG_SZ    3108852\n"),
              std::string::npos)
        << configuration;
    EXPECT_NE(configuration.find("NumberOfBoards    REG_DWORD    0x2"), std::string::npos);
    const std::string ready = query(kReady);
    EXPECT_NE(ready.find("Boards\\02\\Spans\\0204\\Ports\\02040018\n"
                         "    ForUse    REG_DWORD    0x1\n    Type    REG_DWORD    0x1\n"),
              std::string::npos);
    const std::string active = query(kActive);
    std::string readyAsActive = ready;
    for (std::size_t at; (at = readyAsActive.find("\\Ready\\")) != std::string::npos;) {
        readyAsActive.replace(at, 7, "\\Active\\");
    }
    EXPECT_TRUE(active == readyAsActive) << "the Active tree is a copy of the Ready tree";

    const RunResult log = ctl({"eventlog", "--source", "RiVirIVOdavovu"});
    EXPECT_NE(log.out.find("Warning        RiVirIVOdavovu  1  Module 9 does not support full "
                           "duplex; module not used."),
              std::string::npos)
        << log.out;
    EXPECT_NE(log.out.find("Module 11 has V.34 enabled; module not used."), std::string::npos);

    // Module 2 is taken out: the T1 module becomes logical id 1; its configuration (id 2) and
    // the E1 module's are removed and written afresh, and the Ready tree follows.
    machine.modules.erase(machine.modules.begin());
    const RunResult second =
        ctl({"discover", "--no-wait"}, {{"TARNWICK_HARDWARE", machineFile(machine)}});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("Boards found: 1\n  board 1   serial 3108852    spans 4  ports "
                              "24,24,24,24    TNW-4T1 quad T1 telephony board\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(boardKeys(), "0=1");
    EXPECT_EQ(value(std::string(kConfiguration) + "\\0", "SerialNumber"), "3108852");
    EXPECT_EQ(value(kConfiguration, "NumberOfBoards"), "1");
    EXPECT_EQ(value(std::string(kReady) + "\\01", "SerialNumber"), "3108852");
    EXPECT_FALSE(keyExists(std::string(kReady) + "\\02"));
    EXPECT_EQ(value(std::string(kActive) + "\\01\\Spans\\0104", "NumberOfPorts"), "24");
}

TEST_F(EndToEnd, TheMonitorPathEnablesEverythingOnceTheHostIsReady) {
    // A first update wrote the trees; then the host reinstalls: everything switched off, READY
    // gone, its configuration service not yet active.
    createHostRoots(true);
    Library library;
    ASSERT_TRUE(library.loaded());
    MTCore::HwInfoMap first;
    ASSERT_EQ(library.discover(first), 0);
    setAll(kConfiguration, "Active", 0);
    setAll(kTelephony, "ForUse", 0);
    ASSERT_TRUE(deleteValue(kConfiguration, "MtcServiceActive"));
    const std::string saved = dir().file("ready.reg");
    ASSERT_EQ(ctl({"reg", "export", "HKLM\\" + std::string(kTelephony) + "\\Ready", saved, "/y"})
                  .exitCode,
              0);
    ASSERT_TRUE(deleteTree(std::string(kTelephony) + "\\Ready"));

    MTCore::HwInfoMap boards;
    EXPECT_EQ(library.discover(boards), 0);
    EXPECT_EQ(traced("Entering: MonitorInstallation"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(ctl({"reg", "import", saved}).exitCode, 0);  // the host's installation is done
    const auto ready = Clock::now();
    const int ports = (30 + 30) + 4 * 24;
    const int spans = 2 + 4;
    while (countValues(kTelephony, "ForUse", 1).first < 2 * (2 + spans + ports) &&
           Clock::now() - ready < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(countValues(kConfiguration, "Active", 1), std::make_pair(spans, spans));
    EXPECT_EQ(countValues(kTelephony, "ForUse", 1),
              std::make_pair(2 * (2 + spans + ports), 2 * (2 + spans + ports)));
    const auto start = Clock::now();
    library.exit();
    EXPECT_LT(Clock::now() - start, kPrompt);
}

TEST_F(EndToEnd, ExitAndUnloadingArePromptInEveryState) {
    createHostRoots(false);  // not active: a discovery starts the monitor, which waits

    Library library;
    ASSERT_TRUE(library.loaded());
    auto timed = [](auto&& action) {
        const auto start = Clock::now();
        action();
        return Clock::now() - start;
    };
    EXPECT_LT(timed([&] { library.exit(); }), kPrompt) << "before any discovery";
    // Counted once the library is loaded and a first thread has come and gone: a sanitizer's
    // runtime starts a helper thread of its own at the first thread a process creates. That first
    // thread is counted once it is no longer listed (see threadCountOnceItIs).
    pid_t first = 0;
    std::thread([&first] { first = gettid(); }).join();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (access(("/proc/self/task/" + std::to_string(first)).c_str(), F_OK) == 0 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int threadsBefore = threadCount();

    MTCore::HwInfoMap boards;
    ASSERT_EQ(library.discover(boards), 0);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(timed([&] { library.exit(); }), kPrompt) << "while the monitor waits";
    EXPECT_EQ(threadCountOnceItIs(threadsBefore), threadsBefore);
    EXPECT_LT(timed([&] { library.exit(); }), kPrompt) << "a second time";

    // Unloading without MTsrv_Exit stops and joins a waiting monitor too.
    boards.clear();
    ASSERT_EQ(library.discover(boards), 0);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    EXPECT_LT(timed([&] { EXPECT_EQ(library.unload(), 0); }), kPrompt) << "unloading";
    EXPECT_EQ(threadCountOnceItIs(threadsBefore), threadsBefore);
}

}  // namespace
