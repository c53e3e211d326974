// What the tests of install share in both builds: the texts of its dialogue, the places it
// writes, readers and writers of values under HKEY_LOCAL_MACHINE, and install run in the test's
// own process.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HardwareIds.h"
#include "Installer.h"

namespace tarnwick::installer::testing {

// The dialogue's texts, as the program prints them.
inline const std::string kHeader = "Installing Tarnwick Mirren Device Driver Version 5.4.0\n";
// The three progress lines that RemovePnpDriver prints, in order.
inline const std::string kPass1Steps =
    "Removing the mirren service...\n"
    "Removing the Corvane PnP components...\n"
    "Removing registry entries...\n";
// The prompts run together without newlines because the answers come from an input stream that is
// never echoed to the output.
inline const std::string kDefaultPrompts =
    "Maximum number of PCI/cPCI hardware modules (default 16): "
    "Physical buffer size (default 32768): "
    "Application buffer size (default 10240): "
    "Machine ID, in hex (default 1): "
    "Do initial reset (default 1): "
    "History enable (default 0): "
    "Configure advanced parameters (n)? ";
// Matches the defaults in kDefaultPrompts and in scripted(): 32768, 10240, machine ID 1 and
// history 0.
inline const std::string kDefaultSummary =
    "Configuring Mirren driver:\n"
    "    Phys buf size 32768\n"
    "    App buf size 10240\n"
    "    Machine ID 1\n"
    "        History disabled\n";
inline const std::string kLoadPrompt = "Load driver with no devices present? (y or n, default n): ";
inline const std::string kMemoryQuestion =
    "\nWhen using Mirren PCI hardware modules, a system memory adjustment\n"
    "may be required in order to properly access the modules.\n"
    "For a small number of modules this is often not required,\n"
    "but many factors, including other devices that are or will\n"
    "be in the system, affect this. After this adjustment is\n"
    "made, the system must be rebooted.\n"
    "Do you wish to perform this adjustment? (default n): ";
inline const std::string kMegabytesPrompt = "Enter the number of MB of memory in the system[32]? ";
// The numbers are the alreadyOpt values that AdjustSystemPages takes. 1 keeps a nonzero
// SystemPages, 3 adds to it, and any other value replaces it with one derived from the megabytes.
inline const std::string kChoicePrompt =
    "A memory adjustment may have already been performed by\n"
    "another program. If this is the case,\n"
    "do you wish to (1) skip adjusting,\n"
    "               (2) replace adjustment, or\n"
    "               (3) add to the adjustment\n"
    "? ";
inline const std::string kInstalling = "Installing Plug and Play driver.\n";
inline const std::string kInstalled = "The Plug and Play driver was successfully installed.\n";
inline const std::string kRebootLines =
    "You must reboot the system for the memory\n"
    "configuration changes to take effect.\n";
inline const std::string kRestartPrompt =
    "A reboot is recommended. Do you wish to reboot now [n]? ";
inline const std::string kRestartNeeded =
    "For the memory adjustments to take effect, the system must be rebooted.\n";
inline const std::string kInstallError =
    "An error occurred during driver installation/configuration.\n";
inline const std::string kRemovalError = "An error occurred during driver removal.\n";
// Lists the options in the order that scripted() fills them.
inline const std::string kUsage =
    "Usage: install [-r] [-d working_directory] [-c config_options]\n"
    "config_options for installation:\n"
    "  reserved reserved reserved\n"
    "  max_pci_modules phybufsize appbufsize reserved\n"
    "  machine_id do_reset hist_enable dhsize num_hists_phy num_hists_apl\n"
    "  hist_phy_admin_only num_I2O_frames fc_interval\n"
    "  mem_drv_alloc_min mem_drv_alloc_quanta reserved test1 test2 test3\n"
    "  (module_id mod_num) ... auto_start do_adj already_opt\n"
    "  meg_in_system reserved do_reboot\n"
    "config_options for removal:\n"
    "  do_reboot\n";

// Paths relative to HKEY_LOCAL_MACHINE, under which every helper below opens them.
inline const std::string kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\mirren";
inline const std::string kParameters = kServiceKey + "\\Parameters";
inline const std::string kMemoryKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
inline const std::string kEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Class keys named by the GUIDs from HardwareIds.h; removal deletes B whole but only the matching
// subkeys of A.
inline const std::string kClassA =
    std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kSharedClassGuid;
inline const std::string kClassB =
    std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kBoardsClassGuid;

// What a run of install printed, and its exit code.
struct Transcript {
    // Stays -1 until RunInstaller has returned a code.
    int code = -1;
    std::string out;
    std::string err;
};

// install in this process, with `answers` as its standard input.
inline Transcript run(const std::vector<std::string>& args, const std::string& answers = "") {
    // Each run gets its own streams, so nothing carries over between runs; once answers is used
    // up, every further read meets end of input.
    std::istringstream in(answers);
    std::ostringstream out, err;
    Transcript t;
    // RunInstaller takes these streams in place of the std::cin, std::cout and std::cerr that main
    // passes.
    t.code = RunInstaller(args, in, out, err);
    t.out = out.str();
    t.err = err.str();
    return t;
}

// n newlines: n empty answers.
inline std::string empties(int n) {
    // Each newline is one empty answer; empties(3) gives "\n\n\n".
    return std::string(static_cast<std::size_t>(n), '\n');
}

// A scripted installation's options: all parameters given, no reservations.
inline std::vector<std::string> scripted(const std::string& autoStart, const std::string& doAdj,
                                         const std::string& alreadyOpt,
                                         const std::string& megabytes, const std::string& doReboot,
                                         const std::string& maxPci = "16") {
    // Thirty-one strings: "-c" and thirty values in the usage text's order, with two zeros in the
    // (module_id mod_num) place. The defaults match kDefaultSummary, and the last six slots are
    // auto_start, do_adj, already_opt, meg_in_system, a reserved 0 and do_reboot.
    return {"-c", "0",       "0", "0", maxPci,    "32768", "10240",    "0",       "1",   "1",
            "0",  "1024000", "0", "0", "1",       "16",    "250",      "152",     "128", "0",
            "0",  "0",       "0", "0", autoStart, doAdj,   alreadyOpt, megabytes, "0",   doReboot};
}

// Reads at most four bytes. A longer value fails, and like a missing key, a missing value or
// another type, gives nullopt.
inline std::optional<DWORD> dword(const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}
// Accepts any type up to 4096 bytes; a larger value fails the query and gives nullopt. The vector
// is cut to the size actually read.
inline std::optional<std::vector<BYTE>> binary(const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
}
// Not type-checked: any value's bytes are taken as text up to the first NUL.
inline std::optional<std::string> text(const std::string& key, const char* name) {
    auto data = binary(key, name);
    if (!data) return std::nullopt;
    std::string s(data->begin(), data->end());
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}
// Opening with read access is the test, so a key that exists but denies reading counts as missing.
inline bool keyExists(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(k);
    return true;
}
// Creates the key when missing. A failed ASSERT_EQ returns from this helper only, so the calling
// test goes on unless it checks HasFatalFailure.
inline void setDword(const std::string& key, const char* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
        ERROR_SUCCESS);
    RegCloseKey(k);
}
inline void setText(const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size includes the terminating NUL.
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

}  // namespace tarnwick::installer::testing
