// tarnwickctl reg: query, add, delete, export and import in reg.exe's syntax and output.
#include <sys/stat.h>
#include <tarnwick_store.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Commands.h"
#include "RegData.h"
#include "RegFile.h"

namespace tarnwick::ctl {

namespace {

// reg.exe's messages. failWith prints kNotFound in place of the system text for
// ERROR_FILE_NOT_FOUND.
const char* const kNotFound = "The system was unable to find the specified registry key or value.";
const char* const kSuccess = "The operation completed successfully.";
const char* const kCancelled = "The operation was cancelled by the user.";

// Closes a key handle when it goes out of scope.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (handle_ != nullptr) RegCloseKey(handle_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Gives the Reg*Ex calls the handle's address to fill. It is meant for a Key that holds no
    // handle yet, since one already held would be overwritten without being closed.
    PHKEY out() { return &handle_; }
    HKEY get() const { return handle_; }

  private:
    HKEY handle_ = nullptr;
};

// Collects every value of key with its name, type and bytes. The buffers are sized from
// RegQueryInfoKeyA's longest name (plus one for the terminator) and longest data, with at least
// one byte so data() is never null. On ERROR_MORE_DATA the same index is tried again with bigger
// buffers, since i only advances after a value has been stored.
LONG readValues(HKEY key, std::vector<RegFileValue>& values) {
    values.clear();
    DWORD maxName = 0, maxData = 0;
    LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &maxName, &maxData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData > 0 ? maxData : 1);
    for (DWORD i = 0;;) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        rc = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc == ERROR_MORE_DATA) {  // changed meanwhile by another process: grow and retry
            name.resize(name.size() * 2 + 256);
            // Data grows to at least the size the call reported, e.g. 8 bytes with a reported 300
            // become 300. The name buffer doubles and gains 256.
            data.resize(std::max<std::size_t>(data.size() * 2, dataSize));
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        // The last field is the remove flag that regImport reads; values read here are never
        // removals.
        values.push_back({std::string(name.data(), nameSize), type,
                          std::vector<BYTE>(data.begin(), data.begin() + dataSize), false});
        ++i;
    }
}

// Lists the subkey names in enumeration order. The 256-byte buffer fits the longest key name the
// registry allows, 255 characters plus the terminator. Any error other than the end of the list is
// returned.
LONG readSubkeys(HKEY key, std::vector<std::string>& names) {
    names.clear();
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        names.emplace_back(name, size);
    }
}

// One line in reg query's layout: the name ("(Default)" for the unnamed value), the type name and
// the data as rendered by showData, each behind four spaces.
std::string valueLine(const RegFileValue& value) {
    return "    " + (value.name.empty() ? std::string("(Default)") : value.name) + "    " +
           typeName(value.type) + "    " + showData(value.type, value.data);
}

// Prints the error for rc and returns exit code 1, so callers can write return failWith(rc). A
// missing key or value gets reg.exe's own text instead of the system's.
int failWith(LONG rc) {
    if (rc == ERROR_FILE_NOT_FOUND) {
        printError(kNotFound);
    } else {
        printSystemError(static_cast<DWORD>(rc));
    }
    return 1;
}

// Parses a key path into its root and subkey. On failure it prints parseKeyName's message and
// returns an empty optional.
std::optional<KeyName> keyArgument(const std::string& text) {
    std::string error;
    auto key = parseKeyName(text, error);
    if (!key) printError(error);
    return key;
}

