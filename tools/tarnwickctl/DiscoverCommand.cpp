// tarnwickctl discover: runs the configuration service's discovery as the host would (load the
// library by name, wait for the host service, discover, ask for the HAL's name, exit) and prints
// the board map it found.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "Commands.h"
#include "hal_service_support.h"

namespace tarnwick::ctl {

namespace {

// Report callback handed to MTsrv_Init. It echoes each code and text to standard error, prints a
// null text as empty, and returns 0.
int32_t printReport(int32_t code, const char* text) {
    std::cerr << "report " << code << ": " << (text != nullptr ? text : "") << "\n";
    return 0;
}

// The five entry points looked up in the library. discover calls them only after all five have
// been found.
struct Exports {
    MTsrv_InitFn init = nullptr;
    MTsrv_ExitFn exit = nullptr;
    MTsrv_GetHardwareInfoFn getHardwareInfo = nullptr;
    MTsrv_GetMTCHwSupportDllFn getHalName = nullptr;
    MTsrv_SetCfgPathFn setCfgPath = nullptr;
};

// Looks name up with dlsym and casts it to fn's type. When the export is missing it prints its
// name and returns false, so the || chain in discover stops at the first missing one.
template <typename Fn>
bool bind(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr) printError(std::string("the library has no export ") + name);
    return fn != nullptr;
}

// Ports per span joined by commas, e.g. {4, 8} gives "4,8", or "-" when the board lists no spans.
std::string portsText(const MTCore::MT_SrvHwInfoElem& board) {
    std::string text;
    for (uint32_t ports : board.portsPerSpan) {
        if (!text.empty()) text += ",";
        text += std::to_string(ports);
    }
    return text.empty() ? "-" : text;
}

}  // namespace

int discover(const DiscoverOptions& options) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than during a later call. RTLD_LOCAL keeps the library's symbols out of the global
    // namespace.
    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        printError("cannot load " + options.library + ": " + (why != nullptr ? why : "unknown"));
        return 1;
    }
    Exports mtsrv;
    if (!bind(library, "MTsrv_Init", mtsrv.init) || !bind(library, "MTsrv_Exit", mtsrv.exit) ||
        !bind(library, "MTsrv_GetHardwareInfo", mtsrv.getHardwareInfo) ||
        !bind(library, "MTsrv_GetMTCHwSupportDll", mtsrv.getHalName) ||
        !bind(library, "MTsrv_SetCfgPath", mtsrv.setCfgPath)) {
        dlclose(library);
        return 1;
    }

    // With noWait set, MTsrv_Init is not called at all. A nonzero result is only reported, and
    // discovery goes on.
    if (!options.noWait && mtsrv.init(printReport) != 0) {
        std::cout << "The host service mirrservice is not running; discovering all the same.\n";
    }
    mtsrv.setCfgPath(options.configPath.c_str());
    MTCore::HwInfoMap boards;
    // The exit code follows this call's return value, not the number of boards printed below.
    const int32_t found = mtsrv.getHardwareInfo(boards);
    std::string hal;
    mtsrv.getHalName(hal);

    std::cout << "Hardware support library: " << hal << "\n";
    std::cout << "Boards found: " << boards.size() << "\n";
    for (const auto& [id, board] : boards) {
        char line[160];
        std::snprintf(line, sizeof line, "  board %-3d serial %-10s spans %-2u ports %-14s ",
                      static_cast<int>(id), board.serialNo.c_str(),
                      static_cast<unsigned>(board.noOfSpans), portsText(board).c_str());
        std::cout << line << board.boardDescription << (board.boardEnabled ? "" : " (disabled)")
                  << "\n";
    }
    std::cout.flush();
    if (options.lingerSeconds > 0) {
        // Lets an installation monitor started by the discovery do its work.
        std::this_thread::sleep_for(std::chrono::seconds(options.lingerSeconds));
    }
    // Exit and dlclose come after the linger, so the library stays loaded for the whole wait.
    mtsrv.exit();
    dlclose(library);
    return found == 0 ? 0 : 1;
}

}  // namespace tarnwick::ctl
