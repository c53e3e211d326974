// install as an administrator meets it: whole runs with a script of answers, compared line for
// line (standard output, standard error, exit code), and what they leave in the store and the
// sandbox.
#include <cstring>
#include <string>
#include <vector>

#include "Driver.h"
#include "InstallerTestSupport.h"

namespace tarnwick::installer::testing {
namespace {

// Each test calls run() with command-line arguments and, for the interactive cases, a script of
// answers on standard input. It gets back a Transcript of standard output, standard error and exit
// code, then reads the store, the services, the devices and the sandbox drive through the base
// class's accessors to see what the run left behind.
class TranscriptTest : public InstallerTest {
  protected:
    // The first six prompts with defaults, then the advanced part with its four defaults.
    static std::string advancedDefaults() { return empties(6) + "y\n" + empties(4); }

    // Builds the standard output of an interactive first install that takes every default up to
    // the memory question. memoryPart is what the memory dialogue prints after that question, and
    // it is empty when the answer is no. Callers append the installing and installed lines
    // themselves, because those follow the memory dialogue.
    static std::string installedFromDefaults(const std::string& memoryPart) {
        return kHeader + kPass1Steps + kDefaultPrompts + kDefaultSummary + kLoadPrompt +
               kMemoryQuestion + memoryPart;
    }
};

TEST_F(TranscriptTest, FirstInstallWithAllDefaults) {
    // Nine empty answers cover the six parameter prompts, the advanced question, the load prompt
    // and the memory question, in that order. Each takes its default, which is "no" for the last
    // three.
    Transcript t = run({}, empties(9));
    EXPECT_EQ(t.out, installedFromDefaults("") + kInstalling + kInstalled);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.code, 0);

    // These are the values a default run writes under the parameters key. Each is read back as a
    // DWORD, so an absent value or one of another type fails with its name attached.
    const std::map<std::string, DWORD> expected = {
        {"VELL_NUM_ISA_ADDRS", 0},
        {"VELL_ISA_HW_INT", 0xFFFFFFFF},
        {"PHYBUFSIZE", 32768},
        {"APPBUFSIZE", 10240},
        {"MACHINE_ID", 1},
        {"VELL_HISTORY_ENABLE", 0},
        {"VELL_HISTORY_SIZE", 1024000},
        {"VELL_NUM_HISTS_PHY", 0},
        {"VELL_NUM_HISTS_APL", 0},
        {"VELL_HIST_PHY_ADMIN_ONLY", 1},
        {"DO_INITIAL_RESET", 1},
        {"VELL_NUM_RESERVED_MODULES", 0},
        {"VELL_MAX_PCI_HW_MODULES", 16},
        {"VELL_DRIVER_FC_INTERVAL", 0},
        {"NUM_I2O_FRAMES_PER_MODULE", 0},
        {"MEM_DRV_ALLOC_MIN", 0},
        {"MEM_DRV_ALLOC_QUANTA", 0},
        {"VELL_TEST1", 0},
        {"VELL_TEST2", 0},
        {"VELL_TEST3", 0},
    };
    for (const auto& [name, value] : expected) {
        // The streamed name shows which map entry failed, since the loop itself gives no hint in
        // the failure message.
        EXPECT_EQ(dword(kParameters, name.c_str()), value) << name;
    }
    // With no ISA addresses the value still exists but holds zero bytes, which the comparison
    // against an empty vector separates from an absent value.
    EXPECT_EQ(binary(kParameters, "VELL_ISA_ADDRS"), std::vector<BYTE>{});
    // The 256 bytes are 32 reservation entries of 8 bytes each, laid out as the reservation tests
    // below build them. With nothing reserved, every byte is zero.
    EXPECT_EQ(binary(kParameters, "VELL_RESERVED_MODULES"), std::vector<BYTE>(256, 0));
    // Declining the memory question leaves SystemPages at 0 and writes no OLD_SYSPAGES
    // bookkeeping, the value that the restoration tests show removal working from.
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 0u);
    EXPECT_EQ(dword(kParameters, "OLD_SYSPAGES"), std::nullopt);
    EXPECT_EQ(dword("SOFTWARE\\Tarnwick Technology\\DeviceCoInstaller\\tnwkBdevco",
                    "displayCoinstallerPage"),
              0u);
    // No board and no device node: the package only waits in the INF folder for a board.
    EXPECT_EQ(sandboxFiles(),
              (std::vector<std::string>{"C/WINNT/inf/oem0.inf", "C/WINNT/inf/oem0.pnf"}));
    // The staged oem0.inf is a byte-for-byte copy of the package's corvane.inf.
    EXPECT_EQ(readFile(sandbox() + "/C/WINNT/inf/oem0.inf"),
              readFile(std::string(INSTALLER_PACKAGE_DIR) + "/pnp/corvane.inf"));
    // With no board and no load requested, no device, no mirren service and no restart request
    // remain.
    EXPECT_TRUE(devices().empty());
    EXPECT_EQ(serviceState("mirren"), std::nullopt);
    EXPECT_TRUE(restartFlags().empty());
}

TEST_F(TranscriptTest, ABoardPresentGetsTheDriverAndAStartedService) {
    // plugBoard returns the new board's instance id. Using the seventh hardware id shows that a
    // board matching any listed id is taken, not only the first.
    std::string board = plugBoard(kHardwareIds[6]);
    Transcript t = run({}, empties(9));
    // Before the removal passes run, each present board is reported by its instance id padded with
    // spaces to 60 characters; a 40-character id gets 20 spaces. The rest of the output matches a
    // default first install.
    EXPECT_EQ(t.out, kHeader + "Removed Device: " + board + std::string(60 - board.size(), ' ') +
                         "\n" + kPass1Steps + kDefaultPrompts + kDefaultSummary + kLoadPrompt +
                         kMemoryQuestion + kInstalling + kInstalled);
    EXPECT_EQ(t.code, 0);
    std::vector<Device> all = devices();
    // The plugged board is the only device: installing adds no root node when a real board is
    // present.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].present);
    EXPECT_EQ(all[0].service, "mirren");
    // The board's driver key is instance 0000 under the shared setup class. The three checks after
    // it read that key's description and INF name, and the class key's default value.
    EXPECT_EQ(all[0].driver, std::string(kSharedClassGuid) + "\\0000");
    EXPECT_EQ(text(kClassA + "\\0000", "DriverDesc"), "Tarnwick Corvane 4T1 telephony board");
    EXPECT_EQ(text(kClassA + "\\0000", "InfPath"), "oem0.inf");
    EXPECT_EQ(text(kClassA, ""), "Tarnwick Hardware");
    // Unlike the install without a board, the mirren service is created and running, and the
    // driver and both DLLs are on drive C.
    EXPECT_EQ(serviceState("mirren"), static_cast<DWORD>(SERVICE_RUNNING));
    for (const char* file : {"WINNT/System32/drivers/mirren.sys", "WINNT/System32/tnwkBdevco.dll",
                             "WINNT/System32/tnwkBdevpp.dll"}) {
        EXPECT_TRUE(onDriveC(file)) << file;
    }
    // A device node is made only on request.
    EXPECT_EQ(all[0].instanceId, board);
}

