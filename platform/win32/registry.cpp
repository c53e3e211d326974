// Registry functions of the Win32 subset (see winreg.h for the behaviour kept from Windows).
#include <windows.h>

#include <cstring>
#include <optional>
#include <utility>

#include "RegistryTables.h"
#include "Runtime.h"

using namespace tarnwick::win32;

namespace {

// Turns a requested REGSAM into the rights stored on a handle. The WOW64 view bits are dropped,
// each generic right adds its key-specific set, and the generic bits themselves are cleared. For
// example, GENERIC_READ | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE, and MAXIMUM_ALLOWED
// alone becomes KEY_ALL_ACCESS.
REGSAM effectiveAccess(REGSAM requested) {
    REGSAM access = requested & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if ((requested & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) access |= KEY_ALL_ACCESS;
    if ((requested & GENERIC_READ) != 0) access |= KEY_READ;
    if ((requested & GENERIC_WRITE) != 0) access |= KEY_WRITE;
    if ((requested & GENERIC_EXECUTE) != 0) access |= KEY_EXECUTE;
    return access &
           ~(GENERIC_ALL | MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

// True only when every bit of needed is in granted. A needed mask of 0, as open, create and delete
// pass, always succeeds.
bool allows(REGSAM granted, REGSAM needed) {
    return (granted & needed) == needed;
}

// Only these two roots count as predefined here. Closing them does nothing, and deleting them, or
// their whole tree, is refused.
bool isPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

// Runs body(tables, handle) in one unit of work on the handle's key, after checking the handle,
// its rights and that its key still exists; then, on success and still under the process lock,
// after() (which opens the new handle, so that it belongs to the store the key was found in).
template <class Body, class After>
LONG onKey(HKEY hKey, REGSAM needed, bool writes, Body&& body, After&& after) {
    // The handle is looked up inside withStore, so the lookup, the rights check and the unit of
    // work all run in the same locked section.
    return withStore([&](SystemStore& store) -> LONG {
        auto handle = Runtime::instance().key(hKey);
        if (!handle) return ERROR_INVALID_HANDLE;
        // The rights check uses the handle's stored access and runs before any store work. A
        // handle without the rights therefore gets ERROR_ACCESS_DENIED even if its key has been
        // deleted in the meantime.
        if (!allows(handle->access, needed)) return ERROR_ACCESS_DENIED;
        RegistryTables tables(store);
        auto unit = [&]() -> LONG {
            // Checked inside the unit: a key removed through another handle since this one was
            // opened gives ERROR_KEY_DELETED rather than acting on a row that is gone.
            if (!tables.keyExists(handle->key)) return ERROR_KEY_DELETED;
            return body(tables, *handle);
        };
        // writes selects a write unit for calls that change the tables and a read unit otherwise;
        // the body's result is the unit's result.
        LONG rc = writes ? store.write(unit) : store.read(unit);
        // after() runs only when the unit succeeded, so a failed open or create never makes a
        // handle.
        if (rc == ERROR_SUCCESS) after();
        return rc;
    });
}

// The form for calls that make no handle: after() is an empty lambda.
template <class Body>
LONG onKey(HKEY hKey, REGSAM needed, bool writes, Body&& body) {
    return onKey(hKey, needed, writes, std::forward<Body>(body), [] {});
}

// Copies name and its NUL when *chars has room for both; otherwise it reports the size needed, NUL
// included. On success *chars holds the length without the NUL. Example: "Run" with *chars 3 fails
// and sets 4; with *chars 4 it copies 4 bytes and sets 3.
LONG copyName(const std::string& name, LPSTR buffer, LPDWORD chars) {
    if (*chars <= name.size()) {
        *chars = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG copyData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD bytes) {
    // With no size pointer nothing is copied or reported, and the call still succeeds. Callers
    // have already rejected a data buffer that comes without a size.
    if (bytes == nullptr) return ERROR_SUCCESS;
    // A null buffer is a size query: this check is skipped and *bytes receives the data size with
    // ERROR_SUCCESS. With a buffer, 10 bytes of data and *bytes 8 give *bytes 10 and
    // ERROR_MORE_DATA.
    if (buffer != nullptr && *bytes < data.size()) {
        *bytes = static_cast<DWORD>(data.size());
        return ERROR_MORE_DATA;
    }
    if (buffer != nullptr && !data.empty()) std::memcpy(buffer, data.data(), data.size());
    *bytes = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
}

// Keys carry no class string. An empty string is written when the buffer has room for at least its
// NUL, and the reported length is always 0.
void emptyClass(LPSTR lpClass, LPDWORD lpcchClass) {
    if (lpcchClass == nullptr) return;
    if (lpClass != nullptr && *lpcchClass > 0) lpClass[0] = '\0';
    *lpcchClass = 0;
}

// A null name stands for the key's default value and passes. A name longer than
// kMaxValueNameLength is rejected before the store is touched.
LONG checkValueName(LPCSTR name) {
    if (name != nullptr && std::strlen(name) > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// A null name becomes an empty view, so null and "" address the same value.
std::string_view valueName(LPCSTR name) {
    return name == nullptr ? std::string_view() : name;
}

// The row id of the index-th subkey or value of key, as the query `list` (a string literal that
// selects the ids of key's rows in order) gives them. The handle's listing is read again only when
// the store changed since, so a walk over n items costs O(n), not O(n^2). Call it inside a unit
// after a read of the store.
std::optional<std::int64_t> listed(HKEY handle, std::int64_t key, bool values, DWORD index,
                                   const char* list) {
    Runtime& runtime = Runtime::instance();
    SystemStore& store = runtime.store();
    // One listing is kept per handle and per kind (subkeys or values). Enumerating the subkeys and
    // the values of one handle side by side therefore does not make each walk rebuild the other's
    // list.
    Listing& listing = runtime.listing(handle, values);
    StoreStamp now = store.stamp();
    // The list is rebuilt when the handle now walks another key or the store's stamp has moved
    // since the last build. While neither changes, successive indexes reuse the same id list.
    if (listing.key != key || !(listing.stamp == now)) {
        listing.ids.clear();
        listing.key = key;
        listing.stamp = now;
        Statement s = store.prepare(list);
        s.bind(1, key);
        while (s.step()) listing.ids.push_back(s.integer(0));
    }
    // An index at or past the end gives nothing, which the enumerators turn into
    // ERROR_NO_MORE_ITEMS.
    if (index >= listing.ids.size()) return std::nullopt;
    return listing.ids[index];
}

}  // namespace

extern "C" {

// Opens a subkey as a new handle whose rights are effectiveAccess(samDesired); ulOptions is not
// used.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
    (void)ulOptions;
    // *phkResult is cleared before any other check, so every later failure leaves it null.
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> parts;
    // The path is split before onKey runs, so a malformed path fails without any store work.
    if (LONG rc = splitKeyPath(lpSubKey, parts); rc != ERROR_SUCCESS) return rc;
    std::int64_t found = 0;
    // Opening needs no right on the base handle (needed is 0). The new handle, made in the after
    // step only on success, gets the requested rights without checking them against the base.
    return onKey(
        hKey, 0, false,
        [&](RegistryTables& tables, const KeyHandle& base) -> LONG {
            auto key = tables.find(base.key, parts);
            if (!key) return ERROR_FILE_NOT_FOUND;
            found = *key;
            return ERROR_SUCCESS;
        },
        [&] {
            *phkResult = Runtime::instance().addKey({found, effectiveAccess(samDesired)});
        });
}

// Opens the subkey if it exists, or else creates it along with any missing parents. The class,
// options and security attributes are not used.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)lpSecurityAttributes;
    // Unlike RegOpenKeyExA, a null subkey path is rejected here.
    if (phkResult == nullptr || lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> parts;
    if (LONG rc = splitKeyPath(lpSubKey, parts); rc != ERROR_SUCCESS) return rc;
    std::int64_t result = 0;
    bool created = false;
    // A write unit is taken even when the key already exists, because the body decides whether to
    // create only after the lookup.
    return onKey(
        hKey, 0, true,
        [&](RegistryTables& tables, const KeyHandle& base) -> LONG {
            // An existing key is opened without needing KEY_CREATE_SUB_KEY on the base.
            if (auto existing = tables.find(base.key, parts)) {
                result = *existing;
                return ERROR_SUCCESS;
            }
            // Creating needs KEY_CREATE_SUB_KEY on the base. This is checked only after the lookup
            // has failed.
            if (!allows(base.access, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            // checkDepth receives the number of path components, so it can refuse before create
            // adds any of them.
            if (LONG rc = tables.checkDepth(base.key, parts.size()); rc != ERROR_SUCCESS) {
                return rc;
            }
            auto made = tables.create(base.key, parts);
            // Only the base key is touched, after the create.
            tables.touch(base.key);
            result = made.first;
            created = true;
            return ERROR_SUCCESS;
        },
        [&] {
            *phkResult = Runtime::instance().addKey({result, effectiveAccess(samDesired)});
            // The disposition is written only on success, according to whether the body created
            // the key.
            if (lpdwDisposition != nullptr) {
                *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            }
        });
}

// Predefined roots always succeed without a lookup. Any other handle is removed under the process
// lock, so a second close of the same handle fails with ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(HKEY hKey) {
    if (isPredefined(hKey)) return ERROR_SUCCESS;
    std::lock_guard<std::recursive_mutex> lock(Runtime::instance().mutex());
    return Runtime::instance().removeKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Reads one value: its type and, through copyData, either its bytes or their size.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    // A data buffer needs a size pointer, and lpReserved must be null.
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (LONG rc = checkValueName(lpValueName); rc != ERROR_SUCCESS) return rc;
    return onKey(hKey, KEY_QUERY_VALUE, false,
                 [&](RegistryTables& tables, const KeyHandle& key) -> LONG {
                     auto value = tables.value(key.key, valueName(lpValueName));
                     if (!value) return ERROR_FILE_NOT_FOUND;
                     // The type is written even when copyData then returns ERROR_MORE_DATA.
                     if (lpType != nullptr) *lpType = value->type;
                     return copyData(value->data, lpData, lpcbData);
                 });
}

// Creates or replaces a value. A null data pointer is accepted only with cbData 0.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    if (Reserved != 0 || (lpData == nullptr && cbData != 0)) return ERROR_INVALID_PARAMETER;
    if (LONG rc = checkValueName(lpValueName); rc != ERROR_SUCCESS) return rc;
    return onKey(hKey, KEY_SET_VALUE, true,
                 [&](RegistryTables& tables, const KeyHandle& key) -> LONG {
                     // The caller's pointer, size and type go to setValue as given; dwType is not
                     // checked against the data.
                     tables.setValue(key.key, valueName(lpValueName), dwType, lpData, cbData);
                     return ERROR_SUCCESS;
                 });
}

// Deleting a value needs KEY_SET_VALUE on the handle; a missing value gives ERROR_FILE_NOT_FOUND.
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    if (LONG rc = checkValueName(lpValueName); rc != ERROR_SUCCESS) return rc;
    return onKey(
        hKey, KEY_SET_VALUE, true, [&](RegistryTables& tables, const KeyHandle& key) -> LONG {
            return tables.deleteValue(key.key, valueName(lpValueName)) ? ERROR_SUCCESS
                                                                       : ERROR_FILE_NOT_FOUND;
        });
}

// Returns the dwIndex-th subkey in fold order. It uses the handle's cached listing, so a loop from
// 0 upward queries the id list once per store change.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return onKey(hKey, KEY_ENUMERATE_SUB_KEYS, false,
                 [&](RegistryTables&, const KeyHandle& key) -> LONG {
                     SystemStore& store = Runtime::instance().store();
                     // The cache is keyed by hKey, so two handles to the same key each keep their
                     // own listing.
                     auto id = listed(hKey, key.key, false, dwIndex,
                                      "SELECT id FROM keys WHERE parent = ? ORDER BY fold");
                     if (!id) return ERROR_NO_MORE_ITEMS;
                     Statement s = store.prepare("SELECT name, modified FROM keys WHERE id = ?");
                     s.bind(1, *id);
                     // The id came from the cached list; if that row is gone, the call reports the
                     // end of the list.
                     if (!s.step()) return ERROR_NO_MORE_ITEMS;
                     // When the name buffer is too short, the call returns before the class and
                     // the time are written.
                     if (LONG rc = copyName(s.text(0), lpName, lpcchName); rc != ERROR_SUCCESS) {
                         return rc;
                     }
                     emptyClass(lpClass, lpcchClass);
                     if (lpftLastWriteTime != nullptr)
                         *lpftLastWriteTime = toFileTime(s.integer(1));
                     return ERROR_SUCCESS;
                 });
}

// Returns the dwIndex-th value in rowid order, with its name, type and data given as
// RegQueryValueExA gives them.
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return onKey(hKey, KEY_QUERY_VALUE, false, [&](RegistryTables&, const KeyHandle& key) -> LONG {
        SystemStore& store = Runtime::instance().store();
        auto id = listed(hKey, key.key, true, dwIndex,
                         "SELECT rowid FROM reg_values WHERE key = ? ORDER BY rowid");
        if (!id) return ERROR_NO_MORE_ITEMS;
        Statement s = store.prepare("SELECT name, type, data FROM reg_values WHERE rowid = ?");
        s.bind(1, *id);
        // A row that has vanished since the listing was built ends the enumeration.
        if (!s.step()) return ERROR_NO_MORE_ITEMS;
        if (LONG rc = copyName(s.text(0), lpValueName, lpcchValueName); rc != ERROR_SUCCESS) {
            return rc;
        }
        if (lpType != nullptr) *lpType = static_cast<DWORD>(s.integer(1));
        // A short data buffer returns ERROR_MORE_DATA after the name and type have already been
        // written.
        return copyData(s.blob(2), lpData, lpcbData);
    });
}

// Runs three queries on the same key: the subkey count and longest subkey name; the value count
// with its longest name and longest data; and the key's modified time.
LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    return onKey(hKey, KEY_QUERY_VALUE, false, [&](RegistryTables&, const KeyHandle& key) -> LONG {
        SystemStore& store = Runtime::instance().store();
        // Name lengths are counted in bytes through CAST AS BLOB and exclude any NUL. ifnull turns
        // the max over no rows into 0.
        Statement subkeys = store.prepare(
            "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0) FROM keys "
            "WHERE parent = ?");
        subkeys.bind(1, key.key).step();
        Statement values = store.prepare(
            "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0), "
            "ifnull(max(length(data)), 0) FROM reg_values WHERE key = ?");
        values.bind(1, key.key).step();
        Statement modified = store.prepare("SELECT modified FROM keys WHERE id = ?");
        modified.bind(1, key.key).step();
        // Class and security-descriptor sizes are always reported as empty.
        emptyClass(lpClass, lpcchClass);
        if (lpcSubKeys != nullptr) *lpcSubKeys = static_cast<DWORD>(subkeys.integer(0));
        if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = static_cast<DWORD>(subkeys.integer(1));
        if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
        if (lpcValues != nullptr) *lpcValues = static_cast<DWORD>(values.integer(0));
        if (lpcbMaxValueNameLen != nullptr) {
            *lpcbMaxValueNameLen = static_cast<DWORD>(values.integer(1));
        }
        if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = static_cast<DWORD>(values.integer(2));
        if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = toFileTime(modified.integer(0));
        return ERROR_SUCCESS;
    });
}

// Deletes one key that has no subkeys; its values go with it.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    if (LONG rc = splitKeyPath(lpSubKey, parts); rc != ERROR_SUCCESS) return rc;
    // An empty path names the handle's own key, which is refused for a predefined root.
    if (parts.empty() && isPredefined(hKey)) return ERROR_ACCESS_DENIED;
    // No right is needed on the base handle; the target is found by its path below it.
    return onKey(hKey, 0, true, [&](RegistryTables& tables, const KeyHandle& base) -> LONG {
        auto key = tables.find(base.key, parts);
        if (!key) return ERROR_FILE_NOT_FOUND;
        // A key that still has subkeys is refused with ERROR_ACCESS_DENIED.
        if (tables.hasSubkeys(*key)) return ERROR_ACCESS_DENIED;
        // The parent id is read before deleteKey removes the row, so the parent can still be
        // touched afterwards.
        Statement parent =
            Runtime::instance().store().prepare("SELECT parent FROM keys WHERE id = ?");
        parent.bind(1, *key).step();
        std::int64_t parentId = parent.integer(0);
        tables.deleteKey(*key);
        // A parent id of 0 is not touched.
        if (parentId != 0) tables.touch(parentId);
        return ERROR_SUCCESS;
    });
}

