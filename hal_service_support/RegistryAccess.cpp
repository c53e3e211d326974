/*
 * Wraps the Win32 ANSI registry calls used by the service support code. Key owns at most one HKEY;
 * it closes that handle on open, create, move-assignment and destruction, so a reused Key never
 * leaks one. The readers check each value's type and size before trusting it. DeleteKeyTree
 * removes a key's subkeys depth first before the key itself, because RegDeleteKeyA refuses a key
 * that still has subkeys.
 */
#include "RegistryAccess.h"

#include <cstring>

#include "Trace.h"

namespace mtsrv {

namespace {
// Registry key names are at most 255 characters; the buffer also takes the NUL.
constexpr DWORD kNameSize = static_cast<DWORD>(kPathSize);
// Longest text value read (a serial number, a configuration text); longer ones count as absent.
constexpr DWORD kMaxTextBytes = 64 * 1024;
}  // namespace

Key& Key::operator=(Key&& other) noexcept {
    // Self-assignment would otherwise close the handle it is about to keep; the source is emptied
    // so its destructor does not close the moved handle.
    if (this != &other) {
        close();
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

bool Key::open(HKEY parent, const char* path, REGSAM access) {
    close();
    HKEY key = nullptr;
    // On failure the Key stays empty, since close() already ran.
    if (RegOpenKeyExA(parent, path, 0, access, &key) != ERROR_SUCCESS) return false;
    m_key = key;
    return true;
}

bool Key::create(HKEY parent, const char* path, REGSAM access, bool* createdNew) {
    close();
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                        &disposition) != ERROR_SUCCESS) {
        return false;
    }
    m_key = key;
    // REG_OPENED_EXISTING_KEY gives false here; callers use this to refuse writing into a key that
    // was already there.
    if (createdNew != nullptr) *createdNew = disposition == REG_CREATED_NEW_KEY;
    return true;
}

void Key::close() {
    if (m_key != nullptr) RegCloseKey(m_key);
    m_key = nullptr;
}

bool KeyExists(HKEY parent, const char* path) {
    Key key;
    return key.open(parent, path, KEY_READ);
}

bool QueryDword(HKEY key, const char* name, DWORD& value) {
    value = 0;
    DWORD data = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    // A stored value longer than 4 bytes fails with ERROR_MORE_DATA, and a shorter one fails the
    // size check, so only an exact DWORD passes.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data) {
        return false;
    }
    value = data;
    return true;
}

DWORD ReadDwordOr(HKEY key, const char* name, DWORD absent) {
    DWORD value = 0;
    return QueryDword(key, name, value) ? value : absent;
}

bool ValuePresent(HKEY key, const char* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // With a null data pointer the call reports only existence, type and size, so a value of any
    // type or length counts.
    return RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

std::string ReadText(HKEY key, const char* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query only learns the size; the text is read only when it is of a text type and
    // within the limit.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxTextBytes) {
        return {};
    }
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    // The value may shrink between the two queries, so the shorter size is kept. Cutting at the
    // first NUL drops the terminator: a stored "AB\0" of 3 bytes gives "AB".
    data.resize(std::min<std::size_t>(size, data.size()));
    return data.substr(0, std::strlen(data.c_str()));
}

bool SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool SubkeyNames(HKEY key, std::vector<std::string>& names) {
    for (DWORD index = 0;; ++index) {
        char name[kNameSize];
        // On input the length counts the buffer with its NUL; on success it is the name's length
        // without the NUL.
        DWORD length = kNameSize;
        const LSTATUS rc =
            RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return true;
        if (rc != ERROR_SUCCESS) return false;
        names.emplace_back(name, std::min<DWORD>(length, kNameSize - 1));
    }
}

bool DeleteKeyTree(const char* parent, const char* name) {
    Key parentKey;
    if (!parentKey.open(HKEY_LOCAL_MACHINE, parent, KEY_READ | KEY_WRITE)) return false;
    {
        // The child handle closes at the end of this scope, before its key is deleted.
        Key child;
        if (child.open(parentKey.get(), name, KEY_READ)) {
            PathBuffer childPath;
            const bool pathFits = FormatPath(childPath, "%s\\%s", parent, name);
            // Index 0 is always read, because each deleted subkey moves the rest down. The loop
            // ends when none remain or a child cannot be deleted; the final delete then fails.
            while (pathFits) {
                char subkey[kNameSize];
                DWORD length = kNameSize;
                if (RegEnumKeyExA(child.get(), 0, subkey, &length, nullptr, nullptr, nullptr,
                                  nullptr) != ERROR_SUCCESS) {
                    break;
                }
                if (!DeleteKeyTree(childPath.data(), subkey)) break;
            }
        }
    }
    return RegDeleteKeyA(parentKey.get(), name) == ERROR_SUCCESS;
}

}  // namespace mtsrv