TEST_F(TranscriptTest, LoadingWithoutDevicesCreatesOneDeviceNodeWithTheFirstId) {
    // Seven defaults run through the advanced question. Then "y" at the load prompt and an empty
    // answer that declines the memory question. With no board present, loading creates a device
    // node of its own.
    Transcript t = run({}, empties(7) + "y\n\n");
    EXPECT_EQ(t.code, 0) << t.err;
    std::vector<Device> all = devices();
    ASSERT_EQ(all.size(), 1u);
    // The created node is instance 0000 under ROOT\TARNWICKHARDWARE and carries exactly one
    // hardware id, the first in kHardwareIds.
    EXPECT_EQ(all[0].instanceId, "ROOT\\TARNWICKHARDWARE\\0000");
    EXPECT_EQ(all[0].hardwareIds, std::vector<std::string>{kHardwareIds[0]});
    EXPECT_EQ(all[0].service, "mirren");
    EXPECT_EQ(serviceState("mirren"), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(TranscriptTest, InstallOverAnExistingDriver) {
    // A scripted install whose sixth argument is 8, so VELL_MAX_PCI_HW_MODULES reads 8. Whether
    // that value survives shows below whether a later run reinstalled.
    ASSERT_EQ(run(scripted("n", "n", "0", "0", "0", "8")).code, 0);
    const std::string existing =
        kHeader + "Tarnwick Mirren driver has been installed (or partially installed)\n" +
        "Do you want to overwrite the existing installation?\n";
    const std::string overwrite = "Overwrite? (y or n, default y): ";

    // Declined: nothing changes, and that is a success.
    Transcript no = run({}, "Y\nmaybe\nn\n");
    EXPECT_EQ(no.out, existing + overwrite + overwrite + overwrite);
    EXPECT_EQ(no.err, "");
    EXPECT_EQ(no.code, 0);
    // The earlier install's module count is still 8, so declining changed nothing in the store.
    EXPECT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 8u);

    // Accepted (an empty answer is yes): removed, then installed with the new answers.
    Transcript yes = run({}, "\n" + empties(9));
    // The output is the existing-installation notice and one prompt, then the same text as a first
    // install without its header repeated. The removal runs inside the pass-1 steps.
    EXPECT_EQ(yes.out, existing + overwrite + kPass1Steps + kDefaultPrompts + kDefaultSummary +
                           kLoadPrompt + kMemoryQuestion + kInstalling + kInstalled);
    EXPECT_EQ(yes.code, 0);
    // The module count is back to the default 16, so the new answers replaced the old ones.
    EXPECT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 16u);
    // Only oem0.inf and its .pnf remain. The earlier copy did not stay behind under another OEM
    // number.
    EXPECT_EQ(sandboxFiles(),
              (std::vector<std::string>{"C/WINNT/inf/oem0.inf", "C/WINNT/inf/oem0.pnf"}));
}

TEST_F(TranscriptTest, AdvancedAndTestParameters) {
    const std::string input =
        "4\n65536\n20480\n1f\n0\n1\n"  // modules, buffers, machine id, reset, history on
        "2048\n5\n6\n0\n"              // history size and buffers, admin channel only: no
        " y\n"                         // advanced (first non-blank 'y')
        "64\n100\n200\n300\n"          // I2O frames, flow control, allocation
        "\n"                           // no reservations
        "y\nabc\n7\n4294967296\n"      // test parameters
        "\n\n";
    // The input's history answers (1, then size 2048, histories 5 and 6, admin-only 0) add four
    // prompts. " y" with a leading blank still opens the advanced part. The test prompts take
    // "abc", "7" and "4294967296" once each, and those are stored as 0, 7 and 0.
    Transcript t = run({}, input);
    // Answers are not echoed, so prompts run together on one line. The summary prints the machine
    // id in upper-case hex (1F) and indents the history lines one level deeper than the buffer
    // lines.
    EXPECT_EQ(t.out, kHeader + kPass1Steps +
                         "Maximum number of PCI/cPCI hardware modules (default 16): "
                         "Physical buffer size (default 32768): "
                         "Application buffer size (default 10240): "
                         "Machine ID, in hex (default 1): "
                         "Do initial reset (default 1): "
                         "History enable (default 0): "
                         "History size (default 1024000): "
                         "Number of physical channel histories (default 0): "
                         "Number of application channel histories (default 0): "
                         "Restrict physical channel histories to admin channel 1 (default 1): "
                         "Configure advanced parameters (n)? "
                         "Number of I2O frames per module (default 16): "
                         "Driver flow control interval (default 250): "
                         "Internal memory allocation minimum (default 152): "
                         "Internal memory allocation quanta (default 128): "
                         "To reserve module numbers, enter mod_id (serial number) and\n"
                         "mod_num, in hex. Mod_num will default as indicated:\n"
                         "mod_id mod_num[f0]: "
                         "Configure test parameters (n)? Test1: Test2: Test3: "
                         "Configuring Mirren driver:\n"
                         "    Phys buf size 65536\n"
                         "    App buf size 20480\n"
                         "    Machine ID 1F\n"
                         "        History size 2048\n"
                         "        Num phys hist bufs 5\n"
                         "        Num apl hist bufs 6\n"
                         "    Restrict phys hists 0\n" +
                         kLoadPrompt + kMemoryQuestion + kInstalling + kInstalled);
    EXPECT_EQ(t.code, 0);
    // The machine id typed as "1f" is stored as 0x1F. The three test values show a non-number and
    // a value beyond 32 bits both stored as 0, without the prompt being repeated.
    const std::map<std::string, DWORD> expected = {
        {"VELL_MAX_PCI_HW_MODULES", 4},
        {"PHYBUFSIZE", 65536},
        {"APPBUFSIZE", 20480},
        {"MACHINE_ID", 0x1F},
        {"DO_INITIAL_RESET", 0},
        {"VELL_HISTORY_ENABLE", 1},
        {"VELL_HISTORY_SIZE", 2048},
        {"VELL_NUM_HISTS_PHY", 5},
        {"VELL_NUM_HISTS_APL", 6},
        {"VELL_HIST_PHY_ADMIN_ONLY", 0},
        {"NUM_I2O_FRAMES_PER_MODULE", 64},
        {"VELL_DRIVER_FC_INTERVAL", 100},
        {"MEM_DRV_ALLOC_MIN", 200},
        {"MEM_DRV_ALLOC_QUANTA", 300},
        {"VELL_TEST1", 0},
        {"VELL_TEST2", 7},
        {"VELL_TEST3", 0},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(dword(kParameters, name.c_str()), value) << name;
    }
}

TEST_F(TranscriptTest, ModuleReservationsWithBadValues) {
    const std::string input = advancedDefaults() +
                              "0 5\n"           // mod_id 0
                              "12 1\n"          // mod_num below 2
                              "12 FE\n"         // mod_num above 0xFD
                              "FFFFFFFFF 10\n"  // mod_id beyond 32 bits
                              "12 10\n"         // entry 0
                              "34\n"            // entry 1 with the proposal 0x11
                              "5678 fd\n"       // entry 2
                              "9\n"             // proposal 0xfe: bad
                              "none\n"          // ends the list
                              "n\n\n\n";
    // The comments on the input say which check each bad line trips. After the three accepted
    // entries, "none" ends the list, "n" declines the test parameters, and the two empties answer
    // load and memory.
    Transcript t = run({}, input);
    EXPECT_EQ(t.code, 0) << t.err;
    // A refused line asks again with the same proposal, f0. After an accepted pair, the proposal
    // becomes that mod_num plus one: 0x10 proposes [11], 0x11 proposes [12], 0xfd proposes [fe]. A
    // bare mod_id takes the proposal. Because fe is above 0xFD, taking it is refused and the
    // prompt stays at [fe].
    const std::string reservations =
        "To reserve module numbers, enter mod_id (serial number) and\n"
        "mod_num, in hex. Mod_num will default as indicated:\n"
        "mod_id mod_num[f0]: Bad mod_id value.\n"
        "mod_id mod_num[f0]: Bad mod_num value.\n"
        "mod_id mod_num[f0]: Bad mod_num value.\n"
        "mod_id mod_num[f0]: Bad mod_id value.\n"
        "mod_id mod_num[f0]: mod_id mod_num[11]: mod_id mod_num[12]: mod_id mod_num[fe]: Bad "
        "mod_num value.\n"
        "mod_id mod_num[fe]: Configure test parameters (n)? ";
    EXPECT_NE(t.out.find(reservations), std::string::npos) << t.out;
    // Exactly the three accepted entries are counted; the refused lines and the refused proposal
    // add none.
    EXPECT_EQ(dword(kParameters, "VELL_NUM_RESERVED_MODULES"), 3u);
    std::vector<BYTE> table(256, 0);
    // Each entry takes 8 bytes: mod_id in bytes 0–3 and mod_num in bytes 4–7, least significant
    // byte first. Entry 2, (0x5678, 0xFD), fills bytes 16–23 with 78 56 00 00 FD 00 00 00, and
    // every byte after the last entry stays zero.
    const DWORD entries[3][2] = {{0x12, 0x10}, {0x34, 0x11}, {0x5678, 0xFD}};
    for (int e = 0; e < 3; ++e) {
        for (int b = 0; b < 4; ++b) {
            table[static_cast<std::size_t>(e * 8 + b)] =
                static_cast<BYTE>(entries[e][0] >> (8 * b));
            table[static_cast<std::size_t>(e * 8 + 4 + b)] =
                static_cast<BYTE>(entries[e][1] >> (8 * b));
        }
    }
    EXPECT_EQ(binary(kParameters, "VELL_RESERVED_MODULES"), table);
}

