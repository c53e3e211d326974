/*
 * Registry helpers for the service tests: they read, dump, set and count values under
 * HKEY_LOCAL_MACHINE, lay out the host's roots and board keys, and build the hardware descriptions
 * and board maps handed to the code under test. Every read renders a value as text, so tests
 * compare plain strings: a 4-byte REG_DWORD as its number, REG_SZ up to its first NUL, any other
 * kind as a type and size tag, and "-" for a key or value that cannot be read. ServiceTest::SetUp
 * points TARNWICK_DEBUG_OUTPUT at a per-test trace file that traced() counts lines in. TearDown
 * clears armed faults and checks that no driver session is left open.
 */
#include "ServiceTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace srvtest {

namespace {

// Opens a path under HKEY_LOCAL_MACHINE for reading and writing. On failure key stays null, and
// every caller checks that before use. Copying is deleted so the handle is closed exactly once.
struct OpenKey {
    HKEY key = nullptr;
    explicit OpenKey(const std::string& path) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
            ERROR_SUCCESS) {
            key = nullptr;
        }
    }
    ~OpenKey() {
        if (key != nullptr) RegCloseKey(key);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
};

// Enumerates by index until the call fails, so any error ends the list, not only running out of
// subkeys; a name of 300 characters or more also ends it. The name is built from the returned
// length.
std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[300];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return names;
        }
        names.emplace_back(name, length);
    }
}

// A 4-byte REG_DWORD holding 2 gives "2". A REG_BINARY of the same four bytes, or a REG_DWORD of
// another size, gives the type and size tag instead, so tests can tell the kinds apart.
std::string valueText(DWORD type, const std::vector<BYTE>& data) {
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        return std::to_string(v);
    }
    if (type == REG_SZ) {
        std::string text(data.begin(), data.end());
        // strlen stops at the first NUL, so the stored terminator is dropped; a REG_SZ of one zero
        // byte gives "".
        return text.substr(0, std::strlen(text.c_str()));
    }
    return "<type " + std::to_string(type) + ", " + std::to_string(data.size()) + " bytes>";
}

// Prints every key below path, depth-first in enumeration order, as its relative path, a colon and
// its values; the root itself prints no line. A key without values prints only "path:". Values are
// read into 1024 bytes, and a larger one ends that key's value list.
void dump(const std::string& path, const std::string& relative, std::ostringstream& out) {
    OpenKey key(path);
    if (key.key == nullptr) return;
    if (!relative.empty()) {
        out << relative << ":";
        for (DWORD i = 0;; ++i) {
            char name[300];
            DWORD length = sizeof name;
            DWORD type = 0;
            BYTE data[1024];
            DWORD size = sizeof data;
            if (RegEnumValueA(key.key, i, name, &length, nullptr, &type, data, &size) !=
                ERROR_SUCCESS) {
                break;
            }
            out << " " << name << "=" << valueText(type, std::vector<BYTE>(data, data + size));
        }
        out << "\n";
    }
    for (const std::string& name : subkeys(key.key)) {
        dump(path + "\\" + name, relative.empty() ? name : relative + "\\" + name, out);
    }
}

// Visits a key before its subkeys. A key that cannot be opened is skipped together with its whole
// subtree.
void walk(const std::string& path, const char* name,
          const std::function<void(const std::string&, HKEY)>& visit) {
    OpenKey key(path);
    if (key.key == nullptr) return;
    visit(path, key.key);
    for (const std::string& child : subkeys(key.key)) walk(path + "\\" + child, name, visit);
}

}  // namespace

// Returns "-" when the key or value cannot be read, including a value longer than 1024 bytes.
std::string value(const std::string& path, const char* name) {
    OpenKey key(path);
    if (key.key == nullptr) return "-";
    DWORD type = 0;
    std::vector<BYTE> data(1024);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(key.key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return "-";
    }
    // Cuts the buffer to the size actually read, so valueText sees the real length.
    data.resize(size);
    return valueText(type, data);
}

std::string tree(const std::string& path) {
    std::ostringstream out;
    dump(path, "", out);
    return out.str();
}

// Lists the configuration root's subkeys in numeric order as "name=BoardLogicalID". Names that are
// not plain decimal get -1 and sort first, and ties are ordered by name. Example: Settings, 0, 01
// and 1 give "Settings=- 0=1 01=- 1=2", because "01" and "1" both parse as 1 and "01" sorts first
// by name.
std::string boardKeys() {
    OpenKey root(kConfiguration);
    if (root.key == nullptr) return "-";
    std::vector<std::pair<long, std::string>> keys;
    for (const std::string& name : subkeys(root.key)) {
        char* end = nullptr;
        const long number = std::strtol(name.c_str(), &end, 10);
        keys.emplace_back(*end == '\0' && !name.empty() ? number : -1, name);
    }
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto& [number, name] : keys) {
        if (!out.empty()) out += " ";
        out += name + "=" + value(std::string(kConfiguration) + "\\" + name, "BoardLogicalID");
    }
    return out;
}

// Writes newValue only where the value exists as a REG_DWORD. Values of other kinds and keys
// without it are left alone, and write errors are ignored.
void setAll(const std::string& path, const char* name, DWORD newValue) {
    walk(path, name, [&](const std::string&, HKEY key) {
        DWORD type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
            type == REG_DWORD) {
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&newValue),
                           sizeof newValue);
        }
    });
}

