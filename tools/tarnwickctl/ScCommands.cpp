// tarnwickctl sc: the service records of the system store in sc.exe's manner. There are no
// service processes: start and stop only change the recorded state.
#include <tarnwick_store.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>

#include "Commands.h"

namespace tarnwick::ctl {

namespace {

// Folds ASCII letters only, byte by byte. The cast through unsigned char keeps bytes above 0x7f
// from reaching tolower as negative values. Option names, table keys and state names are compared
// through it, so they match in any case.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Prints sc.exe's failure block on stderr: the operation and the numeric code, the system's text
// for that code, and the store's own reason on the next line when it gave one. Always returns 1,
// so callers can return its result as the exit code. Example: a second start prints "[SC]
// StartService FAILED 1056:", a blank line, then the message.
int scFailure(const std::string& operation, DWORD code) {
    std::cerr << "[SC] " << operation << " FAILED " << code << ":\n\n" << systemText(code) << "\n";
    std::string reason = TarnwickStore_LastErrorText();
    if (!reason.empty()) std::cerr << reason << "\n";
    std::cerr << "\n";
    return 1;
}

// Maps the state codes 1 to 7 onto their sc.exe names in code order, e.g. 4 gives names[3],
// "RUNNING". 0 and anything above 7 give "UNKNOWN" instead of indexing outside the array.
// scSetState also walks this table to read a state given by name.
const char* stateName(DWORD state) {
    static const char* const names[] = {"STOPPED", "START_PENDING",    "STOP_PENDING",
                                        "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING",
                                        "PAUSED"};
    return state >= 1 && state <= 7 ? names[state - 1] : "UNKNOWN";
}

// Names the base type with the interactive bit masked off, then appends " (interactive)" if that
// bit was set. For example, 0x110 gives "WIN32_OWN_PROCESS (interactive)", and a mix of two base
// types such as 0x30 falls to "UNKNOWN".
std::string typeText(DWORD type) {
    std::string text;
    switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
        case SERVICE_KERNEL_DRIVER:
            text = "KERNEL_DRIVER";
            break;
        case SERVICE_FILE_SYSTEM_DRIVER:
            text = "FILE_SYSTEM_DRIVER";
            break;
        case SERVICE_WIN32_OWN_PROCESS:
            text = "WIN32_OWN_PROCESS";
            break;
        case SERVICE_WIN32_SHARE_PROCESS:
            text = "WIN32_SHARE_PROCESS";
            break;
        default:
            text = "UNKNOWN";
    }
    if ((type & SERVICE_INTERACTIVE_PROCESS) != 0) text += " (interactive)";
    return text;
}

// Writes sc.exe's query layout: a blank line, the name, then fixed-width rows. Codes appear in
// decimal and hexadecimal, but the type appears in hexadecimal only, so WIN32_OWN_PROCESS shows as
// "10". Each row is formatted into the one 160-byte buffer, which snprintf truncates rather than
// overruns.
void printStatus(const std::string& name, const SERVICE_STATUS& status) {
    char line[160];
    std::cout << "\nSERVICE_NAME: " << name << "\n";
    std::snprintf(line, sizeof line, "        TYPE               : %x  %s\n", status.dwServiceType,
                  typeText(status.dwServiceType).c_str());
    std::cout << line;
    std::snprintf(line, sizeof line, "        STATE              : %u  %s\n", status.dwCurrentState,
                  stateName(status.dwCurrentState));
    std::cout << line;
    // Only the stop bit of the accepted controls is looked at; NOT_PAUSABLE and IGNORES_SHUTDOWN
    // are printed as they stand.
    std::cout << "                                ("
              << ((status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0 ? "STOPPABLE"
                                                                         : "NOT_STOPPABLE")
              << ", NOT_PAUSABLE, IGNORES_SHUTDOWN)\n";
    std::snprintf(line, sizeof line, "        WIN32_EXIT_CODE    : %u  (0x%x)\n",
                  status.dwWin32ExitCode, status.dwWin32ExitCode);
    std::cout << line;
    std::snprintf(line, sizeof line, "        SERVICE_EXIT_CODE  : %u  (0x%x)\n",
                  status.dwServiceSpecificExitCode, status.dwServiceSpecificExitCode);
    std::cout << line;
    std::snprintf(line, sizeof line, "        CHECKPOINT         : 0x%x\n", status.dwCheckPoint);
    std::cout << line;
    std::snprintf(line, sizeof line, "        WAIT_HINT          : 0x%x\n", status.dwWaitHint);
    std::cout << line;
}

// A manager and a service handle, closed when they go out of scope.
class Service {
  public:
    // Closes the service handle before the manager it was opened through. Either handle may still
    // be null when open failed part way.
    ~Service() {
        if (service_ != nullptr) CloseServiceHandle(service_);
        if (manager_ != nullptr) CloseServiceHandle(manager_);
    }
    // Opens name with access; on failure prints the error (for operation) and returns false.
    bool open(const std::string& name, DWORD access, const std::string& operation) {
        // Connect access is enough for the manager; the access wanted on the service itself is
        // asked for in OpenServiceA below.
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager_ == nullptr) {
            scFailure("OpenSCManager", GetLastError());
            return false;
        }
        service_ = OpenServiceA(manager_, name.c_str(), access);
        if (service_ == nullptr) {
            // operation is a prefix glued directly onto "OpenService". queryAndPrint passes
            // "EnumQueryServicesStatus:", so a missing service reads as
            // "EnumQueryServicesStatus:OpenService FAILED 1060". Start, stop and delete pass an
            // empty prefix.
            scFailure(operation + "OpenService", GetLastError());
            return false;
        }
        return true;
    }
    SC_HANDLE get() const { return service_; }

  private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

// Opens the service for status only and prints it. query, start and set-state all end here, so
// each shows the state as it stands after its change.
int queryAndPrint(const std::string& name) {
    Service service;
    if (!service.open(name, SERVICE_QUERY_STATUS, "EnumQueryServicesStatus:")) return 1;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) {
        return scFailure("QueryServiceStatus", GetLastError());
    }
    printStatus(name, status);
    return 0;
}

}  // namespace