TEST_F(TranscriptTest, TheReservationTableEndsAfter32Entries) {
    std::string answers;
    // Builds 32 lines of hex pairs, "1 2" up to "20 21" for i = 32. No line ends the list early.
    for (int i = 1; i <= 32; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%x %x\n", i, i + 1);
        answers += line;
    }
    // The list has no ending line. After 32 entries the installer stops asking, so "n" here
    // answers the test-parameters question and the two empties answer load and memory.
    Transcript t = run({}, advancedDefaults() + answers + "n\n\n\n");
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(dword(kParameters, "VELL_NUM_RESERVED_MODULES"), 32u);
    auto table = binary(kParameters, "VELL_RESERVED_MODULES");
    ASSERT_TRUE(table);
    // Entry 31 starts at byte 248 and holds mod_id 0x20 with mod_num 0x21, the last pair typed.
    EXPECT_EQ((*table)[31 * 8], 0x20);
    EXPECT_EQ((*table)[31 * 8 + 4], 0x21);
    // No 33rd question.
    EXPECT_NE(t.out.find("mod_id mod_num[21]: Configure test parameters (n)? "), std::string::npos);
}

// Every limit of the prompt table: the answers given to one prompt (the others keep their
// defaults), how often the prompt is shown, and the value stored.
TEST_F(TranscriptTest, EveryLimitOfThePromptTable) {
    // One row per case. It gives the prompt being tested, the lines typed at it, how many times it
    // must appear, and the value name with the DWORD expected there.
    struct Case {
        const char* prompt;
        std::string answers;  // for this prompt only
        int shown;
        const char* value;
        DWORD stored;
    };
    // 5 + 294 + 5 = 304 characters before the newline. Only the leading 65536 is taken, and the
    // prompt is shown once.
    const std::string longLine = "65536" + std::string(294, ' ') + "12345\n";  // 304 characters
    // Physical buffer answers 32767 and 524289 are refused and 524288 is kept, so the accepted
    // range is 32768 to 524288; "12abc" and "abc" are refused as not whole numbers. For the
    // machine id and the reset, the count of 3 with the stored default 1 means the third line
    // ended the questioning with the default kept. "0xfe" and " 0" show a hex prefix and a leading
    // blank are both accepted.
    const Case cases[] = {
        {"Maximum number of PCI/cPCI hardware modules (default 16): ", "0\nabc\n-1\n1 2\n", 4,
         "VELL_MAX_PCI_HW_MODULES", 1},
        {"Physical buffer size (default 32768): ", "32767\n524289\n12abc\nabc\n524288\n", 5,
         "PHYBUFSIZE", 524288},
        {"Physical buffer size (default 32768): ", "4294967296\n32768\n", 2, "PHYBUFSIZE", 32768},
        // The rest of an over-long line is dropped, not taken as the next answer.
        {"Physical buffer size (default 32768): ", longLine, 1, "PHYBUFSIZE", 65536},
        {"Application buffer size (default 10240): ", "10239\n524289\n10240\n", 3, "APPBUFSIZE",
         10240},
        {"Machine ID, in hex (default 1): ", "0\nFF\nzz\n", 3, "MACHINE_ID", 1},
        {"Machine ID, in hex (default 1): ", "0xfe\n", 1, "MACHINE_ID", 0xFE},
        {"Do initial reset (default 1): ", "2\n-1\nx\n", 3, "DO_INITIAL_RESET", 1},
        {"Do initial reset (default 1): ", " 0\n", 1, "DO_INITIAL_RESET", 0},
        {"History enable (default 0): ", "2\n\n", 2, "VELL_HISTORY_ENABLE", 0},
    };
    const char* order[] = {"Maximum number of PCI/cPCI hardware modules (default 16): ",
                           "Physical buffer size (default 32768): ",
                           "Application buffer size (default 10240): ",
                           "Machine ID, in hex (default 1): ",
                           "Do initial reset (default 1): ",
                           "History enable (default 0): "};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prompt) + " answered " + c.answers);
        std::string input;
        // Builds one input line per prompt in the table's order: this case's answers for its own
        // prompt, and an empty default line for every other.
        for (const char* prompt : order) input += prompt == c.prompt ? c.answers : "\n";
        // A removal before each case makes the next run a first install, so no overwrite question
        // shifts the answers.
        Transcript t = run({"-r"});  // a clean machine before each case
        ASSERT_EQ(t.code, 0);
        // The three trailing empties answer the advanced, load and memory questions. A miscounted
        // prompt would shift them and end in a failed run.
        t = run({}, input + "\n\n\n");
        ASSERT_EQ(t.code, 0) << t.err << t.out;
        std::size_t shown = 0;
        // Counts each showing of the prompt in the output. This works because answers are never
        // echoed, so only the prompt text can match.
        for (std::size_t at = t.out.find(c.prompt); at != std::string::npos;
             at = t.out.find(c.prompt, at + 1)) {
            ++shown;
        }
        EXPECT_EQ(shown, static_cast<std::size_t>(c.shown));
        EXPECT_EQ(dword(kParameters, c.value), c.stored);
        // APPBUFSIZE stays 10240 in every case except its own. So neither the tail of a long line
        // nor a refused answer was carried into the next prompt.
        EXPECT_EQ(dword(kParameters, "APPBUFSIZE"),
                  std::string(c.value) == "APPBUFSIZE" ? c.stored : 10240u);
    }
}

TEST_F(TranscriptTest, HistoryAndAdvancedLimits) {
    const std::string input =
        "\n\n\n\n\n1\n"             // history on
        "100\n"                     // history size below 1024: raised, not asked again
        "abc\n3\n"                  // physical histories
        "\n"                        // application histories: default
        "abc\n"                     // admin channel only: asked once, default kept
        "y\n"                       // advanced
        "5\n0\n256\n128\n"          // I2O frames: 4, 8, 16, 32, 64 or 128
        "49\n50\n"                  // flow control interval at least 50
        "0\n"                       // allocation minimum: any
        "4294967296\n4294967295\n"  // quanta: any 32-bit number
        "\nn\n\n\n";
    // The comments on the input give the limits. The checks below count each prompt's showings and
    // read back the stored value.
    Transcript t = run({}, input);
    EXPECT_EQ(t.code, 0) << t.err;
    // Counts the showings of one prompt in the output, in the same way as the prompt-table test.
    auto count = [&](const std::string& prompt) {
        std::size_t n = 0;
        for (std::size_t at = t.out.find(prompt); at != std::string::npos;
             at = t.out.find(prompt, at + 1)) {
            ++n;
        }
        return n;
    };
    // The history size of 100 is raised to 1024 without asking again, so that prompt appears once
    // while the stored value is 1024.
    EXPECT_EQ(count("History size (default 1024000): "), 1u);
    EXPECT_EQ(count("Number of physical channel histories (default 0): "), 2u);
    EXPECT_EQ(count("Restrict physical channel histories to admin channel 1 (default 1): "), 1u);
    // Of the I2O frame answers, 5, 0 and 256 are refused and 128 is kept: four showings. Flow
    // control refuses 49 and keeps 50. Quanta refuse 4294967296 and keep 4294967295.
    EXPECT_EQ(count("Number of I2O frames per module (default 16): "), 4u);
    EXPECT_EQ(count("Driver flow control interval (default 250): "), 2u);
    EXPECT_EQ(count("Internal memory allocation quanta (default 128): "), 2u);
    EXPECT_EQ(dword(kParameters, "VELL_HISTORY_SIZE"), 1024u);
    EXPECT_EQ(dword(kParameters, "VELL_NUM_HISTS_PHY"), 3u);
    EXPECT_EQ(dword(kParameters, "VELL_NUM_HISTS_APL"), 0u);
    EXPECT_EQ(dword(kParameters, "VELL_HIST_PHY_ADMIN_ONLY"), 1u);
    EXPECT_EQ(dword(kParameters, "NUM_I2O_FRAMES_PER_MODULE"), 128u);
    EXPECT_EQ(dword(kParameters, "VELL_DRIVER_FC_INTERVAL"), 50u);
    EXPECT_EQ(dword(kParameters, "MEM_DRV_ALLOC_MIN"), 0u);
    EXPECT_EQ(dword(kParameters, "MEM_DRV_ALLOC_QUANTA"), 4294967295u);
}

