// Helpers of the configuration service library's tests: a store per test with the host's roots,
// the trace of the library, the driver face reset, machines and board maps built in code, and
// registry reads that show a tree as text.
#pragma once

#include <gtest/gtest.h>
#include <tarnwick_store.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "hardware/Description.h"
#include "mirrdlld/DriverSide.h"
#include "mtcore/MT_SrvDataDef.h"

namespace srvtest {

inline constexpr const char* kConfiguration = "SOFTWARE\\Vazivuvovi\\MTC\\Configuration";
inline constexpr const char* kTelephony = "SOFTWARE\\Vazivuvovi\\Telephony";
inline constexpr const char* kReady = "SOFTWARE\\Vazivuvovi\\Telephony\\Ready\\Boards";
inline constexpr const char* kActive = "SOFTWARE\\Vazivuvovi\\Telephony\\Active\\Boards";
inline constexpr const char* kParameters =
    "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters";

// --- registry ---------------------------------------------------------------------------------

inline bool createKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

inline bool setValue(const std::string& path, const char* name, DWORD type, const void* data,
                     DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const bool ok =
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

inline bool setDword(const std::string& path, const char* name, DWORD value) {
    return setValue(path, name, REG_DWORD, &value, sizeof value);
}

inline bool setText(const std::string& path, const char* name, const std::string& text) {
    return setValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

inline bool keyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

inline bool deleteValue(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool ok = RegDeleteValueA(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

inline bool deleteTree(const std::string& path) {
    return RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

// The value as text: DWORDs in decimal, strings as they are (up to the NUL), others as
// "<type N, M bytes>"; "-" when absent.
std::string value(const std::string& path, const char* name);

// The whole tree below path (path itself excluded) as lines "relative\path: name=value ...",
// keys in enumeration order, values in creation order; a key without values ends in ":".
std::string tree(const std::string& path);

// The board keys of the configuration root as "name=BoardLogicalID" in ascending number,
// separated by spaces, e.g. "0=1 1=3".
std::string boardKeys();

// Sets every DWORD value called name below path (path included) to value.
void setAll(const std::string& path, const char* name, DWORD value);
// Counts the DWORD values called name below path (path included) that hold value, and all of
// them.
std::pair<int, int> countValues(const std::string& path, const char* name, DWORD value);

// The host's roots, as its installation leaves them; with "MtcServiceActive" when active.
void createHostRoots(bool serviceActive);

// The host's service ("mirrservice") installed, in the given state (SERVICE_STOPPED ...).
void installHostService(DWORD state);

// --- machines and maps ------------------------------------------------------------------------

// A module with the given trunks' channel counts (E1 up to 31, else ANALOG), numbered from 1.
hw::Module module(uint32_t number, const std::string& serial,
                  std::initializer_list<uint32_t> channels, std::vector<hw::Feature> features = {});
hw::Feature switchFeature(const std::string& key, int32_t value);

// A board of the host's map.
MTCore::MT_SrvHwInfoElem board(int32_t logicalId, const std::string& serial,
                               std::vector<uint32_t> ports);
MTCore::HwInfoMap boardMap(std::initializer_list<MTCore::MT_SrvHwInfoElem> boards);

// Writes a board key as the update would have (with span keys), for layouts of tests.
void writeBoardKey(int index, int logicalId, const std::string& serial,
                   const std::vector<uint32_t>& ports);

// Names the cases of a parameterised test after the `name` of their row.
struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
inline constexpr CaseName caseName{};

// Rows of a table print as their name in test output.
#define SRVTEST_PRINTS_NAME(Row)                                       \
    [[maybe_unused]] void PrintTo(const Row& row, std::ostream* out) { \
        *out << row.name;                                              \
    }

// --- fixture ----------------------------------------------------------------------------------

// A store of its own, the driver face reset (and checked for open sessions at the end), the
// library's trace written to a file of the test.
class ServiceTest : public tarnwick::testing::StoreTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Everything the library traced so far.
    std::string trace() const;
    // How many trace lines contain the fragment.
    int traced(const std::string& fragment) const;
    // Forgets the trace so far.
    void clearTrace() const;

    vell::DriverSide& driver = vell::DriverSide::instance();

  private:
    std::string m_tracePath;
};

}  // namespace srvtest
