// The overall run of install: removal mode and installation mode.
#include "Installer.h"

#include <istream>
#include <ostream>

#include "Console.h"
#include "Dialogue.h"
#include "Driver.h"

namespace tarnwick::installer {

namespace {

// Turns a removal pass's memory result into a message: 1 restored, 2 recalculated, 3 left alone.
// Any other value, including 0, prints nothing.
void printRemovalMemoryResult(Console& console, int memoryResult) {
    switch (memoryResult) {
        case 1:
            console.out() << "Original memory values restored.\n";
            break;
        case 2:
            console.out() << "Memory values readjusted.\n"
                          << "Another program had adjusted the same memory parameters,\n"
                          << "so values were recalculated rather than restored.\n";
            break;
        case 3:
            console.out() << "Memory values not modified, value had been decreased.\n";
            break;
        default:
            break;
    }
}

// Only results 1 and 2 get their own line, but any positive result adds the reboot notice. For
// example, result 2 with alreadyOpt 3 prints "Previous adjustment detected, adjustment was added
// to." and then the reboot notice.
void printInstallMemoryResult(Console& console, int memoryResult, DWORD alreadyOpt) {
    if (memoryResult == 1) console.out() << "Memory adjustment performed.\n";
    if (memoryResult == 2) {
        // Any choice but skip (1) and add (3) replaces the adjustment.
        console.out() << "Previous adjustment detected, "
                      << (alreadyOpt == 1   ? "no adjustment performed.\n"
                          : alreadyOpt == 3 ? "adjustment was added to.\n"
                                            : "adjustment replaced.\n");
    }
    if (memoryResult > 0) {
        console.out() << "You must reboot the system for the memory\n"
                      << "configuration changes to take effect.\n";
    }
}

// Prints the system error only when an operation is named, and the message only when one is set.
// Either, both or neither may appear.
void printProblem(Console& console, const Outcome& outcome) {
    if (!outcome.operation.empty()) PrintSystemError(console, outcome.operation, outcome.code);
    if (!outcome.message.empty()) console.err() << outcome.message << "\n";
}

// Runs both removal passes; false when one failed (the program then ends with exit code 1).
bool runRemovalPasses(Console& console, const RunSettings& settings, bool& restart) {
    using Pass = void (*)(Console&, Outcome&);
    // The Plug and Play pass always runs before the classic pass, and each pass gets a fresh
    // Outcome. The loop stops at the first failing pass, so the classic pass never runs after a
    // Plug and Play failure.
    for (Pass pass : {static_cast<Pass>(RemovePnpDriver), static_cast<Pass>(RemoveClassicDriver)}) {
        Outcome outcome;
        pass(console, outcome);
        printRemovalMemoryResult(console, outcome.memoryResult);
        // restart only ever turns on and is handed back through the reference. The caller can then
        // fold in its own restart need and offer a single restart at the end.
        if (outcome.restart) {
            console.out()
                << "For the memory adjustments to take effect, the system must be rebooted.\n";
            restart = true;
        }
        printProblem(console, outcome);
        if (outcome.result != 0) {
            console.err() << "An error occurred during driver removal.\n";
            // The restart offer is made here because every caller returns 1 at once on false and
            // makes no offer of its own.
            if (restart) OfferRestart(console, settings);
            return false;
        }
    }
    return true;
}

// Returns the process exit code: 1 when a removal pass failed, else 0.
int removal(Console& console, const RunSettings& settings) {
    console.out() << "Removing driver...\n";
    bool restart = false;
    if (!runRemovalPasses(console, settings, restart)) return 1;
    console.out() << "Driver removal completed.\n";
    if (restart) OfferRestart(console, settings);
    return 0;
}

int installation(Console& console, RunSettings& settings, DriverParameters& parameters) {
    console.out() << "Installing Tarnwick Mirren Device Driver Version 5.4.0\n";
    HKEY existing = nullptr;
    // The service key decides whether a driver counts as installed. ERROR_SUCCESS means present,
    // ERROR_FILE_NOT_FOUND means absent, and any other code stops the run.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &existing);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(existing);
        console.out() << "Tarnwick Mirren driver has been installed (or partially installed)\n";
        // Scripted runs overwrite without asking. Declining in a dialogue ends the run with exit
        // code 0.
        if (settings.scripted) {
            console.out() << "Previously installed driver being removed.\n";
        } else if (!AskOverwrite(console)) {
            return 0;
        }
    } else if (rc != ERROR_FILE_NOT_FOUND) {
        // Without knowing whether a driver is there, nothing is removed without asking.
        PrintSystemError(console, "Failed to check for an installed driver",
                         static_cast<DWORD>(rc));
        console.err() << "An error occurred during driver installation/configuration.\n";
        return 1;
    }

    bool restart = false;
    // The removal passes run whether or not the key was found, so a fresh install also clears
    // whatever the passes find.
    if (!runRemovalPasses(console, settings, restart)) return 1;
    // Scripted runs keep the parameters taken from the command line. The summary is printed in
    // both modes.
    if (!settings.scripted) AskParameters(console, parameters);
    PrintSummary(console, parameters);
    if (!settings.scripted) {
        // Only dialogue runs ask for autoStart and the memory choices; scripted runs keep what the
        // command line set.
        settings.autoStart = AskLoadWithoutDevices(console);
        AskMemoryAdjustment(console, settings);
    }

    console.out() << "Installing Plug and Play driver.\n";
    Outcome outcome;
    InstallPnpDriver(parameters, settings, kInfPath, outcome);
    // A restart needed by the removal passes still counts when the installation itself needs none.
    restart = restart || outcome.restart;
    if (outcome.result == 0) {
        console.out() << "The Plug and Play driver was successfully installed.\n";
        printInstallMemoryResult(console, outcome.memoryResult, settings.alreadyOpt);
        if (restart) OfferRestart(console, settings);
        return 0;
    }
    printProblem(console, outcome);
    console.err() << "An error occurred during driver installation/configuration.\n";
    if (restart) OfferRestart(console, settings);
    return 1;
}

}  // namespace

int RunInstaller(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    Console console(in, out, err);
    RunSettings settings;
    DriverParameters parameters;
    try {
        // When ParseCommandLine returns a value, the run ends with that exit code before any
        // removal or installation.
        if (auto exitCode = ParseCommandLine(args, console, settings, parameters)) {
            return *exitCode;
        }
        return settings.removal ? removal(console, settings)
                                : installation(console, settings, parameters);
    } catch (const EndOfInput&) {
        out << "\n";
        err << "End of input: the question was not answered, so the program stops here.\n";
        return 1;
    }
}

}  // namespace tarnwick::installer
