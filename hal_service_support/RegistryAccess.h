// Registry access shared by the configuration writers, the renumbering and the installation
// monitor: the host's root paths, a key handle that closes itself, and value reads that never
// take a value of the wrong type or size for a valid one.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace mtsrv {

// All under HKEY_LOCAL_MACHINE.
inline constexpr const char* kConfigurationRoot = "SOFTWARE\\Vazivuvovi\\MTC\\Configuration";
inline constexpr const char* kTelephonyRoot = "SOFTWARE\\Vazivuvovi\\Telephony";
inline constexpr const char* kReadyBoardsRoot = "SOFTWARE\\Vazivuvovi\\Telephony\\Ready\\Boards";
inline constexpr const char* kActiveBoardsRoot = "SOFTWARE\\Vazivuvovi\\Telephony\\Active\\Boards";
inline constexpr const char* kServiceParameters =
    "SYSTEM\\CurrentControlSet\\Services\\mirrservice\\Parameters";

// The rights the configuration root is opened with: read, set values, create subkeys.
inline constexpr REGSAM kConfigurationAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// An open registry key, closed when the object goes.
class Key {
  public:
    Key() = default;
    ~Key() { close(); }
    Key(Key&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens an existing key; false (and no key) when it cannot be opened.
    bool open(HKEY parent, const char* path, REGSAM access);
    // Creates or opens the key; *createdNew (optional) tells which.
    bool create(HKEY parent, const char* path, REGSAM access, bool* createdNew = nullptr);
    void close();

    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

  private:
    HKEY m_key = nullptr;
};

// Whether the key exists (can be opened for reading).
bool KeyExists(HKEY parent, const char* path);

// Reads a REG_DWORD of exactly 4 bytes. The value is zeroed first; anything else (absent,
// another type, another size) counts as absent and gives false.
bool QueryDword(HKEY key, const char* name, DWORD& value);
// The DWORD, or `absent` when QueryDword finds none.
DWORD ReadDwordOr(HKEY key, const char* name, DWORD absent);
// Whether the value exists at all, whatever its type and size.
bool ValuePresent(HKEY key, const char* name);
// A REG_SZ or REG_EXPAND_SZ value up to its first NUL; the empty text when absent or of another
// type.
std::string ReadText(HKEY key, const char* name);

bool SetDword(HKEY key, const char* name, DWORD value);
// Written as REG_SZ with its terminating NUL.
bool SetText(HKEY key, const char* name, const std::string& text);

// The names of the key's subkeys in enumeration order; false when the enumeration failed before
// its end (the names read so far are kept).
bool SubkeyNames(HKEY key, std::vector<std::string>& names);

// Deletes parent\name with everything below it. False when the parent or the key cannot be
// deleted; a path below that does not fit a path buffer stops the deletion there.
bool DeleteKeyTree(const char* parent, const char* name);

}  // namespace mtsrv
