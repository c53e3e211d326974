// Versions of the store's schema after the first, and the values every new store starts with.
#pragma once

#include "SystemStore.h"

namespace tarnwick::win32 {

// Brings a store of schema version `from` (1 or later) to SystemStore::kSchemaVersion, inside the
// caller's write transaction: adds the tables of the later versions, and the registry values
// every Windows system has that are still missing (existing values are never changed).
void upgradeSchema(SystemStore& store, int from);

}  // namespace tarnwick::win32