// Holds a read transaction of the store while it lives: what a command reads is one snapshot,
// and other processes go on writing meanwhile.
class ReadTransaction {
  public:
    // Begins the transaction on construction, and the destructor ends it only if it began, so a
    // failed begin is never ended. Callers check result() before reading.
    ReadTransaction() : rc_(TarnwickStore_BeginReadTransaction()) {}
    ~ReadTransaction() {
        // Ends without committing, as regImport does when it abandons; nothing was written under
        // this transaction.
        if (rc_ == ERROR_SUCCESS) TarnwickStore_EndTransaction(FALSE);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    LONG result() const { return static_cast<LONG>(rc_); }

  private:
    DWORD rc_;
};

// Walks the tree below key (whose path is path), parents before children, subkeys in their
// order. visit(path, handle, level) is called for key (level 0) and every key below it, level
// counting from key; it returns an error code to stop the walk. The walk keeps its own stack, so a
// tree of any depth is walked without deep recursion; the path grows and shrinks in one string.
template <class Visit>
LONG walk(HKEY key, std::string path, Visit&& visit) {
    // One open key on the stack: its handle, its subkey names read once, the index of the next
    // child to visit, and the length of path up to this key. path is cut back to that length
    // before each child is appended.
    struct Level {
        HKEY handle;  // owned, except at the first level
        std::vector<std::string> children;
        std::size_t next = 0;
        std::size_t pathLength = 0;
    };
    std::vector<Level> stack;
    // Closes every handle still on the stack when walk returns early. Index 0 is skipped because
    // it holds the caller's key.
    struct CloseAll {
        std::vector<Level>& levels;
        ~CloseAll() {
            for (std::size_t i = 1; i < levels.size(); ++i) RegCloseKey(levels[i].handle);
        }
    } closeAll{stack};

    // The top key is visited before its subkeys are listed, so an error from the visit ends the
    // walk before any enumeration.
    if (LONG rc = visit(path, key, std::size_t{0}); rc != ERROR_SUCCESS) return rc;
    Level first{key, {}, 0, path.size()};
    if (LONG rc = readSubkeys(key, first.children); rc != ERROR_SUCCESS) return rc;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
        Level& top = stack.back();
        // All children are done: close the key (unless it is the caller's) and pop it, then carry
        // on with the parent's next child.
        if (top.next == top.children.size()) {
            if (stack.size() > 1) RegCloseKey(top.handle);
            stack.pop_back();
            continue;
        }
        // next is advanced before the open, so a child deleted meanwhile is skipped and not
        // retried. The reference stays valid until the push below.
        const std::string& child = top.children[top.next++];
        // For example, if top's path is "HKLM\A" (pathLength 6), child B gives "HKLM\A\B" whatever
        // child was appended before.
        path.resize(top.pathLength);
        path += '\\';
        path += child;
        HKEY sub = nullptr;
        LONG rc = RegOpenKeyExA(top.handle, child.c_str(), 0, KEY_READ, &sub);
        if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
        if (rc != ERROR_SUCCESS) return rc;
        Level next{sub, {}, 0, path.size()};
        // level is the stack size before the push: a direct child of key gets 1, and its children
        // get 2.
        rc = visit(path, sub, stack.size());
        if (rc == ERROR_SUCCESS) rc = readSubkeys(sub, next.children);
        if (rc != ERROR_SUCCESS) {
            // sub is not on the stack yet, so CloseAll would not close it; it is closed here.
            RegCloseKey(sub);
            return rc;
        }
        stack.push_back(std::move(next));  // top is not used past this point
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Prints a key in reg query's form. Without /s it shows the key's values, then the full paths of
// its direct subkeys. With /s it shows every key below and their values. With /v or /ve it shows
// only the matching value. Everything is read under one read transaction.
int regQuery(const RegQueryOptions& options) {
    auto name = keyArgument(options.key);
    if (!name) return 1;
    if (options.value && options.defaultValue) {
        printError("Use /v NAME or /ve, not both.");
        return 1;
    }
    if (!openStoreToRead()) return 1;
    ReadTransaction snapshot;
    // A failed begin is reported here, and the destructor then ends nothing.
    if (snapshot.result() != ERROR_SUCCESS) return failWith(snapshot.result());
    Key key;
    if (LONG rc = RegOpenKeyExA(name->root, name->subkey.c_str(), 0, KEY_READ, key.out());
        rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    bool oneValue = options.value.has_value() || options.defaultValue;
    // With /ve, wanted stays empty, which matches only the unnamed default value.
    std::string wanted = options.value.value_or("");
    auto matches = [&](const RegFileValue& v) {
        // Equal length first, then a byte-wise compare that ignores case, e.g. "Path" matches
        // "PATH" but not "Paths".
        if (v.name.size() != wanted.size()) return false;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(v.name[i])) !=
                std::toupper(static_cast<unsigned char>(wanted[i]))) {
                return false;
            }
        }
        return true;
    };
    std::ostringstream out;