// The memory dialogue with each of its three answers, and the adjustment's arithmetic.
TEST_F(TranscriptTest, MemoryDialogueAndAdjustment) {
    // One row per memory case. It gives SystemPages before the run, the module answer, the
    // megabyte and choice lines, the text printed after the installed line, SystemPages
    // afterwards, and whether the OLD/NEW/SYSP values are written.
    struct Case {
        const char* name;
        DWORD before;
        std::string modules;  // answer to the first prompt
        std::string answers;  // megabytes, then the choice lines
        std::string printed;  // after the "successfully installed" line
        DWORD after;
        bool bookkeeping;
    };
    // An adjustment is megabytes × 256 + 16384 + modules × 1024. For 512 MB and 4 modules that is
    // 131072 + 16384 + 4096 = 151552. Empty answers give 32 MB and the default 16 modules: 8192 +
    // 16384 + 16384 = 40960. "add" raises 40000 by only 2 × 1024 to 42048. In the third case "x",
    // "0" and "4" are refused before "2" is taken.
    const Case cases[] = {
        {"first adjustment", 0, "4", "512\n1\n", "Memory adjustment performed.\n" + kRebootLines,
         151552, true},
        {"empty megabytes mean 32", 0, "", "\n3\n", "Memory adjustment performed.\n" + kRebootLines,
         40960, true},
        {"not one number means 32", 0, "", "64 bytes\nx\n0\n4\n2\n",
         "Memory adjustment performed.\n" + kRebootLines, 40960, true},
        {"skip", 40000, "", "\n1\n",
         "Previous adjustment detected, no adjustment performed.\n" + kRebootLines, 40000, false},
        {"replace", 40000, "4", "512\n2\n",
         "Previous adjustment detected, adjustment replaced.\n" + kRebootLines, 151552, true},
        {"add", 40000, "2", "\n3\n",
         "Previous adjustment detected, adjustment was added to.\n" + kRebootLines, 42048, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run({"-r"}).code, 0);
        setDword(kMemoryKey, "SystemPages", c.before);
        // The first line is the module answer. Six empties follow for the other parameters and the
        // advanced question, then an empty load answer and "y" to the memory question. Then the
        // case's megabyte and choice lines, and a final "n" that declines the restart prompt.
        Transcript t = run({}, c.modules + "\n" + empties(6) + "\ny\n" + c.answers + "n\n");
        EXPECT_EQ(t.code, 0) << t.err;
        std::string expectedTail = kMemoryQuestion + kMegabytesPrompt + kChoicePrompt;
        EXPECT_NE(t.out.find(expectedTail), std::string::npos);
        // The restart prompt is printed exactly when the bookkeeping is written. The final "n"
        // declines it, which is why no restart flags are expected.
        const bool restart = c.bookkeeping;
        EXPECT_TRUE(
            t.out.ends_with(kInstalling + kInstalled + c.printed + (restart ? kRestartPrompt : "")))
            << t.out;
        EXPECT_EQ(dword(kMemoryKey, "SystemPages"), c.after);
        if (c.bookkeeping) {
            // The bookkeeping keeps the value before the change, the value written and the module
            // count used. That module count must equal the stored VELL_MAX_PCI_HW_MODULES.
            EXPECT_EQ(dword(kParameters, "OLD_SYSPAGES"), c.before);
            EXPECT_EQ(dword(kParameters, "NEW_SYSPAGES"), c.after);
            EXPECT_EQ(dword(kParameters, "SYSP_NUM_PCI"),
                      dword(kParameters, "VELL_MAX_PCI_HW_MODULES"));
        } else {
            // Skipping writes no NEW_SYSPAGES, so a later removal has nothing to restore.
            EXPECT_EQ(dword(kParameters, "NEW_SYSPAGES"), std::nullopt);
        }
        EXPECT_TRUE(restartFlags().empty());
    }
}

TEST_F(TranscriptTest, AnAdjustmentThatWouldOverflowIsRefused) {
    // A megabyte count of 4294967295 with 2 modules gives a total that cannot fit in 32 bits. The
    // install fails with exit code 1 before SystemPages or the bookkeeping change.
    Transcript t = run(scripted("n", "y", "2", "4294967295", "0"));
    EXPECT_EQ(t.err, "The memory adjustment is too large: SystemPages cannot exceed 4294967295.\n" +
                         kInstallError);
    EXPECT_EQ(t.code, 1);
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 0u);
    EXPECT_EQ(dword(kParameters, "NEW_SYSPAGES"), std::nullopt);
}

TEST_F(TranscriptTest, ScriptedInstallationTakesEveryOptionAsGiven) {
    // After -c every value is positional, in the order the comments give. 1000, 999999, the I2O
    // count 7 and the interval 10 all fall outside the interactive limits and are still stored as
    // given.
    const std::vector<std::string> args = {
        "-c", "0",    "0",      "0",                 // reserved
        "4",  "1000", "999999", "0",                 // no range checks when scripted
        "1F", "0",    "1",      "2048", "5",  "6",   // machine id in hex, history
        "0",  "7",    "10",                          // admin only, I2O frames, interval
        "1",  "2",    "0",      "11",   "22", "33",  // allocation, reserved, tests
        "1A", "10",   "2B",     "11",   "0",         // two reservations, then the end
        "no", "yes",  "3",      "256",  "0",  "0"};  // auto_start, do_adj, choice, MB
    Transcript t = run(args);
    // A scripted run prints no prompts: only the header, the pass-1 steps, the summary, the
    // install lines and the memory result.
    EXPECT_EQ(t.out, kHeader + kPass1Steps +
                         "Configuring Mirren driver:\n"
                         "    Phys buf size 1000\n"
                         "    App buf size 999999\n"
                         "    Machine ID 1F\n"
                         "        History size 2048\n"
                         "        Num phys hist bufs 5\n"
                         "        Num apl hist bufs 6\n"
                         "    Restrict phys hists 0\n" +
                         kInstalling + kInstalled + "Memory adjustment performed.\n" +
                         kRebootLines);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.code, 0);
    // NEW_SYSPAGES comes from 256 MB and 4 modules: 65536 + 16384 + 4096 = 86016. OLD_SYSPAGES is
    // the 0 found before the run.
    const std::map<std::string, DWORD> expected = {
        {"VELL_MAX_PCI_HW_MODULES", 4},
        {"PHYBUFSIZE", 1000},
        {"APPBUFSIZE", 999999},
        {"MACHINE_ID", 0x1F},
        {"DO_INITIAL_RESET", 0},
        {"VELL_HISTORY_ENABLE", 1},
        {"VELL_HISTORY_SIZE", 2048},
        {"VELL_NUM_HISTS_PHY", 5},
        {"VELL_NUM_HISTS_APL", 6},
        {"VELL_HIST_PHY_ADMIN_ONLY", 0},
        {"NUM_I2O_FRAMES_PER_MODULE", 7},
        {"VELL_DRIVER_FC_INTERVAL", 10},
        {"MEM_DRV_ALLOC_MIN", 1},
        {"MEM_DRV_ALLOC_QUANTA", 2},
        {"VELL_TEST1", 11},
        {"VELL_TEST2", 22},
        {"VELL_TEST3", 33},
        {"VELL_NUM_RESERVED_MODULES", 2},
        {"SYSP_NUM_PCI", 4},
        {"OLD_SYSPAGES", 0},
        {"NEW_SYSPAGES", 256 * 256 + 16384 + 4 * 1024},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(dword(kParameters, name.c_str()), value) << name;
    }
    auto table = binary(kParameters, "VELL_RESERVED_MODULES");
    ASSERT_TRUE(table);
    // The first 17 bytes hold the two reserved pairs and then a zero byte. The "0" that ends the
    // list is not stored as an entry.
    EXPECT_EQ(std::vector<BYTE>(table->begin(), table->begin() + 17),
              (std::vector<BYTE>{0x1A, 0, 0, 0, 0x10, 0, 0, 0, 0x2B, 0, 0, 0, 0x11, 0, 0, 0, 0}));
    // A restart is needed but do_reboot is 0: no question, no restart.
    EXPECT_TRUE(restartFlags().empty());
}

