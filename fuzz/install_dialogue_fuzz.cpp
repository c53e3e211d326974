// The installer's command line and console dialogue on arbitrary input. The lines before the first
// empty line are the arguments (one a line), the rest is what the operator types. Whatever comes,
// parsing ends with an exit code or settings, every question ends with an answer it accepts or
// with EndOfInput, and what the dialogue keeps is within the bounds its questions enforce.
// WrapAt80 gets the input's text as a system message: no line it writes is longer than 80.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "Dialogue.h"
#include "Driver.h"

namespace {

using namespace tarnwick::installer;

constexpr std::size_t kMaxInput = 1 << 14;
constexpr std::size_t kMaxArgs = 128;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The arguments: "-d" would change the process's working directory, so it and its operand are
// left out (the command line is otherwise taken as it comes).
std::vector<std::string> arguments(std::string_view text) {
    std::vector<std::string> args;
    bool skipNext = false;
    while (!text.empty() && args.size() < kMaxArgs) {
        const std::size_t end = text.find('\n');
        std::string arg(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (skipNext) {
            skipNext = false;
        } else if (arg == "-d") {
            skipNext = true;
        } else {
            args.push_back(std::move(arg));
        }
    }
    return args;
}

void checkParameters(const DriverParameters& p) {
    check(p.maxPciModules >= 1, "at least one module");
    check(p.phyBufSize >= 0x8000 && p.phyBufSize <= 0x80000, "physical buffer size in range");
    check(p.appBufSize >= 0x2800 && p.appBufSize <= 0x80000, "application buffer size in range");
    check(p.machineId >= 1 && p.machineId <= 0xFE, "machine id in range");
    check(p.doReset <= 1 && p.histEnable <= 1, "switches are 0 or 1");
    check(p.dhSize >= 1024, "history size at least 1024");
    check(p.reservedModuleCount <= kMaxReservations, "reservations within the table");
    for (std::size_t i = 0; i < p.reservedModuleCount; ++i) {
        check(p.reservations[i].modId != 0, "a reservation names a module");
        check(p.reservations[i].modNum >= 2 && p.reservations[i].modNum <= 0xFD,
              "a reserved number in range");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find("\n\n");
    const std::string_view commandLine =
        split == std::string_view::npos ? bytes : bytes.substr(0, split);
    const std::string_view typed =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 2);

    {
        std::istringstream in{std::string(typed)};
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        RunSettings settings;
        DriverParameters parameters;
        const auto exitCode =
            ParseCommandLine(arguments(commandLine), console, settings, parameters);
        check(!exitCode || *exitCode == 1, "a usage error exits with 1");
        check(!exitCode || !err.str().empty(), "a usage error says why");
        if (!exitCode && settings.scripted && !settings.removal) {
            check(parameters.reservedModuleCount <= kMaxReservations,
                  "scripted reservations within the table");
        }
    }

    {
        std::istringstream in{std::string(typed)};
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        DriverParameters parameters;
        RunSettings settings;
        try {
            AskOverwrite(console);
            AskParameters(console, parameters);
            checkParameters(parameters);
            PrintSummary(console, parameters);
            AskLoadWithoutDevices(console);
            AskMemoryAdjustment(console, settings);
            check(settings.alreadyOpt <= 3, "a memory choice from 1 to 3");
        } catch (const EndOfInput&) {
        }
    }

    const std::string wrapped = WrapAt80(std::string(typed));
    std::size_t start = 0;
    while (start < wrapped.size()) {
        std::size_t end = wrapped.find('\n', start);
        check(end != std::string::npos, "every wrapped line ends with a line break");
        check(end - start <= 80, "no wrapped line is longer than 80");
        start = end + 1;
    }
    return 0;
}