    if (options.recursive) {
        // Shown as it is walked: a large tree is never held whole.
        int found = 0;
        // Output goes straight to std::cout during the walk, unlike the buffered non-recursive
        // form, so an error midway leaves the keys already printed on screen.
        LONG rc = walk(key.get(), name->full(),
                       [&](const std::string& path, HKEY k, std::size_t) -> LONG {
                           std::vector<RegFileValue> values;
                           if (LONG r = readValues(k, values); r != ERROR_SUCCESS) return r;
                           if (!oneValue) {
                               std::cout << "\n" << path << "\n";
                               for (const auto& v : values) std::cout << valueLine(v) << "\n";
                               return ERROR_SUCCESS;
                           }
                           for (const auto& v : values) {
                               if (matches(v)) {
                                   std::cout << "\n" << path << "\n" << valueLine(v) << "\n";
                                   ++found;
                               }
                           }
                           return ERROR_SUCCESS;
                       });
        if (rc != ERROR_SUCCESS) {
            std::cout << std::flush;
            return failWith(rc);
        }
        if (oneValue) std::cout << "\nEnd of search: " << found << " match(es) found.\n";
        // With /s and /v or /ve, finding no match gives exit code 1 after the count is printed. A
        // full listing succeeds whatever it finds.
        return oneValue && found == 0 ? 1 : 0;
    }

    // Without /s the output is gathered in out and printed only once every read has succeeded, so
    // a failure prints only the error.
    std::vector<RegFileValue> values;
    if (LONG rc = readValues(key.get(), values); rc != ERROR_SUCCESS) return failWith(rc);
    out << "\n" << name->full() << "\n";
    if (oneValue) {
        bool shown = false;
        for (const auto& v : values) {
            if (matches(v)) {
                out << valueLine(v) << "\n";
                shown = true;
            }
        }
        // An unset default value still answers /ve, shown the way reg.exe shows it; a missing
        // named value is an error.
        if (!shown) {
            if (!options.defaultValue) return failWith(ERROR_FILE_NOT_FOUND);
            out << "    (Default)    REG_SZ    (value not set)\n";
        }
        out << "\n";
        std::cout << out.str();
        return 0;
    }
    for (const auto& v : values) out << valueLine(v) << "\n";
    std::vector<std::string> children;
    if (LONG rc = readSubkeys(key.get(), children); rc != ERROR_SUCCESS) return failWith(rc);
    out << "\n";
    for (const auto& child : children) out << name->full() << "\\" << child << "\n";
    std::cout << out.str();
    return 0;
}