int scQuery(const std::string& name) {
    // Only reads: a missing store is reported, not created.
    if (DWORD rc = TarnwickStore_OpenExisting(nullptr); rc != ERROR_SUCCESS) {
        // The store's failure code is reported under the OpenSCManager name, as a failed
        // connection to the manager would be.
        return scFailure("OpenSCManager", rc);
    }
    return queryAndPrint(name);
}

// Each setting's value is either the rest of the same argument ("start=auto") or, when that is
// empty, the next argument, as the shell splits "start= auto". For example, {"binPath=",
// "C:\host.exe", "start=", "auto"} yields the path and SERVICE_AUTO_START. Option names match in
// any case, and values keep their case except in the table lookups. Settings not given keep the
// defaults below: own process, demand start and normal error control.
int scCreate(const std::string& name, const std::vector<std::string>& settings) {
    static const std::map<std::string, DWORD> types = {{"own", SERVICE_WIN32_OWN_PROCESS},
                                                       {"share", SERVICE_WIN32_SHARE_PROCESS},
                                                       {"kernel", SERVICE_KERNEL_DRIVER},
                                                       {"filesys", SERVICE_FILE_SYSTEM_DRIVER}};
    static const std::map<std::string, DWORD> starts = {{"boot", SERVICE_BOOT_START},
                                                        {"system", SERVICE_SYSTEM_START},
                                                        {"auto", SERVICE_AUTO_START},
                                                        {"demand", SERVICE_DEMAND_START},
                                                        {"disabled", SERVICE_DISABLED}};
    static const std::map<std::string, DWORD> errors = {{"ignore", SERVICE_ERROR_IGNORE},
                                                        {"normal", SERVICE_ERROR_NORMAL},
                                                        {"severe", SERVICE_ERROR_SEVERE},
                                                        {"critical", SERVICE_ERROR_CRITICAL}};
    DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START,
          errorControl = SERVICE_ERROR_NORMAL;
    std::string binaryPath, displayName;
    auto usage = [](const std::string& what) {
        std::cerr << "[SC] CreateService: " << what
                  << "\nOptions are written \"option= value\": binPath=, type= (own, share, "
                     "kernel, filesys), start= (boot, system, auto, demand, disabled), error= "
                     "(ignore, normal, severe, critical), DisplayName=.\n";
        return 1;
    };
    for (std::size_t i = 0; i < settings.size(); ++i) {
        std::string option = settings[i];
        std::size_t equals = option.find('=');
        if (equals == std::string::npos) return usage("\"" + option + "\" is not an option=");
        std::string value = option.substr(equals + 1);
        option = lower(option.substr(0, equals));
        if (value.empty()) {
            if (i + 1 >= settings.size()) return usage("no value after \"" + option + "=\"");
            // The next argument is taken whole, even when it looks like another option.
            value = settings[++i];
        }
        // Looks the lowered value up in one of the three tables and stores it only on a hit; a
        // miss makes the caller return usage at once.
        auto pick = [&](const std::map<std::string, DWORD>& table, DWORD& target) {
            auto it = table.find(lower(value));
            if (it == table.end()) return false;
            target = it->second;
            return true;
        };
        if (option == "binpath") {
            binaryPath = value;
        } else if (option == "displayname") {
            displayName = value;
        } else if (option == "type") {
            if (!pick(types, type)) return usage("invalid type= \"" + value + "\"");
        } else if (option == "start") {
            if (!pick(starts, start)) return usage("invalid start= \"" + value + "\"");
        } else if (option == "error") {
            if (!pick(errors, errorControl)) return usage("invalid error= \"" + value + "\"");
        } else {
            return usage("unknown option \"" + option + "=\"");
        }
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) return scFailure("OpenSCManager", GetLastError());
    // binPath is passed even when it was never given, as an empty string, while an empty display
    // name becomes null.
    SC_HANDLE service =
        CreateServiceA(manager, name.c_str(), displayName.empty() ? nullptr : displayName.c_str(),
                       SERVICE_ALL_ACCESS, type, start, errorControl, binaryPath.c_str(), nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    // The error is read right after CreateServiceA and before CloseServiceHandle, which could
    // otherwise replace it.
    DWORD error = GetLastError();
    CloseServiceHandle(manager);
    if (service == nullptr) return scFailure("CreateService", error);
    CloseServiceHandle(service);
    std::cout << "[SC] CreateService SUCCESS\n";
    return 0;
}

// The inner block closes the start handles before queryAndPrint opens its own manager and service.
// The status printed therefore comes from a separate query after StartServiceA has returned.
int scStart(const std::string& name) {
    {
        Service service;
        if (!service.open(name, SERVICE_START, "")) return 1;
        if (!StartServiceA(service.get(), 0, nullptr)) {
            return scFailure("StartService", GetLastError());
        }
    }
    return queryAndPrint(name);
}

int scStop(const std::string& name) {
    Service service;
    if (!service.open(name, SERVICE_STOP, "")) return 1;
    // ControlService fills status with the state after the stop, and that is printed as it comes
    // back, with no second query.
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        return scFailure("ControlService", GetLastError());
    }
    printStatus(name, status);
    return 0;
}

