/*
 * The part of the Linux build's include/win32/tarnwick_system.h that the test programs use, for
 * their Windows build. Windows' Sleep cannot be made virtual from outside the program that
 * sleeps: TarnwickSleep_SetVirtual has no effect and TarnwickSleep_Total answers 0. Cases that
 * count virtual sleeps are listed in cmake/WindowsTests.cmake and run in the Linux build only.
 */
#ifndef TARNWICK_WIN32_NATIVE_TARNWICK_SYSTEM_H
#define TARNWICK_WIN32_NATIVE_TARNWICK_SYSTEM_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

void TarnwickSleep_SetVirtual(BOOL on);
unsigned long long TarnwickSleep_Total(void);

#ifdef __cplusplus
}
#endif

#endif
