/*
 * Reads the installer's settings either from the command line, where -c supplies every value in a
 * fixed order, or from a dialogue of console questions. Answers go through local scanners.
 * scanNumber reads a number the way scanf would, while readUnsigned and strictNumber insist on
 * whole words. askUnsigned and askScanned repeat a question until an acceptable value or an empty
 * answer arrives, and format puts each default into its prompt. Results land in the RunSettings
 * and DriverParameters passed in, and every question can throw EndOfInput from Console::ask.
 */
#include "Dialogue.h"

#include <cstdio>
#include <functional>
#include <ostream>

namespace tarnwick::installer {

namespace {

// Printed to standard error by PrintUsage; readInstallOptions takes the options in the order
// listed here.
constexpr const char* kUsage[] = {
    "Usage: install [-r] [-d working_directory] [-c config_options]\n",
    "config_options for installation:\n",
    "  reserved reserved reserved\n",
    "  max_pci_modules phybufsize appbufsize reserved\n",
    "  machine_id do_reset hist_enable dhsize num_hists_phy num_hists_apl\n",
    "  hist_phy_admin_only num_I2O_frames fc_interval\n",
    "  mem_drv_alloc_min mem_drv_alloc_quanta reserved test1 test2 test3\n",
    "  (module_id mod_num) ... auto_start do_adj already_opt\n",
    "  meg_in_system reserved do_reboot\n",
    "config_options for removal:\n",
    "  do_reboot\n",
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hexadecimal digit, which ends a number.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t skipBlanks(const std::string& text, std::size_t pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

// A number read from the start of an answer, as the C library's scanf reads one: leading blanks
// skipped, digits taken as far as they go, the rest ignored.
struct Scan {
    bool found = false;
    bool overflow = false;
    unsigned long long value = 0;
    std::size_t end = 0;
};

// Stops at the first character that is not a digit of base, and callers continue from scan.end. A
// 0x prefix is skipped only when a hex digit follows it, so "0xG" reads as 0 and ends at the x.
Scan scanNumber(const std::string& text, std::size_t pos, int base) {
    Scan scan;
    pos = skipBlanks(text, pos);
    if (base == 16 && pos + 2 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X') && hexValue(text[pos + 2]) >= 0) {
        pos += 2;
    }
    while (pos < text.size()) {
        int digit = base == 16 ? hexValue(text[pos]) : (isDigit(text[pos]) ? text[pos] - '0' : -1);
        if (digit < 0) break;
        scan.found = true;
        scan.value = scan.value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Once past 32 bits, the value is pinned at a constant above any 32-bit number, so more
        // digits can never wrap the 64-bit total. Callers look at overflow, not at value.
        if (scan.value > 0xFFFFFFFFULL) scan.overflow = true;
        if (scan.overflow) scan.value = 0xFFFFFFFFFULL;  // keeps growing from overflowing
        ++pos;
    }
    scan.end = pos;
    return scan;
}

enum class Answer { Empty, Number, Bad };

// An unsigned answer: empty keeps the default; the first word must be a decimal number that fits
// in 32 bits.
Answer readUnsigned(const std::string& line, DWORD& value) {
    // Example: "12 extra" gives 12, while "12abc", "+5" and "4294967296" are Bad. value is written
    // only for Number.
    std::size_t start = skipBlanks(line, 0);
    if (start >= line.size()) return Answer::Empty;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (!isDigit(line[start])) return Answer::Bad;
    Scan scan = scanNumber(line, start, 10);
    if (scan.end != end || scan.overflow) return Answer::Bad;
    value = static_cast<DWORD>(scan.value);
    return Answer::Number;
}

// The pattern with its one "%u", "%X" or "%x" replaced by value. (Patterns are the program's
// own texts; they are not handed to printf.)
std::string format(const std::string& pattern, DWORD value) {
    // Only the first % is replaced, and the character after it picks the form: anything but X or x
    // gives decimal. A % at the very end returns the pattern as it is. Example: "(default %u): "
    // with 16 gives "(default 16): ".
    std::size_t at = pattern.find('%');
    if (at == std::string::npos || at + 1 >= pattern.size()) return pattern;
    char number[16];
    // A DWORD is unsigned long on Windows and unsigned int elsewhere; both hold 32 bits.
    const auto bits = static_cast<unsigned int>(value);
    switch (pattern[at + 1]) {
        case 'X':
            std::snprintf(number, sizeof number, "%X", bits);
            break;
        case 'x':
            std::snprintf(number, sizeof number, "%x", bits);
            break;
        default:
            std::snprintf(number, sizeof number, "%u", bits);
            break;
    }
    return pattern.substr(0, at) + number + pattern.substr(at + 2);
}

// Repeats the question until an answer is empty, which returns standard without consulting
// accepted, or is a number that accepted approves. Bad or rejected answers ask again with no
// message.
DWORD askUnsigned(Console& console, const char* prompt, DWORD standard,
                  const std::function<bool(DWORD)>& accepted) {
    while (true) {
        DWORD value = standard;
        switch (readUnsigned(console.ask(format(prompt, standard)), value)) {
            case Answer::Empty:
                return standard;
            case Answer::Number:
                if (accepted(value)) return value;
                break;
            case Answer::Bad:
                break;
        }
    }
}

// Hexadecimal or signed decimal: an answer without a number keeps the value.
DWORD askScanned(Console& console, const char* prompt, DWORD standard, bool hex,
                 const std::function<bool(long long)>& accepted) {
    // Unlike askUnsigned, text after the number is ignored. An answer with no number falls back to
    // standard, which must still pass accepted and the 32-bit range. Example: in hex, " 0x1F"
    // gives 31 and "zz" keeps standard; in decimal, "-3" gives -3 and the question is asked again.
    while (true) {
        std::string line = console.ask(format(prompt, standard));
        long long value = standard;
        if (hex) {
            Scan scan = scanNumber(line, 0, 16);
            // An overflowing number becomes -1, so the range check below rejects it.
            if (scan.found) value = scan.overflow ? -1 : static_cast<long long>(scan.value);
        } else {
            std::size_t pos = skipBlanks(line, 0);
            bool negative = false;
            // A sign is taken only in decimal; "-0" gives 0, and any other negative number fails
            // the range check.
            if (pos < line.size() && (line[pos] == '-' || line[pos] == '+')) {
                negative = line[pos] == '-';
                ++pos;
            }
            Scan scan =
                pos < line.size() && isDigit(line[pos]) ? scanNumber(line, pos, 10) : Scan{};
            if (scan.found) {
                value = scan.overflow ? -1 : static_cast<long long>(scan.value);
                if (negative) value = -value;
            }
        }
        if (value >= 0 && value <= 0xFFFFFFFFLL && accepted(value)) {
            return static_cast<DWORD>(value);
        }
    }
}

// Only a lowercase y as the very first character counts, so " y" and "Y" mean no.
bool firstIsYes(const std::string& answer) {
    return !answer.empty() && answer[0] == 'y';
}

// Like firstIsYes, but leading blanks are skipped first.
bool firstNonBlankIsYes(const std::string& answer) {
    std::size_t pos = skipBlanks(answer, 0);
    return pos < answer.size() && answer[pos] == 'y';
}

// Collects up to kMaxReservations pairs. An answer with no hex number at its start, such as an
// empty line, ends the list. Each mod_num defaults to one more than the last one accepted,
// starting at F0. Example: entering only "1234" reserves F0 and proposes F1. Once FD is taken, FE
// is proposed, which fails the 2..FD range, so a number must be typed.
void askReservations(Console& console, DriverParameters& p) {
    console.out() << "To reserve module numbers, enter mod_id (serial number) and\n"
                  << "mod_num, in hex. Mod_num will default as indicated:\n";
    DWORD proposed = 0xF0;
    p.reservedModuleCount = 0;
    while (p.reservedModuleCount < kMaxReservations) {
        std::string line = console.ask(format("mod_id mod_num[%x]: ", proposed));
        Scan id = scanNumber(line, 0, 16);
        if (!id.found) break;
        Scan num = scanNumber(line, id.end, 16);
        // A bad pair is reported and the same slot is asked for again; it does not count toward
        // the limit.
        if (id.overflow || id.value == 0) {
            console.out() << "Bad mod_id value.\n";
            continue;
        }
        unsigned long long modNum = num.found ? num.value : proposed;
        if ((num.found && num.overflow) || modNum < 2 || modNum > 0xFD) {
            console.out() << "Bad mod_num value.\n";
            continue;
        }
        p.reservations[p.reservedModuleCount++] = {static_cast<DWORD>(id.value),
                                                   static_cast<DWORD>(modNum)};
        proposed = static_cast<DWORD>(modNum) + 1;
    }
}

// ------------------------------------------------------------------------------------------
// -c options

bool strictNumber(const std::string& text, int base, DWORD& value) {
    // Unlike scanNumber, the whole text must be digits of base, with no blanks or sign, and must
    // fit in 32 bits. "0x" alone and the empty text fail. value is written only on success.
    std::size_t pos = 0;
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        pos = 2;
    }
    if (pos >= text.size()) return false;
    unsigned long long number = 0;
    for (; pos < text.size(); ++pos) {
        int digit = base == 16 ? hexValue(text[pos]) : (isDigit(text[pos]) ? text[pos] - '0' : -1);
        if (digit < 0) return false;
        number = number * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (number > 0xFFFFFFFFULL) return false;
    }
    value = static_cast<DWORD>(number);
    return true;
}

// The options after -c, taken one by one; every problem is reported as the program reports it.
class Options {
  public:
    // args must outlive the object, and next is the index of the first option after -c.
    Options(const std::vector<std::string>& args, std::size_t next, Console& console)
        : args_(args), next_(next), console_(console) {}

    std::size_t position() const { return next_; }
    bool failed() const { return failed_; }

    // An option that must be present and is ignored.
    void reserved() { take(); }
    DWORD decimal() { return number(10); }
    DWORD hex() { return number(16); }
    // A missing option counts as no, and only a first character y counts as yes.
    bool yes() {
        const std::string* text = take();
        return text != nullptr && !text->empty() && (*text)[0] == 'y';
    }

  private:
    // After the first failure every later take returns nullptr without a message, so a run prints
    // one complaint however many options follow.
    const std::string* take() {
        if (failed_) return nullptr;
        if (next_ >= args_.size()) {
            console_.err() << "Incorrect number of configuration parameters.\n";
            failed_ = true;
            return nullptr;
        }
        return &args_[next_++];
    }
    // Returns 0 on failure, so callers must check failed() rather than the value.
    DWORD number(int base) {
        const std::string* text = take();
        if (text == nullptr) return 0;
        DWORD value = 0;
        if (!strictNumber(*text, base, value)) {
            console_.err() << "Invalid configuration parameter \"" << *text << "\": "
                           << (base == 16 ? "a hexadecimal number from 0 to FFFFFFFF"
                                          : "a decimal number from 0 to 4294967295")
                           << " was expected.\n";
            failed_ = true;
            return 0;
        }
        return value;
    }

    const std::vector<std::string>& args_;
    std::size_t next_;
    Console& console_;
    bool failed_ = false;
};

// Reads taken after a failure return 0 or false, so the fields set from then on hold zeros and
// only failed() tells them apart.
void readInstallOptions(Options& o, RunSettings& s, DriverParameters& p) {
    o.reserved();
    o.reserved();
    o.reserved();
    p.maxPciModules = o.decimal();
    p.phyBufSize = o.decimal();
    p.appBufSize = o.decimal();
    o.reserved();
    p.machineId = o.hex();
    p.doReset = o.decimal();
    p.histEnable = o.decimal();
    p.dhSize = o.decimal();
    p.numHistsPhy = o.decimal();
    p.numHistsApl = o.decimal();
    p.histPhyAdminOnly = o.decimal();
    p.numI2OFrames = o.decimal();
    p.fcInterval = o.decimal();
    p.memDrvAllocMin = o.decimal();
    p.memDrvAllocQuanta = o.decimal();
    o.reserved();
    p.test1 = o.decimal();
    p.test2 = o.decimal();
    p.test3 = o.decimal();
    p.reservedModuleCount = 0;
    p.reservations = {};
    // Pairs run until an id of 0, which is consumed as the end marker. After kMaxReservations
    // pairs the loop stops without reading a marker, so the next option is taken as auto_start.
    // mod_num is stored without a range check.
    while (!o.failed() && p.reservedModuleCount < kMaxReservations) {
        DWORD id = o.hex();
        if (o.failed() || id == 0) break;
        DWORD num = o.hex();
        p.reservations[p.reservedModuleCount++] = {id, num};
    }
    s.autoStart = o.yes();
    s.doAdj = o.yes();
    s.alreadyOpt = o.decimal();
    s.megInSystem = o.decimal();
    o.reserved();
    s.doReboot = o.decimal();
}

}  // namespace

void PrintUsage(Console& console) {
    for (const char* line : kUsage) console.err() << line;
}

// Any argument other than -r, -d and -c, including a bare value, ends the run with the usage text
// and exit code 1.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Console& console,
                                    RunSettings& settings, DriverParameters& parameters) {
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg == "-r") {
            settings.removal = true;
            ++i;
        } else if (arg == "-d") {
            // These two complaints go to standard output; only the usage text after them goes
            // to standard error.
            if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1][0] == '-')) {
                console.out() << "Missing argument (directory) for -d.\n";
                PrintUsage(console);
                return 1;
            }
            // The directory changes at once, so every relative path used later in the run resolves
            // against it.
            if (!SetCurrentDirectoryA(args[i + 1].c_str())) {
                console.out() << "Failed to update the current working directory " << args[i + 1]
                              << ". Make sure you entered a valid path.\n";
                PrintUsage(console);
                return 1;
            }
            i += 2;
        } else if (arg == "-c") {
            settings.scripted = true;
            // The removal form takes only do_reboot. It is chosen when -r came earlier, or when -r
            // follows that one value. Example: "-c 1 -r" sets doReboot to 1, and the loop then
            // goes on at -r.
            bool removalForm = settings.removal || (i + 2 < args.size() && args[i + 2] == "-r");
            Options options(args, i + 1, console);
            if (removalForm) {
                settings.doReboot = options.decimal();
            } else {
                readInstallOptions(options, settings, parameters);
            }
            std::size_t next = options.position();
            // A leftover argument that does not start with - means too many options were given; an
            // empty argument counts as one. The check runs only when reading did not fail, so only
            // one complaint is printed.
            if (!options.failed() && next < args.size() &&
                (args[next].empty() || args[next][0] != '-')) {
                console.err() << "Incorrect number of configuration parameters.\n";
                PrintUsage(console);
                return 1;
            }
            if (options.failed()) {
                PrintUsage(console);
                return 1;
            }
            i = next;
        } else {
            PrintUsage(console);
            return 1;
        }
    }
    return std::nullopt;
}

