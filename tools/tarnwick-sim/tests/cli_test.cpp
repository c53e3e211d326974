// tarnwick-sim as a person runs it: the built program, in a store of its own, against the HAL
// plugin and the virtual board.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Audio.h"
#include "G711.h"
#include "StoreTestSupport.h"
#include "SvgReader.h"

namespace sim {
namespace {

using tal::g711::Law;
using tarnwick::testing::RunResult;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

class SimTest : public ::testing::Test {
  protected:
    // Prepends "--plugin" and runs the built program with its system database and RAVI_PATH inside
    // this test's own temporary directory, logging set to "none" and TARNWICK_HARDWARE empty. No
    // two tests, and no test and the user, share a store.
    RunResult sim(std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", TARNWICK_SIM_PLUGIN});
        return tarnwick::testing::runProgram(TARNWICK_SIM_PATH, args,
                                             {{"TARNWICK_SYSTEM_DB", dir_.file("system.db")},
                                              {"RAVI_PATH", dir_.path()},
                                              {"TNWKLOG_OUTPUT", "none"},
                                              {"TARNWICK_HARDWARE", ""}});
    }
    // Paths handed to the program and read back by the test both come from here, so they meet in
    // the same temporary directory.
    std::string file(const std::string& name) const { return dir_.file(name); }

    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

