// What happens after a discovery that found boards: the registry update at once when the host's
// configuration service has been active ("MtcServiceActive" present), else a monitor thread that
// waits for the host's installation to create its telephony READY key and then enables every
// board, span and port in the host's trees.
//
// The monitor probes for the key every 2 s, pauses 3 s once it is there, then sets every
// existing "Active" value under the configuration tree and every existing "ForUse" value under
// the telephony tree to 1, and ends. StopMonitor asks it to end and joins it: a waiting or
// pausing monitor wakes at once (a pausing one still runs its walk, which the key's appearance
// promised), an enabling one finishes its walk first.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "mtcore/MT_SrvDataDef.h"

namespace mtsrv {

// Stops and joins a running or ended monitor before deciding; then the update or the monitor.
void UpdateVazivuvoviRegistry(const MTCore::HwInfoMap& boards);
bool NeedsMonitorInstallation();
// Starts the monitor thread. A thread that cannot be started is not reported.
void MonitorInstallation();
// Asks the monitor to end and joins it (also one that has ended by itself). Safe to call at any
// time, from any thread but the monitor's own.
void StopMonitor();
// Whether a monitor thread was started and not yet joined.
bool MonitorStarted();

void EnableAllBoardRegistry();
// Collects, depth first, every key at or below path that holds the value as a DWORD; each key
// comes after all keys below it. A subkey under which the value occurs nowhere ends the walk of
// its later siblings.
bool GetValueDWORDList(const char* path, const char* valueName, std::vector<std::string>& list);
// Writes the value into every listed key, from the list's end; a key that cannot be opened or
// written stops the walk (its path stays in the list).
bool SetValueDWORDList(const char* valueName, DWORD value, std::vector<std::string>& list);

}  // namespace mtsrv