// Creates the key if needed and, with /v or /ve, sets the value. All options, the /t type and the
// /d data are checked and parsed before anything is touched. An existing value then needs
// confirmation unless /f is given. Without /v or /ve only the key is created, and no data is
// parsed.
int regAdd(const RegAddOptions& options) {
    auto name = keyArgument(options.key);
    if (!name) return 1;
    if (options.value && options.defaultValue) {
        printError("Use /v NAME or /ve, not both.");
        return 1;
    }
    bool setsValue = options.value.has_value() || options.defaultValue;
    if (!setsValue && options.data) {
        printError("/d needs /v NAME or /ve to name the value.");
        return 1;
    }
    auto type = typeFromName(options.type);
    if (!type) {
        printError("Invalid value type \"" + options.type +
                   "\" for /t: use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, "
                   "REG_BINARY or REG_NONE.");
        return 1;
    }
    std::vector<BYTE> data;
    if (setsValue) {
        std::string error;
        // Without /d the data is parsed from empty text for the chosen type, and the /s separator
        // is passed on to parseData.
        auto parsed = parseData(*type, options.data.value_or(""), options.separator, error);
        if (!parsed) {
            printError(error);
            return 1;
        }
        data = std::move(*parsed);
    }
    std::string valueName = options.value.value_or("");

    if (setsValue && !options.force) {
        Key existing;
        // Only a value found in a key that opens prompts a question. If the key or value cannot be
        // opened or queried, the add goes on without asking.
        if (RegOpenKeyExA(name->root, name->subkey.c_str(), 0, KEY_QUERY_VALUE, existing.out()) ==
                ERROR_SUCCESS &&
            RegQueryValueExA(existing.get(), valueName.c_str(), nullptr, nullptr, nullptr,
                             nullptr) == ERROR_SUCCESS) {
            std::string shown = valueName.empty() ? "(Default)" : valueName;
            if (!confirm("Value " + shown + " exists, overwrite(Yes/No)? ")) {
                std::cout << kCancelled << "\n";
                return 1;
            }
        }
    }
    Key key;
    // RegCreateKeyExA opens the key when it exists; otherwise it creates the key and any missing
    // parents.
    if (LONG rc = RegCreateKeyExA(name->root, name->subkey.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.out(), nullptr);
        rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    if (setsValue) {
        if (LONG rc = RegSetValueExA(key.get(), valueName.c_str(), 0, *type, data.data(),
                                     static_cast<DWORD>(data.size()));
            rc != ERROR_SUCCESS) {
            return failWith(rc);
        }
    }
    std::cout << kSuccess << "\n";
    return 0;
}

// Deletes the whole key with its subtree (no value option), every value of the key (/va), or one
// value (/v or /ve), asking first unless /f is given. The key is opened first, so a missing key
// fails before any question is asked.
int regDelete(const RegDeleteOptions& options) {
    auto name = keyArgument(options.key);
    if (!name) return 1;
    int chosen =
        (options.value ? 1 : 0) + (options.defaultValue ? 1 : 0) + (options.allValues ? 1 : 0);
    if (chosen > 1) {
        printError("Use only one of /v NAME, /ve and /va.");
        return 1;
    }
    Key key;
    if (LONG rc = RegOpenKeyExA(name->root, name->subkey.c_str(), 0, KEY_ALL_ACCESS, key.out());
        rc != ERROR_SUCCESS) {
        return failWith(rc);
    }
    if (chosen == 0) {
        // This check comes after the open, so a root that cannot be opened reports that error
        // instead.
        if (name->subkey.empty()) {
            printError("A root key cannot be deleted.");
            return 1;
        }
        if (!options.force &&
            !confirm("Permanently delete the registry key " + name->full() + " (Yes/No)? ")) {
            std::cout << kCancelled << "\n";
            return 1;
        }
        // Given the root and the subkey path rather than the opened handle, RegDeleteTreeA removes
        // the key itself along with everything below it.
        if (LONG rc = RegDeleteTreeA(name->root, name->subkey.c_str()); rc != ERROR_SUCCESS) {
            return failWith(rc);
        }
    } else if (options.allValues) {
        if (!options.force &&
            !confirm("Delete all values under the registry key " + name->full() + " (Yes/No)? ")) {
            std::cout << kCancelled << "\n";
            return 1;
        }
        std::vector<RegFileValue> values;
        // Values are listed first and then deleted by name; a value already gone
        // (ERROR_FILE_NOT_FOUND) is skipped.
        if (LONG rc = readValues(key.get(), values); rc != ERROR_SUCCESS) return failWith(rc);
        for (const auto& v : values) {
            LONG rc = RegDeleteValueA(key.get(), v.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return failWith(rc);
        }
    } else {
        std::string valueName = options.value.value_or("");
        // The value is checked before the question, so a missing value fails without asking
        // anything.
        if (LONG rc =
                RegQueryValueExA(key.get(), valueName.c_str(), nullptr, nullptr, nullptr, nullptr);
            rc != ERROR_SUCCESS) {
            return failWith(rc);
        }
        std::string shown = valueName.empty() ? "(Default)" : valueName;
        if (!options.force && !confirm("Delete the registry value " + shown + " (Yes/No)? ")) {
            std::cout << kCancelled << "\n";
            return 1;
        }
        if (LONG rc = RegDeleteValueA(key.get(), valueName.c_str()); rc != ERROR_SUCCESS) {
            return failWith(rc);
        }
    }
    std::cout << kSuccess << "\n";
    return 0;
}

// Reads the key and its subtree into a document under one read transaction, then renders the file
// and writes it. The order is the overwrite question, the store, the snapshot, then the walk.
// Nothing touches the target until the whole document has been rendered.
int regExport(const std::string& keyText, const std::string& file, bool overwrite) {
    auto name = keyArgument(keyText);
    if (!name) return 1;
    struct stat st {};
    if (!overwrite && ::stat(file.c_str(), &st) == 0 &&
        !confirm("File " + file + " already exists. Overwrite (Yes/No)? ")) {
        std::cout << kCancelled << "\n";
        return 1;
    }
    if (!openStoreToRead()) return 1;
    // One read transaction, so that the file shows the tree as it was at one moment while other
    // processes go on writing.
    RegFileDocument document;
    std::string tooDeep;  // the first key a file cannot hold for its depth
    {
        ReadTransaction snapshot;
        if (snapshot.result() != ERROR_SUCCESS) return failWith(snapshot.result());
        Key key;
        LONG rc = RegOpenKeyExA(name->root, name->subkey.c_str(), 0, KEY_READ, key.out());
        if (rc != ERROR_SUCCESS) return failWith(rc);
        std::size_t baseDepth = 0;
        // baseDepth counts the backslashes in the full name, e.g. "HKEY_LOCAL_MACHINE\Software\A"
        // gives 2. Adding walk's level gives each key's depth below its root.
        for (std::size_t at = name->full().find('\\'); at != std::string::npos;
             at = name->full().find('\\', at + 1)) {
            ++baseDepth;
        }
        rc = walk(key.get(), name->full(),
                  [&](const std::string& path, HKEY k, std::size_t level) -> LONG {
                      // A key that is too deep stops the walk with ERROR_INVALID_PARAMETER.
                      // tooDeep records it so the message below can name it.
                      if (baseDepth + level > kMaxFileKeyDepth) {
                          tooDeep = path;
                          return ERROR_INVALID_PARAMETER;
                      }
                      RegFileKey entry;
                      entry.path = path;
                      // The entry is kept even when reading its values failed; that error still
                      // ends the walk and the export.
                      LONG r = readValues(k, entry.values);
                      document.keys.push_back(std::move(entry));
                      return r;
                  });
        // This is checked before rc, because rc then holds the ERROR_INVALID_PARAMETER from the
        // depth stop.
        if (!tooDeep.empty()) {
            printError("Cannot export " + name->full() + ": the key " + shownName(tooDeep) +
                       " lies more than " + std::to_string(kMaxFileKeyDepth) +
                       " levels below its root, which a registry file cannot carry. No file was "
                       "written.");
            return 1;
        }
        if (rc != ERROR_SUCCESS) return failWith(rc);
    }

    // Written beside the target and renamed over it, so a failure never leaves half a file.
    std::string bytes;
    try {
        bytes = writeRegFile(document);
    } catch (const RegFileUnwritable& e) {
        printError("Cannot export " + name->full() + ": " + e.what() + ". No file was written.");
        return 1;
    }
    // The temporary name adds ".tmp" and the process id, e.g. "out.reg.tmp4242", so runs in
    // different processes do not write the same file.
    std::string temporary = file + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Write and close failures both set the stream's state, so this one check covers both.
        // errno is saved before remove can change it.
        if (!out) {
            int error = errno;
            std::remove(temporary.c_str());
            printError("Cannot write " + file + ": " + std::strerror(error));
            return 1;
        }
    }
    // The rename replaces any existing target with the complete file; on failure the temporary
    // copy is removed.
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        int error = errno;
        std::remove(temporary.c_str());
        printError("Cannot write " + file + ": " + std::strerror(error));
        return 1;
    }
    std::cout << kSuccess << "\n";
    return 0;
}

