/*
 * Converts bytes between the two G.711 laws through two 256-entry code tables built at compile
 * time from the per-magnitude tables, and decodes single codes to linear values arithmetically.
 * Each code table strips one law's line inversion to reach a magnitude in 0..127, maps it, then
 * applies the other law's inversion with the sign kept.
 */
#include "G711.h"

#include <array>
#include <cstring>

namespace tal::g711 {

namespace {

// The G.711 conversion tables on magnitudes: index and value count the codes of one sign from the
// smallest magnitude (0) to the largest (127), before the line inversion of each law is applied.

// µ-law magnitude -> A-law magnitude + 1.
constexpr uint8_t kUlawToAlawMagnitude[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,
    12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,
    35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,
    56,  57,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
    76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
    115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};

// A-law magnitude -> µ-law magnitude.
constexpr uint8_t kAlawToUlawMagnitude[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,
    27,  28,  29,  30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,
    59,  60,  61,  62,  63,  64,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,
    77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

using Table = std::array<uint8_t, 256>;

// Full code tables. A-law lines invert the even bits (positive zero is 0xD5, negative 0x55);
// µ-law lines invert every bit (positive zero 0xFF, negative 0x7F); bit 7 set is positive in both.
constexpr Table makeAlawToUlaw() {
    Table t{};
    for (unsigned code = 0; code < 256; ++code) {
        const bool positive = (code & 0x80u) != 0;
        // XOR with 0xD5 clears bit 7 of a positive code and 0x55 leaves it clear on a negative
        // one, so magnitude is always 0..127 and indexes the 128-entry table; the mapped value
        // then gets the µ-law inversion of the same sign.
        const unsigned magnitude = code ^ (positive ? 0xD5u : 0x55u);
        t[code] =
            static_cast<uint8_t>((positive ? 0xFFu : 0x7Fu) ^ kAlawToUlawMagnitude[magnitude]);
    }
    return t;
}

constexpr Table makeUlawToAlaw() {
    Table t{};
    for (unsigned code = 0; code < 256; ++code) {
        const bool positive = (code & 0x80u) != 0;
        const unsigned magnitude = code ^ (positive ? 0xFFu : 0x7Fu);
        // Entries of kUlawToAlawMagnitude are one above the A-law magnitude, so subtracting 1
        // brings them into 0..127 before the A-law inversion sets bit 7 by the sign.
        t[code] = static_cast<uint8_t>((positive ? 0xD5u : 0x55u) ^
                                       (kUlawToAlawMagnitude[magnitude] - 1u));
    }
    return t;
}

constexpr Table kAlawToUlaw = makeAlawToUlaw();
constexpr Table kUlawToAlaw = makeUlawToAlaw();

}  // namespace

uint8_t alawToUlaw(uint8_t alaw) noexcept {
    return kAlawToUlaw[alaw];
}

uint8_t ulawToAlaw(uint8_t ulaw) noexcept {
    return kUlawToAlaw[ulaw];
}

int16_t alawToLinear(uint8_t alaw) noexcept {
    const unsigned code = alaw ^ 0x55u;
    // Bits 4..6 are the segment and bits 0..3 the step; segment 0 is linear and each higher
    // segment doubles. Example: 0xD5 gives code 0x80, segment 0, value 8, positive; code 0xFF
    // gives (240 + 0x108) << 6 = 32256.
    const unsigned segment = (code & 0x70u) >> 4;
    unsigned value = (code & 0x0Fu) << 4;
    if (segment == 0) {
        value += 8;
    } else {
        value = (value + 0x108u) << (segment - 1);
    }
    const int v = static_cast<int>(value);
    return static_cast<int16_t>((code & 0x80u) != 0 ? v : -v);
}

int16_t ulawToLinear(uint8_t ulaw) noexcept {
    const unsigned code = ~static_cast<unsigned>(ulaw) & 0xFFu;
    const unsigned segment = (code & 0x70u) >> 4;
    // The bias 0x84 is added before the segment shift and taken off after it. Example: 0xFF
    // inverts to 0, giving 0; 0x80 inverts to 0x7F, giving (120 + 0x84) << 7 - 0x84 = 32124.
    const int value = static_cast<int>((((code & 0x0Fu) << 3) + 0x84u) << segment) - 0x84;
    // Bit 7 of the inverted code set means negative here, the reverse of the A-law decoder.
    return static_cast<int16_t>((code & 0x80u) != 0 ? -value : value);
}

void convert(Law from, Law to, std::span<const uint8_t> in, uint8_t* out) noexcept {
    // Returning here also means an empty vector from converted, whose data() may be null, is never
    // written.
    if (in.empty()) return;
    if (from == to) {
        // memmove because in and out may overlap; the same bytes are left as they are.
        if (out != in.data()) std::memmove(out, in.data(), in.size());
        return;
    }
    const Table& table = from == Law::ALaw ? kAlawToUlaw : kUlawToAlaw;
    // Each in[i] is read before out[i] is written, which is what lets the conversion run in place.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = table[in[i]];
}

std::vector<uint8_t> converted(Law from, Law to, std::span<const uint8_t> in) {
    std::vector<uint8_t> out(in.size());
    convert(from, to, in, out.data());
    return out;
}

}  // namespace tal::g711