// Deletes a subkey together with its tree. With an empty path, the handle's own key is the target,
// and self tells deleteTree so.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    std::vector<std::string> parts;
    if (LONG rc = splitKeyPath(lpSubKey, parts); rc != ERROR_SUCCESS) return rc;
    bool self = parts.empty();
    if (self && isPredefined(hKey)) return ERROR_ACCESS_DENIED;
    // Enumerate and query rights are always needed, plus KEY_SET_VALUE when the handle's own key
    // is the target.
    REGSAM needed = KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (self ? KEY_SET_VALUE : 0U);
    return onKey(hKey, needed, true, [&](RegistryTables& tables, const KeyHandle& base) -> LONG {
        auto key = tables.find(base.key, parts);
        if (!key) return ERROR_FILE_NOT_FOUND;
        // The parent is touched only when a subkey is the target. Its id is read before deleteTree
        // removes the row.
        if (!self) {
            Statement parent =
                Runtime::instance().store().prepare("SELECT parent FROM keys WHERE id = ?");
            parent.bind(1, *key).step();
            tables.touch(parent.integer(0));
        }
        tables.deleteTree(*key, self);
        return ERROR_SUCCESS;
    });
}

// Uses withStore directly rather than onKey because two handles are checked. Both must be valid,
// the source must allow query and enumerate, and the destination must allow setting values and
// creating subkeys.
LSTATUS RegCopyTreeA(HKEY hKeySrc, LPCSTR lpSubKey, HKEY hKeyDest) {
    std::vector<std::string> parts;
    if (LONG rc = splitKeyPath(lpSubKey, parts); rc != ERROR_SUCCESS) return rc;
    return withStore([&](SystemStore& store) -> LONG {
        Runtime& runtime = Runtime::instance();
        auto source = runtime.key(hKeySrc);
        auto destination = runtime.key(hKeyDest);
        if (!source || !destination) return ERROR_INVALID_HANDLE;
        if (!allows(source->access, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS) ||
            !allows(destination->access, KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) {
            return ERROR_ACCESS_DENIED;
        }
        RegistryTables tables(store);
        // Both keys are confirmed to still exist inside the write unit, before the source path is
        // resolved below hKeySrc's key.
        return store.write([&]() -> LONG {
            if (!tables.keyExists(source->key) || !tables.keyExists(destination->key)) {
                return ERROR_KEY_DELETED;
            }
            auto from = tables.find(source->key, parts);
            if (!from) return ERROR_FILE_NOT_FOUND;
            // copyTree's result becomes the call's result.
            return tables.copyTree(*from, destination->key);
        });
    });
}

}  // extern "C"
