#include "Prompt.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio.h"

namespace sim {

namespace {

struct Note {
    double start;     // seconds
    double length;    // seconds
    double hz;        // fundamental
    double loudness;  // of the fundamental, 0..1 of full scale
};

// C5, E5, G5, C6 one after another, then C5+E5+G5 together.
constexpr Note kNotes[] = {
    {0.00, 0.40, 523.25, 0.30},  {0.30, 0.40, 659.26, 0.30}, {0.60, 0.40, 783.99, 0.30},
    {0.90, 0.50, 1046.50, 0.26}, {1.30, 0.80, 523.25, 0.16}, {1.30, 0.80, 659.26, 0.14},
    {1.30, 0.80, 783.99, 0.12},
};
constexpr double kTotalSeconds = 2.1;
constexpr double kAttack = 0.006;  // seconds to full loudness: no click
constexpr double kDecay = 0.16;    // seconds to fall to 1/e

}  // namespace

std::vector<int16_t> chimeSamples() {
    const auto frames = static_cast<std::size_t>(kTotalSeconds * audio::kSampleRate);
    std::vector<double> mix(frames, 0.0);
    for (const Note& note : kNotes) {
        const auto first = static_cast<std::size_t>(note.start * audio::kSampleRate);
        const auto count = static_cast<std::size_t>(note.length * audio::kSampleRate);
        for (std::size_t i = 0; i < count && first + i < frames; ++i) {
            const double t = static_cast<double>(i) / audio::kSampleRate;
            const double envelope = std::min(1.0, t / kAttack) * std::exp(-t / kDecay) *
                                    // a soft end, so that a cut note does not click either
                                    std::min(1.0, (note.length - t) / kAttack);
            const double phase = 2.0 * std::numbers::pi * note.hz * t;
            // A bell's bright second partial, fading faster than the fundamental.
            const double tone = std::sin(phase) + 0.25 * std::exp(-t / 0.05) * std::sin(2 * phase);
            mix[first + i] += note.loudness * envelope * tone;
        }
    }
    std::vector<int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double scaled = std::round(std::clamp(mix[i], -1.0, 1.0) * 32767.0);
        samples[i] = static_cast<int16_t>(scaled);
    }
    return samples;
}

}  // namespace sim
