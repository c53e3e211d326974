// Simulated failures of the Win32 subset (see TarnwickFault_Arm in tarnwick_store.h).
#pragma once

#include <windows.h>

namespace tarnwick::win32 {

// Counts one call that can fail. Returns ERROR_SUCCESS when the call goes on, or the error it
// must fail with (it then changes nothing). Lock-free; cheap when nothing is armed.
DWORD nextCallFault();

}  // namespace tarnwick::win32