TEST_F(TranscriptTest, ScriptedReservationsEndAfter32PairsWithoutAZero) {
    // The -c values up to the reservation list, matching the defaults of an interactive run apart
    // from the test values of 0.
    std::vector<std::string> args = {"-c",  "0",   "0",   "0",       "16", "32768", "10240", "0",
                                     "1",   "1",   "0",   "1024000", "0",  "0",     "1",     "16",
                                     "250", "152", "128", "0",       "0",  "0",     "0"};
    // 32 pairs with no ending 0. The list closes by count, so the next argument, "n", is read as
    // the first of the six values that follow the list.
    for (int i = 1; i <= 32; ++i) {
        args.push_back(std::to_string(i));
        args.push_back("10");
    }
    for (const char* rest : {"n", "n", "0", "0", "0", "0"}) args.push_back(rest);
    Transcript t = run(args);
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(dword(kParameters, "VELL_NUM_RESERVED_MODULES"), 32u);
}

TEST_F(TranscriptTest, ScriptedRemovalRestartsOnlyWhenAskedAndNeeded) {
    // An installation with an adjustment: its removal needs a restart.
    ASSERT_EQ(run(scripted("n", "y", "2", "64", "0")).code, 0);
    // With -c 0 the reboot setting is off. The removal still reports that a restart is needed but
    // does not restart.
    Transcript noReboot = run({"-r", "-c", "0"});
    EXPECT_EQ(noReboot.out, "Removing driver...\n" + kPass1Steps +
                                "Original memory values restored.\n" + kRestartNeeded +
                                "Driver removal completed.\n");
    EXPECT_EQ(noReboot.code, 0);
    EXPECT_TRUE(restartFlags().empty());

    ASSERT_EQ(run(scripted("n", "y", "2", "64", "0")).code, 0);
    // The same removal with -c 1 placed before -r prints identical output and records one
    // EWX_REBOOT. The order of the options does not matter.
    Transcript reboot = run({"-c", "1", "-r"});
    EXPECT_EQ(reboot.out, noReboot.out);
    EXPECT_EQ(reboot.err, "");
    EXPECT_EQ(reboot.code, 0);
    EXPECT_EQ(restartFlags(), std::vector<DWORD>{EWX_REBOOT});

    // Nothing needs a restart: none, though do_reboot is 1.
    Transcript nothing = run({"-c", "1", "-r"});
    EXPECT_EQ(nothing.code, 0);
    EXPECT_EQ(restartFlags().size(), 1u);
}

TEST_F(TranscriptTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string out = "";  // the -d complaints are dialogue, not usage: standard output
    };
    // Variants of a valid scripted argument list: one value short, one extra, a hex field (index
    // 8) with a bad digit, and a decimal field (index 5) with trailing letters. The error texts
    // below show which kind each index holds.
    std::vector<std::string> tooShort = scripted("n", "n", "0", "0", "0");
    tooShort.pop_back();
    std::vector<std::string> tooLong = scripted("n", "n", "0", "0", "0");
    tooLong.push_back("5");
    std::vector<std::string> badHex = scripted("n", "n", "0", "0", "0");
    badHex[8] = "G1";
    std::vector<std::string> badDecimal = scripted("n", "n", "0", "0", "0");
    badDecimal[5] = "32768x";
    const std::string incorrect = "Incorrect number of configuration parameters.\n";
    // "/r" is not an option and an empty argument is refused. "-d" followed by an option counts as
    // missing its directory. The number after -c must be exact, and every value must be an
    // unsigned 32-bit number with no sign.
    const Case cases[] = {
        {{"-x"}, kUsage},
        {{"/r"}, kUsage},
        {{"-r", "extra"}, kUsage},
        {{""}, kUsage},
        {{"-d"}, kUsage, "Missing argument (directory) for -d.\n"},
        {{"-d", "-r"}, kUsage, "Missing argument (directory) for -d.\n"},
        {{"-d", "Z:\\no\\such\\folder"},
         kUsage,
         "Failed to update the current working directory Z:\\no\\such\\folder. Make sure you "
         "entered a valid path.\n"},
        {{"-c"}, incorrect + kUsage},
        {{"-r", "-c"}, incorrect + kUsage},
        {{"-c", "1"}, incorrect + kUsage},
        {{"-r", "-c", "0", "extra"}, incorrect + kUsage},
        {tooShort, incorrect + kUsage},
        {tooLong, incorrect + kUsage},
        {{"-r", "-c", "yes"},
         "Invalid configuration parameter \"yes\": a decimal number from 0 to 4294967295 was "
         "expected.\n" +
             kUsage},
        {{"-r", "-c", "4294967296"},
         "Invalid configuration parameter \"4294967296\": a decimal number from 0 to 4294967295 "
         "was expected.\n" +
             kUsage},
        {{"-r", "-c", "-1"},
         "Invalid configuration parameter \"-1\": a decimal number from 0 to 4294967295 was "
         "expected.\n" +
             kUsage},
        {badHex,
         "Invalid configuration parameter \"G1\": a hexadecimal number from 0 to FFFFFFFF was "
         "expected.\n" +
             kUsage},
        {badDecimal,
         "Invalid configuration parameter \"32768x\": a decimal number from 0 to 4294967295 was "
         "expected.\n" +
             kUsage},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets around each argument make an empty argument visible in the trace.
        for (const auto& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        Transcript t = run(c.args);
        EXPECT_EQ(t.out, c.out);
        EXPECT_EQ(t.err, c.err);
        // Every case exits with code 1.
        EXPECT_EQ(t.code, 1);
    }
    // Nothing was touched by any of them.
    EXPECT_FALSE(keyExists(kServiceKey));
}

TEST_F(TranscriptTest, WorkingDirectoryOption) {
    // A relative -d is taken from the current directory; the package is then found from there.
    ASSERT_EQ(::chdir(INSTALLER_PACKAGE_DIR), 0);
    // The values after -c are the defaults, with auto-start and the memory adjustment both
    // declined.
    Transcript t = run({"-d", "bin", "-c",      "0", "0", "0", "16", "32768", "10240", "0",   "1",
                        "1",  "0",   "1024000", "0", "0", "1", "16", "250",   "152",   "128", "0",
                        "0",  "0",   "0",       "0", "n", "n", "0",  "0",     "0",     "0"});
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_TRUE(onDriveC("WINNT/inf/oem0.inf"));
    // Run from elsewhere without -d, the INF is not found.
    ASSERT_EQ(::chdir(dir().path().c_str()), 0);
    Transcript lost = run(scripted("n", "n", "0", "0", "0"));
    EXPECT_EQ(lost.code, 1);
    // The system error text is wrapped onto a second line, followed by the general install error.
    EXPECT_EQ(lost.err,
              "Failed to install/register the INF file: The system cannot find the path\n"
              "specified.\n" +
                  kInstallError);
}

