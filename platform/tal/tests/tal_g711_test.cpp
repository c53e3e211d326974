// G.711 A-law <-> µ-law conversion and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "G711.h"

using namespace tal::g711;

namespace {

std::vector<uint8_t> allCodes() {
    std::vector<uint8_t> codes(256);
    std::iota(codes.begin(), codes.end(), uint8_t{0});
    return codes;
}

// Distance from a code's linear value to the next larger magnitude of the same law.
template <class Decode>
int stepAt(Decode decode, uint8_t code) {
    const int v = std::abs(decode(code));
    int best = 1 << 30;
    for (int other = 0; other < 256; ++other) {
        const int w = std::abs(decode(static_cast<uint8_t>(other)));
        if (w > v) best = std::min(best, w - v);
    }
    return best == (1 << 30) ? 1024 : best;  // the largest code: the last step of its segment
}

}  // namespace

TEST(G711, ConversionTableValues) {
    // Line codes at the zero points, the extremes, segment edges and the middle of the tables.
    const struct {
        uint8_t alaw, ulaw;
    } alawToUlawCases[] = {
        {0xD5, 0xFE}, {0x55, 0x7E}, {0xD4, 0xFC}, {0xD0, 0xF4}, {0xEA, 0xBF}, {0xC5, 0xE7},
        {0xF5, 0xDB}, {0xA5, 0x8F}, {0x9A, 0xAF}, {0xAA, 0x80}, {0x2A, 0x00},
    };
    for (const auto& c : alawToUlawCases) {
        EXPECT_EQ(alawToUlaw(c.alaw), c.ulaw) << std::hex << int{c.alaw};
    }
    const struct {
        uint8_t ulaw, alaw;
    } ulawToAlawCases[] = {
        {0xFF, 0xD5}, {0x7F, 0x55}, {0xFE, 0xD5}, {0xFD, 0xD4}, {0xF0, 0xD2}, {0xEF, 0xDD},
        {0xDF, 0xCD}, {0xBF, 0xEA}, {0xAF, 0x9A}, {0xA0, 0x8A}, {0x80, 0xAA}, {0x00, 0x2A},
    };
    for (const auto& c : ulawToAlawCases) {
        EXPECT_EQ(ulawToAlaw(c.ulaw), c.alaw) << std::hex << int{c.ulaw};
    }
}

TEST(G711, DecodedValuesAtTheZeroCodesAndExtremes) {
    const struct {
        Law law;
        uint8_t code;
        int16_t value;
    } cases[] = {
        {Law::ALaw, 0xD5, 8},      {Law::ALaw, 0x55, -8},      {Law::ALaw, 0xAA, 32256},
        {Law::ALaw, 0x2A, -32256}, {Law::MuLaw, 0xFF, 0},      {Law::MuLaw, 0x7F, 0},
        {Law::MuLaw, 0x80, 32124}, {Law::MuLaw, 0x00, -32124}, {Law::MuLaw, 0xFE, 8},
    };
    for (const auto& c : cases) {
        const int16_t value = c.law == Law::ALaw ? alawToLinear(c.code) : ulawToLinear(c.code);
        EXPECT_EQ(value, c.value) << std::hex << int{c.code};
    }
}

// Every converted code stands for nearly the same level: within about half a step of the coarser
// of the two laws there. A table entry off by one code is a whole step away.
TEST(G711, EveryConversionKeepsTheLevelAndTheSign) {
    for (uint8_t code : allCodes()) {
        SCOPED_TRACE(int{code});
        const uint8_t u = alawToUlaw(code);
        const int errorAU = std::abs(ulawToLinear(u) - alawToLinear(code));
        EXPECT_LE(errorAU * 100,
                  55 * std::max(stepAt(alawToLinear, code), stepAt(ulawToLinear, u)));
        EXPECT_EQ(ulawToLinear(u) >= 0, alawToLinear(code) >= 0);

        const uint8_t a = ulawToAlaw(code);
        const int errorUA = std::abs(alawToLinear(a) - ulawToLinear(code));
        EXPECT_LE(errorUA * 100,
                  55 * std::max(stepAt(ulawToLinear, code), stepAt(alawToLinear, a)));
        if (ulawToLinear(code) != 0) {
            EXPECT_EQ(alawToLinear(a) > 0, ulawToLinear(code) > 0);
        }
    }
}

