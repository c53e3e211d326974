// The device records of the system store (table "devices"), used inside a unit of work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SystemStore.h"

namespace tarnwick::win32 {

// Device instance numbers (DEVINST) of the configuration manager: the root of the tree, and a
// device record's number.
constexpr DWORD kRootDevInst = 1;
constexpr DWORD kFirstDeviceDevInst = 0x10000;
inline DWORD devInstOf(std::int64_t id) {
    return kFirstDeviceDevInst + static_cast<DWORD>(id);
}

constexpr std::size_t kMaxInstanceIdLength = 199;

struct DeviceRecord {
    std::int64_t id = 0;
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::string classGuid;
    std::string className;
    std::string description;
    std::string driver;
    std::string service;
    bool present = true;

    // Hardware ids, then compatible ids.
    std::vector<std::string> allIds() const;
    bool matches(const std::string& wanted) const;
};

std::vector<DeviceRecord> loadDevices(SystemStore& store);
std::optional<DeviceRecord> loadDevice(SystemStore& store, std::int64_t id);
std::optional<DeviceRecord> findDevice(SystemStore& store, const std::string& instanceId);
std::int64_t insertDevice(SystemStore& store, const DeviceRecord& device);
void updateDevice(SystemStore& store, const DeviceRecord& device);
void deleteDevice(SystemStore& store, std::int64_t id);

// REG_MULTI_SZ lists: each text NUL-terminated, then one more NUL (two NULs for an empty list).
std::vector<BYTE> toMultiSz(const std::vector<std::string>& texts);
// Reads a list of at most size bytes; false when it is not terminated within them.
bool fromMultiSz(const BYTE* data, std::size_t size, std::vector<std::string>& out);
// A REG_MULTI_SZ given as a C string list (ends at the empty string).
bool fromMultiSzText(const char* text, std::vector<std::string>& out);

// An instance id or hardware id: printable ASCII without spaces, 1 to 199 characters.
bool validDeviceId(const std::string& id);

}  // namespace tarnwick::win32