TEST_F(TranscriptTest, TheEndOfInputEndsTheProgram) {
    const std::string endOfInput =
        "End of input: the question was not answered, so the program stops here.\n";
    // At the first parameter: the removal passes have run, nothing is installed.
    Transcript t = run({}, "");
    // At end of input the pending prompt gets a newline, the message goes to standard error and
    // the exit code is 1. The pass-1 removal steps have already run, yet no service key is
    // created.
    EXPECT_EQ(t.out, kHeader + kPass1Steps +
                         "Maximum number of PCI/cPCI hardware modules (default 16): \n");
    EXPECT_EQ(t.err, endOfInput);
    EXPECT_EQ(t.code, 1);
    EXPECT_FALSE(keyExists(kServiceKey));

    // In the middle of the memory choices.
    t = run({}, empties(8) + "y\n\nx2\n");
    EXPECT_TRUE(t.out.ends_with(kChoicePrompt + "\n"));
    EXPECT_EQ(t.err, endOfInput);
    EXPECT_EQ(t.code, 1);

    // At the overwrite question: nothing is removed.
    ASSERT_EQ(run(scripted("n", "n", "0", "0", "0", "8")).code, 0);
    // With an installation present, an empty script ends at the overwrite question. The exit code
    // is 1 and the module count of 8 is still there.
    t = run({}, "");
    EXPECT_EQ(t.code, 1);
    EXPECT_EQ(dword(kParameters, "VELL_MAX_PCI_HW_MODULES"), 8u);

    // At the restart question it means no: the installation succeeded.
    ASSERT_EQ(run({"-r"}, "").code, 0);
    // Memory yes, default megabytes, choice 1; the input then ends at the restart prompt. That
    // counts as no, so the run succeeds with no restart flags.
    t = run({}, empties(8) + "y\n\n1\n");
    EXPECT_TRUE(t.out.ends_with(kRestartPrompt + "\n"));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.code, 0);
    EXPECT_TRUE(restartFlags().empty());
}

TEST_F(TranscriptTest, RemovalOfNothingSucceeds) {
    Transcript t = run({"-r"});
    // Removing when nothing is installed still runs the pass-1 steps and exits with 0.
    EXPECT_EQ(t.out, "Removing driver...\n" + kPass1Steps + "Driver removal completed.\n");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.code, 0);
}

TEST_F(TranscriptTest, RemovalOfABoardInstallationWithAnAdjustmentAndARestart) {
    std::string board = plugBoard(kHardwareIds[2]);
    // The first scripted argument "y" adds a root device node next to the plugged board, and 512
    // MB with 4 modules makes an adjustment, so removal will need a restart.
    ASSERT_EQ(run(scripted("y", "y", "2", "512", "0", "4")).code, 0);
    ASSERT_EQ(devices().size(), 2u);  // the board and the device node
    // "y" answers the restart prompt, which records one EWX_REBOOT.
    Transcript t = run({"-r"}, "y\n");
    // Pads an instance id to 60 characters, as the removal report prints it.
    auto padded = [](const std::string& id) { return id + std::string(60 - id.size(), ' '); };
    // In the order of the id table: the device node has the first id, the board the third.
    EXPECT_EQ(t.out,
              "Removing driver...\n"
              "Removed Device: " +
                  padded("ROOT\\TARNWICKHARDWARE\\0000") + "\n" + "Removed Device: " +
                  padded(board) + "\n" + kPass1Steps + "Original memory values restored.\n" +
                  kRestartNeeded + "Driver removal completed.\n" + kRestartPrompt);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(restartFlags(), std::vector<DWORD>{EWX_REBOOT});
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 0u);
    EXPECT_FALSE(keyExists(kServiceKey));
    EXPECT_EQ(serviceState("mirren"), std::nullopt);
    // The driver key, every staged file, the service and the root node are gone. The board
    // remains, out of the tree and without a driver.
    EXPECT_FALSE(keyExists(kClassA + "\\0000"));
    EXPECT_TRUE(sandboxFiles().empty());
    std::vector<Device> left = devices();
    ASSERT_EQ(left.size(), 1u);  // the board itself, out of the tree and without driver
    EXPECT_EQ(left[0].instanceId, board);
    EXPECT_FALSE(left[0].present);
    EXPECT_EQ(left[0].driver, "");
}

