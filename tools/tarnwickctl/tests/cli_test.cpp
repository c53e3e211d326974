// tarnwickctl as an administrator uses it: the built program run against a temporary store.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::RunResult;
using tarnwick::testing::StoreTest;
using tarnwick::testing::writeFile;

// Path of the built tarnwickctl, provided to the test build as the TARNWICKCTL_PATH macro.
const std::string kCtl = TARNWICKCTL_PATH;
// kSuccess is reg.exe's stdout line after a successful delete, export or import; kNotFound is its
// stderr line for a missing key or value.
const std::string kSuccess = "The operation completed successfully.\n";
const std::string kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

// Runs tarnwickctl as a child process on the fixture's store. Results are read back through this
// process's own registry calls, which the tests expect to reach that same store.
class CliTest : public StoreTest {
  protected:
    // Each run gets TARNWICK_SYSTEM_DB set to the fixture's store path. input is fed to standard
    // input, so "n\n", "y\n" or nothing answers the overwrite and delete prompts.
    RunResult ctl(const std::vector<std::string>& args, const std::string& input = "") {
        return tarnwick::testing::runProgram(kCtl, args, {{"TARNWICK_SYSTEM_DB", storePath()}},
                                             input);
    }
    // Runs a command that must succeed.
    std::string ok(const std::vector<std::string>& args) {
        // Success means exit code 0 and nothing at all on stderr; the output is returned for exact
        // comparison.
        RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    // Reads a REG_DWORD below HKLM into a 4-byte buffer. 0xdeadbeef comes back when the key cannot
    // be opened, and the tests also expect it once the value is gone, as after "v"=- in
    // ImportIsAllOrNothing.
    static DWORD dword(const char* key, const char* value) {
        HKEY k = nullptr;
        DWORD data = 0xdeadbeef, size = sizeof data;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            RegQueryValueExA(k, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
            RegCloseKey(k);
        }
        return data;
    }
    static bool exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    // Every key below HKLM\path with its values, one line per value (path, name, type, data in
    // hexadecimal) and one per key without values, in enumeration order.
    static std::vector<std::string> snapshot(const std::string& path) {
        std::vector<std::string> lines;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return {"(missing " + path + ")"};
        }
        // The 300-byte name buffer holds the 255-byte names used below. A value whose name or data
        // does not fit makes RegEnumValueA fail, and the listing of that key's values ends there.
        char name[300];
        BYTE data[512];
        bool anyValue = false;
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) !=
                ERROR_SUCCESS) {
                break;
            }
            // Built from the returned length, so names holding any byte, control characters
            // included, are compared in full. Example: a DWORD 1 named Committed below SOFTWARE\T
            // gives "SOFTWARE\T|Committed|4|01000000".
            std::string line =
                path + "|" + std::string(name, nameSize) + "|" + std::to_string(type) + "|";
            for (DWORD b = 0; b < dataSize; ++b) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", data[b]);
                line += hex;
            }
            lines.push_back(line);
            anyValue = true;
        }
        // A key without values still gets a line, so empty keys count in comparisons and in line
        // counts.
        if (!anyValue) lines.push_back(path);
        // Child names are gathered and the key closed before recursing, so only one handle is open
        // at a time however deep the tree is.
        std::vector<std::string> children;
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            children.emplace_back(name, size);
        }
        RegCloseKey(key);
        for (const auto& child : children) {
            auto below = snapshot(path + "\\" + child);
            lines.insert(lines.end(), below.begin(), below.end());
        }
        return lines;
    }
    // Leaves SOFTWARE\Tarnwick with Count = 50 (shown as 0x32), Name = "Alpha" and two empty
    // subkeys. Spans is added before Boards, yet the query below expects Boards listed first.
    void addSample() {
        ok({"reg", "add", "HKLM\\SOFTWARE\\Tarnwick", "/v", "Count", "/t", "REG_DWORD", "/d", "50",
            "/f"});
        ok({"reg", "add", "HKLM\\SOFTWARE\\Tarnwick", "/v", "Name", "/d", "Alpha", "/f"});
        ok({"reg", "add", "HKLM\\SOFTWARE\\Tarnwick\\Spans"});
        ok({"reg", "add", "HKLM\\SOFTWARE\\Tarnwick\\Boards"});
    }
};