TEST(G711, ConversionPreservesOrder) {
    for (const bool fromAlaw : {true, false}) {
        SCOPED_TRACE(fromAlaw ? "A-law to µ-law" : "µ-law to A-law");
        std::vector<uint8_t> codes = allCodes();
        auto level = [fromAlaw](uint8_t c) { return fromAlaw ? alawToLinear(c) : ulawToLinear(c); };
        auto convertedLevel = [fromAlaw](uint8_t c) {
            return fromAlaw ? ulawToLinear(alawToUlaw(c)) : alawToLinear(ulawToAlaw(c));
        };
        std::stable_sort(codes.begin(), codes.end(),
                         [&](uint8_t x, uint8_t y) { return level(x) < level(y); });
        for (std::size_t i = 1; i < codes.size(); ++i) {
            EXPECT_LE(convertedLevel(codes[i - 1]), convertedLevel(codes[i])) << int{codes[i]};
        }
    }
}

// Each law is finer than the other in one range, so exactly those codes come back as their
// neighbour; after that, a round trip changes nothing.
TEST(G711, RoundTrips) {
    std::vector<uint8_t> alawChanged, ulawChanged;
    for (uint8_t code : allCodes()) {
        if (ulawToAlaw(alawToUlaw(code)) != code) alawChanged.push_back(code);
        if (alawToUlaw(ulawToAlaw(code)) != code) ulawChanged.push_back(code);
        const uint8_t u = alawToUlaw(code), a = ulawToAlaw(code);
        EXPECT_EQ(alawToUlaw(ulawToAlaw(u)), u) << int{code};
        EXPECT_EQ(ulawToAlaw(alawToUlaw(a)), a) << int{code};
    }
    // A-law magnitudes 25, 27, 29, 31, 44, 46, 62 and 80 of either sign.
    EXPECT_EQ(alawChanged, (std::vector<uint8_t>{0x05, 0x48, 0x4A, 0x4C, 0x4E, 0x6B, 0x79, 0x7B,
                                                 0x85, 0xC8, 0xCA, 0xCC, 0xCE, 0xEB, 0xF9, 0xFB}));
    // µ-law magnitudes 0, 2, ..., 14 of either sign: A-law has one code for two of them there.
    EXPECT_EQ(ulawChanged, (std::vector<uint8_t>{0x71, 0x73, 0x75, 0x77, 0x79, 0x7B, 0x7D, 0x7F,
                                                 0xF1, 0xF3, 0xF5, 0xF7, 0xF9, 0xFB, 0xFD, 0xFF}));
}

TEST(G711, ConvertBuffers) {
    const std::vector<uint8_t> bytes = allCodes();
    const struct {
        Law from, to;
    } cases[] = {{Law::ALaw, Law::ALaw},
                 {Law::MuLaw, Law::MuLaw},
                 {Law::ALaw, Law::MuLaw},
                 {Law::MuLaw, Law::ALaw}};
    for (const auto& c : cases) {
        std::vector<uint8_t> expected = bytes;
        if (c.from != c.to) {
            for (auto& b : expected) b = c.from == Law::ALaw ? alawToUlaw(b) : ulawToAlaw(b);
        }
        EXPECT_EQ(converted(c.from, c.to, bytes), expected);
        std::vector<uint8_t> inPlace = bytes;
        convert(c.from, c.to, inPlace, inPlace.data());
        EXPECT_EQ(inPlace, expected);
    }
    EXPECT_TRUE(converted(Law::ALaw, Law::MuLaw, {}).empty());
}