  private:
    // Each test gets a fresh fixture, so each run starts from an empty directory.
    TempDir dir_;
};

// The line bytes of the shipped prompt, as line A (E1) sends them.
std::vector<uint8_t> promptOnALaw() {
    // Reads the shipped prompt and encodes it as A-law. That gives the bytes the session reports
    // sending from line A, which the tests compare against what B received.
    return audio::toLine(audio::readFile(TARNWICK_SIM_PROMPT), Law::ALaw);
}

TEST_F(SimTest, TheDefaultSessionCarriesTheCallTheAudioAndTheDigits) {
    const std::string received = file("demo/received.wav");
    const std::string chart = file("timeline.svg");
    const RunResult r = sim({"--received", received, "--timeline", chart});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::vector<uint8_t> sent = promptOnALaw();
    for (const std::string& line : {
             // The block count is ceiling division by 160 bytes per block: 16800 bytes give 105
             // blocks, and 16801 would give 106.
             std::string("Calls placed: 1, answered: 1 (from 201001 (board 1, E1, A-law) to "
                         "501001 (board 2, T1, µ-law))\n"),
             "Bytes carried: " + std::to_string(sent.size()) + " sent from A in " +
                 std::to_string((sent.size() + 159) / 160) + " blocks, " +
                 std::to_string(sent.size()) + " arrived on B\n",
             std::string("Audio: byte-exact: B received the G.711 A-law to µ-law conversion of "
                         "what A sent\n"),
             std::string("Digits: sent \"123#\" from A; detected on B \"123#\" (pattern 1); on "
                         "B's stream \"123#\"\n"),
             std::string("Digits detected: 4\n"),
             std::string("Drop: termination code 1 (busy); B's disconnect reason 1 (busy)\n"),
             std::string("Host objects alive: 0, TAL events alive: 0, failures: 0\n"),
         }) {
        // has() is a substring search, so the summary lines may come in any order. Each must
        // appear whole, including its trailing newline.
        EXPECT_TRUE(has(r.out, line)) << "missing: " << line << "\n" << r.out;
    }
    // Request counts and latency percentiles differ from run to run, so only their labels are
    // checked.
    EXPECT_TRUE(has(r.out, "Requests: ")) << r.out;
    EXPECT_TRUE(has(r.out, "request to completion p50 ")) << r.out;

    // The received file holds what arrived on B: A's bytes converted to µ-law.
    const audio::Clip clip = audio::readFile(received);
    EXPECT_EQ(clip.encoding, audio::Encoding::MuLaw);
    // A is A-law and B is µ-law, so the received codes must equal the table conversion of every
    // sent byte, not just sound alike.
    EXPECT_EQ(clip.codes, tal::g711::converted(Law::ALaw, Law::MuLaw, sent));

    // The chart is well-formed and names the events of the call.
    const testing::SvgContent svg = testing::readSvg(tarnwick::testing::readFile(chart));
    ASSERT_TRUE(svg.wellFormed) << svg.error;
    // These are texts drawn in the chart, each a request, completion or notification the default
    // session must produce, checked by exact text match.
    for (const char* name :
         {"req_PAL_STARTPAL",    "cmp_PAL_GETHWINFO",  "req_PAL_REQHNDLS", "req_PAL_ENINBOUND",
          "req_PAL_ATTACH",      "req_PAL_MAKECALL",   "req_TAL_MAKECALL", "ntf_TAL_CALLOFFERED",
          "ntf_PAL_CALLOFFERED", "req_PAL_ANSWERCALL", "cmp_PAL_MAKECALL", "req_PAL_VSSTARTTX",
          "req_PAL_VSSTARTRX",   "cmp_TAL_PVSDATA",    "req_TAL_PVSDATA",  "ntf_TAL_VSDATA",
          "ntf_PAL_VSDATA",      "cmp_PAL_VSSTARTRX",  "req_PAL_DDETECT",  "req_PAL_GSEND",
          "ntf_PAL_VSDTMF",      "cmp_PAL_DDETECT",    "req_PAL_VSSTOPTX", "req_PAL_DROPCALL",
          "ntf_PAL_DISCONNECT",  "req_PAL_RETHNDLS",   "req_PAL_STOPPAL"}) {
        EXPECT_TRUE(testing::drawsText(svg, name)) << name;
    }
}

// Both ends of this call use A-law, so no conversion happens. The summary must report
// byte-for-byte equality instead of a conversion.
TEST_F(SimTest, ACallWithinOneBoardArrivesByteForByte) {
    // 201002 is the second line of the E1 board: both ends A-law.
    const RunResult r = sim({"--quiet", "--to", "201002", "--received", file("same.wav"),
                             "--received-pcm", "--digits", "9*0D"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "Audio: byte-exact: B received byte for byte what A sent (A-law at "
                    "both ends)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "detected on B \"9*0D\" (pattern 1)")) << r.out;
    // Stored as 16-bit PCM, the file still gives back the line's bytes.
    const audio::Clip clip = audio::readFile(file("same.wav"));
    EXPECT_EQ(clip.encoding, audio::Encoding::Pcm16);
    // "--received-pcm" stores decoded samples. Re-encoding them to A-law must give back exactly
    // the prompt's line bytes, so the PCM storage lost nothing.
    EXPECT_EQ(audio::toLine(clip, Law::ALaw), promptOnALaw());
}

TEST_F(SimTest, BadInputIsRefusedWithAClearMessageAndExitCode) {
    // A prompt cut off in its data: the header promises more than the file holds.
    std::vector<uint8_t> wav = audio::pcmWav(std::vector<int16_t>(4000, 1000));
    wav.resize(wav.size() - 3000);
    writeFile(file("truncated.wav"), std::string(wav.begin(), wav.end()));
    writeFile(file("text.wav"), "not a sound");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // on standard error
    };
    // Errors in the prompt file exit with 3, argument errors with 2. Messages are matched as
    // substrings, so some give only a prefix.
    const Case cases[] = {
        {{"--prompt", file("truncated.wav")},
         3,
         "tarnwick-sim: prompt " + file("truncated.wav") +
             ": truncated: its data chunk declares 8000 bytes, the file holds 5000 of them\n"},
        {{"--prompt", file("text.wav")},
         3,
         "tarnwick-sim: prompt " + file("text.wav") +
             ": not a WAV file (it does not start with a RIFF WAVE header)\n"},
        {{"--prompt", file("missing.wav")},
         3,
         "tarnwick-sim: prompt " + file("missing.wav") +
             ": cannot open: No such file or directory\n"},
        {{"--bogus"}, 2, "The following argument was not expected: --bogus"},
        {{"--digits", "12x"}, 2, "--digits: keys are 0-9, *, # and A-D"},
        {{"--digits", "1#2#"}, 2, "--digits: the last key ends the detection: it may not come"},
        {{"--drop-code", "12"}, 2, "--drop-code: Value 12 not in range"},
        {{"--timeout-ms", "soon"}, 2, "--timeout-ms"},
        {{"--timeline", file("no/such/dir/t.svg")},
         2,
         "tarnwick-sim: --timeline " + file("no/such/dir/t.svg") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = sim(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.front() << "\n" << r.err;
        // Only part of each error message is checked. For "--timeout-ms" just the option name is
        // checked, since the wording of the parse failure is not fixed here.
        EXPECT_TRUE(has(r.err, c.message)) << c.args.front() << ": " << r.err;
        // Refused before anything started: no session output.
        EXPECT_EQ(r.out, "") << c.args.front();
    }
}

// An unknown number fails the session with exit 1 and one failure counted, yet every host object
// is still released.
TEST_F(SimTest, AnUnknownNumberFailsTheSessionButEndsItCleanly) {
    const RunResult r = sim({"--quiet", "--to", "999"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "! no line has the number 999")) << r.out;
    EXPECT_TRUE(has(r.out, "Host objects alive: 0, TAL events alive: 0, failures: 1")) << r.out;
}

// Help must list every option and the exit-code section, and it exits 0.
TEST_F(SimTest, HelpListsTheOptions) {
    const RunResult r = sim({"--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* option : {"--prompt", "--received", "--received-pcm", "--timeline", "--from",
                               "--to", "--digits", "--drop-code", "--no-call", "--alarm", "--quiet",
                               "--wide", "--every-event", "Exit codes"}) {
        EXPECT_TRUE(has(r.out, option)) << option;
    }
}

}  // namespace
}  // namespace sim
