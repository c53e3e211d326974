// The command line and the console dialogue of install.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Driver.h"

namespace tarnwick::installer {

// Takes the arguments left to right (changing the working directory for -d at once). Returns the
// exit code when the program must end (usage errors), else nothing.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Console& console,
                                    RunSettings& settings, DriverParameters& parameters);

void PrintUsage(Console& console);

// The questions of an interactive installation; each throws EndOfInput.
bool AskOverwrite(Console& console);
void AskParameters(Console& console, DriverParameters& parameters);
bool AskLoadWithoutDevices(Console& console);
void AskMemoryAdjustment(Console& console, RunSettings& settings);
// Offers the restart (interactive) or decides it from do_reboot (scripted), and restarts.
void OfferRestart(Console& console, const RunSettings& settings);

void PrintSummary(Console& console, const DriverParameters& parameters);

}  // namespace tarnwick::installer
