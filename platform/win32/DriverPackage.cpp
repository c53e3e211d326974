/*
 * Turns a parsed INF file into install plans without installing anything. planClass reads the
 * [Version] class name and GUID plus any ClassInstall32 AddReg entries. listsId tells whether any
 * model line names an id. planDriver picks the model line for a device's ids, then gathers that
 * line's files, registry entries and associated service. Every helper returns a PlanResult, and
 * the first failure ends planning with a Win32 error and a message naming the section or line.
 * Section names are tried as name.NTx86, then name.NT, then the bare name.
 */
#include "DriverPackage.h"

#include <setupapi.h>

#include <cstdio>

namespace tarnwick::win32::inf {

namespace {

// Flag bit on an AddService line; planDriver keeps only the first service that has it set.
constexpr DWORD kAssociatedService = 0x2;  // SPSVCINST_ASSOCSERVICE
// directiveFields truncates each directive's names to this many entries.
constexpr std::size_t kMaxSectionsFollowed = 64;

PlanResult fail(DWORD error, std::string reason) {
    return PlanResult{error, std::move(reason)};
}

// Lowers ASCII letters only and leaves every other byte unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerText(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lower(c);
    return out;
}

// Returns -1 for a non-hex character so callers can reject the text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number as INF files write them: decimal, or hexadecimal after "0x".
bool parseNumber(const std::string& text, DWORD& out) {
    // The range is checked after each digit, and the value is at most 0xffffffff before the
    // multiply, so the 64-bit value never wraps. "0x10001" gives 65537. "0x" alone is read as
    // decimal and fails on the 'x'. Signs and spaces are rejected.
    if (text.empty()) return false;
    unsigned long long value = 0;
    std::size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < text.size(); ++i) {
        int digit = base == 16 ? hexDigit(text[i])
                               : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return false;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > 0xffffffffULL) return false;
    }
    out = static_cast<DWORD>(value);
    return true;
}

// The section to use for base: base.NTx86, else base.NT, else base itself; null when none.
const Section* decorated(const InfFile& file, const std::string& base, std::string* chosen) {
    // The first existing name wins, so with both [X.NT] and [X] present, [X.NT] is used; chosen
    // receives the full decorated name.
    for (const char* suffix : {".NTx86", ".NT", ""}) {
        if (const Section* s = file.section(base + suffix)) {
            if (chosen != nullptr) *chosen = base + suffix;
            return s;
        }
    }
    return nullptr;
}