// An empty answer means yes, and anything not starting with y or n repeats the question.
bool AskOverwrite(Console& console) {
    console.out() << "Do you want to overwrite the existing installation?\n";
    while (true) {
        std::string answer = console.ask("Overwrite? (y or n, default y): ");
        char first = answer.empty() ? 'y' : answer[0];
        if (first == 'y') return true;
        if (first == 'n') return false;
    }
}

// Every field of p is set. History and advanced fields get fixed values first and are replaced
// only by answers to the questions actually asked. Example: with history disabled, dhSize stays
// 1024000 and both history counts stay 0.
void AskParameters(Console& console, DriverParameters& p) {
    p.maxPciModules =
        askUnsigned(console, "Maximum number of PCI/cPCI hardware modules (default %u): ", 16,
                    [](DWORD v) { return v >= 1; });
    // The range 0x8000 to 0x80000 is 32768 to 524288; the prompt shows the default in decimal.
    p.phyBufSize = askUnsigned(console, "Physical buffer size (default %u): ", 0x8000,
                               [](DWORD v) { return v >= 0x8000 && v <= 0x80000; });
    p.appBufSize = askUnsigned(console, "Application buffer size (default %u): ", 0x2800,
                               [](DWORD v) { return v >= 0x2800 && v <= 0x80000; });
    p.machineId = askScanned(console, "Machine ID, in hex (default %X): ", 1, true,
                             [](long long v) { return v >= 1 && v <= 0xFE; });
    p.doReset = askScanned(console, "Do initial reset (default %u): ", 1, false,
                           [](long long v) { return v == 0 || v == 1; });
    p.histEnable = askScanned(console, "History enable (default %u): ", 0, false,
                              [](long long v) { return v == 0 || v == 1; });
    p.dhSize = 1024000;
    p.numHistsPhy = 0;
    p.numHistsApl = 0;
    p.histPhyAdminOnly = 1;
    if (p.histEnable == 1) {
        p.dhSize = askUnsigned(console, "History size (default %u): ", 1024000,
                               [](DWORD) { return true; });
        // Any history size is accepted and then raised to at least 1024, so an answer of 500
        // stores 1024.
        if (p.dhSize < 1024) p.dhSize = 1024;
        p.numHistsPhy =
            askUnsigned(console, "Number of physical channel histories (default %u): ", 0,
                        [](DWORD) { return true; });
        p.numHistsApl =
            askUnsigned(console, "Number of application channel histories (default %u): ", 0,
                        [](DWORD) { return true; });
        if (p.numHistsPhy > 0) {
            DWORD value = 1;
            std::string answer = console.ask(
                format("Restrict physical channel histories to admin channel 1 (default %u): ", 1));
            // Asked once, with no range check. An answer whose first word is not a 32-bit decimal
            // number keeps 1; any number is stored as given.
            p.histPhyAdminOnly = readUnsigned(answer, value) == Answer::Number ? value : 1;
        }
    }
    p.numI2OFrames = 0;
    p.fcInterval = 0;
    p.memDrvAllocMin = 0;
    p.memDrvAllocQuanta = 0;
    p.reservedModuleCount = 0;
    p.reservations = {};
    p.test1 = p.test2 = p.test3 = 0;
    // The advanced block runs only when the first non-blank character is y; otherwise the zeros
    // set above remain.
    if (!firstNonBlankIsYes(console.ask("Configure advanced parameters (n)? "))) return;
    p.numI2OFrames = askUnsigned(
        console, "Number of I2O frames per module (default %u): ", 16,
        [](DWORD v) { return v == 4 || v == 8 || v == 16 || v == 32 || v == 64 || v == 128; });
    p.fcInterval = askUnsigned(console, "Driver flow control interval (default %u): ", 250,
                               [](DWORD v) { return v >= 50; });
    p.memDrvAllocMin =
        askUnsigned(console, "Internal memory allocation minimum (default %u): ", 152,
                    [](DWORD) { return true; });
    p.memDrvAllocQuanta =
        askUnsigned(console, "Internal memory allocation quanta (default %u): ", 128,
                    [](DWORD) { return true; });
    askReservations(console, p);
    if (!firstNonBlankIsYes(console.ask("Configure test parameters (n)? "))) return;
    DWORD* tests[] = {&p.test1, &p.test2, &p.test3};
    const char* prompts[] = {"Test1: ", "Test2: ", "Test3: "};
    for (int t = 0; t < 3; ++t) {
        // Test values are read scanf-like with no retry: an answer with no number, or one past 32
        // bits, stores 0.
        Scan scan = scanNumber(console.ask(prompts[t]), 0, 10);
        *tests[t] = scan.found && !scan.overflow ? static_cast<DWORD>(scan.value) : 0;
    }
}