// Returns {matching, all}. all counts REG_DWORD values with this name across the subtree, root
// included, and matching counts those equal to wanted; (2, 2) means two such values exist and both
// hold wanted.
std::pair<int, int> countValues(const std::string& path, const char* name, DWORD wanted) {
    int matching = 0;
    int all = 0;
    walk(path, name, [&](const std::string&, HKEY key) {
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD) {
            ++all;
            if (data == wanted) ++matching;
        }
    });
    return {matching, all};
}

// ASSERT_* in a void helper returns only from the helper, so the caller continues after a fatal
// failure unless it checks for one.
void createHostRoots(bool serviceActive) {
    ASSERT_TRUE(createKey(kConfiguration));
    ASSERT_TRUE(createKey(kReady));
    ASSERT_TRUE(createKey(kActive));
    if (serviceActive) {
        ASSERT_TRUE(setDword(kConfiguration, "MtcServiceActive", 1));
    }
}

// The manager handle is closed before the service handle is asserted, so it is not left open when
// creation fails.
void installHostService(DWORD state) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service =
        CreateServiceA(manager, "mirrservice", "mirrservice", SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       "mirrservice.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    CloseServiceHandle(manager);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    ASSERT_EQ(TarnwickStore_SetServiceState("mirrservice", state), ERROR_SUCCESS);
}

// Trunks are numbered from 1 in channel order. A count of up to 31 makes an E1 trunk with
// talSpanType 5; anything larger makes an ANALOG trunk with type 1. For example, {1, 2} gives
// trunks 1 and 2, both E1.
hw::Module module(uint32_t number, const std::string& serial,
                  std::initializer_list<uint32_t> channels, std::vector<hw::Feature> features) {
    hw::Module m;
    m.number = number;
    m.serialNumber = serial;
    m.product = "Module " + std::to_string(number);
    m.features = std::move(features);
    uint32_t span = 1;
    for (uint32_t count : channels) {
        hw::Trunk trunk;
        trunk.number = span++;
        trunk.type = count <= 31 ? "E1" : "ANALOG";
        trunk.talSpanType = count <= 31 ? 5 : 1;  // the defaults, so the machine writes as JSON
        trunk.channels = count;
        m.trunks.push_back(trunk);
    }
    return m;
}

hw::Feature switchFeature(const std::string& key, int32_t setting) {
    return hw::Feature{key, hw::FeatureType::Switch, setting, {}};
}

// noOfSpans follows the port list, so board(2, "22", {}) has no spans at all.
MTCore::MT_SrvHwInfoElem board(int32_t logicalId, const std::string& serial,
                               std::vector<uint32_t> ports) {
    MTCore::MT_SrvHwInfoElem element;
    element.logicalID = logicalId;
    element.boardDescription = "Board " + std::to_string(logicalId);
    element.noOfSpans = static_cast<uint32_t>(ports.size());
    element.portsPerSpan = std::move(ports);
    element.serialNo = serial;
    element.boardEnabled = true;
    return element;
}

// Keyed by logicalID; emplace keeps the first element of a repeated id and drops later ones.
MTCore::HwInfoMap boardMap(std::initializer_list<MTCore::MT_SrvHwInfoElem> boards) {
    MTCore::HwInfoMap map;
    for (const auto& element : boards) map.emplace(element.logicalID, element);
    return map;
}

// NetworkInterfaceNumber is set to the span count, and span keys are named 1 to n, each with
// Active 1. For example, writeBoardKey(0, 3, "900", {1}) writes key 0 with a single span key "1".
void writeBoardKey(int index, int logicalId, const std::string& serial,
                   const std::vector<uint32_t>& ports) {
    const std::string key = std::string(kConfiguration) + "\\" + std::to_string(index);
    ASSERT_TRUE(setDword(key, "BoardLogicalID", static_cast<DWORD>(logicalId)));
    ASSERT_TRUE(setDword(key, "BoardState", 1));
    ASSERT_TRUE(setDword(key, "NetworkInterfaceNumber", static_cast<DWORD>(ports.size())));
    ASSERT_TRUE(setText(key, "SerialNumber", serial));
    for (std::size_t s = 0; s < ports.size(); ++s) {
        const std::string span = key + "\\" + std::to_string(s + 1);
        ASSERT_TRUE(setDword(span, "Active", 1));
        ASSERT_TRUE(setDword(span, "NumberOfPorts", ports[s]));
    }
}

void ServiceTest::SetUp() {
    StoreTest::SetUp();
    m_tracePath = dir().file("trace.txt");
    ::setenv("TARNWICK_DEBUG_OUTPUT", ("file:" + m_tracePath).c_str(), 1);
    driver.reset();
    TarnwickFault_Clear();
}

void ServiceTest::TearDown() {
    TarnwickFault_Clear();
    driver.failQueries(0, 0);
    EXPECT_EQ(driver.openSessions(), 0u) << "every attached session is detached";
    driver.reset();
    ::unsetenv("TARNWICK_DEBUG_OUTPUT");
    StoreTest::TearDown();
}

std::string ServiceTest::trace() const {
    return tarnwick::testing::readFile(m_tracePath);
}

// Counts lines, not occurrences: a fragment that appears twice on one line counts once.
int ServiceTest::traced(const std::string& fragment) const {
    std::istringstream in(trace());
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

void ServiceTest::clearTrace() const {
    // The temporary stream truncates the file when it is opened and closes it at the end of the
    // statement.
    std::ofstream(m_tracePath, std::ios::trunc);
}

}  // namespace srvtest
