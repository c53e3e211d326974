// tarnwick-make-prompt FILE: writes the demo's prompt (Prompt.h) as a 16-bit PCM WAV file.
// The shipped tools/tarnwick-sim/prompt/chime.wav was made with it:
//     build/bin/tarnwick-make-prompt tools/tarnwick-sim/prompt/chime.wav
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Audio.h"
#include "Prompt.h"

int main(int argc, char** argv) {
    // Exactly one argument that is "--help" prints the usage to stdout and exits 0; any other
    // argument count prints it to stderr and exits 2.
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: tarnwick-make-prompt FILE\n"
                     "Writes the demo's prompt, a 2.1 s chime, as 8000 Hz mono 16-bit PCM WAV.\n");
        return argc == 2 ? 0 : 2;
    }
    try {
        // The chime is rendered and wrapped as WAV in memory before the file is opened. An
        // AudioError from either call is caught below and reported with exit 1.
        const std::vector<uint8_t> wav = sim::audio::pcmWav(sim::chimeSamples());
        std::FILE* out = std::fopen(argv[1], "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "tarnwick-make-prompt: %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        // fclose runs even after a short fwrite, so the file is always closed. A buffered write
        // that fails only at flush still shows up through fclose's nonzero result.
        const bool written = std::fwrite(wav.data(), 1, wav.size(), out) == wav.size();
        if (std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "tarnwick-make-prompt: %s: cannot write\n", argv[1]);
            return 1;
        }
    } catch (const sim::audio::AudioError& error) {
        std::fprintf(stderr, "tarnwick-make-prompt: %s\n", error.what());
        return 1;
    }
    return 0;
}
