// The host's registry picture of the boards: the configuration tree (one key per board and span,
// created once and then kept with whatever the host stored in it), the telephony Ready tree
// (rewritten on every update) and its copy, the Active tree. Before the writers run, the
// validation removes the configurations of boards that changed or vanished and renumbers the
// remaining board keys so that each one's number is its board's index in the map.
//
// Writers return false on the first registry failure and their callers stop there; nothing
// written before is rolled back. The root keys belong to the host's installation and are never
// created here: an operation whose root cannot be opened does nothing.
#pragma once

#include <windows.h>

#include "mtcore/MT_SrvDataDef.h"

namespace mtsrv {

using MTCore::HwInfoMap;
using MTCore::MT_SrvHwInfoElem;

// Configuration tree, then (when it succeeded) the Ready tree and its copy to Active.
void UpdateRegistry(const HwInfoMap& boards);
bool UpdateConfigurationRegistry(const HwInfoMap& boards);
bool UpdateConfigurationBoardRegistry(HKEY root, int index, const MT_SrvHwInfoElem& board);
bool UpdateConfigurationSpanRegistry(HKEY boardKey, int span, const MT_SrvHwInfoElem& board);
bool UpdateTelephonyRegistry(const HwInfoMap& boards);
bool UpdateTelephonyReadyRegistry(const HwInfoMap& boards);
bool UpdateTelephonyBoardRegistry(HKEY root, int index, const MT_SrvHwInfoElem& board);
bool UpdateTelephonySpansRegistry(HKEY boardKey, int index, const MT_SrvHwInfoElem& board);
bool UpdateTelephonySpanRegistry(HKEY spansKey, int index, int span, const MT_SrvHwInfoElem& board);
bool UpdateTelephonyPortsRegistry(HKEY spanKey, int span, const MT_SrvHwInfoElem& board);
bool UpdateTelephonyPortRegistry(HKEY portsKey, int span, int port, const MT_SrvHwInfoElem& board);
bool UpdateTelephonyActiveRegistry();

// Validation and renumbering of the board keys (the decimal-named subkeys of the configuration
// root; the host's other subkeys are never touched). A configuration is kept when its board is
// in the map with the same logical id, serial number, span count and first-span channel count,
// and no earlier key already holds that logical id. A rename never merges: when the target key
// exists already the rename counts as a failed copy and the renumbering stops.
void RemoveModifiedBoardFromRegistry(const HwInfoMap& boards);
void RebaseRegistryBoards(HKEY root);
void MoveBoardsInRegistry(HKEY root, int moveStart, int moveCount);
void MakeRoomForMapBoardsInRegistry(HKEY root, int kept, const HwInfoMap& boards);

}  // namespace mtsrv