// An empty answer or n means no, and only answers starting with y or n end the loop.
bool AskLoadWithoutDevices(Console& console) {
    while (true) {
        std::string answer =
            console.ask("Load driver with no devices present? (y or n, default n): ");
        if (answer.empty() || answer[0] == 'n') return false;
        if (answer[0] == 'y') return true;
    }
}

// Sets doAdj. Only when that is yes are megInSystem and alreadyOpt set; with no, both keep
// whatever settings held.
void AskMemoryAdjustment(Console& console, RunSettings& settings) {
    console.out() << "\nWhen using Mirren PCI hardware modules, a system memory adjustment\n"
                  << "may be required in order to properly access the modules.\n"
                  << "For a small number of modules this is often not required,\n"
                  << "but many factors, including other devices that are or will\n"
                  << "be in the system, affect this. After this adjustment is\n"
                  << "made, the system must be rebooted.\n";
    settings.doAdj =
        firstIsYes(console.ask("Do you wish to perform this adjustment? (default n): "));
    if (!settings.doAdj) return;
    std::string megabytes = console.ask("Enter the number of MB of memory in the system[32]? ");
    settings.megInSystem = 32;
    // The count is taken only when the whole answer, blanks aside, is one decimal number; " 64MB"
    // or "x" keep 32.
    std::size_t start = skipBlanks(megabytes, 0);
    Scan scan = scanNumber(megabytes, start, 10);
    if (scan.found && !scan.overflow && isDigit(megabytes[start]) &&
        skipBlanks(megabytes, scan.end) == megabytes.size()) {
        settings.megInSystem = static_cast<DWORD>(scan.value);
    }
    console.out() << "A memory adjustment may have already been performed by\n"
                  << "another program. If this is the case,\n"
                  << "do you wish to (1) skip adjusting,\n"
                  << "               (2) replace adjustment, or\n"
                  << "               (3) add to the adjustment\n";
    std::string prompt = "? ";
    // Loops with no message until 1, 2 or 3 is read. A leading + is allowed and trailing text is
    // ignored, so "+2 please" gives 2.
    while (true) {
        std::string line = console.ask(prompt);
        prompt.clear();  // asked once; later lines are read without it
        std::size_t pos = skipBlanks(line, 0);
        if (pos < line.size() && line[pos] == '+') ++pos;
        Scan choice = pos < line.size() && isDigit(line[pos]) ? scanNumber(line, pos, 10) : Scan{};
        if (choice.found && !choice.overflow && choice.value >= 1 && choice.value <= 3) {
            settings.alreadyOpt = static_cast<DWORD>(choice.value);
            return;
        }
    }
}

