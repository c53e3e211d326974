// The store file itself: creation, refusal of files that are not stores, read-only files,
// missing directories, and where the store lives by default.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <string>

#include "StoreTestSupport.h"

namespace {

// A disk that fills up on request: while installed it is SQLite's default file system (the store
// opens its files through it), and while full is set every write fails as on a full disk.
class FullDisk {
  public:
    // Copies SQLite's current default file system and replaces only its open call. The per-file
    // size grows by one File header so that the header and the real file fit in one allocation.
    // The second argument to sqlite3_vfs_register makes this copy the default, so every store
    // connection opened afterwards goes through it.
    FullDisk() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.zName = "tarnwick-full-disk";
        vfs_.pAppData = this;
        vfs_.pNext = nullptr;
        vfs_.xOpen = &FullDisk::open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    // Removes the wrapper from SQLite's list. Any file opened through it must already be closed,
    // because its write still reaches this object through File::disk.
    ~FullDisk() { sqlite3_vfs_unregister(&vfs_); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Checked on every write call, so a test can switch a full disk on and off between calls on an
    // already open connection.
    bool full = false;

  private:
    // The header SQLite sees. base must stay the first member, because SQLite hands back a
    // sqlite3_file pointer that is cast straight to File.
    struct File {
        sqlite3_file base;
        FullDisk* disk;
        sqlite3_file* real;  // right behind this header
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    // vfs is the wrapper registered in the constructor, so pAppData leads back to this FullDisk.
    // The real file is placed in the bytes just after the header, which the enlarged szOsFile
    // reserved.
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
        auto* disk = static_cast<FullDisk*>(vfs->pAppData);
        auto* file = reinterpret_cast<File*>(f);
        file->disk = disk;
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        int rc = disk->real_->xOpen(disk->real_, name, file->real, flags, out);
        // Mirrors the real open. When the real file got no methods, the wrapper gets none either,
        // so SQLite never calls close through kMethods on a file that was never opened.
        file->base.pMethods = file->real->pMethods != nullptr ? &kMethods : nullptr;
        return rc;
    }
    static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        // Fails before anything reaches the real file, so a write refused here leaves the disk
        // untouched. Reads, truncates and syncs still pass through.
        if (reinterpret_cast<File*>(f)->disk->full) return SQLITE_FULL;
        return real(f)->pMethods->xWrite(real(f), data, amount, offset);
    }

