/*
 * The Win32 subset that the system uses, under Windows' own names. Where the real API exists
 * the build uses it instead of this directory.
 */
#ifndef TARNWICK_WIN32_WINDOWS_H
#define TARNWICK_WIN32_WINDOWS_H

#include "fileapi.h"
#include "guiddef.h"
#include "handleapi.h"
#include "libloaderapi.h"
#include "processenv.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "synchapi.h"
#include "sysinfoapi.h"
#include "winbase.h"
#include "windef.h"
#include "winerror.h"
#include "winnt.h"
#include "winreg.h"
#include "winsvc.h"
#include "winuser.h"

#endif
