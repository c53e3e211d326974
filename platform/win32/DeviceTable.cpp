/*
 * Keeps device records in the store's "devices" table and exposes C entry points to add, remove
 * and enumerate them. rowToRecord and the insert and update helpers map between DeviceRecord and
 * the columns. Id lists are stored as REG_MULTI_SZ blobs and converted on each read and write.
 * Lookups by instance id compare the "fold" column with foldName of the id. TarnwickDevice_Add and
 * TarnwickDevice_Remove do their existence check and their insert or delete inside one store.write
 * unit. TarnwickDevice_Enum copies every record out under store.read and calls the callback only
 * after the store work has returned.
 */
#include "DeviceTable.h"

#include <setupapi.h>
#include <tarnwick_system.h>

#include <cstring>

#include "Runtime.h"
#include "Sandbox.h"

namespace tarnwick::win32 {

namespace {

// Reads columns by position, so indexes 0 to 9 must keep the order of DEVICE_COLUMNS.
DeviceRecord rowToRecord(Statement& s) {
    DeviceRecord d;
    d.id = s.integer(0);
    d.instanceId = s.text(1);
    std::vector<BYTE> hw = s.blob(2);
    std::vector<BYTE> compat = s.blob(3);
    fromMultiSz(hw.data(), hw.size(), d.hardwareIds);
    fromMultiSz(compat.data(), compat.size(), d.compatibleIds);
    d.classGuid = s.text(4);
    d.className = s.text(5);
    d.description = s.text(6);
    d.driver = s.text(7);
    d.service = s.text(8);
    d.present = s.integer(9) != 0;
    return d;
}

// Shared by every SELECT through string-literal concatenation, so rowToRecord's indexes stay in
// step with the queries; the fold column is never selected.
#define DEVICE_COLUMNS                                                                     \
    "id, instance_id, hardware_ids, compatible_ids, class_guid, class_name, description, " \
    "driver, service, present"

}  // namespace

// Duplicates are kept, so an id in both lists appears twice.
std::vector<std::string> DeviceRecord::allIds() const {
    std::vector<std::string> ids = hardwareIds;
    ids.insert(ids.end(), compatibleIds.begin(), compatibleIds.end());
    return ids;
}

// A linear scan over both lists using equalNoCase; a record with no ids matches nothing.
bool DeviceRecord::matches(const std::string& wanted) const {
    for (const auto& own : allIds()) {
        if (equalNoCase(own, wanted)) return true;
    }
    return false;
}

std::vector<DeviceRecord> loadDevices(SystemStore& store) {
    std::vector<DeviceRecord> out;
    // Ascending id gives enumeration a stable order.
    Statement s = store.prepare("SELECT " DEVICE_COLUMNS " FROM devices ORDER BY id");
    while (s.step()) out.push_back(rowToRecord(s));
    return out;
}

std::optional<DeviceRecord> loadDevice(SystemStore& store, std::int64_t id) {
    Statement s = store.prepare("SELECT " DEVICE_COLUMNS " FROM devices WHERE id = ?");
    s.bind(1, id);
    // No row gives nullopt; only the first row is read.
    if (!s.step()) return std::nullopt;
    return rowToRecord(s);
}

std::optional<DeviceRecord> findDevice(SystemStore& store, const std::string& instanceId) {
    // fold holds foldName(instanceId) as written by insertDevice, so lookups compare on the same
    // derived key.
    Statement s = store.prepare("SELECT " DEVICE_COLUMNS " FROM devices WHERE fold = ?");
    s.bind(1, foldName(instanceId));
    if (!s.step()) return std::nullopt;
    return rowToRecord(s);
}

// d.id is ignored; the row id comes from the store through lastInsertId, read right after the
// insert on the same store.
std::int64_t insertDevice(SystemStore& store, const DeviceRecord& d) {
    std::vector<BYTE> hw = toMultiSz(d.hardwareIds);
    std::vector<BYTE> compat = toMultiSz(d.compatibleIds);
    Statement s = store.prepare(
        "INSERT INTO devices(instance_id, fold, hardware_ids, compatible_ids, class_guid, "
        "class_name, description, driver, service, present) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // fold is stored next to instance_id so findDevice can match it later.
    s.bind(1, d.instanceId)
        .bind(2, foldName(d.instanceId))
        .bindBlob(3, hw.data(), hw.size())
        .bindBlob(4, compat.data(), compat.size())
        .bind(5, d.classGuid)
        .bind(6, d.className)
        .bind(7, d.description)
        .bind(8, d.driver)
        .bind(9, d.service)
        .bind(10, static_cast<std::int64_t>(d.present ? 1 : 0))
        .run();
    return store.lastInsertId();
}

// Finds the row by d.id; instance_id and fold are never changed here.
void updateDevice(SystemStore& store, const DeviceRecord& d) {
    std::vector<BYTE> hw = toMultiSz(d.hardwareIds);
    std::vector<BYTE> compat = toMultiSz(d.compatibleIds);
    Statement s = store.prepare(
        "UPDATE devices SET hardware_ids = ?, compatible_ids = ?, class_guid = ?, class_name = ?, "
        "description = ?, driver = ?, service = ?, present = ? WHERE id = ?");
    s.bindBlob(1, hw.data(), hw.size())
        .bindBlob(2, compat.data(), compat.size())
        .bind(3, d.classGuid)
        .bind(4, d.className)
        .bind(5, d.description)
        .bind(6, d.driver)
        .bind(7, d.service)
        .bind(8, static_cast<std::int64_t>(d.present ? 1 : 0))
        .bind(9, d.id)
        .run();
}

void deleteDevice(SystemStore& store, std::int64_t id) {
    Statement s = store.prepare("DELETE FROM devices WHERE id = ?");
    s.bind(1, id).run();
}

// Empty texts are skipped because a NUL right after a NUL would end the list early: {"A", "",
// "BC"} gives 'A',0,'B','C',0,0.
std::vector<BYTE> toMultiSz(const std::vector<std::string>& texts) {
    std::vector<BYTE> out;
    for (const auto& text : texts) {
        if (text.empty()) continue;
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    out.push_back(0);
    // With no texts the single closing NUL becomes two, so {} gives 0,0.
    if (out.size() == 1) out.push_back(0);
    return out;
}

// memchr is bounded by size - pos, so the scan never reads past size. For "A\0B\0\0" with size 5
// it yields ["A","B"] and stops at the empty text.
bool fromMultiSz(const BYTE* data, std::size_t size, std::vector<std::string>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < size) {
        const BYTE* start = data + pos;
        const void* nul = std::memchr(start, 0, size - pos);
        // An unterminated last text gives false; out keeps the texts read before it.
        if (nul == nullptr) return false;
        std::size_t length = static_cast<std::size_t>(static_cast<const BYTE*>(nul) - start);
        if (length == 0) return true;
        out.emplace_back(reinterpret_cast<const char*>(start), length);
        pos += length + 1;
    }
    // Ended without the empty string: accepted as Windows does for a missing final NUL, as long
    // as every text was terminated.
    return true;
}

// Has no size, so it reads until an empty text. total counts each text plus its NUL, and the list
// is rejected once that passes 65536 bytes. An empty list ("") gives true with no texts; null
// gives false.
bool fromMultiSzText(const char* text, std::vector<std::string>& out) {
    out.clear();
    if (text == nullptr) return false;
    std::size_t total = 0;
    while (*text != '\0') {
        std::size_t length = std::strlen(text);
        total += length + 1;
        if (total > 65536) return false;
        out.emplace_back(text, length);
        text += length + 1;
    }
    return true;
}

bool validDeviceId(const std::string& id) {
    if (id.empty() || id.size() > kMaxInstanceIdLength) return false;
    for (char c : id) {
        auto u = static_cast<unsigned char>(c);
        // Only bytes 0x21 to 0x7e pass; space, control bytes and any byte of 0x7f or above are
        // rejected.
        if (u <= 0x20 || u >= 0x7f) return false;
    }
    return true;
}

}  // namespace tarnwick::win32

using namespace tarnwick::win32;

extern "C" {

// All input is checked before the store is touched. At least one hardware id is required,
// compatible ids are optional, and every id must pass validDeviceId.
DWORD TarnwickDevice_Add(const char* instanceId, const char* hardwareIds, const char* compatibleIds,
                         BOOL present, char* instanceIdOut, DWORD size) {
    DeviceRecord device;
    if (!fromMultiSzText(hardwareIds, device.hardwareIds) || device.hardwareIds.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (compatibleIds != nullptr && !fromMultiSzText(compatibleIds, device.compatibleIds)) {
        return ERROR_INVALID_PARAMETER;
    }
    for (const auto& id : device.allIds()) {
        if (!validDeviceId(id)) return ERROR_INVALID_PARAMETER;
    }
    device.present = present != FALSE;
    // A null or empty instanceId asks for a generated id.
    bool generate = instanceId == nullptr || *instanceId == '\0';
    if (!generate) {
        device.instanceId = instanceId;
        if (!validDeviceId(device.instanceId)) return ERROR_INVALID_PARAMETER;
    }
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            if (generate) {
                // Tries the first hardware id plus a backslash and n = 0, 1, 2…, taking the first
                // unused one. For "ROOT\FOO" with "ROOT\FOO\0" taken, it picks "ROOT\FOO\1". The
                // loop ends with ERROR_INVALID_PARAMETER once a candidate exceeds
                // kMaxInstanceIdLength.
                for (unsigned n = 0;; ++n) {
                    std::string candidate = device.hardwareIds[0] + "\\" + std::to_string(n);
                    if (candidate.size() > kMaxInstanceIdLength) return ERROR_INVALID_PARAMETER;
                    if (!findDevice(store, candidate)) {
                        device.instanceId = candidate;
                        break;
                    }
                }
            } else if (findDevice(store, device.instanceId)) {
                // A caller-chosen id that is already stored is refused rather than replaced.
                return static_cast<LONG>(ERROR_DEVINST_ALREADY_EXISTS);
            }
            insertDevice(store, device);
            return ERROR_SUCCESS;
        });
    });
    // On failure the output buffer is left untouched.
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    if (instanceIdOut != nullptr) {
        // size must hold the id and its NUL, so a 10-character id needs size 11. The record is
        // already inserted when this returns ERROR_INSUFFICIENT_BUFFER.
        if (size <= device.instanceId.size()) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(instanceIdOut, device.instanceId.c_str(), device.instanceId.size() + 1);
    }
    return ERROR_SUCCESS;
}

