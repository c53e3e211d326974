// The system store under the load of the host's configuration trees: a tree of 2 000 keys with
// three values each, written through the registry functions (one transaction per call, as the
// system writes it, and all in one transaction) and copied with RegCopyTreeA; beside it the
// floor: plain SQLite inserts of the same rows in one transaction, in a file of its own.
// And one key with many values (2 000 and 8 000) listed with RegEnumValueA, as an export lists
// it, against plain SQLite reading the same rows with one statement: the ratio must not grow with
// the number of values.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <tarnwick_store.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Figures.h"

namespace {

// Each iteration counts every key and each of its values as one item: 2000 × (1 + 3) = 8000 items.
// The write, copy and plain SQLite runs all use this count, so their items per second can be
// compared.
constexpr int kKeys = 2000;
constexpr int kValuesPerKey = 3;

// A directory made unique by mkdtemp when constructed and removed, with all it holds, when
// destroyed. It throws when the directory cannot be made, so no benchmark runs without one.
class Scratch {
  public:
    Scratch() {
        // mkdtemp replaces the trailing X's in place, so the pattern has to live in a writable
        // buffer.
        std::string pattern = std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }
    // Only joins the name to the directory; the file is made by whoever opens it.
    std::string file(const char* name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// Opens a fresh store for one benchmark; the store is closed and removed afterwards.
struct FreshStore {
    // Declared before the constructor body runs, so the directory exists when the store is opened
    // there. Members are destroyed after the destructor body, so the store is closed before its
    // directory is removed.
    Scratch scratch;
    FreshStore() {
        // Throwing with the store's own error text stops the benchmark instead of letting it run
        // against no store.
        if (TarnwickStore_Open(scratch.file("system.db").c_str()) != ERROR_SUCCESS) {
            throw std::runtime_error(TarnwickStore_LastErrorText());
        }
    }
    ~FreshStore() { TarnwickStore_Close(); }
};

// The keys "<root>\Boards\NNNN" with a DWORD, a string and a binary value each, as the host's
// board, span and port keys carry them.
void writeTree(const std::string& root) {
    // Handles and results are not checked. Without an enclosing transaction, each create and set
    // call is committed by the store on its own.
    HKEY base = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, (root + "\\Boards").c_str(), 0, nullptr, 0, KEY_WRITE,
                    nullptr, &base, nullptr);
    for (int i = 0; i < kKeys; ++i) {
        char name[16];
        // Four-digit names, e.g. 7 becomes "0007", for i from 0 to 1999; 16 bytes leaves room to
        // spare.
        std::snprintf(name, sizeof name, "%04d", i);
        HKEY key = nullptr;
        RegCreateKeyExA(base, name, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        DWORD forUse = 1;
        RegSetValueExA(key, "ForUse", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&forUse), 4);
        const char text[] = "SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\0";
        // sizeof text includes the terminating NUL, so the stored string carries it.
        RegSetValueExA(key, "MTCRegKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       sizeof text);
        const BYTE blob[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob);
        RegCloseKey(key);
    }
    RegCloseKey(base);
}

void deleteTree(const std::string& root) {
    // Removes the root with every key below it. The benchmarks call this with timing paused, so
    // only writing or copying is measured.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, root.c_str());
}

void BM_CreateTree_CallPerTransaction(benchmark::State& state) {
    FreshStore store;
    // The tree is deleted after each iteration, so every write starts from an empty root rather
    // than overwriting existing keys.
    for (auto _ : state) {
        writeTree("SOFTWARE\\Bench");
        state.PauseTiming();
        deleteTree("SOFTWARE\\Bench");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys * (1 + kValuesPerKey));
}
BENCHMARK(BM_CreateTree_CallPerTransaction)->Unit(benchmark::kMillisecond);

void BM_CreateTree_OneTransaction(benchmark::State& state) {
    FreshStore store;
    for (auto _ : state) {
        // The whole tree goes into one transaction, and it is ended inside the timed part, so the
        // commit cost is counted.
        TarnwickStore_BeginTransaction();
        writeTree("SOFTWARE\\Bench");
        TarnwickStore_EndTransaction(TRUE);
        state.PauseTiming();
        deleteTree("SOFTWARE\\Bench");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys * (1 + kValuesPerKey));
}
BENCHMARK(BM_CreateTree_OneTransaction)->Unit(benchmark::kMillisecond);

void BM_RegCopyTree(benchmark::State& state) {
    FreshStore store;
    // The source tree is built once, before timing, in one transaction; only the copies are
    // measured.
    TarnwickStore_BeginTransaction();
    writeTree("SOFTWARE\\Ready");
    TarnwickStore_EndTransaction(TRUE);
    HKEY source = nullptr, destination = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ready", 0, KEY_READ, &source);
    for (auto _ : state) {
        state.PauseTiming();
        // The destination is made afresh with timing paused, so each copy writes into an empty
        // key.
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Active", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &destination, nullptr);
        state.ResumeTiming();
        // After SkipWithError the benchmark reports the error instead of a rate.
        if (RegCopyTreeA(source, "Boards", destination) != ERROR_SUCCESS) {
            state.SkipWithError("RegCopyTreeA failed");
        }
        state.PauseTiming();
        RegCloseKey(destination);
        deleteTree("SOFTWARE\\Active");
        state.ResumeTiming();
    }
    RegCloseKey(source);
    state.SetItemsProcessed(state.iterations() * kKeys * (1 + kValuesPerKey));
}
BENCHMARK(BM_RegCopyTree)->Unit(benchmark::kMillisecond);

// The same rows in the simplest schema, one transaction, statements prepared once.
void BM_PlainSqlite_OneTransaction(benchmark::State& state) {
    // A scratch directory of its own, so the plain database never shares a file with the store.
    Scratch scratch;
    sqlite3* db = nullptr;
    sqlite3_open(scratch.file("plain.db").c_str(), &db);
    // Two tables that mirror keys and values, with no index beyond the rowid.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT);"
                 "CREATE TABLE reg_values(key INTEGER, name TEXT, type INTEGER, data BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* key = nullptr;
    sqlite3_stmt* value = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name) VALUES (?, ?)", -1, &key, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO reg_values VALUES (?, ?, ?, ?)", -1, &value, nullptr);
    const char text[] = "SOFTWARE\\Vazivuvovi\\MTC\\Configuration\\0";
    const BYTE blob[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    DWORD forUse = 1;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kKeys; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%04d", i);
            // Every key row gets parent 1; no hierarchy is built, only the same number of rows.
            sqlite3_bind_int64(key, 1, 1);
            // SQLITE_TRANSIENT makes SQLite copy the name, since the same buffer is rewritten for
            // the next key.
            sqlite3_bind_text(key, 2, name, -1, SQLITE_TRANSIENT);
            sqlite3_step(key);
            // Reset lets the prepared statement run again; its parameters are bound again on the
            // next pass.
            sqlite3_reset(key);
            // The rowid of the key just inserted, which becomes the key column of its three value
            // rows.
            sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            struct Row {
                const char* name;
                int type;
                const void* data;
                int size;
            } rows[] = {{"ForUse", REG_DWORD, &forUse, 4},
                        {"MTCRegKey", REG_SZ, text, sizeof text},
                        {"Blob", REG_BINARY, blob, sizeof blob}};
            for (const auto& row : rows) {
                sqlite3_bind_int64(value, 1, id);
                // SQLITE_STATIC is enough here: the names and data are constants or locals that
                // outlive the whole loop.
                sqlite3_bind_text(value, 2, row.name, -1, SQLITE_STATIC);
                sqlite3_bind_int(value, 3, row.type);
                sqlite3_bind_blob(value, 4, row.data, row.size, SQLITE_STATIC);
                sqlite3_step(value);
                sqlite3_reset(value);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // Both tables are emptied with timing paused, so every iteration inserts into empty
        // tables, as the registry runs write into an empty root.
        sqlite3_exec(db, "DELETE FROM keys; DELETE FROM reg_values;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_finalize(key);
    sqlite3_finalize(value);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kKeys * (1 + kValuesPerKey));
}
BENCHMARK(BM_PlainSqlite_OneTransaction)->Unit(benchmark::kMillisecond);

// The values of one key, "v00000"... with a DWORD each.
void writeWideKey(const char* path, int values) {
    HKEY key = nullptr;
    // The key is created before the transaction begins, and all values are set inside it, so even
    // 8000 values are quick to set up.
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    TarnwickStore_BeginTransaction();
    for (int i = 0; i < values; ++i) {
        char name[16];
        // Names run "v00000" to "v07999" for 8000 values: six characters each.
        std::snprintf(name, sizeof name, "v%05d", i);
        DWORD data = static_cast<DWORD>(i);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
    }
    TarnwickStore_EndTransaction(TRUE);
    RegCloseKey(key);
}

// Lists every value of the key (name, type and data) as tarnwickctl's export does.
int listValues(HKEY key) {
    int listed = 0;
    char name[64];
    BYTE data[16];
    // The index rises from 0 until RegEnumValueA returns anything but success, and the count so
    // far is returned. A value too long for the 64-byte name or 16-byte data buffer would
    // therefore end the count early. The wide key's names and 4-byte DWORDs fit.
    for (DWORD i = 0;; ++i) {
        // The sizes are in/out arguments, so they are reset to the full buffer sizes before every
        // call.
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS) {
            return listed;
        }
        ++listed;
    }
}

void BM_EnumValues(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FreshStore store;
    // The key is filled and opened before timing, so each iteration measures only the listing.
    writeWideKey("SOFTWARE\\Wide", values);
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", 0, KEY_READ, &key);
    for (auto _ : state) {
        // A short count means the listing stopped early, and the run is reported as an error
        // rather than as a faster rate.
        if (listValues(key) != values) state.SkipWithError("values missing");
    }
    RegCloseKey(key);
    state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_EnumValues)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The same inside one read transaction, as tarnwickctl exports.
void BM_EnumValues_ReadTransaction(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FreshStore store;
    writeWideKey("SOFTWARE\\Wide", values);
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", 0, KEY_READ, &key);
    for (auto _ : state) {
        // Each listing runs inside its own read transaction; it is ended with FALSE because
        // nothing was written.
        TarnwickStore_BeginReadTransaction();
        if (listValues(key) != values) state.SkipWithError("values missing");
        TarnwickStore_EndTransaction(FALSE);
    }
    RegCloseKey(key);
    state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_EnumValues_ReadTransaction)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The floor: the same rows of the store's file read with one prepared statement.
void BM_PlainSqlite_ReadValues(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FreshStore store;
    writeWideKey("SOFTWARE\\Wide", values);
    char path[512];
    // The store's own file is read, so the plain query sees exactly the rows writeWideKey put
    // there.
    TarnwickStore_GetPath(path, sizeof path);
    sqlite3* db = nullptr;
    // A second, read-only connection, opened while the store itself stays open.
    sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* list = nullptr;
    // The query relies on the store's own table and column names, finding the key through its fold
    // column. ORDER BY rowid lists the values in insertion order.
    sqlite3_prepare_v2(db,
                       "SELECT name, type, data FROM reg_values WHERE key = "
                       "(SELECT id FROM keys WHERE fold = 'WIDE') ORDER BY rowid",
                       -1, &list, nullptr);
    for (auto _ : state) {
        int listed = 0;
        while (sqlite3_step(list) == SQLITE_ROW) {
            // DoNotOptimize keeps each column fetch from being dropped, so every row costs what a
            // real listing would.
            benchmark::DoNotOptimize(sqlite3_column_text(list, 0));
            benchmark::DoNotOptimize(sqlite3_column_int(list, 1));
            benchmark::DoNotOptimize(sqlite3_column_blob(list, 2));
            ++listed;
        }
        // Reset rewinds the statement, so the next iteration reads the rows from the start again.
        sqlite3_reset(list);
        if (listed != values) state.SkipWithError("values missing");
    }
    sqlite3_finalize(list);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_PlainSqlite_ReadValues)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

// Each registry write or copy run is set against the plain SQLite insert run by items per second.
// None of the listing runs is declared as a figure here.
void DeclareFigures() {
    using bench::Figure;
    const bench::Value plain{"BM_PlainSqlite_OneTransaction", "items_per_second", "plain SQLite"};
    Figure("Registry tree written in one transaction",
           {"BM_CreateTree_OneTransaction", "items_per_second", "registry"}, plain, "", "/s");
    Figure("Registry tree written one transaction per call",
           {"BM_CreateTree_CallPerTransaction", "items_per_second", "registry"}, plain, "", "/s");
    Figure("Registry tree copied (RegCopyTreeA)",
           {"BM_RegCopyTree", "items_per_second", "registry"}, plain, "", "/s");
}

TARNWICK_BENCHMARK_MAIN();