TEST_F(TranscriptTest, RemovalWhileTheHostServiceRunsTouchesNothing) {
    ASSERT_EQ(run(scripted("y", "n", "0", "0", "0")).code, 0);
    // A running host service makes removal stop after its first line. Files, the service key and
    // the device stay as they were, and the exit code is 1.
    createService("mirrservice", SERVICE_RUNNING);
    std::vector<std::string> before = sandboxFiles();
    Transcript t = run({"-r"});
    EXPECT_EQ(t.out, "Removing driver...\n");
    EXPECT_EQ(t.err,
              "Cannot uninstall the driver without stopping the Mirren host service.\n"
              "Stop the Mirren host service and try again.\n\n"
              "To stop the Mirren host service type \"net stop mirrservice\"\n\n" +
                  kRemovalError);
    EXPECT_EQ(t.code, 1);
    EXPECT_EQ(sandboxFiles(), before);
    EXPECT_TRUE(keyExists(kServiceKey));
    EXPECT_EQ(devices().size(), 1u);
    // Stopped, it goes.
    ASSERT_EQ(TarnwickStore_SetServiceState("mirrservice", SERVICE_STOPPED),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(run({"-r"}).code, 0);
    EXPECT_FALSE(keyExists(kServiceKey));
}

TEST_F(TranscriptTest, RemovalCleansTheClassesAndOemInfsButNothingElse) {
    // An older package: class B whole, a boards' key and a foreign key in class A, an old OEM
    // INF that mentions a board, and an unrelated one.
    setText(kClassB, "", "Corvane Telephony Boards");
    setText(kClassB + "\\0000", "DriverDesc", "Corvane 2E1");
    setText(kClassB + "\\0000", "InfPath", "oem7.inf");
    setText(kClassA, "", "Tarnwick Hardware");
    setText(kClassA + "\\0000", "DriverDesc", "Tarnwick Fax Board");
    setText(kClassA + "\\0000", "InfPath", "oem3.inf");
    // Keys 0001 and 0002 are both removed although one says CORVANE and the other Corvane. Key
    // 0000, a fax board, is kept, so the match on the description ignores case.
    setText(kClassA + "\\0001", "DriverDesc", "Tarnwick CORVANE 4T1 (old)");
    setText(kClassA + "\\0001", "InfPath", "oem5.inf");
    setText(kClassA + "\\0002", "DriverDesc", "Tarnwick Corvane 2T1 (old)");
    setText(kClassA + "\\0002", "InfPath", "oem6.inf");
    const std::string inf = sandbox() + "/C/WINNT/inf/";
    writeFile(inf + "oem3.inf", "[Version]\nfax board\n");
    writeFile(inf + "oem3.pnf", "x");
    writeFile(inf + "oem5.inf", "[Version]\nno id here\n");
    writeFile(inf + "oem5.pnf", "x");
    writeFile(inf + "oem6.inf", "[Version]\n");
    writeFile(inf + "oem7.inf", "[Version]\n");
    writeFile(inf + "oem7.pnf", "x");
    // oem9 names a listed hardware id exactly, so it is removed for its content even though no
    // class key points at it.
    writeFile(inf + "oem9.inf", std::string("[Models]\nold=x,") + kHardwareIds[11] + "\n");
    writeFile(inf + "oem9.pnf", "x");
    // oem10's id differs from the listed ones only in letter case, and it is kept.
    writeFile(inf + "oem10.inf", "[Models]\nother=x,pci\\ven_7a4e&dev_0101&subsys_01017a4e\n");

    ASSERT_EQ(run({"-r"}).code, 0);
    EXPECT_FALSE(keyExists(kClassB));
    EXPECT_TRUE(keyExists(kClassA));
    EXPECT_EQ(text(kClassA + "\\0000", "DriverDesc"), "Tarnwick Fax Board");
    EXPECT_FALSE(keyExists(kClassA + "\\0001"));
    EXPECT_FALSE(keyExists(kClassA + "\\0002"));
    // oem5 (class A's first boards' key) and oem7 (class B) by name, oem9 by its content; the
    // search for ids is exact, so oem10's lower-case id does not count.
    EXPECT_EQ(sandboxFiles(),
              (std::vector<std::string>{"C/WINNT/inf/oem10.inf", "C/WINNT/inf/oem3.inf",
                                        "C/WINNT/inf/oem3.pnf", "C/WINNT/inf/oem6.inf"}));
}

TEST_F(TranscriptTest, AnInfPathFromTheRegistryNeverLeavesTheInfFolder) {
    const std::string windows = sandbox() + "/C/WINNT/";
    writeFile(windows + "keep.inf", "[Version]\n");
    writeFile(windows + "System32/keep.inf", "[Version]\n");
    // InfPath values that climb out of the INF folder, name another folder absolutely, use a
    // wildcard, or start at the root.
    const char* hostile[] = {"..\\keep.inf", "C:\\WINNT\\keep.inf", "..\\System32\\keep.inf",
                             "*.inf", "/WINNT/keep.inf"};
    for (const char* path : hostile) {
        SCOPED_TRACE(path);
        setText(kClassA + "\\0000", "DriverDesc", "Corvane");
        setText(kClassA + "\\0000", "InfPath", path);
        setText(kClassB + "\\0000", "InfPath", path);
        // Each such path is written into both classes, yet removal succeeds and both keep.inf
        // files outside the INF folder survive.
        ASSERT_EQ(run({"-r"}).code, 0);
        EXPECT_TRUE(std::filesystem::exists(windows + "keep.inf"));
        EXPECT_TRUE(std::filesystem::exists(windows + "System32/keep.inf"));
    }
}

TEST_F(TranscriptTest, MemoryRestorationOnRemoval) {
    // One row per restoration case. It gives SystemPages now, the recorded old and new values, the
    // recorded module count, the expected output and error text, SystemPages afterwards, and
    // whether a restart is needed.
    struct Case {
        const char* name;
        DWORD current;
        DWORD old, recorded, modules;
        std::string printed;
        DWORD after;
        bool restart;
        std::string err;
    };
    // When unchanged since the adjustment, SystemPages goes back to the old 0. When raised by
    // someone else, only the module share is taken off: 41984 − 1 × 1024 = 40960. A value lowered
    // below the recorded one is left alone with no restart. A share of 100 × 1024 = 102400 exceeds
    // 50000. 0x400000 × 1024 is 2^32, which does not fit in 32 bits.
    const Case cases[] = {
        {"unchanged since the adjustment", 40960, 0, 40960, 16,
         "Original memory values restored.\n" + kRestartNeeded, 0, true, ""},
        {"another program added to it", 40960 + 1024, 30000, 40960, 1,
         "Memory values readjusted.\n"
         "Another program had adjusted the same memory parameters,\n"
         "so values were recalculated rather than restored.\n" +
             kRestartNeeded,
         40960, true, ""},
        {"lowered since", 30000, 0, 40960, 16,
         "Memory values not modified, value had been decreased.\n", 30000, false, ""},
        {"a recorded share larger than the value", 50000, 0, 40960, 100, "", 50000, false,
         "Memory values not modified: the recorded adjustment is larger than SystemPages.\n"},
        {"a share that does not fit in 32 bits", 50000, 0, 40960, 0x400000, "", 50000, false,
         "Memory values not modified: the recorded adjustment is larger than SystemPages.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDword(kMemoryKey, "SystemPages", c.current);
        setDword(kParameters, "OLD_SYSPAGES", c.old);
        setDword(kParameters, "NEW_SYSPAGES", c.recorded);
        setDword(kParameters, "SYSP_NUM_PCI", c.modules);
        Transcript t = run({"-r", "-c", "0"});
        EXPECT_EQ(t.out,
                  "Removing driver...\n" + kPass1Steps + c.printed + "Driver removal completed.\n");
        EXPECT_EQ(t.err, c.err);
        // Every case exits with 0, even the two that report an error on standard error.
        EXPECT_EQ(t.code, 0);
        EXPECT_EQ(dword(kMemoryKey, "SystemPages"), c.after);
    }
}

TEST_F(TranscriptTest, ARestorationIsNotAppliedTwice) {
    // Both removal passes restore; when pass 1 cannot delete the driver's key, pass 2 finds the
    // same bookkeeping. Another program raised the value meanwhile, so the share is subtracted:
    // once.
    setDword(kMemoryKey, "SystemPages", 100000);
    setDword(kParameters, "OLD_SYSPAGES", 0);
    setDword(kParameters, "NEW_SYSPAGES", 40960);
    setDword(kParameters, "SYSP_NUM_PCI", 16);
    Outcome first, second;
    // Calls the restoration directly, twice, with the same stored bookkeeping. The first call
    // readjusts and reports 2. The second reports 0 and asks for no restart, and the final value
    // 100000 − 16384 = 83616 shows that the share was subtracted once.
    RestoreSystemPages(first);
    RestoreSystemPages(second);
    EXPECT_EQ(first.memoryResult, 2);
    EXPECT_EQ(second.memoryResult, 0);
    EXPECT_FALSE(second.restart);
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 100000u - 16u * 1024u);
}

TEST_F(TranscriptTest, AWrongTypeOfBookkeepingValueIsReported) {
    setDword(kMemoryKey, "SystemPages", 40960);
    // OLD_SYSPAGES stored as text instead of a DWORD is reported on standard error. Removal still
    // exits with 0 and leaves SystemPages at 40960.
    setText(kParameters, "OLD_SYSPAGES", "zero");
    Transcript t = run({"-r", "-c", "0"});
    EXPECT_EQ(t.err, "Query value got invalid type\n");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 40960u);
}