// Finds the record through its folded instance id, then deletes it by row id in the same write
// unit; an unknown id gives ERROR_NO_SUCH_DEVINST.
DWORD TarnwickDevice_Remove(const char* instanceId) {
    if (instanceId == nullptr || *instanceId == '\0') return ERROR_INVALID_PARAMETER;
    return static_cast<DWORD>(withStore([&](SystemStore& store) -> LONG {
        return store.write([&]() -> LONG {
            auto device = findDevice(store, instanceId);
            if (!device) return static_cast<LONG>(ERROR_NO_SUCH_DEVINST);
            deleteDevice(store, device->id);
            return ERROR_SUCCESS;
        });
    }));
}

// The view's pointers point into devices and the per-iteration hw and compat buffers, so they are
// valid only during that callback call. A false return stops the loop, and the result is still
// ERROR_SUCCESS.
DWORD TarnwickDevice_Enum(TarnwickDeviceCallback callback, void* context) {
    if (callback == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<DeviceRecord> devices;
    LONG rc = withStore([&](SystemStore& store) -> LONG {
        return store.read([&]() -> LONG {
            devices = loadDevices(store);
            return ERROR_SUCCESS;
        });
    });
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    for (const auto& d : devices) {
        // Rebuilt as REG_MULTI_SZ for the view, so an empty list reaches the callback as two NULs.
        std::vector<BYTE> hw = toMultiSz(d.hardwareIds);
        std::vector<BYTE> compat = toMultiSz(d.compatibleIds);
        TarnwickDevice view{};
        view.instanceId = d.instanceId.c_str();
        view.hardwareIds = reinterpret_cast<const char*>(hw.data());
        view.compatibleIds = reinterpret_cast<const char*>(compat.data());
        view.classGuid = d.classGuid.c_str();
        view.className = d.className.c_str();
        view.description = d.description.c_str();
        view.driver = d.driver.c_str();
        view.service = d.service.c_str();
        view.present = d.present ? TRUE : FALSE;
        if (!callback(&view, context)) break;
    }
    return ERROR_SUCCESS;
}

}  // extern "C"
