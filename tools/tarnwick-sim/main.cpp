// tarnwick-sim: plays the host framework. It loads the HAL plugin by name, starts it, drives a
// scripted session against the virtual board (a call with a prompt, keys and a drop, unless told
// otherwise) and prints a timeline of every event that crossed the host/HAL and HAL/board
// boundaries, then a summary.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Audio.h"
#include "Session.h"

namespace {

// Exit codes.
constexpr int kExitFailed = 1;   // the session did not go as it should
constexpr int kExitUsage = 2;    // bad command line
constexpr int kExitBadFile = 3;  // the prompt cannot be used

// Beside the program: build/bin/tarnwick-sim -> build/<relative>.
std::string besideProgram(const std::string& relative, const std::string& fallback) {
    // This resolves the running program through /proc/self/exe and goes up two directories. For
    // example, /x/build/bin/tarnwick-sim plus lib/mt_tarnwick_hal.so gives
    // /x/build/lib/mt_tarnwick_hal.so. If the link cannot be read, it falls back to the bare name.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fallback;
    return (self.parent_path().parent_path() / relative).string();
}

// The keys the board's signal generator knows.
bool isDtmf(char c) {
    // Only the sixteen upper-case keys are accepted; lower-case a to d are rejected.
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Plays the host: loads the HAL plugin and drives a session against the virtual board.\n"
        "By default: start, hardware information, handles, a call from an E1 line to a T1 line\n"
        "with the prompt played from A and received on B, keys sent from A and detected on B,\n"
        "drop, handles returned, stop; then the timeline and a summary."};
    app.footer(
        "Exit codes: 0 the session went as it should; 1 it did not (see the lines starting with\n"
        "'!'); 2 bad command line; 3 the prompt cannot be used.");
    // The defaults are computed before parsing so that capture_default_str can show them in the
    // help text.
    std::string plugin = besideProgram("lib/mt_tarnwick_hal.so", "mt_tarnwick_hal.so");
    std::string prompt = besideProgram("share/tarnwick-sim/chime.wav", "chime.wav");
    std::string received = besideProgram("demo/received.wav", "received.wav");
    std::string timeline;
    std::string from;
    std::string to;
    std::string digits = "123#";
    int32_t dropCode = 1;
    unsigned timeoutMs = 10000;
    // The 0 is only a placeholder. Whether --alarm was given is read from the option's count, not
    // from this value.
    uint32_t alarmSpan = 0;
    bool noCall = false;
    bool noMedia = false;
    bool receivedPcm = false;
    bool quiet = false;
    bool wide = false;
    bool everyEvent = false;

    app.add_option("--plugin", plugin, "path of the HAL plugin to load")->capture_default_str();
    app.add_option("--prompt", prompt,
                   "WAV file played from line A: 8000 Hz mono, 16-bit PCM, A-law or µ-law")
        ->capture_default_str();
    app.add_option("--received", received,
                   "where the audio that arrived on line B is written (WAV, in B's own law)")
        ->capture_default_str();
    app.add_flag("--received-pcm", receivedPcm,
                 "write the received audio decoded to 16-bit PCM instead");
    app.add_option("--timeline", timeline, "also draw the session as an SVG sequence chart here");
    app.add_option("--from", from, "number of line A (default: the first E1 line)");
    app.add_option("--to", to, "number of line B (default: the first T1 line)");
    app.add_option("--digits", digits, "keys sent from A; the last one ends B's detection")
        ->check(
            [](const std::string& text) -> std::string {
                // A CLI11 validator returns an empty string for valid input and an error message
                // otherwise.
                if (text.empty() || text.size() > 32) return "1 to 32 keys";
                for (char c : text) {
                    if (!isDtmf(c)) return "keys are 0-9, *, # and A-D";
                }
                // B's detection ends at the first occurrence of the last key. For example, "1#2#"
                // has find('#') = 1, not 3, so it is rejected, while "123#" passes.
                if (text.find(text.back()) != text.size() - 1) {
                    return "the last key ends the detection: it may not come earlier";
                }
                return "";
            },
            "KEYS")
        ->capture_default_str();
    app.add_option("--drop-code", dropCode,
                   "termination code of A's drop: 1 busy, 2 rejected, 3 no answer, 4 unallocated")
        ->check(CLI::Range(0, 9))
        ->capture_default_str();
    app.add_flag("--no-call", noCall, "leave the call out: start, hardware, handles, stop");
    app.add_flag("--no-media", noMedia,
                 "the call alone: placed, answered and dropped, without the prompt and the keys");
    app.add_option("--timeout-ms", timeoutMs, "how long to wait for each awaited event")
        ->check(CLI::Range(1u, 600000u))
        ->capture_default_str();
    // The option pointer is kept so that, after parsing, its count can tell whether --alarm was
    // given.
    auto* alarm = app.add_option("--alarm", alarmSpan,
                                 "raise and clear an alarm on this span of the first board")
                      ->check(CLI::Range(1u, 15u));
    app.add_flag("--quiet", quiet, "print the summary only");
    app.add_flag("--wide", wide, "print every timeline line whole (handle lists are long)");
    app.add_flag("--every-event", everyEvent,
                 "do not fold the events that repeat for each block of a stream");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the parse error; the return code it gives is replaced by the usage code
        // 2.
        app.exit(error);
        return kExitUsage;
    }

    sim::Options options;
    options.timeout = std::chrono::milliseconds(timeoutMs);
    options.quiet = quiet;
    options.wide = wide;
    options.everyEvent = everyEvent;
    options.timelineSvg = timeline;
    if (alarm->count() > 0) options.alarmSpan = alarmSpan;
    if (!timeline.empty()) {
        // Said now rather than after the whole session.
        std::FILE* probe = std::fopen(timeline.c_str(), "ab");
        // Opening in append mode leaves an existing chart untouched, but it can create an empty
        // file at the given path.
        if (probe == nullptr) {
            std::fprintf(stderr, "tarnwick-sim: --timeline %s: %s\n", timeline.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
        std::fclose(probe);
    }
    if (!noCall) {
        sim::CallOptions call;
        call.from = from;
        call.to = to;
        call.digits = digits;
        call.terminationCode = dropCode;
        call.media = !noMedia;
        call.promptName = prompt;
        call.receivedPath = received;
        call.receivedStorage =
            receivedPcm ? sim::audio::Storage::Pcm16 : sim::audio::Storage::LineCodes;
        try {
            // The prompt file is read only when media is on, so --no-media never opens it. A bad
            // prompt ends the run with code 3 before the plugin is loaded.
            if (call.media) call.prompt = sim::audio::readFile(prompt);
        } catch (const sim::audio::AudioError& error) {
            std::fprintf(stderr, "tarnwick-sim: prompt %s\n", error.what());
            return kExitBadFile;
        }
        options.call = std::move(call);
    }

    void* library = nullptr;
    std::string error;
    // A plugin that cannot be loaded, or whose exports cannot be bound, ends the run with code 1.
    // The loader's text is printed to stderr.
    auto hal = sim::loadHal(plugin, library, error);
    if (!hal) {
        std::fprintf(stderr, "tarnwick-sim: %s\n", error.c_str());
        return kExitFailed;
    }

    // The Session is a temporary, destroyed before the return. Any nonzero result from run is
    // reported as exit code 1.
    const int result = sim::Session(*hal, std::move(options), stdout).run();
    // The plugin stays loaded: its threads are joined by hal_Exit, and unloading a library that
    // registered thread-local or at-exit state is not worth the risk at process end.
    return result == 0 ? 0 : kExitFailed;
}
