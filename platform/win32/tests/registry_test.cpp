// Registry semantics that the system relies on, against a fresh store per test.
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::StoreTest;

// ERROR_SUCCESS under a short name for the many comparisons below.
constexpr LONG kOk = ERROR_SUCCESS;

// A store holding HKLM\SOFTWARE\Tarnwick with three values and a few subkeys.
class RegistryTest : public StoreTest {
  public:
    // Opens a path below HKLM, records the handle in opened_ so the test can close all of them in
    // one loop, and reports a failed open as a test failure instead of returning its code.
    HKEY open(const char* path, REGSAM access = KEY_READ) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &key), kOk) << path;
        opened_.push_back(key);
        return key;
    }
    // Handles opened during a test, closed at its end.
    std::vector<HKEY> opened_;

  protected:
    // The values are set in the order Name, Count, Blob, and the tests expect value enumeration to
    // keep that order. The subkeys are made in a mixed order and case, so enumeration has to sort
    // them.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
            kOk);
        // Stored with its NUL, so the data are 6 bytes;
        // BufferTooSmallGivesMoreDataAndTheSizeNeeded and QueryInfoKeyCountsAndMeasures rely on
        // that size.
        setString(root_, "Name", "Alpha");
        setDword(root_, "Count", 50);
        const BYTE blob[] = {1, 2, 3};
        ASSERT_EQ(RegSetValueExA(root_, "Blob", 0, REG_BINARY, blob, sizeof blob), kOk);
        for (const char* sub : {"beta", "Alpha", "_under", "Gamma", "a_b", "AB"}) {
            HKEY child = nullptr;
            ASSERT_EQ(
                RegCreateKeyExA(root_, sub, 0, nullptr, 0, KEY_WRITE, nullptr, &child, nullptr),
                kOk);
            // Each child is closed at once; only root_ stays open for the test.
            RegCloseKey(child);
        }
    }
    void TearDown() override {
        // In DataPersistAcrossReopening, root_ is null by this point, because that handle went
        // away with the store that was closed.
        RegCloseKey(root_);
        StoreTest::TearDown();
    }

    static void setString(HKEY key, const char* name, const std::string& text) {
        // The size counts the terminating NUL, so "Alpha" is written as 6 bytes.
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  kOk);
    }
    static void setDword(HKEY key, const char* name, DWORD value) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  kOk);
    }
    // Walks indices from 0 until ERROR_NO_MORE_ITEMS. The size is reset before each call because
    // the call overwrites it with the name's length, NUL excluded, and that length builds the
    // string. Any other code is recorded as a failure and ends the walk.
    std::vector<std::string> subkeys(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name;
            LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, kOk);
            if (rc != kOk) break;
            names.emplace_back(name, size);
        }
        return names;
    }
    // Does the same as subkeys() for value names, so the result follows the order the values were
    // set in.
    std::vector<std::string> valueNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name;
            LONG rc = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, kOk);
            if (rc != kOk) break;
            names.emplace_back(name, size);
        }
        return names;
    }

    HKEY root_ = nullptr;
};

// Each case runs one call against the fixture's tree and names the code it must give.
struct Case {
    const char* name;
    // The fixture is passed so a case can open extra handles through open() and record any handle
    // it makes; root is the fixture's all-access handle to HKLM\SOFTWARE\Tarnwick.
    std::function<LONG(RegistryTest&, HKEY root)> call;
    LONG expected;
};

