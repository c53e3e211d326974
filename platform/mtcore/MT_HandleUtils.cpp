/*
 * Packs a 32-bit resource handle from five bit fields and reads them back: a 4-bit type in the top
 * nibble, a 7-bit media field, and then board, span and line fields. The static_asserts check that
 * the five masks neither overlap nor leave a bit unused. Media flags are sparse, so on the way in
 * they are packed into seven bits. On the way out a table built at compile time expands them
 * again. Every setter goes through setField, which clears only its own field and cuts the value to
 * the field's width.
 */
#include "mtcore/MT_HandleUtils.h"

#include <array>

namespace MTCore {
namespace {

constexpr uint32_t kTypeShift = 28;
constexpr uint32_t kTypeMask = 0xFu << kTypeShift;
constexpr uint32_t kMediaShift = 21;
constexpr uint32_t kMediaMask = 0x7Fu << kMediaShift;
constexpr uint32_t kBoardShift = 15;
constexpr uint32_t kBoardMask = kMT_MaxBoardId << kBoardShift;
constexpr uint32_t kSpanShift = 11;
constexpr uint32_t kSpanMask = kMT_MaxSpanId << kSpanShift;
// The line field starts at bit 0, so it needs no shift.
constexpr uint32_t kLineMask = kMT_MaxSpanLineId;

static_assert((kTypeMask & kMediaMask) == 0 && (kMediaMask & kBoardMask) == 0 &&
                  (kBoardMask & kSpanMask) == 0 && (kSpanMask & kLineMask) == 0,
              "handle fields overlap");
static_assert((kTypeMask | kMediaMask | kBoardMask | kSpanMask | kLineMask) == 0xFFFFFFFFu,
              "handle fields leave bits unused");

// Media bit i of the packed field stands for kMediaBits[i].
constexpr std::array<uint32_t, 7> kMediaBits = {0x1u,    0x2u,    0x800u, 0x1000u,
                                                0x2000u, 0x4000u, 0x8000u};

// Keeps only the flags listed in kMediaBits; any other bit of media is dropped. Example: media
// 0x801 sets bits 0 and 2, so packed is 5.
uint32_t packMedia(uint32_t media) {
    uint32_t packed = 0;
    for (std::size_t i = 0; i < kMediaBits.size(); ++i) {
        if ((media & kMediaBits[i]) != 0) packed |= 1u << i;
    }
    return packed;
}

// The reverse of packMedia. Example: packed 5 gives back 0x1 | 0x800 = 0x801.
constexpr uint32_t unpackMediaBits(uint32_t packed) {
    uint32_t media = 0;
    for (std::size_t i = 0; i < kMediaBits.size(); ++i) {
        if ((packed & (1u << i)) != 0) media |= kMediaBits[i];
    }
    return media;
}

// Every packed field's media type, worked out once: handles are decoded on every event.
constexpr auto kUnpackedMedia = [] {
    // 1 << 7 gives 128 entries, one for every possible 7-bit packed field.
    std::array<uint32_t, 1u << kMediaBits.size()> table{};
    for (uint32_t packed = 0; packed < table.size(); ++packed) {
        table[packed] = unpackMediaBits(packed);
    }
    return table;
}();

uint32_t unpackMedia(uint32_t packed) {
    // The mask (127) keeps the index inside the table even if packed has higher bits set.
    return kUnpackedMedia[packed & (kUnpackedMedia.size() - 1)];
}

void setField(uint32_t& handle, uint32_t mask, uint32_t shift, uint32_t value) {
    // The value is masked after shifting, so bits past the field's width are lost rather than
    // spilling into the next field.
    handle = (handle & ~mask) | ((value << shift) & mask);
}

}  // namespace

// Returns the type still in place in the top nibble, not shifted down. For example, a nibble of 3
// reads back as 0x30000000.
uint32_t MT_HandleUtils::MThutl_GetHandleType(uint32_t handle) {
    return handle & kTypeMask;
}

uint32_t MT_HandleUtils::MThutl_GetBoardID(uint32_t handle) {
    return (handle & kBoardMask) >> kBoardShift;
}

uint32_t MT_HandleUtils::MThutl_GetSpanID(uint32_t handle) {
    return (handle & kSpanMask) >> kSpanShift;
}

uint32_t MT_HandleUtils::MThutl_GetSpanLineID(uint32_t handle) {
    return handle & kLineMask;
}

// Returns only flags from kMediaBits, so any other media flag always tests false in the
// MThutl_Is*Resource checks below.
uint32_t MT_HandleUtils::MThutl_GetMediaResourceType(uint32_t handle) {
    return unpackMedia((handle & kMediaMask) >> kMediaShift);
}

bool MT_HandleUtils::MThutl_IsVoiceStreamResource(uint32_t handle) {
    return (MThutl_GetMediaResourceType(handle) & eMT_MEDIA_VOICE_STREAM) != 0;
}

bool MT_HandleUtils::MThutl_IsPlayerResource(uint32_t handle) {
    return (MThutl_GetMediaResourceType(handle) & eMT_MEDIA_PLAYER) != 0;
}

bool MT_HandleUtils::MThutl_IsRecorderResource(uint32_t handle) {
    return (MThutl_GetMediaResourceType(handle) & eMT_MEDIA_RECORDER) != 0;
}

bool MT_HandleUtils::MThutl_IsSignalDetectorResource(uint32_t handle) {
    return (MThutl_GetMediaResourceType(handle) & eMT_MEDIA_SIGNAL_DETECTOR) != 0;
}

bool MT_HandleUtils::MThutl_IsSiganlGeneratorResource(uint32_t handle) {
    return (MThutl_GetMediaResourceType(handle) & eMT_MEDIA_SIGNAL_GENERATOR) != 0;
}

void MT_HandleUtils::MThutl_SetFullId(uint32_t& handle, uint32_t fullId) {
    // Writes only the line field; any bits of fullId above kLineMask are discarded.
    setField(handle, kLineMask, 0, fullId);
}

void MT_HandleUtils::MThutl_SetBoardID(uint32_t& handle, uint32_t boardId) {
    setField(handle, kBoardMask, kBoardShift, boardId);
}

void MT_HandleUtils::MThutl_SetSpanID(uint32_t& handle, uint32_t spanId) {
    setField(handle, kSpanMask, kSpanShift, spanId);
}

void MT_HandleUtils::MThutl_SetHandleType(uint32_t& handle, uint32_t type) {
    // Takes the type either as a bare nibble or already in place. Example: both 3 and 0x30000000
    // store nibble 3, which is what the getter's unshifted result round-trips through.
    const uint32_t nibble = type < 16 ? type : type >> kTypeShift;
    setField(handle, kTypeMask, kTypeShift, nibble);
}

void MT_HandleUtils::MThutl_SetMediaResourceType(uint32_t& handle, uint32_t mediaType) {
    setField(handle, kMediaMask, kMediaShift, packMedia(mediaType));
}

}  // namespace MTCore
