// The simulated host's audio file reader on arbitrary bytes: it either refuses the bytes with an
// AudioError or returns a clip whose frames every line encoding can carry, one byte per frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "Audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sim::audio;
    Clip clip;
    try {
        clip = readBytes(std::span<const uint8_t>(data, size), "input");
    } catch (const AudioError&) {
        return 0;
    }
    if (clip.frames() == 0 || clip.frames() > size) {
        std::fprintf(stderr, "a clip of %zu frames from %zu bytes\n", clip.frames(), size);
        std::abort();
    }
    for (const tal::g711::Law law : {tal::g711::Law::ALaw, tal::g711::Law::MuLaw}) {
        if (toLine(clip, law).size() != clip.frames()) {
            std::fprintf(stderr, "the line bytes do not match the frames\n");
            std::abort();
        }
    }
    return 0;
}