    // Everything else goes to the real file as it is.
    static constexpr sqlite3_io_methods kMethods = {
        3,
        [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
        [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), d, n, o);
        },
        &FullDisk::write,
        [](sqlite3_file* f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        },
        [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        },
        [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
        [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
        [](sqlite3_file* f, int* out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        },
        [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        },
        [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
        [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            // The shared-memory calls matter here because the store runs in WAL mode, which SQLite
            // coordinates through them.
            return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        },
        [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
        [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
        [](sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
            return real(f)->pMethods->xFetch(real(f), offset, n, out);
        },
        [](sqlite3_file* f, sqlite3_int64 offset, void* p) {
            return real(f)->pMethods->xUnfetch(real(f), offset, p);
        },
    };

    // The file system that was the default before the wrapper was installed. Every real open and
    // file call ends up here.
    sqlite3_vfs* real_;
    // The registered wrapper. Apart from xOpen, its calls (delete, access and so on) are the
    // copied pointers of the real file system.
    sqlite3_vfs vfs_;
};

using tarnwick::testing::readFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

class StoreFileTest : public ::testing::Test {
  protected:
    // Pointing the variable at a file no test creates lets later checks prove that a failed or
    // refused open never created the default store.
    void SetUp() override {
        // A safety net: nothing here may fall back to the user's store.
        ::setenv("TARNWICK_SYSTEM_DB", dir_.file("unused.db").c_str(), 1);
    }
    // Closes any store a test left open, so the next test starts with nothing open.
    void TearDown() override { TarnwickStore_Close(); }

    // Opens the store at path and tries one read and one write through the registry.
    struct Attempt {
        // The result of opening the store.
        DWORD open;
        // The result of opening SOFTWARE\T, which exists only in stores made by makeStoreWithKey.
        LONG read;
        LONG write;
        // The first non-empty reason reported: the one after the read, or else the one after the
        // write.
        std::string text;
    };
    // The store is closed before returning so the file can be read back and compared with its
    // earlier contents.
    Attempt attempt(const std::string& path) {
        Attempt a{};
        a.open = TarnwickStore_Open(path.c_str());
        HKEY key = nullptr;
        a.read = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_READ, &key);
        if (a.read == ERROR_SUCCESS) RegCloseKey(key);
        // Taken before the write, so a reason from the read is not replaced by one from the write.
        a.text = TarnwickStore_LastErrorText();
        a.write = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr);
        if (a.write == ERROR_SUCCESS) RegCloseKey(key);
        if (a.text.empty()) a.text = TarnwickStore_LastErrorText();
        TarnwickStore_Close();
        return a;
    }

    // Leaves a real store on disk holding SOFTWARE\T. Because ASSERT_EQ in a helper only returns
    // from the helper, callers keep running after a failure here.
    void makeStoreWithKey(const std::string& path) {
        ASSERT_EQ(TarnwickStore_Open(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        TarnwickStore_Close();
    }

    // Runs SQL on the file with plain SQLite, without the store, to forge or alter files in ways
    // the store itself never would.
    static void sql(const std::string& path, const char* statements) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    TempDir dir_;
};

TEST_F(StoreFileTest, NewStoreHasAVersionedSchemaInWalMode) {
    std::string path = dir_.file("system.db");
    makeStoreWithKey(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto single = [db](const char* query) {
        sqlite3_stmt* stmt = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return result;
    };
    EXPECT_EQ(single("SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    // The journal mode is stored in the file, so a fresh plain connection reports WAL only if the
    // store set it.
    EXPECT_EQ(single("PRAGMA journal_mode"), "wal");
    sqlite3_close(db);
}

TEST_F(StoreFileTest, AnEmptyFileBecomesAStore) {
    std::string path = dir_.file("empty.db");
    // A zero-length file counts as a new store, not as a foreign file.
    writeFile(path, "");
    Attempt a = attempt(path);
    EXPECT_EQ(a.open, static_cast<DWORD>(ERROR_SUCCESS)) << a.text;
    EXPECT_EQ(a.write, ERROR_SUCCESS);
}

// Files that must be refused, each left exactly as it was.
TEST_F(StoreFileTest, FilesThatAreNotStoresAreRefusedAndLeftUnchanged) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* textMentions;
    };
    const Case cases[] = {
        {"text file",
         [](const std::string& p) { writeFile(p, std::string(5000, 'x') + "not a database\n"); },
         "not a system store"},
        {"damaged store",
         [this](const std::string& p) {
             makeStoreWithKey(p);
             std::string content = readFile(p);
             // Overwrites the first 100 bytes, SQLite's file header, so the file is no longer
             // recognized as a database. Every other byte of the store stays as it was.
             for (std::size_t i = 0; i < 100; ++i) content[i] = static_cast<char>(0xA5);
             writeFile(p, content);
         },
         "not a system store"},
        {"another program's database",
         [](const std::string& p) {
             sql(p,
                 "CREATE TABLE settings(name TEXT, value TEXT); "
                 "INSERT INTO settings VALUES('a', 'b');");
         },
         "no meta table"},
        {"database with a meta table of another format",
         [](const std::string& p) {
             sql(p,
                 "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL); "
                 "INSERT INTO meta VALUES('format', 'something-else');");
         },
         "something-else"},
        {"store of a newer version",
         [this](const std::string& p) {
             makeStoreWithKey(p);
             // Edits only the version number of an otherwise valid store, so the refusal can come
             // from the version alone.
             sql(p, "UPDATE meta SET value = '99' WHERE key = 'schema_version'");
         },
         "schema version 99 is newer"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so nothing left by one case affects the next.
        std::string path = dir_.file("case" + std::to_string(n++) + ".db");
        c.make(path);
        // Taken after the file is made and before the store touches it. The final check compares
        // against this.
        std::string before = readFile(path);
        Attempt a = attempt(path);
        EXPECT_EQ(a.open, static_cast<DWORD>(ERROR_REGISTRY_CORRUPT));
        EXPECT_EQ(a.read, ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(a.write, ERROR_REGISTRY_CORRUPT);
        // Every refusal reason must name the file it refers to.
        EXPECT_NE(a.text.find(path), std::string::npos) << a.text;
        EXPECT_NE(a.text.find(c.textMentions), std::string::npos) << a.text;
        EXPECT_EQ(readFile(path), before);
    }
}

TEST_F(StoreFileTest, MissingDirectoryIsReportedAndNotCreated) {
    // Three levels deep, so the check on "no" shows that not even the first missing directory was
    // made.
    std::string missing = dir_.file("no/such/dir");
    Attempt a = attempt(missing + "/system.db");
    EXPECT_EQ(a.open, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(a.write, ERROR_PATH_NOT_FOUND);
    // The reason names the missing directory itself, not the store file inside it.
    EXPECT_NE(a.text.find("directory " + missing + " does not exist"), std::string::npos) << a.text;
    struct stat st {};
    EXPECT_NE(::stat(dir_.file("no").c_str(), &st), 0);
}

TEST_F(StoreFileTest, ReadOnlyFileIsReadButNeverWritten) {
    std::string path = dir_.file("system.db");
    makeStoreWithKey(path);
    // Mode 0444 makes the file read-only. Opening it must still succeed, for reading only.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::string before = readFile(path);

    Attempt a = attempt(path);
    EXPECT_EQ(a.open, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(a.read, ERROR_SUCCESS);
    // Writes are refused with access denied, not with a corruption or I/O error.
    EXPECT_EQ(a.write, ERROR_ACCESS_DENIED);
    EXPECT_NE(a.text.find("read-only"), std::string::npos) << a.text;
    EXPECT_EQ(readFile(path), before);
    // No journal files were left beside it either.
    struct stat st {};
    // In WAL mode a write would leave a file with this suffix next to the store; there must be
    // none.
    EXPECT_NE(::stat((path + "-wal").c_str(), &st), 0);
}

TEST_F(StoreFileTest, FailedOpenKeepsThePathAndDoesNotFallBackToTheDefault) {
    std::string bad = dir_.file("bad.db");
    writeFile(bad, std::string(4096, 'z'));
    // Any 4096 bytes of one letter lack SQLite's header, so the open is refused.
    EXPECT_EQ(TarnwickStore_Open(bad.c_str()), static_cast<DWORD>(ERROR_REGISTRY_CORRUPT));
    HKEY key = nullptr;
    // After a refused open the store stays tied to the bad path. Later calls keep failing in the
    // same way rather than opening another file.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    struct stat st {};
    // The file named in SetUp must not exist, so nothing fell back to the configured default.
    EXPECT_NE(::stat(dir_.file("unused.db").c_str(), &st), 0);
}

TEST_F(StoreFileTest, AFullDiskIsReportedWithItsOwnReason) {
    // Installed before the store opens, so the store's connection does all its file work through
    // it.
    FullDisk disk;
    std::string path = dir_.file("system.db");
    ASSERT_EQ(TarnwickStore_Open(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE data[] = {1, 2, 3, 4};
    auto expectDiskFull = [&](const char* what) {
        std::string text = TarnwickStore_LastErrorText();
        EXPECT_NE(text.find("database or disk is full"), std::string::npos) << what << ": " << text;
        // The reason must stay the disk-full one. A rollback that follows the failed write must
        // not replace it with its own message.
        EXPECT_EQ(text.find("rollback"), std::string::npos) << what << ": " << text;
        EXPECT_NE(text.find(path), std::string::npos) << what << ": " << text;
    };

    disk.full = true;
    EXPECT_EQ(RegSetValueExA(key, "one", 0, REG_BINARY, data, sizeof data), ERROR_DISK_FULL);
    expectDiskFull("a single call");
    // A whole batch fails at its commit, with the same reason.
    ASSERT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    // Inside a batch the change is only held and no file write happens yet, so the call itself
    // succeeds. The full disk shows up only when the batch is committed.
    EXPECT_EQ(RegSetValueExA(key, "two", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
    EXPECT_EQ(TarnwickStore_EndTransaction(TRUE), static_cast<DWORD>(ERROR_DISK_FULL));
    expectDiskFull("a transaction");

    // With space again nothing of the failed writes is there, and the store works.
    disk.full = false;
    EXPECT_EQ(RegQueryValueExA(key, "one", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, "two", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueExA(key, "three", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
    RegCloseKey(key);
    // Closed while the wrapper still exists, because its files call back into it.
    TarnwickStore_Close();
}

TEST_F(StoreFileTest, AReasonTooLongToKeepIsCutAndSaysSo) {
    // A path longer than any the system takes: the reason names it, and is cut.
    const std::string path = dir_.file(std::string(8000, 'p') + ".db");
    EXPECT_NE(TarnwickStore_Open(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    const std::string text = TarnwickStore_LastErrorText();
    EXPECT_NE(text.find(dir_.path() + "/ppp"), std::string::npos) << text.substr(0, 300);
    // Shorter than the path alone proves that the reason was cut.
    EXPECT_LT(text.size(), path.size());
    EXPECT_TRUE(text.ends_with("...")) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

TEST_F(StoreFileTest, ReaderOpeningCreatesNothing) {
    std::string path = dir_.file("system.db");
    // Unlike TarnwickStore_Open, this opener creates no file. A missing path is reported as file
    // not found.
    EXPECT_EQ(TarnwickStore_OpenExisting(path.c_str()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    std::string text = TarnwickStore_LastErrorText();
    EXPECT_NE(text.find(path + " does not exist"), std::string::npos) << text;
    // Later calls keep to it, writes included.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_FILE_NOT_FOUND);
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    TarnwickStore_Close();

    // An empty file is no store yet, and stays empty.
    writeFile(path, "");
    // Where TarnwickStore_Open turns an empty file into a store, this opener refuses it and writes
    // nothing to it.
    EXPECT_EQ(TarnwickStore_OpenExisting(path.c_str()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    TarnwickStore_Close();
    EXPECT_EQ(readFile(path), "");

    // The default location's directories are not made either.
    ::unsetenv("TARNWICK_SYSTEM_DB");
    std::string state = dir_.file("state");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    // Skipped for root, whose default location does not depend on XDG_STATE_HOME, as the last test
    // shows.
    if (::geteuid() != 0) {
        EXPECT_EQ(TarnwickStore_OpenExisting(nullptr), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_NE(::stat(state.c_str(), &st), 0);
        TarnwickStore_Close();
    }
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("TARNWICK_SYSTEM_DB", dir_.file("unused.db").c_str(), 1);

    // An existing store opens as usual.
    std::string existing = dir_.file("existing.db");
    makeStoreWithKey(existing);
    ASSERT_EQ(TarnwickStore_OpenExisting(existing.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A store of schema version 1 (before device records, restart requests and the values every
// system has) is upgraded in place when it is opened; existing values are kept.
TEST_F(StoreFileTest, AnOlderStoreIsUpgradedInPlace) {
    // Turns a fresh store back into a version 1 store. It changes one existing value, removes one
    // default value, drops the two tables version 2 added, and lowers the recorded version.
    const char* downgrade =
        "UPDATE reg_values SET data = x'09030000' WHERE fold = 'SYSTEMPAGES'; "
        "DELETE FROM reg_values WHERE fold = 'PROCESSOR_ARCHITECTURE'; "
        "DROP TABLE devices; DROP TABLE restarts; "
        "UPDATE meta SET value = '1' WHERE key = 'schema_version';";
    // Unlike the earlier helper, this one also checks for a NULL column, so a missing row or value
    // simply gives an empty string.
    auto single = [](const std::string& path, const char* query) {
        sqlite3* db = nullptr;
        std::string result;
        if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
                result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return result;
    };

    std::string path = dir_.file("old.db");
    makeStoreWithKey(path);
    sql(path, downgrade);
    ASSERT_EQ(TarnwickStore_Open(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    // Read straight from the file with plain SQLite, so the upgrade has already been written when
    // the open returns.
    EXPECT_EQ(single(path, "SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // Must be large enough for the value and its terminating NUL, since EXPECT_STREQ reads it as a
    // C string.
    char text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "PROCESSOR_ARCHITECTURE", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    // A default value that the downgrade removed is added back by the upgrade.
    EXPECT_STREQ(text, "x86");
    RegCloseKey(key);
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management", 0,
                      KEY_READ, &key),
        ERROR_SUCCESS);
    DWORD pages = 0;
    size = sizeof pages;
    ASSERT_EQ(RegQueryValueExA(key, "SystemPages", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&pages), &size),
              ERROR_SUCCESS);
    // Upgrading adds missing defaults but never overwrites a value that is already there.
    EXPECT_EQ(pages, 777u);  // the machine's own value stays
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    TarnwickStore_Close();

    // A read-only older store is used as it is and not changed.
    std::string readOnly = dir_.file("old-readonly.db");
    makeStoreWithKey(readOnly);
    sql(readOnly, downgrade);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    std::string before = readFile(readOnly);
    Attempt a = attempt(readOnly);
    EXPECT_EQ(a.open, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(a.read, ERROR_SUCCESS);
    // Identical bytes show that the upgrade was skipped for a file it could not write, while the
    // open and the read still succeeded.
    EXPECT_EQ(readFile(readOnly), before);
}

TEST_F(StoreFileTest, PathComesFromTheEnvironment) {
    char buffer[512];
    std::string configured = dir_.file("configured.db");
    ::setenv("TARNWICK_SYSTEM_DB", configured.c_str(), 1);
    TarnwickStore_Close();
    // On success the return value is the path length without the NUL.
    ASSERT_EQ(TarnwickStore_GetPath(buffer, sizeof buffer), configured.size());
    EXPECT_EQ(std::string(buffer), configured);
    // When the buffer is too small, the return value is the size needed, counting the NUL. Here
    // that is one more than the path length.
    EXPECT_EQ(TarnwickStore_GetPath(buffer, 4), configured.size() + 1);

    // Without the variable the default depends on who runs; only the path is asked for here,
    // nothing is opened.
    ::unsetenv("TARNWICK_SYSTEM_DB");
    std::string state = dir_.file("state");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ASSERT_GT(TarnwickStore_GetPath(buffer, sizeof buffer), 0u);
    std::string expected =
        ::geteuid() == 0 ? "/var/lib/tarnwick/system.db" : state + "/tarnwick/system.db";
    EXPECT_EQ(std::string(buffer), expected);
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("TARNWICK_SYSTEM_DB", dir_.file("unused.db").c_str(), 1);
}

}  // namespace
