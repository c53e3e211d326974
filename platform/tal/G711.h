// G.711 companding laws: the conversion between an A-law end (E1 lines) and a µ-law end (T1 and
// analog lines) with the ITU-T G.711 conversion tables, and the decoding of either law to 16-bit
// linear samples.
//
// The conversion tables are not "decode, then encode": G.711 defines them code by code, so that a
// gateway between two networks gives the same bytes everywhere. Neither round trip is transparent:
// each law is finer than the other in some range (µ-law near silence, A-law in a few middle
// segments), so a code that the other law cannot tell from its neighbour comes back as that
// neighbour. A second round trip changes nothing more.
//
// Codes are the bytes on the line (the even-bit inversion of A-law and the inversion of µ-law
// included). Everything here is pure and safe to call from any thread.
#ifndef TARNWICK_PLATFORM_TAL_G711_H
#define TARNWICK_PLATFORM_TAL_G711_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tal::g711 {

enum class Law : uint8_t {
    ALaw,   // E1 lines
    MuLaw,  // T1 and analog lines
};

// One code of one law to the code of the other law (G.711 tables).
uint8_t alawToUlaw(uint8_t alaw) noexcept;
uint8_t ulawToAlaw(uint8_t ulaw) noexcept;

// The linear value a code stands for, on the 16-bit scale (A-law: -32256..32256, µ-law:
// -32124..32124). The two laws' zero codes (A-law 0xD5/0x55, µ-law 0xFF/0x7F) decode to the
// smallest step, not to 0, except µ-law's, which has an exact zero.
int16_t alawToLinear(uint8_t alaw) noexcept;
int16_t ulawToLinear(uint8_t ulaw) noexcept;

// Converts `in` from one law to the other into `out`, which must hold in.size() bytes; between
// ends of one law the bytes are copied untouched. `in` and `out` may be the same bytes.
void convert(Law from, Law to, std::span<const uint8_t> in, uint8_t* out) noexcept;
// The same, into a new vector.
std::vector<uint8_t> converted(Law from, Law to, std::span<const uint8_t> in);

}  // namespace tal::g711

#endif