TEST_F(TranscriptTest, ServiceRemovalWaitsAtMostFiveSecondsForTheStopAndTenForTheService) {
    ASSERT_EQ(run(scripted("y", "n", "0", "0", "0")).code, 0);
    // The driver never stops: each pass waits 5 s for the stop, 1 s after the deletion and 10 s
    // for the service to go; pass 2 then reports that the service is already marked for deletion.
    ASSERT_EQ(TarnwickStore_SetServiceState("mirren", SERVICE_STOP_PENDING),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Virtual sleeping adds up the requested waits without actually waiting. Two passes of 5000 +
    // 1000 + 10000 ms make 32000.
    TarnwickSleep_SetVirtual(TRUE);
    Transcript t = run({"-r"});
    EXPECT_EQ(TarnwickSleep_Total(), 2u * (5000 + 1000 + 10000));
    EXPECT_EQ(t.err, "DeleteService: The specified service has been marked for deletion.\n" +
                         kRemovalError);
    EXPECT_EQ(t.code, 1);
    // Once it stops, it is gone.
    ASSERT_EQ(TarnwickStore_SetServiceState("mirren", SERVICE_STOPPED),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Once the driver reports stopped, the service marked for deletion disappears.
    EXPECT_EQ(serviceState("mirren"), std::nullopt);
}

TEST_F(TranscriptTest, AFailedDeviceNodeOnWindows2000ServicePack4AsksForTheHotfix) {
    // A package whose INF names no setup class: staged, but no device node can be made from it.
    std::string inf = readFile(std::string(INSTALLER_PACKAGE_DIR) + "/pnp/corvane.inf");
    // Renaming the ClassGuid entry leaves the INF with no setup class, so staging succeeds but
    // making a device node from it fails.
    inf.replace(inf.find("ClassGuid="), std::string("ClassGuid=").size(), "OldClassGuid=");
    usePackage(inf);
    const std::string version = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::string cause =
        "The INF or the device information set or element does not have an associated install "
        "class.";
    struct Case {
        const char* name;
        const char* currentVersion;
        const char* servicePack;
        bool hotfixInstalled;
        std::string err;
    };
    // The hotfix advice appears only for version 5.0 with service pack 3 or 4 and no Installed
    // value for the hotfix. In the other cases the expected text breaks the plain cause after its
    // first 40 characters, dropping the space at index 40.
    const Case cases[] = {
        {"Windows 2000, service pack 4", "5.0", "Service Pack 4", false,
         "Failed to install the device node. You have to install Windows 2000 Hotfix -\n"
         "KB822831. Refer to <http://support.microsoft.com/?kbid=822831>: The INF or the\n"
         "device information set or element does not have an associated install class.\n"},
        {"Windows 2000, service pack 3", "5.0", "Service Pack 3", false,
         "Failed to install the device node. You have to install Windows 2000 Hotfix -\n"
         "KB822831. Refer to <http://support.microsoft.com/?kbid=822831>: The INF or the\n"
         "device information set or element does not have an associated install class.\n"},
        {"the hotfix is there", "5.0", "Service Pack 4", true,
         "Failed to install the device node: " + cause.substr(0, 40) + "\n" + cause.substr(41) +
             "\n"},
        {"Windows 2000, service pack 2", "5.0", "Service Pack 2", false,
         "Failed to install the device node: " + cause.substr(0, 40) + "\n" + cause.substr(41) +
             "\n"},
        {"Windows 5.1", "5.1", "Service Pack 4", false,
         "Failed to install the device node: " + cause.substr(0, 40) + "\n" + cause.substr(41) +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setText(version, "CurrentVersion", c.currentVersion);
        setText(version, "CSDVersion", c.servicePack);
        if (c.hotfixInstalled) {
            // The Installed value stays set for the cases after this one. They expect the plain
            // message anyway.
            setDword("SOFTWARE\\Microsoft\\Updates\\Windows 2000\\SP5\\KB822831", "Installed", 1);
        }
        Transcript t = run(scripted("y", "n", "0", "0", "0"));
        EXPECT_EQ(t.err, c.err + kInstallError);
        EXPECT_EQ(t.code, 1);
        // The half-made device node is not left behind.
        EXPECT_TRUE(devices().empty());
    }
}

TEST_F(TranscriptTest, ADeviceNodeThatGetsNoDriverIsRemovedAgain) {
    // A package whose models lack the first id: the node is registered, its driver update
    // fails, and the node must not stay behind.
    std::string inf = readFile(std::string(INSTALLER_PACKAGE_DIR) + "/pnp/corvane.inf");
    // Removes the whole model line for Corvane2E1, including its newline, so the package no longer
    // lists that model.
    std::size_t line = inf.find("%Corvane2E1%=");
    inf.erase(line, inf.find('\n', line) + 1 - line);
    usePackage(inf);
    Transcript t = run(scripted("y", "n", "0", "0", "0"));
    EXPECT_EQ(t.err,
              "Failed to install the device node: There is no driver selected for the device\n"
              "information set or element.\n" +
                  kInstallError);
    EXPECT_EQ(t.code, 1);
    EXPECT_TRUE(devices().empty());
}

TEST_F(TranscriptTest, TheClassicFolderIsRemovedDirectlyWithoutFollowingLinks) {
    namespace fs = std::filesystem;
    // Fills the classic folder with a nested folder, a read-only file, links to a folder and a
    // file outside, and a name full of shell characters.
    const std::string classic = sandbox() + "/C/WINNT/mirren";
    fs::create_directories(classic + "/sub/deeper");
    writeFile(classic + "/mirren.sys", "old driver");
    writeFile(classic + "/sub/deeper/log.txt", "log");
    writeFile(classic + "/readonly.txt", "ro");
    // Read-only for everyone, yet the removal must still delete it.
    fs::permissions(classic + "/readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    // Links to folders and files outside: removed themselves, what they point at stays.
    const std::string outside = dir().file("outside");
    fs::create_directories(outside + "/keep");
    writeFile(outside + "/keep/precious.txt", "precious");
    fs::create_directory_symlink(outside + "/keep", classic + "/sub/link-to-folder");
    fs::create_symlink(outside + "/keep/precious.txt", classic + "/link-to-file");
    // A name a command interpreter would take apart.
    writeFile(classic + "/a & rd q.txt", "odd");

    // The whole classic folder is gone, the linked outside file is unchanged, and the INF folder
    // next to it is untouched.
    ASSERT_EQ(run({"-r"}).code, 0);
    EXPECT_FALSE(fs::exists(classic));
    EXPECT_EQ(readFile(outside + "/keep/precious.txt"), "precious");
    EXPECT_TRUE(fs::exists(sandbox() + "/C/WINNT/inf"));

    // The classic folder itself a link: only the link goes.
    fs::create_directory_symlink(outside + "/keep", classic);
    ASSERT_EQ(run({"-r"}).code, 0);
    EXPECT_FALSE(fs::is_symlink(classic));
    EXPECT_EQ(readFile(outside + "/keep/precious.txt"), "precious");
}

TEST_F(TranscriptTest, AnEmptySystemRootCountsAsUnset) {
    namespace fs = std::filesystem;
    // "\mirren" at the root of the drive belongs to somebody else.
    fs::create_directories(sandbox() + "/C/mirren");
    writeFile(sandbox() + "/C/mirren/other.txt", "other");
    fs::create_directories(sandbox() + "/C/WINNT/mirren");
    ::setenv("SystemRoot", "", 1);
    ASSERT_EQ(run({"-r"}).code, 0);
    EXPECT_FALSE(fs::exists(sandbox() + "/C/WINNT/mirren"));
    EXPECT_EQ(readFile(sandbox() + "/C/mirren/other.txt"), "other");
    // An installation with an empty SystemRoot puts and finds its files where the system does.
    ASSERT_EQ(run(scripted("y", "n", "0", "0", "0")).code, 0);
    EXPECT_TRUE(onDriveC("WINNT/System32/drivers/mirren.sys"));
    ASSERT_EQ(run({"-r"}).code, 0);
    // After installing and removing with the empty SystemRoot, only the unrelated file at the
    // drive root remains.
    EXPECT_TRUE(sandboxFiles() == std::vector<std::string>{"C/mirren/other.txt"});
}

TEST_F(TranscriptTest, ReinstallingKeepsThePresentBoardsDriven) {
    // A board with the ninth id, then two scripted installs in a row. The second one removes and
    // reinstalls while the board is present.
    std::string board = plugBoard(kHardwareIds[8]);
    ASSERT_EQ(run(scripted("n", "n", "0", "0", "0")).code, 0);
    ASSERT_EQ(devices()[0].service, "mirren");
    // The second time the "Tarnwick Hardware" class exists: the boards, taken out of the tree by
    // the removal, still find the package when they come back.
    Transcript again = run(scripted("n", "n", "0", "0", "0"));
    EXPECT_EQ(again.code, 0) << again.err;
    std::vector<Device> all = devices();
    ASSERT_EQ(all.size(), 1u);
    // After the second install the board is back in the tree, bound to mirren, with the service
    // running and the driver file on drive C.
    EXPECT_TRUE(all[0].present);
    EXPECT_EQ(all[0].service, "mirren");
    EXPECT_EQ(serviceState("mirren"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(onDriveC("WINNT/System32/drivers/mirren.sys"));
}

TEST_F(TranscriptTest, AnyOtherChoiceThanSkipOrAddReplaces) {
    setDword(kMemoryKey, "SystemPages", 40000);
    // Choice 7 with an existing 40000 replaces it. 32 MB and 2 modules give 8192 + 16384 + 2048 =
    // 26624 as the new SystemPages.
    Transcript t = run(scripted("n", "y", "7", "32", "0", "2"));
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_TRUE(
        t.out.ends_with("Previous adjustment detected, adjustment replaced.\n" + kRebootLines));
    EXPECT_EQ(dword(kMemoryKey, "SystemPages"), 32u * 256 + 16384 + 2 * 1024);
}

TEST_F(TranscriptTest, AnInfPathTooLongForWindowsIsReported) {
    namespace fs = std::filesystem;
    // Two nested folder names of 120 characters each, plus the temporary base and bin, make the
    // INF path longer than Windows accepts.
    std::string deep = dir().file(std::string(120, 'd') + "/" + std::string(120, 'e'));
    fs::create_directories(deep + "/bin");
    ASSERT_EQ(::chdir((deep + "/bin").c_str()), 0);
    Transcript t = run(scripted("n", "n", "0", "0", "0"));
    EXPECT_EQ(t.err,
              "Failed to locate the INF: The filename or extension is too long.\n" + kInstallError);
    EXPECT_EQ(t.code, 1);
}

}  // namespace
}  // namespace tarnwick::installer::testing