// Parses the whole file before touching the store, then applies its key entries in file order
// inside one write transaction. [-path] deletes the key's tree; [path] creates the key and sets or
// deletes its values. Any failure ends the transaction without committing.
int regImport(const std::string& file) {
    struct stat st {};
    // A directory is refused with EISDIR's text before any open is tried.
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        printError("Cannot read " + file + ": " + std::strerror(EISDIR));
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        printError("Cannot read " + file + ": " + std::strerror(errno));
        return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    RegFileDocument document;
    try {
        document = parseRegFile(content.str());
    } catch (const RegFileError& e) {
        printError("Cannot import " + file + ": " + e.what() + ". Nothing was changed.");
        return 1;
    }

    // All or nothing: the whole file is applied in one transaction.
    if (DWORD rc = TarnwickStore_BeginTransaction(); rc != ERROR_SUCCESS) {
        return failWith(static_cast<LONG>(rc));
    }
    auto abandon = [&](const std::string& where, LONG rc) {
        // The store's reason is the failed call's: taken before the end of the transaction,
        // which would replace it.
        std::string reason = TarnwickStore_LastErrorText();
        TarnwickStore_EndTransaction(FALSE);
        printError("Cannot import " + file + " at " + where + ": " +
                   systemText(static_cast<DWORD>(rc)) + " Nothing was changed.");
        if (!reason.empty()) printError(reason);
        return 1;
    };
    for (const auto& entry : document.keys) {
        std::string error;
        auto name = parseKeyName(entry.path, error);
        if (!name) return abandon("[" + entry.path + "]", ERROR_INVALID_PARAMETER);
        if (entry.remove) {
            // Deleting a whole root is refused as access denied, the same rule regDelete keeps.
            if (name->subkey.empty()) return abandon("[-" + entry.path + "]", ERROR_ACCESS_DENIED);
            LONG rc = RegDeleteTreeA(name->root, name->subkey.c_str());
            // A key that is already missing counts as deleted.
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
                return abandon("[-" + entry.path + "]", rc);
            }
            continue;
        }
        Key key;
        if (LONG rc = RegCreateKeyExA(name->root, name->subkey.c_str(), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(),
                                      nullptr);
            rc != ERROR_SUCCESS) {
            return abandon("[" + entry.path + "]", rc);
        }
        for (const auto& value : entry.values) {
            std::string where = "[" + entry.path + "] " + (value.name.empty() ? "@" : value.name);
            LONG rc = value.remove ? RegDeleteValueA(key.get(), value.name.c_str())
                                   : RegSetValueExA(key.get(), value.name.c_str(), 0, value.type,
                                                    value.data.data(),
                                                    static_cast<DWORD>(value.data.size()));
            // Deleting a value that does not exist is not a failure either; a failed set always
            // is.
            if (rc != ERROR_SUCCESS && !(value.remove && rc == ERROR_FILE_NOT_FOUND)) {
                return abandon(where, rc);
            }
        }
    }
    // Success is printed only after the commit succeeds. A failed commit is reported as leaving
    // nothing changed, followed by the store's reason.
    if (DWORD rc = TarnwickStore_EndTransaction(TRUE); rc != ERROR_SUCCESS) {
        printError("Cannot import " + file + ": " + systemText(rc) + " Nothing was changed.");
        std::string reason = TarnwickStore_LastErrorText();
        if (!reason.empty()) printError(reason);
        return 1;
    }
    std::cout << kSuccess << "\n";
    return 0;
}

}  // namespace tarnwick::ctl
