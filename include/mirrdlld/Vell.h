/*
 * Driver library: module, feature and trunk queries.
 *
 * A caller attaches a session to one physical module (2..127), issues queries on that session and
 * detaches it again. Every call takes a caller-owned request block; the caller zeroes the block
 * before each call, fills the input fields and reads the output fields afterwards. Bytes that are
 * not named here are reserved: zero on input, to be ignored on output. The blocks are byte-packed;
 * a 32-bit field is little-endian, and a pointer field is as wide as a pointer of the platform
 * (so on a 64-bit build the blocks that hold a pointer are 4 bytes longer than on a 32-bit one).
 *
 * Texts in blocks are read only within their field: a text that fills its field has no
 * terminating NUL.
 *
 * Functions returning int answer VELL_SUCCESS (0) or an error code; the feature and trunk queries
 * also store that code in the block's status word. After a failed call, VellErrorMessage gives the
 * driver's text for it. Every function may be called from several threads at once; one session
 * is used by one thread at a time.
 */
#ifndef TARNWICK_MIRRDLLD_VELL_H
#define TARNWICK_MIRRDLLD_VELL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELL_EXPORT __attribute__((visibility("default")))
#else
#define VELL_EXPORT
#endif

/* Results. */
#define VELL_SUCCESS 0
#define VELL_ERR_FAILED 1      /* the driver could not carry out the request */
#define VELL_ERR_NO_MODULE 2   /* no such module is fitted */
#define VELL_ERR_BAD_SESSION 3 /* null, unknown or detached session */
#define VELL_ERR_BAD_BLOCK 4   /* null request block */

/* Feature types (VellFeatureBlock.type). */
#define VELL_FEATURE_SWITCH '#'  /* integer setting of a switch */
#define VELL_FEATURE_TEXT '$'    /* text */
#define VELL_FEATURE_INTEGER '=' /* integer */

#define VELL_FEATURE_KEY_SIZE 9    /* up to 8 characters and NUL */
#define VELL_FEATURE_TEXT_SIZE 132 /* up to 131 characters and NUL */
#define VELL_TRUNK_ENTRIES 10      /* trunk entries a trunk block holds */
#define VELL_ERROR_TEXT_SIZE 129   /* up to 128 characters and NUL */

#pragma pack(push, 1)

/* The driver's record of an attached session. Only the module number is meant for callers, for
 * messages that name the module. */
typedef struct VellSessionRecord {
    uint8_t reserved0[42];
    uint8_t moduleNumber; /* byte 42 */
    uint8_t reserved1[21];
} VellSessionRecord;

typedef VellSessionRecord* VELL_SESSION;

/* VellSessionAttach: 185 bytes. */
typedef struct VellAttachBlock {
    uint8_t reserved0[13];
    uint8_t attachMode;   /* byte 13: 1 = a query session */
    uint8_t moduleNumber; /* byte 14: the physical module number */
    uint8_t reserved1[5];
    uint32_t sessionFlags; /* byte 20: 1 */
    uint8_t reserved2[161];
} VellAttachBlock;

/* VellLineReset: 185 bytes on a 32-bit build. */
typedef struct VellLineResetBlock {
    uint8_t reserved0[44];
    const char* configText; /* byte 44: the line configuration text (NUL-terminated) or null */
    uint8_t reserved1[137];
} VellLineResetBlock;

/* VellModuleInfo: 376 bytes. */
typedef struct VellModuleInfoBlock {
    uint8_t reserved0[8];
    uint32_t moduleNumber; /* byte 8, in: the module asked about */
    uint32_t present;      /* byte 12, out: nonzero when the module is fitted */
    uint32_t statusWordA;  /* byte 16, out */
    uint32_t statusWordB;  /* byte 20, out */
    uint8_t reserved1[352];
} VellModuleInfoBlock;

/* VellFeatureSetQuery: 169 bytes. Each call yields the session's next feature; an empty key
 * means there are no more. */
typedef struct VellFeatureBlock {
    uint32_t status; /* byte 0, out: nonzero = error */
    uint8_t reserved0[16];
    char key[VELL_FEATURE_KEY_SIZE];   /* byte 20 */
    uint32_t type;                     /* byte 29: VELL_FEATURE_* character */
    int32_t value;                     /* byte 33: switch and integer features */
    char text[VELL_FEATURE_TEXT_SIZE]; /* byte 37: text features */
} VellFeatureBlock;

/* One trunk (span) of a module: 20 bytes. */
typedef struct VellTrunkEntry {
    uint32_t trunkNumber; /* +0 */
    uint32_t channels;    /* +4 */
    uint8_t reserved[12];
} VellTrunkEntry;

/* VellTrunkInfoGet: 236 bytes. */
typedef struct VellTrunkInfoBlock {
    uint8_t reserved0[8];
    uint32_t entryCount;                        /* byte 8: entries reported */
    VellTrunkEntry entries[VELL_TRUNK_ENTRIES]; /* byte 12 */
    uint8_t reserved1[16];
    uint32_t status; /* byte 228: nonzero = error */
    uint8_t reserved2[4];
} VellTrunkInfoBlock;

/* VellSessionDetach: 185 bytes, no fields. */
typedef struct VellDetachBlock {
    uint8_t reserved[185];
} VellDetachBlock;

/* VellErrorMessage output: 160 bytes. */
typedef struct VellErrorText {
    uint8_t reserved[31];
    char text[VELL_ERROR_TEXT_SIZE]; /* byte 31 */
} VellErrorText;

#pragma pack(pop)

/* Attaches a query session to the module named in the block. Null when the module is not fitted
 * or cannot be attached. */
VELL_EXPORT VELL_SESSION VellSessionAttach(VellAttachBlock* block);
/* Resets the module's lines with the configuration text of the block (copied; the pointer need
 * not outlive the call). */
VELL_EXPORT int VellLineReset(VELL_SESSION session, VellLineResetBlock* block);
VELL_EXPORT int VellModuleInfo(VELL_SESSION session, VellModuleInfoBlock* block);
VELL_EXPORT int VellFeatureSetQuery(VELL_SESSION session, VellFeatureBlock* block);
VELL_EXPORT int VellTrunkInfoGet(VELL_SESSION session, VellTrunkInfoBlock* block);
/* Ends the session; the handle is invalid afterwards. Never fails for an attached session. */
VELL_EXPORT int VellSessionDetach(VELL_SESSION session, VellDetachBlock* block);
/* The driver's text for the last failed call on the session (failedBlock is that call's block);
 * a session of null gives the text of the last failed attach of this process. */
VELL_EXPORT int VellErrorMessage(VELL_SESSION session, const void* failedBlock, VellErrorText* out);

#ifdef __cplusplus
}
#endif

#endif