// A scripted run never asks, and any non-zero do_reboot restarts. Interactively, only an answer
// starting with y restarts.
void OfferRestart(Console& console, const RunSettings& settings) {
    bool reboot = false;
    if (settings.scripted) {
        reboot = settings.doReboot != 0;
    } else {
        std::string answer;
        if (console.tryAsk("A reboot is recommended. Do you wish to reboot now [n]? ", answer)) {
            reboot = firstIsYes(answer);
        } else {
            console.out() << "\n";  // no answer: no restart
        }
    }
    if (reboot) RestartSystem(console);
}

// The history lines appear only when histEnable is non-zero, and the restriction line only with
// physical histories. Advanced and test values are not printed.
void PrintSummary(Console& console, const DriverParameters& p) {
    std::ostream& out = console.out();
    out << "Configuring Mirren driver:\n"
        << format("    Phys buf size %u\n", p.phyBufSize)
        << format("    App buf size %u\n", p.appBufSize)
        << format("    Machine ID %X\n", p.machineId);
    if (p.histEnable != 0) {
        out << format("        History size %u\n", p.dhSize)
            << format("        Num phys hist bufs %u\n", p.numHistsPhy)
            << format("        Num apl hist bufs %u\n", p.numHistsApl);
        if (p.numHistsPhy > 0) out << format("    Restrict phys hists %u\n", p.histPhyAdminOnly);
    } else {
        out << "        History disabled\n";
    }
}

}  // namespace tarnwick::installer