// Must be a single path component: no separators, colon or control bytes, and not "." or "..".
bool plainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// An empty folder means the dirid's root. Otherwise each backslash-separated part must be a plain
// name, so "a\\b", "\a" or "a\" fail on their empty part.
bool validSubfolder(const std::string& folder) {
    if (folder.empty()) return true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = folder.find('\\', start);
        std::string part = folder.substr(start, end - start);
        if (!plainFileName(part)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Only these four dirids are accepted; serviceBinary rewrites 10, 11 and 12.
bool knownDirid(DWORD dirid) {
    return dirid == 10 || dirid == 11 || dirid == 12 || dirid == 17;
}

// Looks first for the section's own [DestinationDirs] line, then DefaultDestDir, else keeps dirid
// 12 with no subfolder. On a failure, dirid may already hold the parsed value.
PlanResult destinationFor(const InfFile& file, const std::string& copySection, DWORD& dirid,
                          std::string& subfolder) {
    dirid = 12;
    subfolder.clear();
    const Line* line = file.line("DestinationDirs", copySection);
    if (line == nullptr) line = file.line("DestinationDirs", "DefaultDestDir");
    if (line == nullptr) return {};
    if (line->fields.empty() || !parseNumber(line->fields[0], dirid) || !knownDirid(dirid)) {
        return fail(ERROR_GENERAL_SYNTAX, "[DestinationDirs] line " + std::to_string(line->number) +
                                              ": the folder must be 10, 11, 12 or 17");
    }
    // The optional second field is the subfolder under the dirid.
    if (line->fields.size() > 1) subfolder = line->fields[1];
    if (!validSubfolder(subfolder)) {
        return fail(ERROR_GENERAL_SYNTAX, "[DestinationDirs] line " + std::to_string(line->number) +
                                              ": invalid subfolder \"" + subfolder + "\"");
    }
    return {};
}

// Adds the files of a CopyFiles line's fields.
PlanResult collectCopyFiles(const InfFile& file, const std::vector<std::string>& names,
                            std::vector<FileCopy>& out) {
    for (const auto& name : names) {
        if (name.empty()) continue;
        // An "@name" entry copies that single file to the DefaultDestDir destination rather than
        // naming a section.
        if (name[0] == '@') {
            FileCopy copy;
            copy.source = copy.destination = name.substr(1);
            if (!plainFileName(copy.source)) {
                return fail(ERROR_GENERAL_SYNTAX, "CopyFiles: invalid file name \"" + name + "\"");
            }
            if (PlanResult r = destinationFor(file, "DefaultDestDir", copy.dirid, copy.subfolder);
                !r.ok()) {
                return r;
            }
            out.push_back(copy);
            continue;
        }
        const Section* section = file.section(name);
        if (section == nullptr) {
            return fail(ERROR_SECTION_NOT_FOUND, "CopyFiles section [" + name + "] is missing");
        }
        // One destination applies to every line of this section.
        DWORD dirid = 12;
        std::string subfolder;
        if (PlanResult r = destinationFor(file, name, dirid, subfolder); !r.ok()) return r;
        for (const auto& line : section->lines) {
            // A copy line has no key; "a = b" is not a file name either.
            std::string destination = line.hasKey ? line.key : line.fields[0];
            // A non-empty second field is the source name, so "new.sys,old.sys" copies old.sys as
            // new.sys.
            std::string source = !line.hasKey && line.fields.size() > 1 && !line.fields[1].empty()
                                     ? line.fields[1]
                                     : destination;
            if (!plainFileName(destination) || !plainFileName(source)) {
                return fail(
                    ERROR_GENERAL_SYNTAX,
                    "[" + name + "] line " + std::to_string(line.number) + ": invalid file name");
            }
            out.push_back(FileCopy{source, destination, dirid, subfolder});
        }
    }
    return {};
}

// Fields are root, subkey, value name, flags, then the values.
PlanResult parseAddRegLine(const Line& line, const std::string& sectionName, RegEntry& out) {
    auto where = "[" + sectionName + "] line " + std::to_string(line.number);
    std::vector<std::string> f = line.fields;
    if (line.hasKey || f.empty()) return fail(ERROR_GENERAL_SYNTAX, where + ": not an AddReg line");
    while (f.size() < 4) f.emplace_back();
    if (sameText(f[0], "HKR")) {
        out.machineRoot = false;
    } else if (sameText(f[0], "HKLM")) {
        out.machineRoot = true;
    } else {
        return fail(ERROR_GENERAL_SYNTAX, where + ": root must be HKR or HKLM");
    }
    out.subkey = f[1];
    out.name = f[2];
    DWORD flags = 0;
    if (!f[3].empty() && !parseNumber(f[3], flags)) {
        return fail(ERROR_GENERAL_SYNTAX, where + ": bad flags \"" + f[3] + "\"");
    }
    std::vector<std::string> values(f.begin() + 4, f.end());
    // With no name and no values, the line only creates the key, and type and data keep their
    // defaults.
    if (out.name.empty() && values.empty()) {
        out.keyOnly = true;
        return {};
    }
    // String types store the text plus one NUL.
    auto text = [](const std::string& s) {
        std::vector<BYTE> bytes(s.begin(), s.end());
        bytes.push_back(0);
        return bytes;
    };
    // flags must equal one of these values exactly, so any extra bit, for example 0x00000002, is
    // refused.
    switch (flags) {
        case 0x00000000:
            out.type = REG_SZ;
            out.data = text(values.empty() ? std::string() : values[0]);
            break;
        case 0x00020000:
            out.type = REG_EXPAND_SZ;
            out.data = text(values.empty() ? std::string() : values[0]);
            break;
        case 0x00010000:
            // Empty values are skipped and one NUL closes the list; with no values the data is a
            // single 0 byte.
            out.type = REG_MULTI_SZ;
            for (const auto& v : values) {
                if (v.empty()) continue;
                out.data.insert(out.data.end(), v.begin(), v.end());
                out.data.push_back(0);
            }
            out.data.push_back(0);
            break;
        case 0x00010001: {
            DWORD number = 0;
            if (values.empty() || !parseNumber(values[0], number)) {
                return fail(ERROR_GENERAL_SYNTAX, where + ": bad DWORD value");
            }
            out.type = REG_DWORD;
            // Stored little-endian: 0x12345678 becomes 78 56 34 12.
            for (int i = 0; i < 4; ++i)
                out.data.push_back(static_cast<BYTE>((number >> (8 * i)) & 0xff));
            break;
        }
        case 0x00000001:
            out.type = REG_BINARY;
            for (const auto& v : values) {
                DWORD byte = 0;
                // Each value is one or two hex digits without a prefix; "0x" is added so
                // parseNumber can read it, so "ff" gives 255.
                std::string hex = "0x" + v;
                if (v.empty() || v.size() > 2 || !parseNumber(hex, byte)) {
                    return fail(ERROR_GENERAL_SYNTAX, where + ": bad binary byte \"" + v + "\"");
                }
                out.data.push_back(static_cast<BYTE>(byte));
            }
            break;
        default:
            return fail(ERROR_GENERAL_SYNTAX, where + ": unsupported flags \"" + f[3] + "\"");
    }
    return {};
}

// Parses every line of each named section; a bad line fails the call, leaving earlier entries in
// out.
PlanResult collectAddReg(const InfFile& file, const std::vector<std::string>& names,
                         std::vector<RegEntry>& out) {
    for (const auto& name : names) {
        if (name.empty()) continue;
        const Section* section = file.section(name);
        if (section == nullptr) {
            return fail(ERROR_SECTION_NOT_FOUND, "AddReg section [" + name + "] is missing");
        }
        for (const auto& line : section->lines) {
            RegEntry entry;
            if (PlanResult r = parseAddRegLine(line, name, entry); !r.ok()) return r;
            out.push_back(std::move(entry));
        }
    }
    return {};
}

// The fields of every "key = ..." line of the section (CopyFiles, AddReg may appear twice).
std::vector<std::string> directiveFields(const Section* section, const char* key) {
    // Values from repeated directives are concatenated in order: "CopyFiles = A, B" then
    // "CopyFiles = C" give A, B, C. A null section gives an empty list.
    std::vector<std::string> out;
    if (section == nullptr) return out;
    for (const auto& line : section->lines) {
        if (line.hasKey && sameText(line.key, key)) {
            out.insert(out.end(), line.fields.begin(), line.fields.end());
        }
    }
    if (out.size() > kMaxSectionsFollowed) out.resize(kMaxSectionsFollowed);
    return out;
}

// Only a leading %10%, %11% or %12% is rewritten: "%12%\foo.sys" becomes
// "\SystemRoot\System32\drivers\foo.sys". Any other text is returned unchanged.
std::string serviceBinary(const std::string& text) {
    struct Folder {
        const char* dirid;
        const char* path;
    };
    static const Folder folders[] = {{"%10%", "\\SystemRoot"},
                                     {"%11%", "\\SystemRoot\\System32"},
                                     {"%12%", "\\SystemRoot\\System32\\drivers"}};
    for (const auto& folder : folders) {
        std::string prefix = folder.dirid;
        if (text.compare(0, prefix.size(), prefix) == 0)
            return folder.path + text.substr(prefix.size());
    }
    return text;
}

// AddService fields are service name, flags, install section and an optional event-log section.
PlanResult planService(const InfFile& file, const Line& line, const std::string& where,
                       ServicePlan& out) {
    if (line.fields.size() < 3 || line.fields[0].empty() || line.fields[2].empty()) {
        return fail(ERROR_BAD_SERVICE_INSTALLSECT,
                    where + ": AddService needs name, flags and section");
    }
    out.name = line.fields[0];
    if (!line.fields[1].empty() && !parseNumber(line.fields[1], out.flags)) {
        return fail(ERROR_BAD_SERVICE_INSTALLSECT, where + ": bad AddService flags");
    }
    const Section* section = file.section(line.fields[2]);
    if (section == nullptr) {
        return fail(ERROR_SECTION_NOT_FOUND, "service section [" + line.fields[2] + "] is missing");
    }
    // Reads a numeric key from the service section; an optional key that is absent leaves target
    // as it was.
    auto number = [&](const char* key, DWORD& target, bool required) -> PlanResult {
        std::optional<std::string> text = file.value(section->name, key);
        if (!text) {
            if (!required) return {};
            return fail(ERROR_BAD_SERVICE_INSTALLSECT,
                        "[" + section->name + "]: " + key + " is missing");
        }
        if (!parseNumber(*text, target)) {
            return fail(ERROR_BAD_SERVICE_INSTALLSECT,
                        "[" + section->name + "]: bad " + key + " \"" + *text + "\"");
        }
        return {};
    };
    if (PlanResult r = number("ServiceType", out.type, true); !r.ok()) return r;
    if (PlanResult r = number("StartType", out.start, true); !r.ok()) return r;
    if (PlanResult r = number("ErrorControl", out.errorControl, true); !r.ok()) return r;
    std::optional<std::string> binary = file.value(section->name, "ServiceBinary");
    if (!binary || binary->empty()) {
        return fail(ERROR_BAD_SERVICE_INSTALLSECT,
                    "[" + section->name + "]: ServiceBinary is missing");
    }
    out.binary = serviceBinary(*binary);
    // The display name defaults to the service name.
    out.displayName = file.value(section->name, "DisplayName").value_or(out.name);
    if (line.fields.size() > 3 && !line.fields[3].empty()) {
        const Section* log = file.section(line.fields[3]);
        if (log == nullptr) {
            return fail(ERROR_SECTION_NOT_FOUND,
                        "event-log section [" + line.fields[3] + "] is missing");
        }
        // Only the event-log section's AddReg directives are read, into eventLogRegs.
        out.eventLog = true;
        if (PlanResult r = collectAddReg(file, directiveFields(log, "AddReg"), out.eventLogRegs);
            !r.ok()) {
            return r;
        }
    }
    return {};
}

// The first field of a Manufacturer line names the models section, which is then decorated; the
// line's key is not used.
const Section* modelsSection(const InfFile& file, const Line& manufacturer) {
    if (manufacturer.fields.empty() || manufacturer.fields[0].empty()) return nullptr;
    return decorated(file, manufacturer.fields[0], nullptr);
}

}  // namespace

// Accepts only the 38-character braced form, with hex digits in either case. Data4 takes group
// four's two bytes, then group five's six bytes, high byte first, so group four "ABCD" gives
// Data4[0] = 0xAB and Data4[1] = 0xCD.
bool parseGuid(const std::string& text, GUID& out) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
    static const int groups[] = {8, 4, 4, 4, 12};
    std::size_t pos = 1;
    std::vector<unsigned long long> values;
    for (int g = 0; g < 5; ++g) {
        unsigned long long value = 0;
        for (int i = 0; i < groups[g]; ++i) {
            int digit = hexDigit(text[pos++]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        values.push_back(value);
        if (g < 4 && text[pos++] != '-') return false;
    }
    out.Data1 = static_cast<DWORD>(values[0]);
    out.Data2 = static_cast<WORD>(values[1]);
    out.Data3 = static_cast<WORD>(values[2]);
    out.Data4[0] = static_cast<BYTE>(values[3] >> 8);
    out.Data4[1] = static_cast<BYTE>(values[3] & 0xff);
    for (int i = 0; i < 6; ++i) {
        out.Data4[2 + i] = static_cast<BYTE>((values[4] >> (8 * (5 - i))) & 0xff);
    }
    return true;
}

// Writes upper-case hex, so a lower-case GUID read by parseGuid comes back upper-case; 38
// characters plus NUL fit the 40-byte buffer.
std::string guidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// Class must be non-empty and ClassGuid must parse. regs is cleared first so out holds only this
// file's entries, and ClassInstall32 is optional.
PlanResult planClass(const InfFile& file, ClassPlan& out) {
    std::optional<std::string> name = file.value("Version", "Class");
    std::optional<std::string> guid = file.value("Version", "ClassGuid");
    if (!name || name->empty() || !guid || !parseGuid(*guid, out.guid)) {
        return fail(ERROR_NO_ASSOCIATED_CLASS, "[Version] needs Class and a valid ClassGuid");
    }
    out.name = *name;
    out.guidText = guidText(out.guid);
    out.regs.clear();
    if (const Section* install = decorated(file, "ClassInstall32", nullptr)) {
        return collectAddReg(file, directiveFields(install, "AddReg"), out.regs);
    }
    return {};
}

// Field 0 of a model line is its install section, so ids are matched from field 1 on, using
// sameText.
bool listsId(const InfFile& file, const std::string& id) {
    const Section* manufacturers = file.section("Manufacturer");
    if (manufacturers == nullptr) return false;
    for (const auto& manufacturer : manufacturers->lines) {
        const Section* models = modelsSection(file, manufacturer);
        if (models == nullptr) continue;
        for (const auto& model : models->lines) {
            for (std::size_t i = 1; i < model.fields.size(); ++i) {
                if (!model.fields[i].empty() && sameText(model.fields[i], id)) return true;
            }
        }
    }
    return false;
}

// deviceIds order decides the match: an earlier id beats any later one, whatever the model order.
// Within one id, the first manufacturer and first model line win. With ids {"A","B"}, a later line
// listing A beats an earlier line listing only B.
PlanResult planDriver(const InfFile& file, const std::vector<std::string>& deviceIds,
                      DriverPlan& out) {
    const Section* manufacturers = file.section("Manufacturer");
    if (manufacturers == nullptr) {
        return fail(ERROR_SECTION_NOT_FOUND, "[Manufacturer] is missing");
    }
    const Line* chosen = nullptr;
    std::string matched;
    for (const auto& id : deviceIds) {
        if (id.empty()) continue;
        for (const auto& manufacturer : manufacturers->lines) {
            const Section* models = modelsSection(file, manufacturer);
            if (models == nullptr) continue;
            for (const auto& model : models->lines) {
                for (std::size_t i = 1; i < model.fields.size() && chosen == nullptr; ++i) {
                    if (sameText(model.fields[i], id)) {
                        chosen = &model;
                        matched = id;
                    }
                }
                if (chosen != nullptr) break;
            }
            if (chosen != nullptr) break;
        }
        if (chosen != nullptr) break;
    }
    if (chosen == nullptr) {
        return fail(ERROR_NO_DRIVER_SELECTED, "no model of the INF lists the device's ids");
    }
    // Resets out so nothing from a previous plan remains.
    out = DriverPlan{};
    out.description = chosen->hasKey ? chosen->key : std::string();
    // The matched id is stored in ASCII lower case.
    out.matchingId = lowerText(matched);
    if (chosen->fields.empty() || chosen->fields[0].empty()) {
        return fail(ERROR_GENERAL_SYNTAX,
                    "model line " + std::to_string(chosen->number) + " names no install section");
    }
    // installSection receives the decorated name, which also names the .CoInstallers and .Services
    // sections below, so [X.NT] leads to [X.NT.Services].
    const Section* install = decorated(file, chosen->fields[0], &out.installSection);
    if (install == nullptr) {
        return fail(ERROR_SECTION_NOT_FOUND,
                    "install section [" + chosen->fields[0] + "] is missing");
    }
    // Provider is empty when absent; DriverVer's first two fields are read as date and version.
    out.provider = file.value("Version", "Provider").value_or("");
    if (const Line* version = file.line("Version", "DriverVer")) {
        if (!version->fields.empty()) out.driverDate = version->fields[0];
        if (version->fields.size() > 1) out.driverVersion = version->fields[1];
    }
    if (PlanResult r = collectCopyFiles(file, directiveFields(install, "CopyFiles"), out.files);
        !r.ok()) {
        return r;
    }
    if (PlanResult r = collectAddReg(file, directiveFields(install, "AddReg"), out.driverRegs);
        !r.ok()) {
        return r;
    }
    // Co-installer files and registry entries are added to the same lists as the main install
    // section's.
    if (const Section* coInstallers = file.section(out.installSection + ".CoInstallers")) {
        if (PlanResult r =
                collectCopyFiles(file, directiveFields(coInstallers, "CopyFiles"), out.files);
            !r.ok()) {
            return r;
        }
        if (PlanResult r =
                collectAddReg(file, directiveFields(coInstallers, "AddReg"), out.driverRegs);
            !r.ok()) {
            return r;
        }
    }
    if (const Section* services = file.section(out.installSection + ".Services")) {
        // Lines other than AddService are skipped. Every AddService line is checked by
        // planService, so a bad one fails the plan even if it would not be kept.
        for (const auto& line : services->lines) {
            if (!line.hasKey || !sameText(line.key, "AddService")) continue;
            ServicePlan service;
            std::string where = "[" + services->name + "] line " + std::to_string(line.number);
            if (PlanResult r = planService(file, line, where, service); !r.ok()) return r;
            // The service that drives the device; others are not installed here.
            if ((service.flags & kAssociatedService) != 0 && !out.hasService) {
                out.service = std::move(service);
                out.hasService = true;
            }
        }
    }
    return {};
}

}  // namespace tarnwick::win32::inf
