// Kernel objects of the Win32 subset behind HANDLE values: open files, file searches, processes,
// access tokens and modules.
//
// Handle values come from a range of their own (registry and service handles are kept by
// Runtime) and are never reused within a process, so a closed handle stays invalid.
#pragma once

#include <sys/types.h>
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarnwick::win32 {

struct FileObject {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
};

struct FindObject {
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

struct ProcessObject {
    pid_t pid = -1;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct ThreadObject {};

struct TokenObject {
    DWORD access = 0;
};

struct ModuleObject {
    std::string name;  // canonical lower-case name, "setupapi.dll"
};

// A device information set (HDEVINFO): a snapshot of device records plus new elements.
struct DeviceElement {
    std::int64_t id = 0;  // the device record; 0 while not registered
    bool removed = false;
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::string classGuid;
    std::string className;
    std::string description;
    DWORD devInst = 0;
};

struct DeviceSetObject {
    std::string classGuid;  // "{...}", empty for any class
    std::vector<DeviceElement> elements;
};

using Object = std::variant<FileObject, FindObject, ProcessObject, ThreadObject, TokenObject,
                            ModuleObject, DeviceSetObject>;

class Objects {
  public:
    static Objects& instance() {
        // Never destroyed: handles may still be closed from other static destructors.
        static Objects* objects = new Objects();
        return *objects;
    }

    HANDLE add(Object object) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uintptr_t value = next_;
        next_ += 4;
        objects_.emplace(value, std::move(object));
        return reinterpret_cast<HANDLE>(value);
    }

    // Runs work(T&) under the table's lock when handle is an object of type T; false otherwise.
    template <class T, class Work>
    bool with(HANDLE handle, Work&& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end()) return false;
        T* object = std::get_if<T>(&it->second);
        if (object == nullptr) return false;
        work(*object);
        return true;
    }

    // Removes the object of handle (of any type) and gives it to the caller.
    std::optional<Object> take(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end()) return std::nullopt;
        Object object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    // Removes the object of handle only when it is of type T.
    template <class T>
    std::optional<T> takeIf(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
        T object = std::move(std::get<T>(it->second));
        objects_.erase(it);
        return object;
    }

  private:
    Objects() = default;
    std::mutex mutex_;
    std::uintptr_t next_ = 0x40000000;
    std::unordered_map<std::uintptr_t, Object> objects_;
};

// Sets the last error and returns FALSE (or the given failure value).
inline BOOL failWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace tarnwick::win32
