// TAL parameter ids of the media families (play, receive and transmit streams, record, tones and
// digits), written once for all of them.
#ifndef TARNWICK_HAL_MEDIAPARAMETERS_H
#define TARNWICK_HAL_MEDIAPARAMETERS_H

#include <cstdint>

namespace hal::media {

inline constexpr uint32_t kParamNoData = 0x500022;       // integer: no data yet, ask again later
inline constexpr uint32_t kParamBlockSize = 0x500025;    // integer: bytes the board asks for
inline constexpr uint32_t kParamPosition = 0x500026;     // integer
inline constexpr uint32_t kParamText = 0x500027;         // string: what to play or record
inline constexpr uint32_t kParamCoder = 0x500028;        // byte: the coder table's board byte
inline constexpr uint32_t kParamCoderParam = 0x500029;   // byte
inline constexpr uint32_t kParamBargeIn = 0x50002a;      // byte
inline constexpr uint32_t kParamFlushDigits = 0x50002b;  // byte (type 0 in get/set transmit)
inline constexpr uint32_t kParamVolume = 0x50002c;       // byte
inline constexpr uint32_t kParamSpeed = 0x50002d;        // byte in play and receive start, else int
inline constexpr uint32_t kParamEndOfData = 0x50002e;    // byte: 1 on the last data event
inline constexpr uint32_t kParamVoiceData = 0x50002f;    // byte array
inline constexpr uint32_t kParamBytesPlayed = 0x500030;  // integer
inline constexpr uint32_t kParamPlayTime = 0x500031;     // integer
inline constexpr uint32_t kParamDigit = 0x500032;        // byte: a transmit-stream digit
inline constexpr uint32_t kParamRecordFlag33 = 0x500033;
inline constexpr uint32_t kParamRecordValue34 = 0x500034;  // also a digit detection value
inline constexpr uint32_t kParamRecordValue35 = 0x500035;  // also a digit detection value
inline constexpr uint32_t kParamRecordValue36 = 0x500036;  // also a digit detection value
inline constexpr uint32_t kParamRecordValue37 = 0x500037;
inline constexpr uint32_t kParamRecordValue38 = 0x500038;
inline constexpr uint32_t kParamRecordFlag39 = 0x500039;
inline constexpr uint32_t kParamVad = 0x50003a;         // byte at transmit start, type 0 in get/set
inline constexpr uint32_t kParamStreamType = 0x50003b;  // byte: the stream type table's byte
inline constexpr uint32_t kParamStartContext = 0x50003c;   // integer: the start-up value
inline constexpr uint32_t kParamRecordTerm = 0x50003d;     // integer
inline constexpr uint32_t kParamRecordBytes = 0x50003e;    // integer
inline constexpr uint32_t kParamRecordSilence = 0x50003f;  // integer
inline constexpr uint32_t kParamSignals = 0x500040;        // string
// Pattern n (1..5) of a digit detection: its id in kParamPatternBase + 2n (integer), its text in
// the next id (string).
inline constexpr uint32_t kParamPatternBase = 0x500040;
inline constexpr uint32_t kParamMatchedPattern = 0x50004c;  // integer
inline constexpr uint32_t kParamDigits = 0x50004d;          // string

}  // namespace hal::media

#endif