int scDelete(const std::string& name) {
    Service service;
    if (!service.open(name, DELETE, "")) return 1;
    if (!DeleteService(service.get())) return scFailure("DeleteService", GetLastError());
    std::cout << "[SC] DeleteService SUCCESS\n";
    return 0;
}

// Accepts a state by name in any case or by its decimal code, checked against all seven codes. For
// example, "start_pending" matches stateName(2) and "4" matches to_string(4), while "04" or
// "SLEEPING" matches nothing and leaves state at 0. The state is written through the store
// directly, not through a service handle, so any of the seven can be set; the result is then shown
// as sc query shows it.
int scSetState(const std::string& name, const std::string& stateText) {
    DWORD state = 0;
    for (DWORD s = 1; s <= 7; ++s) {
        if (lower(stateText) == lower(stateName(s)) || stateText == std::to_string(s)) state = s;
    }
    if (state == 0) {
        std::cerr << "[SC] set-state: invalid state \"" << stateText
                  << "\": use 1 to 7 or STOPPED, START_PENDING, STOP_PENDING, RUNNING, "
                     "CONTINUE_PENDING, PAUSE_PENDING, PAUSED.\n";
        return 1;
    }
    if (DWORD rc = TarnwickStore_SetServiceState(name.c_str(), state); rc != ERROR_SUCCESS) {
        return scFailure("SetServiceState", rc);
    }
    return queryAndPrint(name);
}

}  // namespace tarnwick::ctl