TEST_F(RegistryTest, EachCallGivesItsErrorCode) {
    const BYTE one[] = {1};
    // The cases run in order against one tree, and some change it: one adds the value "G" and one
    // deletes the subkey Gamma. No later case relies on what they change.
    const Case cases[] = {
        {"open existing key in another case",
         [](RegistryTest& t, HKEY) {
             HKEY k = nullptr;
             LONG rc =
                 RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TARNWICK\\beta", 0, KEY_READ, &k);
             t.opened_.push_back(k);
             return rc;
         },
         kOk},
        {"open missing key",
         [](RegistryTest&, HKEY root) {
             HKEY k = nullptr;
             return RegOpenKeyExA(root, "Missing", 0, KEY_READ, &k);
         },
         ERROR_FILE_NOT_FOUND},
        {"open below a missing key",
         [](RegistryTest&, HKEY root) {
             HKEY k = nullptr;
             return RegOpenKeyExA(root, "Missing\\Deeper", 0, KEY_READ, &k);
         },
         ERROR_FILE_NOT_FOUND},
        {"open with a trailing backslash",
         [](RegistryTest& t, HKEY root) {
             HKEY k = nullptr;
             // A trailing backslash is accepted.
             LONG rc = RegOpenKeyExA(root, "beta\\", 0, KEY_READ, &k);
             t.opened_.push_back(k);
             return rc;
         },
         kOk},
        {"open with a leading backslash",
         [](RegistryTest&, HKEY root) {
             HKEY k = nullptr;
             // A leading backslash is refused with ERROR_BAD_PATHNAME, and so is a doubled
             // backslash in the next case.
             return RegOpenKeyExA(root, "\\beta", 0, KEY_READ, &k);
         },
         ERROR_BAD_PATHNAME},
        {"open with a doubled backslash",
         [](RegistryTest&, HKEY) {
             HKEY k = nullptr;
             return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Tarnwick", 0, KEY_READ, &k);
         },
         ERROR_BAD_PATHNAME},
        {"create a key with a name over 255 characters",
         [](RegistryTest&, HKEY root) {
             HKEY k = nullptr;
             // 256 characters is one past the longest key name allowed.
             return RegCreateKeyExA(root, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_READ,
                                    nullptr, &k, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"open under a predefined key that the store lacks",
         [](RegistryTest&, HKEY) {
             HKEY k = nullptr;
             // The store holds no HKEY_CLASSES_ROOT, so that predefined handle counts as invalid.
             return RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &k);
         },
         ERROR_INVALID_HANDLE},
        {"open without a result pointer",
         [](RegistryTest&, HKEY root) { return RegOpenKeyExA(root, "beta", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"query a value in another case",
         [](RegistryTest&, HKEY root) {
             // Value names match regardless of case.
             return RegQueryValueExA(root, "cOUNT", nullptr, nullptr, nullptr, nullptr);
         },
         kOk},
        {"query a missing value",
         [](RegistryTest&, HKEY root) {
             return RegQueryValueExA(root, "Missing", nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_FILE_NOT_FOUND},
        {"query the unset default value",
         [](RegistryTest&, HKEY root) {
             // A null name means the default value, which the fixture never set.
             return RegQueryValueExA(root, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_FILE_NOT_FOUND},
        {"query data without a size",
         [](RegistryTest&, HKEY root) {
             BYTE data[8];
             // A data buffer without a size pointer is refused, because the call has no length to
             // check it against.
             return RegQueryValueExA(root, "Count", nullptr, nullptr, data, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"set a value through a read handle",
         [](RegistryTest& t, HKEY) {
             // open() defaults to KEY_READ, so writing through its handle is denied; the handle is
             // still recorded in opened_.
             return RegSetValueExA(t.open("SOFTWARE\\Tarnwick"), "X", 0, REG_BINARY,
                                   reinterpret_cast<const BYTE*>("x"), 1);
         },
         ERROR_ACCESS_DENIED},
        {"delete a value through a read handle",
         [](RegistryTest& t, HKEY) {
             return RegDeleteValueA(t.open("SOFTWARE\\Tarnwick"), "Count");
         },
         ERROR_ACCESS_DENIED},
        {"create a new subkey through a read handle",
         [](RegistryTest& t, HKEY) {
             HKEY k = nullptr;
             return RegCreateKeyExA(t.open("SOFTWARE\\Tarnwick"), "New", 0, nullptr, 0, KEY_READ,
                                    nullptr, &k, nullptr);
         },
         ERROR_ACCESS_DENIED},
        {"open an existing subkey through RegCreateKeyExA on a read handle",
         [](RegistryTest& t, HKEY) {
             HKEY k = nullptr;
             // RegCreateKeyExA on a subkey that already exists only opens it, so a read handle
             // suffices; the case before needs write access because it must create the key.
             LONG rc = RegCreateKeyExA(t.open("SOFTWARE\\Tarnwick"), "beta", 0, nullptr, 0,
                                       KEY_READ, nullptr, &k, nullptr);
             t.opened_.push_back(k);
             return rc;
         },
         kOk},
        {"query a value through a write-only handle",
         [](RegistryTest& t, HKEY) {
             // KEY_WRITE carries no query right, so reading a value through it is denied.
             return RegQueryValueExA(t.open("SOFTWARE\\Tarnwick", KEY_WRITE), "Count", nullptr,
                                     nullptr, nullptr, nullptr);
         },
         ERROR_ACCESS_DENIED},
        {"enumerate subkeys through a handle without that right",
         [](RegistryTest& t, HKEY) {
             char name[64];
             DWORD size = sizeof name;
             // KEY_QUERY_VALUE carries no right to enumerate subkeys.
             return RegEnumKeyExA(t.open("SOFTWARE\\Tarnwick", KEY_QUERY_VALUE), 0, name, &size,
                                  nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_ACCESS_DENIED},
        {"set a value through a handle opened with GENERIC_WRITE",
         [one](RegistryTest& t, HKEY) {
             // GENERIC_WRITE is mapped to the key write rights, so this set succeeds and adds the
             // value "G".
             return RegSetValueExA(t.open("SOFTWARE\\Tarnwick", GENERIC_WRITE), "G", 0, REG_BINARY,
                                   one, 1);
         },
         kOk},
        {"set a value with a size but no data",
         [](RegistryTest&, HKEY root) {
             // A nonzero size with null data is refused; DefaultAndEmptyValues shows that null
             // data with size 0 is accepted.
             return RegSetValueExA(root, "X", 0, REG_BINARY, nullptr, 4);
         },
         ERROR_INVALID_PARAMETER},
        {"delete a missing value",
         [](RegistryTest&, HKEY root) { return RegDeleteValueA(root, "Missing"); },
         ERROR_FILE_NOT_FOUND},
        {"enumerate subkeys past the end",
         [](RegistryTest&, HKEY root) {
             char name[64];
             DWORD size = sizeof name;
             // The fixture's key has six subkeys, so index 100 is past the end; the same holds for
             // values in the next case.
             return RegEnumKeyExA(root, 100, name, &size, nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_NO_MORE_ITEMS},
        {"enumerate values past the end",
         [](RegistryTest&, HKEY root) {
             char name[64];
             DWORD size = sizeof name;
             return RegEnumValueA(root, 100, name, &size, nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_NO_MORE_ITEMS},
        {"delete a key that has subkeys",
         [](RegistryTest&, HKEY) {
             // RegDeleteKeyA refuses a key that still has subkeys and reports ERROR_ACCESS_DENIED,
             // not a separate code.
             return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick");
         },
         ERROR_ACCESS_DENIED},
        {"delete a predefined key",
         [](RegistryTest&, HKEY) { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""); },
         ERROR_ACCESS_DENIED},
        {"delete a missing key",
         [](RegistryTest&, HKEY root) { return RegDeleteKeyA(root, "Missing"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a leaf key in another case",
         [](RegistryTest&, HKEY root) { return RegDeleteKeyA(root, "GAMMA"); }, kOk},
        {"close a handle twice",
         [](RegistryTest&, HKEY) {
             HKEY k = nullptr;
             RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k);
             RegCloseKey(k);
             // The return of the first open is ignored. The second close of the same handle is
             // refused with ERROR_INVALID_HANDLE.
             return RegCloseKey(k);
         },
         ERROR_INVALID_HANDLE},
        {"use a closed handle",
         [](RegistryTest&, HKEY) {
             HKEY k = nullptr;
             RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k);
             RegCloseKey(k);
             // A closed handle is refused for queries just as it is for closing.
             return RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_INVALID_HANDLE},
        {"use a null handle",
         [](RegistryTest&, HKEY) {
             return RegQueryValueExA(nullptr, "x", nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_INVALID_HANDLE},
        {"copy from a write-only handle",
         [](RegistryTest& t, HKEY root) {
             // Copying needs the right to read the source, which KEY_WRITE does not give.
             return RegCopyTreeA(t.open("SOFTWARE\\Tarnwick", KEY_WRITE), "beta", root);
         },
         ERROR_ACCESS_DENIED},
        {"copy into a read handle",
         [](RegistryTest& t, HKEY root) {
             // The destination must be writable, and AB is opened with KEY_READ.
             return RegCopyTreeA(root, "beta", t.open("SOFTWARE\\Tarnwick\\AB"));
         },
         ERROR_ACCESS_DENIED},
        {"copy a missing subkey",
         [](RegistryTest&, HKEY root) { return RegCopyTreeA(root, "Missing", root); },
         ERROR_FILE_NOT_FOUND},
        {"delete the tree of a predefined key",
         [](RegistryTest&, HKEY) { return RegDeleteTreeA(HKEY_LOCAL_MACHINE, nullptr); },
         ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        // The case name is printed when a code differs.
        EXPECT_EQ(c.call(*this, root_), c.expected) << c.name;
    }
    for (HKEY k : opened_) RegCloseKey(k);
}

TEST_F(RegistryTest, NamesKeepTheirCaseAndSubkeysEnumerateInCaseInsensitiveOrder) {
    // Windows compares upper-cased names, so "_" (after the letters) sorts after "B".
    EXPECT_EQ(subkeys(root_),
              (std::vector<std::string>{"AB", "Alpha", "a_b", "beta", "Gamma", "_under"}));

    // A value set again under another case keeps its first name and its place.
    setDword(root_, "NAME", 7);
    // Setting "NAME" replaces the data and type of "Name" but keeps its original spelling and its
    // first place in the order.
    EXPECT_EQ(valueNames(root_), (std::vector<std::string>{"Name", "Count", "Blob"}));
    // The size goes in as the buffer's capacity and comes back as the number of bytes written.
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(
        RegQueryValueExA(root_, "name", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        kOk);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 7u);

    // Creating an existing key in another case opens it and does not rename it.
    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARNWICK\\BETA", 0, nullptr, 0,
                              KEY_READ, nullptr, &again, &disposition),
              kOk);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(again);
    // In the sorted order, index 3 is still spelled "beta"; opening it as "BETA" did not rename
    // it.
    EXPECT_EQ(subkeys(root_)[3], "beta");
}

TEST_F(RegistryTest, BufferTooSmallGivesMoreDataAndTheSizeNeeded) {
    // REG_SZ data keep the NUL the writer included.
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(root_, "Name", nullptr, &type, nullptr, &size), kOk);
    EXPECT_EQ(type, REG_SZ);
    // Five letters plus the NUL that setString wrote.
    EXPECT_EQ(size, 6u);
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(
        RegQueryValueExA(root_, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    char exact[6];
    size = sizeof exact;
    ASSERT_EQ(
        RegQueryValueExA(root_, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size),
        kOk);
    // Six bytes are compared, so the NUL is checked too.
    EXPECT_EQ(std::memcmp(exact, "Alpha", 6), 0);

    // Key and value names: the size needed includes the NUL; on success the length excludes it.
    char name[5];
    DWORD chars = sizeof name;
    // Index 1 of the sorted subkeys is "Alpha", and a 5-character buffer cannot hold it with its
    // NUL, so the call asks for 6.
    EXPECT_EQ(RegEnumKeyExA(root_, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(chars, 6u);  // "Alpha"
    chars = sizeof name;
    // Index 1 of the values, in set order, is "Count".
    EXPECT_EQ(RegEnumValueA(root_, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(chars, 6u);  // "Count"
    char name6[6];
    chars = sizeof name6;
    BYTE data[2];
    DWORD dataSize = sizeof data;
    // The name fits in 6 characters, but 2 bytes cannot hold the 4-byte DWORD, so the call gives
    // ERROR_MORE_DATA and dataSize reports 4.
    EXPECT_EQ(RegEnumValueA(root_, 1, name6, &chars, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 4u);
}

TEST_F(RegistryTest, DefaultAndEmptyValues) {
    // An empty name sets the default value, which is read back below through a null name: both
    // refer to the same value. "d" plus its NUL makes 2 bytes.
    ASSERT_EQ(RegSetValueExA(root_, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("d"), 2), kOk);
    // Null data with size 0 makes an empty binary value.
    ASSERT_EQ(RegSetValueExA(root_, "Empty", 0, REG_BINARY, nullptr, 0), kOk);
    char text[8];
    DWORD size = sizeof text;
    ASSERT_EQ(
        RegQueryValueExA(root_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
        kOk);
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(text, "d");
    DWORD type = 0;
    // Preset to 99 so the test can see the call write 0 for the empty value.
    size = 99;
    ASSERT_EQ(
        RegQueryValueExA(root_, "Empty", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
        kOk);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, CreateMakesMissingParentsAndReportsTheDisposition) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The intermediate keys One and Two are created along with Three, and the disposition
    // describes the last key in the path.
    ASSERT_EQ(RegCreateKeyExA(root_, "One\\Two\\Three", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              kOk);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    ASSERT_EQ(
        RegCreateKeyExA(root_, "One\\Two", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
        kOk);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // The intermediate key exists and holds Three.
    EXPECT_EQ(subkeys(key), std::vector<std::string>{"Three"});
    RegCloseKey(key);

    // An empty subkey opens the key itself.
    ASSERT_EQ(RegCreateKeyExA(root_, "", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
              kOk);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // The key opened through the empty subkey is the root itself, so its value Count is visible.
    EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, nullptr, nullptr), kOk);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HandleToADeletedKeyFailsCleanly) {
    HKEY leaf = nullptr;
    ASSERT_EQ(RegOpenKeyExA(root_, "beta", 0, KEY_ALL_ACCESS, &leaf), kOk);
    ASSERT_EQ(RegDeleteKeyA(root_, "beta"), kOk);
    // A handle to a deleted key is refused for writes and reads with ERROR_KEY_DELETED.
    EXPECT_EQ(RegSetValueExA(leaf, "x", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(leaf, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);

    // A new key of the same name is another key: the old handle stays dead.
    HKEY fresh = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root_, "beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &fresh, nullptr),
        kOk);
    EXPECT_EQ(RegSetValueExA(leaf, "x", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
    // Closing that handle still succeeds and frees it.
    EXPECT_EQ(RegCloseKey(leaf), kOk);
    RegCloseKey(fresh);
}

TEST_F(RegistryTest, TreeIsDeletedLeafFirst) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root_, "Tree\\Branch\\Leaf", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              kOk);
    setDword(key, "v", 1);
    RegCloseKey(key);
    // Tree still has its subkey Branch, so deleting it is refused. Deletion has to start at the
    // deepest key, and a value in Leaf does not block deleting Leaf.
    EXPECT_EQ(RegDeleteKeyA(root_, "Tree"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(root_, "Tree\\Branch\\Leaf"), kOk);
    EXPECT_EQ(RegDeleteKeyA(root_, "Tree\\Branch"), kOk);
    EXPECT_EQ(RegDeleteKeyA(root_, "Tree"), kOk);
    EXPECT_EQ(RegOpenKeyExA(root_, "Tree", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root_, "Tree\\Branch\\Leaf", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              kOk);
    setDword(key, "v", 1);
    RegCloseKey(key);

    // Without a subkey the key stays, emptied.
    HKEY tree = open("SOFTWARE\\Tarnwick\\Tree", KEY_ALL_ACCESS);
    setDword(tree, "own", 1);
    // With a null subkey, every value and subkey of tree goes, but tree itself remains.
    ASSERT_EQ(RegDeleteTreeA(tree, nullptr), kOk);
    // Both counts are preset to 9 so the test can see the call write zeros.
    DWORD subkeyCount = 9, valueCount = 9;
    ASSERT_EQ(RegQueryInfoKeyA(tree, nullptr, nullptr, nullptr, &subkeyCount, nullptr, nullptr,
                               &valueCount, nullptr, nullptr, nullptr, nullptr),
              kOk);
    EXPECT_EQ(subkeyCount, 0u);
    EXPECT_EQ(valueCount, 0u);

    // Deleting Tree by name removes the key itself, so the still-open tree handle now gets
    // ERROR_KEY_DELETED.
    ASSERT_EQ(RegDeleteTreeA(root_, "Tree"), kOk);
    EXPECT_EQ(RegQueryValueExA(tree, "own", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(tree);
    // tree was the only recorded handle and was closed by hand, so the list is emptied to keep it
    // from being closed twice.
    opened_.clear();
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndMeasures) {
    DWORD subkeyCount = 0, maxSubkey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
    // Preset to "xyz" so the test can see the class come back empty with a size of 0.
    char cls[4] = "xyz";
    DWORD clsSize = sizeof cls;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyA(root_, cls, &clsSize, nullptr, &subkeyCount, &maxSubkey, nullptr,
                               &valueCount, &maxValueName, &maxValue, nullptr, &written),
              kOk);
    EXPECT_EQ(subkeyCount, 6u);
    // The longest subkey name, in characters without the NUL: "_under" has 6, while "Alpha" and
    // "Gamma" have 5.
    EXPECT_EQ(maxSubkey, 6u);  // "_under"
    EXPECT_EQ(valueCount, 3u);
    // "Count" has 5 characters, "Name" and "Blob" have 4.
    EXPECT_EQ(maxValueName, 5u);  // "Count"
    // The largest data: Name is 6 bytes, Count 4 and Blob 3.
    EXPECT_EQ(maxValue, 6u);      // "Alpha" and its NUL
    EXPECT_EQ(clsSize, 0u);
    EXPECT_STREQ(cls, "");
    // A nonzero high word shows that a last-write time was recorded.
    EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(RegistryTest, CopyTreeCopiesValuesAndSubkeysOverwriting) {
    HKEY source = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &source, nullptr),
              kOk);
    HKEY deep = nullptr;
    ASSERT_EQ(RegCreateKeyExA(source, "Boards\\01\\Spans", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &deep, nullptr),
              kOk);
    setDword(deep, "ForUse", 1);
    RegCloseKey(deep);
    HKEY board = open("SOFTWARE\\Src\\Boards\\01", KEY_ALL_ACCESS);
    setString(board, "MTCRegKey", "new");

    HKEY target = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\Boards\\01", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &target, nullptr),
              kOk);
    setString(target, "MTCRegKey", "old");
    setString(target, "Kept", "yes");
    RegCloseKey(target);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\Boards\\09", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &target, nullptr),
              kOk);
    RegCloseKey(target);

    HKEY destination = open("SOFTWARE\\Dst\\Boards", KEY_WRITE);
    // The contents of Src\Boards are merged into Dst\Boards. A value in both places is overwritten
    // from the source, a value only in the destination (Kept) stays, and subkeys are merged. The
    // destination needs only KEY_WRITE.
    ASSERT_EQ(RegCopyTreeA(source, "Boards", destination), kOk);

    HKEY copied = open("SOFTWARE\\Dst\\Boards\\01");
    char text[16];
    DWORD size = sizeof text;
    // Querying in lower case also shows that the copied value matched the existing one regardless
    // of case.
    ASSERT_EQ(RegQueryValueExA(copied, "mtcregkey", nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                               &size),
              kOk);
    EXPECT_STREQ(text, "new");
    EXPECT_EQ(RegQueryValueExA(copied, "Kept", nullptr, nullptr, nullptr, nullptr), kOk);
    HKEY spans = open("SOFTWARE\\Dst\\Boards\\01\\Spans");
    EXPECT_EQ(RegQueryValueExA(spans, "ForUse", nullptr, nullptr, nullptr, nullptr), kOk);
    // Keys only in the destination stay.
    EXPECT_EQ(subkeys(open("SOFTWARE\\Dst\\Boards")), (std::vector<std::string>{"01", "09"}));
    // The source is unchanged.
    EXPECT_EQ(subkeys(open("SOFTWARE\\Src\\Boards\\01")), std::vector<std::string>{"Spans"});

    for (HKEY k : opened_) RegCloseKey(k);
    opened_.clear();
    // source was never recorded in opened_, so it is closed on its own.
    RegCloseKey(source);
}

TEST_F(RegistryTest, CopyTreeIntoItsOwnSubtreeEnds) {
    HKEY into = open("SOFTWARE\\Tarnwick\\beta", KEY_ALL_ACCESS);
    // The source is read as it was before anything is written, so beta receives one copy of each
    // of the six subkeys and of the three values. Its own copy, "beta\beta", is empty, and the
    // copy does not recurse without end.
    ASSERT_EQ(RegCopyTreeA(root_, nullptr, into), kOk);
    // One level of copy: the copy of "beta" inside beta is empty, as beta was when read.
    EXPECT_EQ(subkeys(into),
              (std::vector<std::string>{"AB", "Alpha", "a_b", "beta", "Gamma", "_under"}));
    EXPECT_TRUE(subkeys(open("SOFTWARE\\Tarnwick\\beta\\beta")).empty());
    EXPECT_EQ(valueNames(into), (std::vector<std::string>{"Name", "Count", "Blob"}));
    for (HKEY k : opened_) RegCloseKey(k);
    opened_.clear();
}

TEST_F(RegistryTest, DataPersistAcrossReopening) {
    // The store is closed and reopened from the same file, so only what was written to that file
    // remains.
    TarnwickStore_Close();
    ASSERT_EQ(TarnwickStore_Open(storePath().c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    // Handles of the closed store are gone.
    EXPECT_EQ(RegQueryValueExA(root_, "Count", nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    HKEY key = open("SOFTWARE\\Tarnwick");
    BYTE blob[3] = {};
    DWORD size = sizeof blob;
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, nullptr, blob, &size), kOk);
    EXPECT_EQ(std::vector<BYTE>(blob, blob + 3), (std::vector<BYTE>{1, 2, 3}));
    RegCloseKey(key);
    opened_.clear();
    // root_ is set to null so TearDown does not close a handle that belonged to the closed store.
    root_ = nullptr;
}

TEST_F(RegistryTest, OuterTransactionCommitsOrUndoesEverything) {
    ASSERT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    // Transactions do not nest; a second begin gives ERROR_INVALID_FUNCTION.
    EXPECT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    setDword(root_, "Undone", 1);
    // A call that fails inside the transaction does not end it.
    EXPECT_EQ(RegDeleteValueA(root_, "Missing"), ERROR_FILE_NOT_FOUND);
    // FALSE undoes everything done since the begin, including the value set before the failed
    // call.
    ASSERT_EQ(TarnwickStore_EndTransaction(FALSE), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(RegQueryValueExA(root_, "Undone", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    setDword(root_, "Kept", 1);
    EXPECT_EQ(RegDeleteValueA(root_, "Missing"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(TarnwickStore_EndTransaction(TRUE), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(RegQueryValueExA(root_, "Kept", nullptr, nullptr, nullptr, nullptr), kOk);
    // Ending when no transaction is open is refused.
    EXPECT_EQ(TarnwickStore_EndTransaction(TRUE), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

// A path of n levels of "k" below a first name.
std::string levels(const std::string& first, std::size_t n) {
    // levels("D", 2) gives "D\k\k", a path of n + 1 names.
    std::string path = first;
    for (std::size_t i = 0; i < n; ++i) path += "\\k";
    return path;
}

TEST_F(RegistryTest, KeysLieAtMost512LevelsBelowTheirRootWhateverMakesThem) {
    // HKLM\SOFTWARE\Tarnwick is level 2: 510 more levels fit below it, 511 do not.
    HKEY deepest = nullptr;
    // "D" plus 509 "k" levels makes 510 names below level 2, so the deepest key sits at level 512.
    ASSERT_EQ(RegCreateKeyExA(root_, levels("D", 509).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &deepest, nullptr),
              kOk);
    HKEY key = nullptr;
    // "over" would be level 513, so it is refused even though it is a single name below an open
    // handle.
    EXPECT_EQ(
        RegCreateKeyExA(deepest, "over", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_INVALID_PARAMETER);
    // 511 names below level 2 would end at level 513; the whole path is refused, and none of it is
    // created.
    EXPECT_EQ(RegCreateKeyExA(root_, levels("E", 510).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(root_, "E", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
        << "a refused path leaves no key behind";
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, levels("F", 600).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // A path too deep for any key is refused with ERROR_INVALID_PARAMETER even when opening,
    // rather than reported as missing.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, levels("F", 600).c_str(), 0, KEY_READ, &key),
              ERROR_INVALID_PARAMETER);
    setDword(deepest, "bottom", 1);

    // D's content lands on the destination: 509 levels below it, so it fits below level 3 and
    // not below level 4.
    HKEY lower = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root_, "AB\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &lower, nullptr),
        kOk);
    // The deepest key of D's content lies 509 levels below the destination. AB\x is level 4, which
    // would put it at 513, so the copy is refused.
    EXPECT_EQ(RegCopyTreeA(root_, "D", lower), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(subkeys(lower).empty()) << "a refused copy changes nothing";
    RegCloseKey(lower);
    HKEY top = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Top", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &top, nullptr),
              kOk);
    // Top lies directly below HKLM, so the copy's deepest key lands well within the limit.
    EXPECT_EQ(RegCopyTreeA(root_, "D", top), kOk);
    // "Top" followed by 509 names of "k" reaches the copy of D's deepest key, which holds
    // "bottom".
    HKEY copied = open(("Top\\" + levels("k", 508)).c_str());
    EXPECT_EQ(RegQueryValueExA(copied, "bottom", nullptr, nullptr, nullptr, nullptr), kOk);
    RegCloseKey(top);
    RegCloseKey(deepest);
    for (HKEY k : opened_) RegCloseKey(k);
    opened_.clear();
}

TEST_F(RegistryTest, EnumerationSeesChangesMadeBetweenItsCalls) {
    char name[64];
    DWORD size = sizeof name;
    // Index 0 in set order is Name.
    ASSERT_EQ(RegEnumValueA(root_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_STREQ(name, "Name");
    // Through another handle: the index counts the values as they are now.
    HKEY other = open("SOFTWARE\\Tarnwick", KEY_ALL_ACCESS);
    ASSERT_EQ(RegDeleteValueA(other, "Name"), kOk);
    size = sizeof name;
    // After Name is deleted through the other handle, index 0 on root_ gives Count. Indices count
    // the values as they are now, with no position kept per handle.
    ASSERT_EQ(RegEnumValueA(root_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_STREQ(name, "Count");
    setDword(other, "Added", 3);
    size = sizeof name;
    // The values are now Count, Blob and Added, so index 2 is Added.
    ASSERT_EQ(RegEnumValueA(root_, 2, name, &size, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_STREQ(name, "Added");

    size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(root_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_STREQ(name, "AB");
    HKEY first = nullptr;
    ASSERT_EQ(RegCreateKeyExA(other, "AAA", 0, nullptr, 0, KEY_READ, nullptr, &first, nullptr),
              kOk);
    RegCloseKey(first);
    size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(root_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), kOk);
    // "AAA" sorts before "AB", so the new key takes index 0.
    EXPECT_STREQ(name, "AAA");
    ASSERT_EQ(RegDeleteKeyA(other, "_under"), kOk);
    size = sizeof name;
    // With "_under" deleted, six subkeys remain (AAA, AB, Alpha, a_b, beta, Gamma), so index 6 is
    // past the end.
    EXPECT_EQ(RegEnumKeyExA(root_, 6, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Two handles on one key walk it independently.
    std::vector<std::string> interleaved;
    for (DWORD i = 0; i < 3; ++i) {
        for (HKEY k : {root_, other}) {
            size = sizeof name;
            ASSERT_EQ(RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr), kOk);
            interleaved.emplace_back(name, size);
        }
    }
    // Each index gives the same name on both handles, so the two walks share no position.
    EXPECT_EQ(interleaved, (std::vector<std::string>{"AAA", "AAA", "AB", "AB", "Alpha", "Alpha"}));
    for (HKEY k : opened_) RegCloseKey(k);
    opened_.clear();
}

TEST_F(RegistryTest, ReadTransactionSeesOneSnapshotAndRefusesWrites) {
    ASSERT_EQ(TarnwickStore_BeginReadTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    // No write transaction can begin while a read transaction is open.
    EXPECT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(RegQueryValueExA(root_, "Count", nullptr, nullptr, nullptr, nullptr), kOk);
    const BYTE one[] = {1};
    // Writes are refused with ERROR_ACCESS_DENIED, and the store's last error text names the read
    // transaction.
    EXPECT_EQ(RegSetValueExA(root_, "Refused", 0, REG_BINARY, one, 1), ERROR_ACCESS_DENIED);
    EXPECT_NE(std::string(TarnwickStore_LastErrorText()).find("read transaction"),
              std::string::npos)
        << TarnwickStore_LastErrorText();
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root_, "New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(root_, "beta"), ERROR_ACCESS_DENIED);
    // The refused tree delete left all six subkeys.
    EXPECT_EQ(subkeys(root_).size(), 6u);
    ASSERT_EQ(TarnwickStore_EndTransaction(TRUE), static_cast<DWORD>(ERROR_SUCCESS));
    // Nothing was written inside the read transaction, so ending it with TRUE has nothing to keep,
    // and writes succeed again afterwards.
    EXPECT_EQ(RegQueryValueExA(root_, "Refused", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueExA(root_, "Allowed", 0, REG_BINARY, one, 1), kOk);
}

TEST_F(RegistryTest, RefusedCreateLeavesNoIntermediateKeys) {
    HKEY reader = open("SOFTWARE\\Tarnwick");
    HKEY key = nullptr;
    // The read handle cannot create P, so the call fails before Q or R is made, and none of the
    // path exists afterwards.
    EXPECT_EQ(RegCreateKeyExA(reader, "P\\Q\\R", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(root_, "P", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    RegCloseKey(reader);
    // reader was the only recorded handle and is closed by hand, so the list is emptied.
    opened_.clear();
}

}  // namespace
