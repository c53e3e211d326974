/*
 * GUID, as Windows lays it out: setup classes are named by GUIDs.
 */
#ifndef TARNWICK_WIN32_GUIDDEF_H
#define TARNWICK_WIN32_GUIDDEF_H

#include "windef.h"

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, *LPGUID;
typedef const GUID* LPCGUID;

#endif
