// Schema version 2: device records and restart requests, and the registry values that every
// Windows system has and that installers read ("SystemPages" 0, "PROCESSOR_ARCHITECTURE" "x86").
#include "StoreSchema.h"

#include <cstring>

#include "RegistryTables.h"

namespace tarnwick::win32 {

namespace {

const char* const kVersion2 = R"sql(
CREATE TABLE devices(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    instance_id TEXT NOT NULL,
    fold TEXT NOT NULL UNIQUE,
    hardware_ids BLOB NOT NULL,
    compatible_ids BLOB NOT NULL,
    class_guid TEXT NOT NULL DEFAULT '',
    class_name TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    driver TEXT NOT NULL DEFAULT '',
    service TEXT NOT NULL DEFAULT '',
    present INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE restarts(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    flags INTEGER NOT NULL,
    reason INTEGER NOT NULL,
    pid INTEGER NOT NULL,
    program TEXT NOT NULL
);
)sql";

struct DefaultValue {
    std::vector<std::string> key;
    const char* name;
    DWORD type;
    const char* text;  // REG_SZ
    DWORD number;      // REG_DWORD
};

const DefaultValue kDefaults[] = {
    {{"SYSTEM", "CurrentControlSet", "Control", "Session Manager", "Memory Management"},
     "SystemPages",
     REG_DWORD,
     nullptr,
     0},
    {{"SYSTEM", "CurrentControlSet", "Control", "Session Manager", "Environment"},
     "PROCESSOR_ARCHITECTURE",
     REG_SZ,
     "x86",
     0},
};

void addDefaults(SystemStore& store) {
    Statement root = store.prepare("SELECT id FROM keys WHERE parent = 0 AND fold = ?");
    root.bind(1, "HKEY_LOCAL_MACHINE");
    if (!root.step()) {
        throw StoreError(ERROR_REGISTRY_CORRUPT,
                         "system store " + store.path() + ": a predefined key is missing");
    }
    std::int64_t machine = root.integer(0);
    RegistryTables tables(store);
    for (const auto& entry : kDefaults) {
        std::int64_t key = tables.create(machine, entry.key).first;
        if (tables.value(key, entry.name)) continue;
        if (entry.type == REG_SZ) {
            tables.setValue(key, entry.name, REG_SZ, reinterpret_cast<const BYTE*>(entry.text),
                            std::strlen(entry.text) + 1);
        } else {
            BYTE bytes[sizeof(DWORD)];
            std::memcpy(bytes, &entry.number, sizeof bytes);
            tables.setValue(key, entry.name, REG_DWORD, bytes, sizeof bytes);
        }
    }
}

}  // namespace

void upgradeSchema(SystemStore& store, int from) {
    if (from < 2) {
        store.exec(kVersion2);
        addDefaults(store);
    }
    Statement version = store.prepare("UPDATE meta SET value = ? WHERE key = 'schema_version'");
    version.bind(1, std::to_string(SystemStore::kSchemaVersion)).run();
}

}  // namespace tarnwick::win32
