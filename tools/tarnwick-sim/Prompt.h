// The demo's prompt: a short chime that the project makes itself (tarnwick-make-prompt writes it;
// tools/tarnwick-sim/prompt/chime.wav is its output, shipped so that the demo needs no generator
// run). Four bell-like notes rising through a C major chord, then the chord itself, 2.1 seconds of
// 16-bit PCM at 8000 Hz.
#ifndef TARNWICK_SIM_PROMPT_H
#define TARNWICK_SIM_PROMPT_H

#include <cstdint>
#include <vector>

namespace sim {

// The chime's samples (8000 Hz, mono). Pure arithmetic and std::sin: every run gives the same
// samples, up to the last bit of the platform's sin.
std::vector<int16_t> chimeSamples();

}  // namespace sim

#endif
