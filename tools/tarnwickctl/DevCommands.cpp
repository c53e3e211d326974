// tarnwickctl dev and restart: the devices plugged into the simulated machine, and the restart
// requests its programs made (recorded, never performed).
#include <setupapi.h>
#include <tarnwick_system.h>

#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

namespace tarnwick::ctl {

namespace {

// Splits a double-NUL-terminated list into its strings; a null pointer, or a list whose first byte
// is NUL, gives an empty vector. Each step moves past one string and its terminator, e.g.
// "a\0bc\0\0" gives {"a", "bc"}.
std::vector<std::string> listOf(const char* multiSz) {
    std::vector<std::string> out;
    if (multiSz == nullptr) return out;
    while (*multiSz != '\0') {
        out.emplace_back(multiSz);
        multiSz += out.back().size() + 1;
    }
    return out;
}

// Builds the same form in reverse: each id is followed by a NUL, then one more NUL closes the
// list, so an empty vector gives a single NUL, the empty list. Because std::string keeps embedded
// NULs, c_str() hands the whole list on.
std::string multiSz(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        out += id;
        out += '\0';
    }
    out += '\0';
    return out;
}

// Joins ids with ", " for display, showing "(none)" when nothing was added.
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
    return out.empty() ? "(none)" : out;
}

// Enumeration callback: context points at devList's counter, which is raised once per device, and
// it returns TRUE for every device. Empty text fields are shown as "(none)".
BOOL printDevice(const TarnwickDevice* device, void* context) {
    auto* count = static_cast<int*>(context);
    ++*count;
    std::cout << "\n" << device->instanceId << "\n";
    std::cout << "    Present:         " << (device->present ? "yes" : "no") << "\n";
    std::cout << "    Hardware IDs:    " << joined(listOf(device->hardwareIds)) << "\n";
    std::cout << "    Compatible IDs:  " << joined(listOf(device->compatibleIds)) << "\n";
    // Class name and class GUID are joined by a space when both are set; either one alone is shown
    // as it is, and neither gives "(none)".
    std::string cls = device->className;
    if (*device->classGuid != '\0')
        cls += (cls.empty() ? "" : " ") + std::string(device->classGuid);
    std::cout << "    Class:           " << (cls.empty() ? "(none)" : cls) << "\n";
    std::cout << "    Description:     "
              << (*device->description != '\0' ? device->description : "(none)") << "\n";
    std::cout << "    Driver:          " << (*device->driver != '\0' ? device->driver : "(none)")
              << "\n";
    std::cout << "    Service:         " << (*device->service != '\0' ? device->service : "(none)")
              << "\n";
    return TRUE;
}

// Picks one kind by precedence: reboot over power off over shut down, and none of these bits means
// log off. For example, EWX_SHUTDOWN | EWX_FORCE gives "shut down, forced".
std::string flagsText(DWORD flags) {
    std::string kind = (flags & EWX_REBOOT) != 0     ? "restart"
                       : (flags & EWX_POWEROFF) != 0 ? "power off"
                       : (flags & EWX_SHUTDOWN) != 0 ? "shut down"
                                                     : "log off";
    if ((flags & EWX_FORCE) != 0) kind += ", forced";
    return kind;
}

BOOL printRestart(const TarnwickRestart* request, void* context) {
    auto* count = static_cast<int*>(context);
    ++*count;
    // The time stays "?" when gmtime_r cannot convert it; otherwise it is shown in UTC.
    char when[64] = "?";
    std::time_t t = static_cast<std::time_t>(request->time);
    std::tm tm{};
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    char reason[16];
    std::snprintf(reason, sizeof reason, "0x%08X", request->reason);
    std::cout << when << "  " << flagsText(request->flags) << " requested by " << request->program
              << " (process " << request->processId << ", reason " << reason << ")\n";
    return TRUE;
}

int failure(const std::string& what, DWORD code) {
    printError(what + ": " + systemText(code));
    return 1;
}

}  // namespace

int devList() {
    int count = 0;
    // The count stays zero only when the enumeration reported no device; otherwise a blank line
    // closes the list.
    if (DWORD rc = TarnwickDevice_Enum(printDevice, &count); rc != ERROR_SUCCESS) {
        printSystemError(rc);
        return 1;
    }
    std::cout << (count == 0 ? "No devices.\n" : "\n");
    return 0;
}

int devAdd(const std::vector<std::string>& hardwareIds,
           const std::vector<std::string>& compatibleIds, const std::string& instanceId,
           bool absent) {
    std::string hw = multiSz(hardwareIds);
    std::string compat = multiSz(compatibleIds);
    char added[256];
    // An empty instanceId passes null, leaving the choice of id to the store. The id actually used
    // comes back in added, which is what gets printed. present is the inverse of absent.
    DWORD rc = TarnwickDevice_Add(instanceId.empty() ? nullptr : instanceId.c_str(), hw.c_str(),
                                  compat.c_str(), absent ? FALSE : TRUE, added, sizeof added);
    if (rc == ERROR_DEVINST_ALREADY_EXISTS) {
        printError("a device \"" + instanceId + "\" exists already.");
        return 1;
    }
    if (rc == ERROR_INVALID_PARAMETER) {
        printError("device ids are printable text without spaces, at most 199 characters.");
        return 1;
    }
    if (rc != ERROR_SUCCESS) return failure("cannot add the device", rc);
    std::cout << "Added device " << added << (absent ? " (not present)" : "") << ".\n";
    return 0;
}

int devRemove(const std::string& instanceId) {
    DWORD rc = TarnwickDevice_Remove(instanceId.c_str());
    if (rc == ERROR_NO_SUCH_DEVINST) {
        printError("there is no device \"" + instanceId + "\".");
        return 1;
    }
    if (rc != ERROR_SUCCESS) return failure("cannot remove the device", rc);
    std::cout << "Removed device " << instanceId << ".\n";
    return 0;
}

int restartShow(bool clear) {
    int count = 0;
    if (DWORD rc = TarnwickRestart_Enum(printRestart, &count); rc != ERROR_SUCCESS) {
        printSystemError(rc);
        return 1;
    }
    if (count == 0) std::cout << "No restart requested.\n";
    // Clearing is done only after every request has been printed, and only when there was at least
    // one, so "Cleared" reports the number just listed.
    if (clear && count > 0) {
        if (DWORD rc = TarnwickRestart_Clear(); rc != ERROR_SUCCESS) {
            printSystemError(rc);
            return 1;
        }
        std::cout << "Cleared " << count << " request(s).\n";
    }
    return 0;
}

}  // namespace tarnwick::ctl
