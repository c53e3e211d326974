// Audio files of the simulated host: the prompt it plays into a call and the file it writes from
// what the far end received. Files are read and written through libsndfile.
//
// Accepted files: WAV (RIFF WAVE), 8000 Hz, one channel, encoded as 16-bit PCM, A-law or µ-law,
// at most kMaxFileBytes long. Anything else is refused with an AudioError whose text names the
// file and what is wrong with it, e.g.
//     "prompt.wav: 44100 Hz; the file must be 8000 Hz"
//     "prompt.wav: truncated: its data chunk declares 16000 bytes, the file holds 9956 of them"
// libsndfile reads a WAV file whose data chunk runs past the end of the file as if it were
// complete; such a file is refused here instead, since playing half a prompt without a word is
// worse than saying why.
//
// A line carries G.711 bytes: A-law on E1 lines, µ-law on T1 lines (tal::g711::Law). toLine()
// turns a clip into the bytes of a line: 16-bit PCM is encoded with libsndfile's G.711 coder,
// codes of the other law are converted with the G.711 tables (as a gateway converts them), codes
// of the line's own law are taken unchanged.
#ifndef TARNWICK_SIM_AUDIO_H
#define TARNWICK_SIM_AUDIO_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "G711.h"

namespace sim::audio {

inline constexpr int kSampleRate = 8000;
// Longest file read: 16 MiB, over 17 minutes of 16-bit PCM at 8000 Hz.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

enum class Encoding { Pcm16, ALaw, MuLaw };

// "16-bit PCM", "A-law", "µ-law".
const char* toString(Encoding encoding);
// "A-law", "µ-law".
const char* toString(tal::g711::Law law);

class AudioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The audio of one file, as it was stored.
struct Clip {
    Encoding encoding = Encoding::Pcm16;
    std::vector<int16_t> pcm;    // the samples when encoding is Pcm16
    std::vector<uint8_t> codes;  // the G.711 codes when encoding is ALaw or MuLaw

    std::size_t frames() const { return encoding == Encoding::Pcm16 ? pcm.size() : codes.size(); }
    double seconds() const { return static_cast<double>(frames()) / kSampleRate; }
};

// Reads a file (see above). Throws AudioError naming `path`.
Clip readFile(const std::string& path);
// Reads the bytes of a file; `name` stands for the file in error texts. Throws AudioError.
Clip readBytes(std::span<const uint8_t> bytes, const std::string& name);

// The clip as the bytes a line of `law` carries (see above).
std::vector<uint8_t> toLine(const Clip& clip, tal::g711::Law law);

// How writeLineWav stores what a line carried.
enum class Storage {
    LineCodes,  // the line's own bytes, an A-law or µ-law WAV: byte for byte what arrived
    Pcm16,      // decoded to 16-bit PCM (what most players and editors prefer)
};

// Writes the bytes a line of `law` carried as a WAV file, 8000 Hz mono. Creates the directory
// of `path` when it is missing. Throws AudioError naming `path` when it cannot.
void writeLineWav(const std::string& path, tal::g711::Law law, std::span<const uint8_t> bytes,
                  Storage storage);

// 16-bit PCM as a WAV file in memory (the prompt generator and tests).
std::vector<uint8_t> pcmWav(std::span<const int16_t> samples);

}  // namespace sim::audio

#endif