TEST_F(CliTest, QueryPrintsRegExeLayout) {
    addSample();
    // The root is printed in full while the rest of the path keeps the case it was typed in. The
    // subkeys follow the values as bare paths.
    EXPECT_EQ(ok({"reg", "query", "hklm\\software\\tarnwick"}),
              "\n"
              "HKEY_LOCAL_MACHINE\\software\\tarnwick\n"
              "    Count    REG_DWORD    0x32\n"
              "    Name    REG_SZ    Alpha\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\software\\tarnwick\\Boards\n"
              "HKEY_LOCAL_MACHINE\\software\\tarnwick\\Spans\n");
    // The value name matches in any case but prints as stored, "Count".
    EXPECT_EQ(ok({"reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick", "/v", "COUNT"}),
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\n    Count    REG_DWORD    0x32\n\n");
    // A key without a default value shows "(value not set)" for /ve.
    EXPECT_EQ(ok({"reg", "query", "HKLM\\SOFTWARE\\Tarnwick", "/ve"}),
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\n"
              "    (Default)    REG_SZ    (value not set)\n\n");
    ok({"reg", "add", "HKLM\\SOFTWARE\\Tarnwick\\Spans", "/v", "Count", "/t", "REG_DWORD", "/d",
        "0x10", "/f"});
    // With /s each key gets its own block, even Boards without values. The 0x10 given in
    // hexadecimal prints back as 0x10.
    EXPECT_EQ(ok({"reg", "query", "HKLM\\SOFTWARE\\Tarnwick", "/s"}),
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\n"
              "    Count    REG_DWORD    0x32\n"
              "    Name    REG_SZ    Alpha\n"
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Boards\n"
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Spans\n"
              "    Count    REG_DWORD    0x10\n");
    // /v with /s searches the whole tree and ends with the number of matches: one in Tarnwick and
    // one in Spans.
    EXPECT_EQ(ok({"reg", "query", "HKLM\\SOFTWARE\\Tarnwick", "/v", "count", "/s"}),
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\n    Count    REG_DWORD    0x32\n"
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Spans\n    Count    REG_DWORD    0x10\n"
              "\nEnd of search: 2 match(es) found.\n");
}

TEST_F(CliTest, AddWritesEveryTypeAndAsksBeforeOverwriting) {
    // In "a\\0b" the C++ escape leaves a literal backslash and zero, the default separator for
    // REG_MULTI_SZ. Query prints the strings joined the same way. Type names are accepted in any
    // case.
    ok({"reg", "add", "HKLM\\S", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
    ok({"reg", "add", "HKLM\\S", "/v", "Exp", "/t", "reg_expand_sz", "/d", "%RAVI_PATH%\\sys"});
    ok({"reg", "add", "HKLM\\S", "/v", "Bin", "/t", "REG_BINARY", "/d", "0aff"});
    ok({"reg", "add", "HKLM\\S", "/ve", "/d", "default"});
    EXPECT_EQ(ok({"reg", "query", "HKLM\\S"}),
              "\nHKEY_LOCAL_MACHINE\\S\n"
              "    Multi    REG_MULTI_SZ    a\\0b\n"
              "    Exp    REG_EXPAND_SZ    %RAVI_PATH%\\sys\n"
              "    Bin    REG_BINARY    0AFF\n"
              "    (Default)    REG_SZ    default\n\n");

    ok({"reg", "add", "HKLM\\S", "/v", "N", "/t", "REG_DWORD", "/d", "1"});
    // Names match in any case, so "n" finds "N" and prompts. The answer "n" declines with exit 1.
    // stdout holds the prompt and the cancel message on one line, since the answer comes from
    // stdin and is not echoed.
    RunResult declined =
        ctl({"reg", "add", "HKLM\\S", "/v", "n", "/t", "REG_DWORD", "/d", "2"}, "n\n");
    EXPECT_EQ(declined.exitCode, 1);
    EXPECT_EQ(declined.out,
              "Value n exists, overwrite(Yes/No)? The operation was cancelled by the user.\n");
    EXPECT_EQ(dword("S", "N"), 1u);
    // No answer at all (end of input) declines too.
    EXPECT_EQ(ctl({"reg", "add", "HKLM\\S", "/v", "N", "/t", "REG_DWORD", "/d", "2"}).exitCode, 1);
    EXPECT_EQ(dword("S", "N"), 1u);
    RunResult accepted =
        ctl({"reg", "add", "HKLM\\S", "/v", "N", "/t", "REG_DWORD", "/d", "3"}, "yes\n");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(dword("S", "N"), 3u);
}

TEST_F(CliTest, DeleteRemovesValuesAndWholeKeys) {
    addSample();
    ok({"reg", "add", "HKLM\\SOFTWARE\\Tarnwick\\Boards\\01", "/v", "ForUse", "/t", "REG_DWORD",
        "/d", "1"});
    // Deleting the value "name" removes "Name" only; Count stays 50.
    EXPECT_EQ(ok({"reg", "delete", "HKLM\\SOFTWARE\\Tarnwick", "/v", "name", "/f"}), kSuccess);
    EXPECT_EQ(dword("SOFTWARE\\Tarnwick", "Count"), 50u);

    // Without /f the whole-key delete asks first; "no" declines and nothing changes.
    RunResult declined = ctl({"reg", "delete", "HKLM\\SOFTWARE\\Tarnwick"}, "no\n");
    EXPECT_EQ(declined.exitCode, 1);
    EXPECT_EQ(declined.out,
              "Permanently delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick "
              "(Yes/No)? The operation was cancelled by the user.\n");
    EXPECT_EQ(dword("SOFTWARE\\Tarnwick", "Count"), 50u);

    // "y" is enough to agree. The key goes with its subkeys, while its parent SOFTWARE stays.
    RunResult deleted = ctl({"reg", "delete", "HKLM\\SOFTWARE\\Tarnwick"}, "y\n");
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    ok({"reg", "add", "HKLM\\V", "/v", "a", "/d", "1"});
    ok({"reg", "add", "HKLM\\V", "/v", "b", "/d", "2"});
    // /va empties the key but keeps it, so query prints only its header.
    ok({"reg", "delete", "HKLM\\V", "/va", "/f"});
    EXPECT_EQ(ok({"reg", "query", "HKLM\\V"}), "\nHKEY_LOCAL_MACHINE\\V\n\n");
}

TEST_F(CliTest, ErrorsSayWhatWasWrongAndExitWithOne) {
    addSample();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case must fail with 1, print exactly this text on stderr and nothing on stdout.
    const Case cases[] = {
        {{"reg", "query", "HKLM\\SOFTWARE\\Missing"}, kNotFound},
        {{"reg", "query", "HKLM\\SOFTWARE\\Tarnwick", "/v", "Missing"}, kNotFound},
        {{"reg", "delete", "HKLM\\SOFTWARE\\Missing", "/f"}, kNotFound},
        {{"reg", "delete", "HKLM\\SOFTWARE\\Tarnwick", "/v", "Missing", "/f"}, kNotFound},
        {{"reg", "delete", "HKLM", "/f"}, "ERROR: A root key cannot be deleted.\n"},
        {{"reg", "query", "HKCR\\X"},
         "ERROR: Invalid key name \"HKCR\\X\": it must begin with HKLM, HKEY_LOCAL_MACHINE, HKCU "
         "or HKEY_CURRENT_USER.\n"},
        {{"reg", "add", "HKLM\\X", "/v", "n", "/t", "REG_DWORD", "/d", "lots"},
         "ERROR: Invalid data \"lots\" for /d: REG_DWORD needs a decimal number or a 0x "
         "hexadecimal number up to 0xffffffff.\n"},
        {{"reg", "add", "HKLM\\X", "/v", "n", "/t", "REG_TEXT"},
         "ERROR: Invalid value type \"REG_TEXT\" for /t: use REG_SZ, REG_EXPAND_SZ, "
         "REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE.\n"},
        {{"reg", "add", "HKLM\\X", "/v", "n", "/ve"}, "ERROR: Use /v NAME or /ve, not both.\n"},
        {{"reg", "add", "HKLM\\X", "/d", "x"},
         "ERROR: /d needs /v NAME or /ve to name the value.\n"},
        {{"reg", "import", "/no/such/file.reg"},
         "ERROR: Cannot read /no/such/file.reg: No such file or directory\n"},
        {{"reg", "import", dir().path()},
         "ERROR: Cannot read " + dir().path() + ": Is a directory\n"},
        {{"sc", "set-state", "svc", "SLEEPING"},
         "[SC] set-state: invalid state \"SLEEPING\": use 1 to 7 or STOPPED, START_PENDING, "
         "STOP_PENDING, RUNNING, CONTINUE_PENDING, PAUSE_PENDING, PAUSED.\n"},
    };
    for (const auto& c : cases) {
        RunResult r = ctl(c.args);
        // The last argument identifies the failing case in the messages.
        EXPECT_EQ(r.exitCode, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
    }
    // Command line mistakes name the argument.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"reg", "query"},
                                                 {"reg", "query", "HKLM\\X", "/zz"},
                                                 {"reg", "frobnicate"},
                                                 {"sc", "create"}}) {
        RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
    EXPECT_NE(ctl({"reg", "query"}).err.find("KEY"), std::string::npos);
    EXPECT_NE(ctl({"reg", "query", "HKLM\\X", "/zz"}).err.find("/zz"), std::string::npos);
}

TEST_F(CliTest, ExportedTreeImportsBackWithEveryType) {
    ok({"reg", "add", "HKLM\\SOFTWARE\\T", "/v", "Bin", "/t", "REG_BINARY", "/d",
        "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"});
    ok({"reg", "add", "HKLM\\SOFTWARE\\T", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d",
        "one\\0two\\0three"});
    ok({"reg", "add", "HKLM\\SOFTWARE\\T", "/v", "Exp", "/t", "REG_EXPAND_SZ", "/d",
        "%RAVI_PATH%\\sys\\mt_tarnwick_hal.dll"});
    // Quotes and a trailing backslash, which the file must escape inside its quoted string.
    ok({"reg", "add", "HKLM\\SOFTWARE\\T", "/v", "Quote", "/d", "say \"hi\" C:\\dir\\"});
    // 0x123456789 needs more than 32 bits, so REG_QWORD must keep all of it.
    ok({"reg", "add", "HKLM\\SOFTWARE\\T\\Sub\\Deeper", "/v", "Q", "/t", "REG_QWORD", "/d",
        "0x123456789"});
    // The full /s listing before export is the reference; after delete and import it must match
    // byte for byte.
    std::string before = ok({"reg", "query", "HKLM\\SOFTWARE\\T", "/s"});

    std::string file = dir().file("tree.reg");
    EXPECT_EQ(ok({"reg", "export", "HKLM\\SOFTWARE\\T", file}), kSuccess);
    std::string content = readFile(file);
    ASSERT_GE(content.size(), 2u);
    // FF FE is the UTF-16LE byte order mark of a version 5 file.
    EXPECT_EQ(content.substr(0, 2), "\xFF\xFE");

    ok({"reg", "delete", "HKLM\\SOFTWARE\\T", "/f"});
    EXPECT_EQ(ok({"reg", "import", file}), kSuccess);
    EXPECT_EQ(ok({"reg", "query", "HKLM\\SOFTWARE\\T", "/s"}), before);

    // An existing file is replaced only when the user agrees (or /y).
    RunResult declined = ctl({"reg", "export", "HKLM\\SOFTWARE", file}, "n\n");
    EXPECT_EQ(declined.exitCode, 1);
    EXPECT_EQ(readFile(file), content);
    // /y replaces the file without a prompt; exporting the smaller Sub tree makes the content
    // differ.
    EXPECT_EQ(ok({"reg", "export", "HKLM\\SOFTWARE\\T\\Sub", file, "/y"}), kSuccess);
    EXPECT_NE(readFile(file), content);
}

TEST_F(CliTest, ExportCarriesEveryNameTheStoreHoldsOrNamesTheKeyItCannot) {
    // controls holds every byte 0x01 to 0x1f except CR and LF, plus 0x7f. high holds all 128 bytes
    // 0x80 to 0xff, which are not valid UTF-8 and so travel through the UTF-16 file as U+DC80 to
    // U+DCFF.
    std::string controls;
    for (int c = 1; c < 0x20; ++c) {
        if (c != '\r' && c != '\n') controls += static_cast<char>(c);
    }
    controls += '\x7f';
    std::string high;
    for (int c = 0x80; c <= 0xff; ++c) high += static_cast<char>(c);
    // Key names may hold any byte but the backslash, NUL, CR and LF; value names the backslash
    // too.
    const std::vector<std::string> names = {
        controls,
        " !\"#$%&'()*+,-./:;<=>?@[]^_`{|}~",
        "]",
        "[x]",
        "a]b",
        "]]",
        " lead",
        "trail ",
        "\ttab\t",
        "-dash",
        ";semicolon",
        "@",
        "=",
        "\"quoted\"",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "\xFF\xFE\x80\xC0\xED\xA0\x80 not UTF-8",
        high,
        std::string(255, 'x'),
    };
    // Each name becomes a subkey of Names holding a REG_SZ value of the same name, and also a
    // REG_BINARY value of Names itself, so every name is tried both as a key name and as a value
    // name.
    HKEY base = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Names", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &base, nullptr),
              ERROR_SUCCESS);
    const BYTE text[] = "data";
    ASSERT_EQ(RegSetValueExA(base, "", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    // A value name may hold backslashes, which a key name cannot; this one also ends in one.
    ASSERT_EQ(RegSetValueExA(base, "back\\slash\\", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    for (const auto& name : names) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(base, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS)
            << name;
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
        // Stores the first 2 bytes of "data", "da".
        ASSERT_EQ(RegSetValueExA(base, name.c_str(), 0, REG_BINARY, text, 2), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    RegCloseKey(base);
    const std::vector<std::string> before = snapshot("SOFTWARE\\Names");
    // Names holds 2 + N values (the default, the backslash name and one per name), and each subkey
    // holds one. That gives 2 + 2N lines for N names, here 2 + 2 * 18 = 38.
    ASSERT_EQ(before.size(), 2 + 2 * names.size());

    std::string file = dir().file("names.reg");
    EXPECT_EQ(ok({"reg", "export", "HKLM\\SOFTWARE\\Names", file}), kSuccess);
    ok({"reg", "delete", "HKLM\\SOFTWARE\\Names", "/f"});
    EXPECT_EQ(ok({"reg", "import", file}), kSuccess);
    // After export, delete and import, the same keys, names, types and bytes must come back in the
    // same enumeration order.
    EXPECT_EQ(snapshot("SOFTWARE\\Names"), before);

    // Names with a line break cannot be written; the export names the key and writes nothing.
    struct Refused {
        const char* key;
        const char* value;
        const char* shown;
    };
    // The third key is created as three nested keys, since its backslashes separate levels. The
    // refused name is therefore only its first level, "x]<CR><LF>[HKEY_LOCAL_MACHINE", which is
    // all the message is expected to show.
    const Refused refused[] = {
        {"cr\rkey", nullptr, "cr<CR>key"},
        {"lf\nkey", nullptr, "lf<LF>key"},
        {"x]\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Injected", nullptr, "x]<CR><LF>[HKEY_LOCAL_MACHINE"},
        {"plain", "value\r", "value<CR>"},
        {"plain", "line\nbreak", "line<LF>break"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.shown);
        // Clears the previous case's key; the result is ignored, and on the first pass there is
        // nothing to delete.
        ctl({"reg", "delete", "HKLM\\SOFTWARE\\Bad", "/f"});
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Bad\\") + r.key).c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        if (r.value != nullptr) {
            ASSERT_EQ(RegSetValueExA(key, r.value, 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
        }
        RegCloseKey(key);
        std::string bad = dir().file("bad.reg");
        RunResult result = ctl({"reg", "export", "HKLM\\SOFTWARE\\Bad", bad});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("ERROR: Cannot export HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad: ", 0),
                  0u)
            << result.err;
        // shown spells the line breaks as <CR> and <LF>, and err must hold no raw CR, so the
        // message stays on one line.
        EXPECT_NE(result.err.find(r.shown), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("No file was written."), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\r'), std::string::npos);
        // The refusal comes before any file is made.
        EXPECT_FALSE(exists(bad));
    }
}

// A tree deeper than a registry file can carry, as a store made before the depth limit may hold.
TEST_F(CliTest, TreesOfAnyDepthAreWalkedAndTooDeepOnesNeverExported) {
    // Creates Deep and a through the program. The raw inserts below then hang each new 'a' under
    // the newest key, id max(id), building a chain of 60000 keys named a below Deep, far past the
    // 512 levels a file can carry.
    ok({"reg", "add", "HKLM\\SOFTWARE\\Deep\\a"});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        // One transaction for all 59999 inserts; the prepared statement is stepped and reset for
        // each. fold holds the name upper-cased.
        ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO keys(parent, name, fold, modified) "
                                     "VALUES ((SELECT max(id) FROM keys), 'a', 'A', 0)",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        for (int i = 1; i < 60000; ++i) {
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The value goes on the deepest key: REG_DWORD (type 4) with little-endian data 1,
        // inserted and committed in the same exec.
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO reg_values(key, name, fold, type, data) VALUES "
                               "((SELECT max(id) FROM keys), 'Bottom', 'BOTTOM', 4, "
                               "x'01000000'); COMMIT",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // The walk must reach the bottom of the chain without failing.
    RunResult query = ctl({"reg", "query", "HKLM\\SOFTWARE", "/s", "/v", "bottom"});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    const std::string end =
        "\\a\n    Bottom    REG_DWORD    0x1\n\nEnd of search: 1 match(es) found.\n";
    ASSERT_GE(query.out.size(), end.size());
    EXPECT_EQ(query.out.substr(query.out.size() - end.size()), end);
    // Only the matching key's header is printed: "\nHKEY_LOCAL_MACHINE\SOFTWARE\Deep" plus 60000
    // times "\a" at two bytes each, then end. end's own leading "\a" is already among the 60000,
    // so 2 is taken off again.
    EXPECT_EQ(query.out.size(), std::string("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Deep").size() +
                                    2 * 60000 + end.size() - 2);

    // The first key past level 512 is named: Deep is level 2.
    std::string file = dir().file("deep.reg");
    RunResult refused = ctl({"reg", "export", "HKLM\\SOFTWARE", file});
    EXPECT_EQ(refused.exitCode, 1);
    std::string tooDeep = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep";
    // SOFTWARE is level 1 and Deep level 2, so Deep plus 511 a's is level 513, the first key past
    // the limit.
    for (int i = 0; i < 511; ++i) tooDeep += "\\a";
    EXPECT_EQ(refused.err, "ERROR: Cannot export HKEY_LOCAL_MACHINE\\SOFTWARE: the key " + tooDeep +
                               " lies more than 512 levels below its root, which a registry file "
                               "cannot carry. No file was written.\n");
    EXPECT_FALSE(exists(file));

    ok({"reg", "delete", "HKLM\\SOFTWARE\\Deep", "/f"});
    // With the chain gone, the same export goes through.
    EXPECT_EQ(ok({"reg", "export", "HKLM\\SOFTWARE", file}), kSuccess);

    // Imports keep to the limit: 512 levels go in, 513 are refused with the line.
    auto deepFile = [&](int levels) {
        std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE";
        for (int i = 1; i < levels; ++i) path += "\\k";
        writeFile(file, "Windows Registry Editor Version 5.00\n\n[" + path + "]\n\"v\"=dword:1\n");
        return file;
    };
    EXPECT_EQ(ok({"reg", "import", deepFile(512)}), kSuccess);
    RunResult over = ctl({"reg", "import", deepFile(513)});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_EQ(over.err, "ERROR: Cannot import " + file +
                            ": line 3: the key path has more than 512 levels below the root. "
                            "Nothing was changed.\n");
}

TEST_F(CliTest, ReadingCommandsDoNotWaitForAWriter) {
    ok({"reg", "add", "HKLM\\SOFTWARE\\T", "/v", "Committed", "/t", "REG_DWORD", "/d", "1"});
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // This process holds the store's write lock, as a long import would.
    ASSERT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    // Pending is written while the lock is held and not yet committed. The two child runs below
    // must neither block on the lock nor see the value.
    DWORD two = 2;
    ASSERT_EQ(RegSetValueExA(key, "Pending", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4),
              ERROR_SUCCESS);
    std::string file = dir().file("t.reg");
    RunResult exported = ctl({"reg", "export", "HKLM\\SOFTWARE\\T", file});
    RunResult queried = ctl({"reg", "query", "HKLM\\SOFTWARE\\T", "/s"});
    ASSERT_EQ(TarnwickStore_EndTransaction(FALSE), static_cast<DWORD>(ERROR_SUCCESS));
    RegCloseKey(key);

    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(queried.exitCode, 0) << queried.err;
    // Query shows Committed only.
    EXPECT_EQ(queried.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\n    Committed    REG_DWORD    0x1\n");
    ok({"reg", "delete", "HKLM\\SOFTWARE\\T", "/f"});
    EXPECT_EQ(ok({"reg", "import", file}), kSuccess);
    // The file was exported while Pending was uncommitted, so importing it into the emptied key
    // yields Committed alone.
    EXPECT_EQ(snapshot("SOFTWARE\\T"),
              std::vector<std::string>{"SOFTWARE\\T|Committed|4|01000000"});
}

// Every command here only reads. Against a missing store each must fail with exit 1 and name the
// path, leaving no database file, no "-wal" file beside it and no exported file.
TEST_F(CliTest, ReadingCommandsOnAMissingStoreCreateNothing) {
    std::string absent = dir().file("absent.db");
    const std::vector<std::vector<std::string>> commands = {
        {"reg", "query", "HKLM\\SOFTWARE"},
        {"reg", "query", "HKLM", "/s"},
        {"reg", "export", "HKLM\\SOFTWARE", dir().file("out.reg")},
        {"sc", "query", "mirrservice"},
        {"eventlog"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        RunResult r = tarnwick::testing::runProgram(kCtl, args, {{"TARNWICK_SYSTEM_DB", absent}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("system store " + absent + " does not exist"), std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(absent));
        // "-wal" is the name SQLite gives its write-ahead log beside the database.
        EXPECT_FALSE(exists(absent + "-wal"));
        EXPECT_FALSE(exists(dir().file("out.reg")));
    }
    // Nor are the directories of the default place made (root's lies outside the test's reach).
    if (::geteuid() != 0) {
        // The store's place is taken from XDG_STATE_HOME here, as the program's description gives
        // it for users other than root; the state directory must not be created.
        std::string state = dir().file("state");
        RunResult r =
            tarnwick::testing::runProgram(kCtl, {"reg", "query", "HKLM"},
                                          {{"TARNWICK_SYSTEM_DB", ""}, {"XDG_STATE_HOME", state}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(exists(state));
    }
}

TEST_F(CliTest, ImportIsAllOrNothing) {
    ok({"reg", "add", "HKLM\\Keep", "/v", "v", "/t", "REG_DWORD", "/d", "1"});
    std::string bad = dir().file("bad.reg");
    writeFile(bad,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Keep]\r\n\"v\"=dword:00000002\r\n"
              "[HKEY_LOCAL_MACHINE\\New]\r\n\"w\"=dword:zz\r\n");
    RunResult r = ctl({"reg", "import", bad});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Cannot import " + bad +
                         ": line 6: dword: needs hexadecimal digits. Nothing was changed.\n");
    EXPECT_EQ(dword("Keep", "v"), 1u);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "New", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    // A UTF-8 file with deletions applies whole.
    std::string good = dir().file("good.reg");
    // LF line ends without a byte order mark, a value deletion ("v"=-), the short root HKLM inside
    // brackets, and deletion of a key that does not exist, which is expected to succeed.
    writeFile(good,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Keep]\n\"v\"=-\n\"w\"=dword:00000003\n\n"
              "[HKLM\\New\\Child]\n@=\"x\"\n\n[-HKEY_LOCAL_MACHINE\\Missing]\n");
    EXPECT_EQ(ok({"reg", "import", good}), kSuccess);
    // 0xdeadbeef is dword's not-found result, so "v" is gone.
    EXPECT_EQ(dword("Keep", "v"), 0xdeadbeefu);
    EXPECT_EQ(dword("Keep", "w"), 3u);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "New\\Child", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(CliTest, ServicesInScExeManner) {
    // "binPath=" and its value come as separate arguments, as a shell passes sc.exe's syntax.
    EXPECT_EQ(ok({"sc", "create", "mirrservice", "binPath=", "C:\\host.exe", "start=", "auto"}),
              "[SC] CreateService SUCCESS\n");
    // TYPE 10 is SERVICE_WIN32_OWN_PROCESS in hexadecimal, the default type. A stopped service
    // shows NOT_STOPPABLE.
    const std::string stopped =
        "\nSERVICE_NAME: mirrservice\n"
        "        TYPE               : 10  WIN32_OWN_PROCESS\n"
        "        STATE              : 1  STOPPED\n"
        "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
        "        WIN32_EXIT_CODE    : 0  (0x0)\n"
        "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
        "        CHECKPOINT         : 0x0\n"
        "        WAIT_HINT          : 0x0\n";
    EXPECT_EQ(ok({"sc", "query", "mirrservice"}), stopped);
    std::string running = ok({"sc", "start", "mirrservice"});
    EXPECT_NE(running.find("STATE              : 4  RUNNING\n"), std::string::npos) << running;
    EXPECT_NE(running.find("(STOPPABLE,"), std::string::npos);

    // A second start fails with code 1056 and sc.exe's message.
    RunResult again = ctl({"sc", "start", "mirrservice"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err,
              "[SC] StartService FAILED 1056:\n\nAn instance of the service is already "
              "running.\n\n");
    // set-state accepts the name in lower case as well as the plain number.
    EXPECT_NE(ok({"sc", "set-state", "mirrservice", "start_pending"})
                  .find("STATE              : 2  START_PENDING\n"),
              std::string::npos);
    EXPECT_NE(ok({"sc", "set-state", "mirrservice", "4"}).find("4  RUNNING"), std::string::npos);
    // Stop's output must equal query's for the stopped service, every field included.
    EXPECT_EQ(ok({"sc", "stop", "mirrservice"}), stopped);
    EXPECT_EQ(ok({"sc", "delete", "mirrservice"}), "[SC] DeleteService SUCCESS\n");
    RunResult gone = ctl({"sc", "query", "mirrservice"});
    EXPECT_EQ(gone.exitCode, 1);
    // The query path's "EnumQueryServicesStatus:" prefix shows in the error.
    EXPECT_EQ(gone.err,
              "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\nThe specified service "
              "does not exist as an installed service.\n\n");
    RunResult badOption = ctl({"sc", "create", "x", "start=", "sometimes"});
    EXPECT_EQ(badOption.exitCode, 1);
    EXPECT_EQ(badOption.err.rfind("[SC] CreateService: invalid start= \"sometimes\"", 0), 0u)
        << badOption.err;
}

TEST_F(CliTest, EventLogShowsEventsNewestLast) {
    // Two sources: a warning with one string and id 1, and an information event with two strings
    // and id 7.
    HANDLE source = RegisterEventSourceA(nullptr, "RiVirIVOdavovu");
    const char* first[] = {"Module 3 rejected"};
    const char* second[] = {"HAL", "started"};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, first, nullptr));
    HANDLE hal = RegisterEventSourceA(nullptr, "TarnwickHal");
    ASSERT_TRUE(ReportEventA(hal, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 2, 0, second, nullptr));
    DeregisterEventSource(source);
    DeregisterEventSource(hal);

    std::string all = ok({"eventlog"});
    // An event's strings are shown joined by a space ("HAL started"), after type, source and id.
    std::size_t warning = all.find("Warning        RiVirIVOdavovu  1  Module 3 rejected\n");
    std::size_t info = all.find("Information    TarnwickHal  7  HAL started\n");
    EXPECT_NE(warning, std::string::npos) << all;
    EXPECT_NE(info, std::string::npos) << all;
    EXPECT_LT(warning, info);
    // The source filter matches in any case.
    std::string filtered = ok({"eventlog", "--source", "tarnwickhal"});
    EXPECT_EQ(filtered.find("RiVirIVOdavovu"), std::string::npos);
    EXPECT_NE(filtered.find("HAL started"), std::string::npos);
}

TEST_F(CliTest, UnusableStoreGivesAClearErrorAndStaysUnchanged) {
    std::string foreign = dir().file("foreign.db");
    // 8192 bytes of 'q' are no SQLite database. The add must fail with both error lines and leave
    // the file byte for byte as it was.
    writeFile(foreign, std::string(8192, 'q'));
    RunResult r = tarnwick::testing::runProgram(
        kCtl, {"reg", "add", "HKLM\\X", "/v", "a", "/d", "b"}, {{"TARNWICK_SYSTEM_DB", foreign}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ERROR: The registry is corrupted."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR: system store " + foreign + ": not a system store"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(foreign), std::string(8192, 'q'));

    // A store path inside a directory that does not exist counts as missing.
    RunResult missing = tarnwick::testing::runProgram(
        kCtl, {"sc", "query", "x"}, {{"TARNWICK_SYSTEM_DB", dir().file("none/system.db")}});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

}  // namespace
